// Serial port test: the seam through which the test applies terminal settings (a pty
// keeps only some of the control flags, so tests look at what was applied).
#pragma once

#include <termios.h>

using TcTermiosWriter = int (*)(int fd, const struct termios &t);
// nullptr restores tcsetattr(fd, TCSANOW, ...).
void tc_uart_set_termios_writer(TcTermiosWriter w);
