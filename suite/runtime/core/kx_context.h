// Process-wide state of the suite runtime: one record, one place, one reset for tests.
#pragma once
#include <cstdint>

namespace kxsp { class Prot_Base_C; }

// Log modes of the runtime (0 standard error, 1 file, 2 syslog).
enum KxLogMode : int { KX_LOG_STDERR = 0, KX_LOG_FILE = 1, KX_LOG_SYSLOG = 2 };

struct KxContext {
    uint8_t *poolBase;              // base of the buffer pool area, set by kxDBufSetup
    volatile int32_t stopFlag;      // global stop flag: set to end the program
    kxsp::Prot_Base_C *curProt;     // the one protocol object, null while none exists
    int logMode;                    // KxLogMode
    // Verbosities 0..5 of the library areas and of the program.
    uint8_t verbApp;                // -v
    uint8_t verbCnf;                // --verbose-cnf
    uint8_t verbSock;               // --verbose-sock
    uint8_t verbPack;               // packet layer
    uint8_t verbImc;                // IMC layer
    uint8_t verbTun;                // TUN layer
    int64_t (*clock)();             // library clock in microseconds, set by the timer library
};

// The one context of this process.
KxContext &kxCtx();

// Puts every field back to its start-up value (tests call this between cases).
void kxContextReset();
