// Helpers shared by the library's source files; not exported.
#pragma once
#include <cstddef>
#include <cstdio>
#include <sys/types.h>

#define VG_HIDDEN __attribute__((visibility("hidden")))

namespace vgint {

// Starts a program with an argument vector (no shell) and gives its standard output as a
// stream; standard error goes to /dev/null when quietStderr is set. NULL when the pipe or
// the fork fails. Close with closeProgram, which also reaps the child.
VG_HIDDEN FILE *openProgram(const char *path, const char *const argv[], bool quietStderr,
                            pid_t *pid);
VG_HIDDEN void closeProgram(FILE *out, pid_t pid);

// Starts a program fully detached (double fork, own session, cwd "/", umask 022, every
// descriptor closed, 0 to 2 on /dev/null) and returns the intermediate process id at
// once, or -1. The intermediate process is reaped here; SIGCHLD handling is untouched.
VG_HIDDEN pid_t startDetached(const char *path, const char *const argv[]);

// Appends text to buf (holding len characters) while the stored text stays within limit
// characters; returns the new length.
VG_HIDDEN size_t appendCut(char *buf, size_t len, size_t limit, const char *text);

// Reads the rest of the stream into buf (size bytes) line by line while the stored text
// stays within size - 2 characters; returns the stored length. buf must not be empty.
VG_HIDDEN size_t readStreamCut(FILE *in, char *buf, size_t size);

// open_regular relative to a directory descriptor (AT_FDCWD for the working directory).
VG_HIDDEN int openRegularAt(int dirFd, const char *name, int flags, mode_t mode);

// Opens name (relative to dirFd) for writing, created (0666 less the umask) or truncated,
// never through a symbolic link: these run as root, and a link planted at the name would
// make the write land anywhere. A link standing there is removed and a new file made in its
// place. Only a regular file is written: a FIFO at the name (which would hold the caller up
// until some reader came) or anything else gives -1 (see open_regular).
VG_HIDDEN int openForWriting(int dirFd, const char *name);

// How replaceFile ended.
enum class Replaced {
    Done,         // the new file stands at the path
    NoNewFile,    // no new file could be made in the directory (errno as mkostemp left it)
    WriteFailed,  // the new file could not be given its mode or written whole
    RenameFailed, // it could not be renamed over the path
};

// Writes length bytes of data into a new file of an unpredictable name in path's
// directory (".<name>.XXXXXX", made exclusively, so nothing standing at a name is opened or
// followed), gives it mode's permission bits (*mode & 0777; with mode null, those open()
// gives a new file: 0666 less the umask) and renames it over path. Unless Done, errno tells
// why, the new file is removed and the path is as it was.
VG_HIDDEN Replaced replaceFile(const char *path, const char *data, size_t length,
                               const mode_t *mode);

// A stream of a descriptor (mode as for fdopen); nullptr for a negative descriptor (errno
// as it is) or when no stream can be made of it: then the descriptor is closed and errno
// is fdopen's.
VG_HIDDEN FILE *streamOf(int fd, const char *mode);

// Reads at most max bytes of the file into buf (reads interrupted by a signal are
// repeated) and returns how many; -1 when the file cannot be opened or is no regular file
// (see open_regular), or when a read fails or would wait, whatever came before it. Adds
// no terminator.
VG_HIDDEN ssize_t readUpTo(const char *path, char *buf, size_t max);

} // namespace vgint
