// The one command runner of the test tool, shared by every test group.
//
// - Fixed command texts (nothing in them comes from the command line or a device) run
//   through /bin/sh as written; every absolute path word in them goes through the path
//   seam first, so "/sticky/...", "/tmp/..." and the tools under "/usr/local/sbin" land in
//   $ROUTER_ROOT during tests.
// - A command that carries a word from the command line is started with an argument vector
//   (no shell), after the caller validated the word; pipeline stages over its output are
//   done in code by the caller.
// - "echo <text> > <file>" lines are written directly (the text and a line feed).
// - Every sleep goes through one seam that tests replace.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tc {

// The board path below $ROUTER_ROOT (vg_path).
std::string path(const std::string &boardPath);
// A path the tool found below $ROUTER_ROOT, shown as the board path.
std::string shown(const std::string &realPath);

// Runs a fixed shell command text; its exit status (0 success), -1 when it could not run.
int shell(const std::string &fixedText);
// The text that shell() hands to the shell (path words mapped and quoted).
std::string mapCommand(const std::string &fixedText);

// Result of a program started with an argument vector.
struct Run {
    bool started = false; // false: no pipe, no fork, or the program could not be executed
    int status = -1;      // exit status (-1 when ended by a signal)
    std::string out;      // standard output
};
// Starts argv[0] (a bare name is looked up in PATH; an absolute path goes through the path
// seam) and waits. With capture, standard output is collected (up to maxOut bytes, the rest
// is read and dropped); otherwise it is shared with the tool. quietErr sends standard
// error to /dev/null.
Run exec(const std::vector<std::string> &argv, bool capture = true, bool quietErr = false,
         size_t maxOut = 1 << 20);

// Writes text and a line feed to the board file, as "echo text > file" does (created when
// missing, truncated), in place: for the kernel's attribute files and device nodes under
// /proc, /sys and /dev, which only root may create or link. A file in a directory that
// other users may write is made with createAnew instead. 0, or -1 with errno set.
int echo(const std::string &boardPath, const std::string &text);

// Makes a file at a fixed name in a directory that other users may write (/tmp), with
// libvgutils' create_anew: whatever stands at the name, a link that another user put there
// included, is removed, never followed, and the file is created exclusively, 0666 less the
// umask as fopen makes it. A directory at the name stays, and the call fails. The stream
// for writing, or nullptr with errno set.
FILE *createAnew(const std::string &boardPath);
// Writes text into a file that createAnew made. 0, or -1 with errno set.
int writeAnew(const std::string &boardPath, const std::string &text);
// The pieces that fgets with a buffer of size bytes (2 or more) reads from text one after
// the other: a line with its line feed, or size - 1 bytes of a longer one; each ends at its
// first NUL, as the C string that fgets gives does. A value is taken from the text the
// tool holds, never read back from a file another user might swap.
std::vector<std::string> fgetsPieces(const std::string &text, size_t size);

// Sleeps (through the seam) for ms milliseconds.
void sleepMs(int ms);
using Sleeper = void (*)(int ms, void *ctx);
// Replaces the sleeper (nullptr restores the real one).
void setSleeper(Sleeper s, void *ctx);

// Whole text of a string of decimal digits (1 to maxLen digits).
bool isDigits(const char *word, size_t maxLen = 9);

} // namespace tc

namespace tc {
// Ends the program with the status (standard output flushed first); tests replace it.
[[noreturn]] void exitProgram(int status);
using Exiter = void (*)(int status);
void setExiter(Exiter e);
} // namespace tc
