// Helpers shared by the modem tests (through modemd and on a terminal device): the two
// line functions used on modem answers, the identity queries both tests make, the AT
// exchange through modemd and the one on a terminal device.
#pragma once

#include "vgutils_modemd.h"

#include <cstddef>
#include <functional>

// Ends the text at its first CR or LF (in place); returns it.
char *tc_cut_line(char *text);
// The text after the first LF that is not followed by another CR or LF; the whole text
// when there is none.
char *tc_next_line(char *text);

// Answer buffer of the terminal-device exchange: at most 499 characters and the NUL.
constexpr size_t TTY_ANSWER_SIZE = 500;

// One AT exchange on the open terminal device fd: sends command (nullptr or "" sends
// nothing), collects the answer into answer (TTY_ANSWER_SIZE bytes) in up to 25 reading
// passes until pattern (an extended regular expression; nullptr or "" reads all passes)
// matches the whole answer so far. Returns the answer's length, or -1.
int tty_at_command(int fd, const char *command, char *answer, const char *pattern);
// Nothing (nullptr) when the answer holds no "OK"; otherwise the answer is cut right after
// its first "OK" and the result is the line after the one holding "ERROR", or the whole
// cut answer when it holds no "ERROR".
char *tty_ok_answer(char *answer);
void tty_test_usage();

// The modem line bits (TIOCM_*) of a terminal device, read before sending when the device
// has hardware flow control on. -1 when they cannot be read.
using TcModemBits = int (*)(int fd);
// nullptr restores the TIOCMGET request.
void tc_set_modem_bits(TcModemBits reader);

// ---- identity queries shared by both modem tests ----
// One AT exchange of a test: sends command, leaves the answer (at most 499 characters,
// NUL-ended) in answer, which holds 500 bytes.
using TcAtExchange = std::function<void(const char *command, char *answer, const char *pattern)>;
struct TcAtSide {
    TcAtExchange exchange;
    // The part of an answer that counts as its "OK" part, or nullptr when it has none.
    char *(*okPart)(char *answer);
    bool anyCaseHuawei; // "Huawei" as well as "huawei" names that manufacturer
};
// "IMEI of module", "SN of module" (by manufacturer), "Software version of module": 0, or
// -1 after the failure line.
int tc_modem_imei(const TcAtSide &side);
int tc_modem_sn(const TcAtSide &side);
int tc_modem_version(const TcAtSide &side);

// ---- the AT exchange through modemd ----
// Sends "hayes '<command>'" on the connection and waits for an "OK" reply in up to
// ceil(count / 2) receive attempts of 60 s (a reply that is not "OK" starts the next one)
// until pattern (an extended regular expression) matches the reply; without a pattern the
// first "OK" reply ends the exchange, an empty pattern reads all attempts. The last "OK"
// reply's text is left in answer (size bytes, NUL-ended). Returns its length, or -1 when
// the pattern does not compile or the command cannot be sent.
int modem_at_command(modemd_connection *conn, const char *command, char *answer, size_t size,
                     int count, const char *pattern);
void modem_test_usage();

// The receive step of that exchange (modemd_recv); nullptr restores it. Tests count the
// attempts through it and stand in for the waits of a card that stays silent.
using TcModemdRecv = int (*)(modemd_connection *conn, modemd_request *req);
void tc_set_modemd_recv(TcModemdRecv recv);
