// Helpers shared by the modem tests (through modemd and on a terminal device): the two
// line functions used on modem answers, and the AT exchange on a terminal device.
#pragma once

#include <cstddef>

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
