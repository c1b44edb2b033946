// kxsp's command line.
//
// The same parser runs twice at start-up (before and after the configuration files are
// read, so that options override the files) and again for each "putcl" command, in command
// mode, where the channel and serial debug options are refused.
#pragma once

// Start-up modes of Parse_options.
enum : int { OPT_MODE_COMMAND = 0, OPT_MODE_STARTUP = 1 };

// Result of an option error.
constexpr int OPT_ERROR = -254;

// Scans argv from its first argument. 0 when every option was taken, OPT_ERROR on an option
// error. With -h in start-up mode the usage text is written and the process ends with 0.
int Parse_options(int argc, char **argv, int startupMode);

// Writes the version, the usage line and the option list to the log stream.
void Print_usage();

// The version shown by the usage text.
extern const char *const KXSP_VERSION;
