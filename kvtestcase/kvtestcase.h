// kvtestcase: the factory test tool. One hardware test per run; the first argument selects
// the test, the further arguments are the test's own words. Every finding is a text line
// on standard output (lines end in CR LF, error lines begin with "Error:").
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#if defined(__GNUC__)
#define TC_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define TC_PRINTF(f, a)
#endif

extern "C" {
// The board's hardware type: 8, 9 or 12 (9 when it cannot be read). Exported by the
// program so that the dynamic linker sees it.
extern int KVHW;
int tc_kvhw(void);
// Formatted text to standard output.
int tc_printf(const char *fmt, ...) TC_PRINTF(1, 2);
// The general help text.
void tc_usage(void);
}

// The program's entry: reads the hardware type, runs the selected test. 255 without a
// first argument, else 0.
int tc_main(int argc, char **argv);

// Reads "/proc/sysinfo/kvhw" into KVHW.
void tc_read_kvhw();

// Where tc_printf's text goes: standard output unless a test captures it.
using TcSink = void (*)(const char *text, size_t len, void *ctx);
void tc_set_sink(TcSink sink, void *ctx);

// The test word at index i of the argument vector, or nullptr past the end (a missing word
// ends the words).
inline const char *tc_word(int argc, char **argv, int i)
{
    return i < argc ? argv[i] : nullptr;
}

// ---- test groups: each receives the whole argument vector ----
int eth_test(int argc, char **argv);
int led_test(int argc, char **argv);
int gpio_test(int argc, char **argv);
int dio_test(int argc, char **argv);
int modem_test(int argc, char **argv);
int uart_test(int argc, char **argv);
int usb_test(int argc, char **argv);
int sd_test(int argc, char **argv);
int pcie_test(int argc, char **argv);
int nand_scan(int argc, char **argv);
int psi_test(int argc, char **argv);
int gps_test(int argc, char **argv);
int qmi_test(int argc, char **argv);
int tc_factory_reset(int argc, char **argv);
int tc_version(int argc, char **argv);

// Forgets what the SD pin test did in this run (exports and directions are done once per
// run); for tests that run it several times in one process.
void sd_reset_run_state();
