/*
 * Defines the storage for FakeClock::now, which all tests share as their microsecond clock.
 */
#include "loop_fixture.h"

int64_t FakeClock::now = 0;
