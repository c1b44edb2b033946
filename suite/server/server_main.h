// kxsp's spine: set-up, main loop and tear-down of one channel's server.
#pragma once

// Exit statuses of Server_run.
enum : int { SERVER_OK = 0, SERVER_CANT_EXECUTE = 2, SERVER_CRITICAL = 255 };

// Runs the whole server: 0 after a stop by signal or by the global stop flag, 2 after an
// option error, a failed check or a missing channel, 255 after a critical error.
int Server_run(int argc, char **argv);

// Buffer pool, timers, loop and the termination signals. 0 or the failing step's result.
int System_setup();
// Loop, timers and pool torn down; the pool's leak report is written. 0, or the number of
// pool blocks still held.
int System_cleanup();
// Serial port (COM channels), service socket, IMC channels, IP-routing socket, protocol
// object and one-second tick, in this order; stops at the first failure and returns it.
int Main_setup();
// Runs every cleanup step whatever Main_setup reached. 0.
int Main_cleanup();

// Writes the fatal-error report with the label.
void Critical_error(const char *label);

// Deferred handler of SIGINT, SIGTERM and SIGHUP: asks the main loop to end.
void Termination_handler(int sig);
// Once a second: flushes the log in file and syslog mode.
void Second_tick_handler();

// Length of one main loop slice in milliseconds.
constexpr int MAIN_LOOP_SLICE_MS = 10000;
