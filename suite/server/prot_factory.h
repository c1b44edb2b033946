// The protocol factory: builds the channel's one protocol object by protocol type, with its
// parameters from the configuration store.
#pragma once
#include <cstdint>

// 0 when the protocol object is built and set up, otherwise the failing step's result. The
// file name appears only in messages.
int Protocol_setup(const char *cnfFileName, uint16_t protType);
int Protocol_cleanup();     // 0
