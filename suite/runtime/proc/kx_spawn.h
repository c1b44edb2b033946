// Process runner: turns a command line into an argument vector, forks, wires the child's
// standard streams to pipes, files or given descriptors, optionally detaches the child, runs
// the command and optionally waits for it. Failures are return codes with errno left set;
// the runner writes no message. A child whose set-up or exec fails ends by SIGABRT.
#pragma once
#include <cstdint>
#include <sys/types.h>

// Flags of a run.
enum : uint32_t {
    SPAWN_SHELL = 1,     // "sh", "-c", the whole command line
    SPAWN_NOWAIT = 2,    // return the child's pid at once; the caller reaps it
    SPAWN_DETACH = 4,    // child: setsid, empty signal mask, descriptors above 2 closed
};

// Argument vector: v is a heap array of heap strings ended by a null entry. All zero when
// empty.
struct Spawn_argv {
    char **v;
    int32_t count;
    int32_t capacity;
};

// Longest single argument (characters, without the ending zero).
constexpr int SPAWN_ARG_MAX = 1023;

void Spawn_argvInit(Spawn_argv *a);
void Spawn_argvFree(Spawn_argv *a);
// Appends one formatted argument; 0, or -1 with EINVAL (too long / bad format) or ENOMEM.
int Spawn_argvAppend(Spawn_argv *a, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Splits cmdline into words with shell-like quoting (no expansion of any kind). 0 or -1.
int Spawn_split(Spawn_argv *a, const char *cmdline);

// Stream arguments, for each of standard input, output and error: pointer null and path null
// inherits; pointer null and path given opens the file (input read-only; output and error
// created/truncated, mode 0644); *p >= 0 is used as the stream; *p < 0 makes a pipe and, on
// success, *p receives the parent's end.
//
// Results: pid (SPAWN_NOWAIT) or 0 (waited); -2 pipe failed, -3 fork failed, -5 the parent's
// side failed (closing, waiting, or the child ended by a signal: EACCES). The exit code of a
// normally ended child is not judged.
int Spawn_exec(char **argv, uint32_t flags, int *in, int *out, int *err, const char *inPath,
               const char *outPath, const char *errPath);
int Spawn_cmdline(const char *cmdline, uint32_t flags, int *in, int *out, int *err,
                  const char *inPath, const char *outPath, const char *errPath);
// Both refuse SPAWN_SHELL with EINVAL and -1.
int Spawn_argvList(Spawn_argv *a, uint32_t flags, int *in, int *out, int *err, const char *inPath,
                   const char *outPath, const char *errPath);
int Spawn_argvArray(char **argv, uint32_t flags, int *in, int *out, int *err, const char *inPath,
                    const char *outPath, const char *errPath);

// Waits for that child (retried while interrupted); 0 with the raw wait status in *status,
// or -1 with errno set.
int Spawn_wait(pid_t pid, int *status);
int Spawn_waitOpt(pid_t pid, int *status, int options);
