/* libvgutils: the router daemons' shared utility library. Usable from C and C++.
 *
 * Conventions:
 * - Functions return 0 (or a count) on success and -1 on failure.
 * - Functions that return text return a pointer into a static buffer of their own, which
 *   the next call of the same function overwrites; copy the text before calling again.
 *   Each function has its own buffer, so readfile(strformat(...)) is safe.
 * - The library is meant for single-threaded processes (vg_path excepted).
 * - Path arguments are used as given: callers put fixed board paths through vg_path()
 *   first. The library's own fixed paths ("/etc/default/system-info", "/var/log/kvlog",
 *   the event FIFO, outside programs, ...) go through vg_path() inside the library.
 */
#ifndef VGUTILS_H
#define VGUTILS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VG_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define VG_PRINTF(f, a)
#endif

/* ------------------------------------------------------------------------------------ */
/* Path seam                                                                             */
/* ------------------------------------------------------------------------------------ */

/* Puts $ROUTER_ROOT in front of a fixed board path ("/tmp/status", "/etc/...", "/var/run",
 * "/var/log", "/proc/sysinfo", "/proc/pcie%d", "/sys/...", "/dev/...", outside programs)
 * when the variable is set and not empty. Paths that stay real (/proc/self, /proc/<pid>,
 * /bin/sh, /dev/null, and what a network namespace gives: /proc/net, /proc/sys/net,
 * /sys/class/net), relative paths and paths that already lie below $ROUTER_ROOT come back
 * unchanged. The result lives in one of a ring of eight per-thread buffers, so up to eight
 * results may be used at once. A prefixed path longer than 4095 characters comes back as
 * the empty text. */
const char *vg_path(const char *board_path);

/* ------------------------------------------------------------------------------------ */
/* Memory and intrusive lists                                                            */
/* ------------------------------------------------------------------------------------ */

/* A new zero-filled block, or NULL. */
void *zalloc(size_t size);

/* Node and head of a circular doubly linked list. An empty list is a head whose next and
 * prev point to itself. Entries embed a list_node as their first member. */
typedef struct list_node {
    struct list_node *next;
    struct list_node *prev;
} list_node;

#define LIST_NODE_INIT(name) { &(name), &(name) }

void __list_add(list_node *node, list_node *prev, list_node *next);
void list_add(list_node *node, list_node *head);      /* at the front */
void list_add_tail(list_node *node, list_node *head); /* at the tail */
void __list_del(list_node *prev, list_node *next);
void list_del(list_node *node);      /* the node's own links are left as they were */
void list_del_init(list_node *node); /* the node becomes an empty list of its own */
int list_empty(const list_node *head);
void list_splice(list_node *list, list_node *head); /* list's nodes go right after head */

/* ------------------------------------------------------------------------------------ */
/* Strings                                                                               */
/* ------------------------------------------------------------------------------------ */

/* First character of text that is not in set (the end when all are); text for NULL. */
char *skipchars(const char *text, const char *set);
/* Strips leading and trailing characters of set (trailing ones in place); NULL for NULL. */
char *stripchars(char *text, const char *set);
/* stripchars with blank, TAB, CR and LF. */
char *stripwhite(char *text);
/* Upper-cases text in place; NULL for NULL. */
char *strtoupper(char *text);
/* Formatted text in a 2048-byte static buffer (at most 2047 characters); "" for NULL. */
char *strformat(const char *fmt, ...) VG_PRINTF(1, 2);
/* Copies at most srclen characters of src (up to its NUL) into dst, showing TAB, LF and CR
 * as \t, \n, \r and other control characters as ^X. dst is always NUL-terminated within
 * dstsize (a size of 1 gives the empty text, a size of 0 writes nothing). Returns dst. */
char *escape(const char *src, size_t srclen, char *dst, size_t dstsize);
/* Copies a value a modem sent (an operator name from the radio network, a number, the
 * module's own text) into dst as one line that is safe to store and to show on a
 * terminal: the value ends at its first CR or LF; TAB becomes a blank; every other control
 * character (below 32, DEL, and U+0080 to U+009F written in UTF-8) is left out; valid UTF-8
 * is kept as it is, and each byte that does not begin a valid UTF-8 character (a stray
 * continuation byte, a lone lead byte, an overlong form, a surrogate) becomes "?". The text
 * ends before the first character that no longer fits whole into dstsize - 1 bytes, so a
 * character is never split. dst is always NUL-terminated (a size of 0 writes nothing).
 * Returns the length of the text in dst. */
size_t module_line(const char *src, size_t srclen, char *dst, size_t dstsize);

/* ------------------------------------------------------------------------------------ */
/* Status files and other files                                                          */
/* ------------------------------------------------------------------------------------ */

/* The file's first 1022 bytes, trimmed like stripwhite, in a 1024-byte static buffer;
 * "" for a NULL path or a file that cannot be read (anything but a regular file included,
 * see open_regular, and a file whose read fails or would wait). Never NULL. */
char *readfile(const char *path);
/* Writes text and LF (0); an empty text deletes the file (0); -1 for NULL arguments or
 * when the file cannot be opened (logs "unable to open %s for writing"); a FIFO or
 * another file that is not regular at the path counts as one that cannot be opened.
 * The file is replaced whole, as replace_file does (it keeps the permission bits, 0777,
 * of the regular file it replaces, else gets those open() gives a new file; a link at the
 * path is replaced, not followed), so a reader finds the old value or the new one, never an empty or half
 * written file, and a hard link to the old file keeps the old value; -1 when that fails
 * (a taken name or a full file system included), the old file left as it was. Only a
 * directory that takes no new name (a kernel interface such as /proc/sysinfo, a read-only
 * file system) has its file written in place. */
int writefile(const char *path, const char *text);
/* Replaces the file at path whole: length bytes of data go into a new file of an
 * unpredictable name in path's directory (".<name>.XXXXXX", made exclusively, so nothing
 * standing at a name is opened or followed), which gets the permission bits of mode
 * (mode & 0777) and is renamed over path. The new file never grants more than those bits,
 * not even for a moment: it is created with them (less the umask) and only widened to them,
 * so a descriptor another user opens while it is being written gives no access the
 * finished file refuses. A reader finds the old file or the new one,
 * never a part, and whatever stood at path (a link included) is replaced, never followed
 * or written. 0, or -1 with errno, the new file removed and path left as it was. */
int replace_file(const char *path, const char *data, size_t length, mode_t mode);
/* The permission bits of a file that open() creates with 0666: 0666 less the umask. It
 * reads the umask by setting it and setting it back: for single-threaded callers. */
mode_t creation_mode(void);
/* Opens a file that has to be a regular file, never waiting inside open(): flags as for
 * open() (O_RDONLY, or O_WRONLY with O_CREAT, O_TRUNC, ...; mode for O_CREAT), always
 * close-on-exec. The open itself is non-blocking; a FIFO, device, socket or directory at
 * the path is closed again at once (never read or written) and gives -1 with errno
 * EINVAL, unless open() itself fails first (EISDIR for a directory opened for writing,
 * ENXIO for a FIFO nobody reads opened for writing only). A regular file gives its
 * descriptor: opened for writing only, in blocking mode again; otherwise still
 * non-blocking, which files on disk ignore, while a file of a kernel interface that is
 * regular to fstat but makes a read wait (/proc/kmsg waits for the next kernel message)
 * fails that read with EAGAIN, which the caller takes as a file that cannot be read.
 * readfile, writefile and the daemons' status and settings readers open their files this
 * way, so that a FIFO standing where a file is expected counts as a file that cannot be
 * opened and no read of theirs waits. */
int open_regular(const char *path, int flags, mode_t mode);
/* fopen through open_regular. mode as for fopen: "r", "w" or "a", each optionally with
 * "+"; "b" and "e" may follow and change nothing (the descriptor is always close-on-exec).
 * A link at the path is followed, and a file it creates gets 0666 less the umask, as with
 * fopen. NULL with errno set when the file cannot be opened, anything but a regular file
 * at the path included (as open_regular gives it); EINVAL for a NULL path or mode and for
 * any other mode. A stream that reads keeps the descriptor non-blocking, so a read that
 * would wait sets its error indicator (ferror, errno EAGAIN): its caller takes that as a
 * file that cannot be read. */
FILE *fopen_regular(const char *path, const char *mode);
/* Makes a new file at a fixed name in a directory where another user may have put
 * something there first (/tmp): whatever stands at path, a link included, is removed,
 * never opened or followed, and the file is created exclusively (O_EXCL|O_NOFOLLOW) with
 * mode less the umask; when the name is taken again in between, both steps are repeated
 * (up to 100 times). A directory at path stays, and the call fails (EISDIR). A descriptor
 * for writing (close-on-exec), or -1 with errno. */
int create_anew(const char *path, mode_t mode);
/* The identity of a file as fstat gives it: device and inode number, and the time of its
 * inode's last change, so that an inode number used again for a later file, or a file
 * moved or linked to a name (which changes that time), is never taken for the file
 * recorded. */
struct vg_file_id {
    uint64_t dev;
    uint64_t ino;
    int64_t ctime_sec;
    int64_t ctime_nsec;
};
/* The identity of the file open at fd (0), or -1 with errno. Taken again after each change
 * the process makes to the file (a write changes the time). */
int file_id_of(int fd, struct vg_file_id *id);
/* Opens again a file that this process made itself at path (create_anew, or an open with
 * O_CREAT|O_EXCL) in a directory where another user may write, and recorded by its
 * identity (file_id_of of its descriptor after the last change). What stands at path is looked
 * at without being opened for reading or writing and without following a link; only when
 * it is that very file, a regular file of this process's user with that one name, is the
 * file itself opened with flags (through /proc/self/fd, never through the name again).
 * So a file another user put at the name, or a link planted there, is never opened for
 * writing, whatever that user changes at the name meanwhile. flags: the access mode, with
 * O_APPEND or O_NONBLOCK; O_CREAT, O_EXCL, O_TRUNC and O_PATH are refused (EINVAL): the
 * file is never made or emptied here. A descriptor (close-on-exec), or -1 with errno:
 * ENOENT when nothing stands at path, EPERM when something else does (another file, a
 * link, the file with a second name), or the open's error. */
int reopen_recorded(const char *path, int flags, const struct vg_file_id *id);
/* Unlinks a readable file (0); -1 for NULL or a file that is not readable. */
int dropfile(const char *path);
/* Reads an address text from a file into addr (see str2addr). The first
 * sizeof(struct sockaddr) bytes of addr are cleared first. */
int readaddress(const char *path, struct sockaddr *addr);

/* Creates the directory and up to nine missing ancestors, each with mode 0555; something
 * other than a directory standing on the way is removed first. */
int create_directory(const char *path);
/* 0 when nothing exists; unlinks a regular file; -1 for anything else. */
int delete_file(const char *path);
/* Removes a directory tree. Symbolic links are removed themselves, never followed; a
 * path that is no directory is removed as a file. */
int delete_directory(const char *path);
/* Removes everything inside a directory and keeps it (0 also when it cannot be opened;
 * a symbolic link to a directory is not followed). */
int delete_directory_contents(const char *path);
/* 1 when the directory is empty or cannot be opened, 0 when it holds anything, -1 for a
 * NULL or empty path. */
int empty_directory(const char *path);
/* Copies a file (creating the target's directory when missing); 0 or -1. Write errors,
 * including those found only when the target is closed, give -1. */
int copy_file(const char *source, const char *target);
/* Copies a directory tree; symbolic links, to files and to directories alike, are copied
 * as links (never followed or walked). 0 or -1. */
int copy_directory(const char *source, const char *target);
/* Creates a unique empty file from a template ending in "XXXXXX" (at most 1023
 * characters); its name in a 1024-byte static buffer, or NULL. */
char *create_tmpfile(const char *tmpl);
/* The text between the first "<tag>" and the next "</tag>" of the document's first 1023
 * characters, in a 1024-byte static buffer; NULL when missing. */
char *xml_readattr(const char *document, const char *tag);
/* Takes a lock by creating the directory, retrying once a second: 0 taken, -1 not. */
int acquire_lock(const char *path, int tries);
/* Removes the lock directory when it exists; always 0. */
int release_lock(const char *path);

/* ------------------------------------------------------------------------------------ */
/* Socket addresses                                                                      */
/* ------------------------------------------------------------------------------------ */

/* A route: a 32-bit value and three addresses. */
typedef struct vg_route {
    uint32_t flags;
    struct sockaddr destination;
    struct sockaddr gateway;
    struct sockaddr netmask;
} vg_route;

/* 0 when equal (family and, for AF_INET and AF_INET6, the address bytes), 1 when not. */
int addr_differs(const struct sockaddr *a, const struct sockaddr *b);
/* 1 when exactly one is NULL or any of the three addresses differ, else 0. */
int route_differs(const vg_route *a, const vg_route *b);
/* Address as text into buf (room for 46 bytes); "" for another family; NULL for NULL. */
char *addr2str(char *buf, const struct sockaddr *addr);
/* "%s/%s" of address and netmask into buf (room for 93 bytes); NULL for NULL. */
char *net2str(char *buf, const struct sockaddr *addr, const struct sockaddr *netmask);
/* A text with a colon is parsed as IPv6 (AF_INET6; addr must have room for a
 * sockaddr_in6), any other as dotted IPv4 (AF_INET). The family is set even when the
 * text is no valid address (-1). Ports are not written. */
int str2addr(const char *text, struct sockaddr *addr);

/* ------------------------------------------------------------------------------------ */
/* Processes, time and number formatting                                                 */
/* ------------------------------------------------------------------------------------ */

/* Size of an argument vector's pointer array and of each token block (254 characters). */
#define VG_ARGV_MAX 255
#define VG_TOKEN_MAX 255

/* Splits a command line into tokens (blanks, TAB and LF separate; single or double quotes
 * keep a token together). 0 with the vector and the count, or -1 with nothing allocated
 * and the out-arguments untouched. The vector is always ended by a NULL slot. */
int makeargv(const char *line, char ***argv, int *count);
void freeargv(char **argv);
/* detach 0: runs the shell command line with system() and waits: 0 when it exited with
 * status 0, else -1. detach non-zero: starts it through /bin/sh -c fully detached (own
 * session, cwd "/", umask 022, every descriptor closed, 0 to 2 on /dev/null) and returns
 * the process id of the short-lived intermediate process at once; the caller's SIGCHLD
 * handling is left as it was. -1 for a NULL or empty command or a failed fork. */
int run_command(const char *command, int detach);
/* Runs a shell command line with popen and stores its output (cut at size - 2
 * characters); the stored length, or -1. */
int eval_command(const char *command, char *buf, size_t size);
/* run_command and eval_command hand their text to /bin/sh: a word that comes from
 * configuration, a peer or a script never goes into it. Such programs are started with an
 * argument vector instead (argv[0] is the program's name; no shell is involved): */
/* Like run_command, for the program at path: detach 0 waits (0 for exit status 0, else
 * -1), detach non-zero starts it fully detached and returns at once. */
int run_program(const char *path, char *const argv[], int detach);
/* Like eval_command, for the program at path (its standard error is left alone). */
int eval_program(const char *path, char *const argv[], char *buf, size_t size);
/* 1 when "/proc/<pid>" is readable, else 0. */
int pid_alive(pid_t pid);
/* The parent's process id, or -1. */
pid_t get_parent_pid(pid_t pid);
/* Name of the program that started the caller, skipping up to two shells named "sh";
 * "pid%d" when the chain ends at init. 0 or -1. */
int get_caller(char *buf, size_t size);
/* First word of the process's command line (for a shell "sh", the script it runs) in a
 * 256-byte static buffer; "" when it cannot be read. */
char *procname(pid_t pid);
/* Seconds since boot, unaffected by changes of the wall clock. */
time_t jiffy(void);
/* Local time as "YYYY-MM-DD hh:mm:ss" in a 256-byte static buffer; now for NULL. */
char *timeformat(const time_t *when);
/* Time value (read as local time) of "%y-%m-%d %H:%M:%S" or "%Y-%m-%d %H:%M:%S", or 0. */
time_t timeparse(const char *text);
/* later - earlier into result; returns result. */
struct timespec *diffts(struct timespec *result, const struct timespec *earlier,
                        const struct timespec *later);
/* Absolute difference in microseconds, as an unsigned 32-bit number. */
uint32_t uselapsed(const struct timeval *a, const struct timeval *b);
/* A 32-bit identifier from the time and random(). */
uint32_t mkid(void);
/* Bytes per second as bits per second ("7.6 Mbit/s"), 256-byte static buffer. */
char *format_rate(int64_t bytes_per_second);
/* Byte count as text ("4883 KB", "9999 B"), 256-byte static buffer. */
char *format_size(int64_t bytes);

/* ------------------------------------------------------------------------------------ */
/* System information, board identity and WAN-link queries                               */
/* ------------------------------------------------------------------------------------ */

#define SYSTEMINFO_MAX 128

typedef struct systeminfo_entry {
    char *key;
    char *value;
} systeminfo_entry;

typedef struct systeminfo_table {
    int32_t count;
    systeminfo_entry entries[SYSTEMINFO_MAX];
} systeminfo_table;

/* All KEY=value entries of "/etc/default/system-info", or NULL (also for a file that is
 * no regular file or whose read fails or would wait, see open_regular). */
systeminfo_table *systeminfo_init(void);
void systeminfo_free(systeminfo_table *table);
/* The value, or "" when the table or key is NULL or the key is missing. */
const char *systeminfo_getvar(const systeminfo_table *table, const char *key);
/* atoi of the value; -1 for a NULL table or a missing or empty value. */
int systeminfo_getint(const systeminfo_table *table, const char *key);
/* The hardware type number from "/proc/sysinfo/kvhw", read once and kept; -1 while it
 * cannot be read. */
int kvhw(void);
/* The product name (128-byte static buffer). */
char *get_product(void);
/* Value of key in "/etc/oem/oem.conf" (1024-byte static buffer), or "" (also when the file
 * cannot be read, as for systeminfo_init). */
char *oem(const char *key);
/* The digital I/O state word of "/dev/dio" (bit 31 IN1, 30 IN2, 29 OUT1, 28 OUT2): 0, or
 * -1 with the word 0. */
int dio_status(uint32_t *word);
/* Display name of an interface ("eth0" gives "ETH1"), 16-byte static buffer. */
char *interfaceize(const char *name);
/* Module family bits of a modem module type, or 0. */
uint32_t card2family(const char *type);
/* 2, 3 or 4 for a service type ("gprs", "umts", "lte", ...), or -1. */
int get_generation(const char *service_type);
/* Provider name of a network id of 5 or 6 digits (64-byte static buffer), "" when none was
 * found; NULL for a NULL, empty or malformed id or when the tool cannot be started. */
char *pdb_find_provider(const char *network_id);
/* 1 when "/tmp/status/uplink-warden/hotlink" is readable, else 0. */
int wanlink_is_up(void);
/* Number of WAN links whose state is set and not "disabled". */
int wanlink_count(void);
/* Member interfaces of a bridge, each followed by a blank (cut at size - 2 characters);
 * the length, or -1. */
int bridge_members(const char *bridge, char *buf, size_t size);
/* Requests a reboot through "/usr/local/sbin/system-reboot <reason> <delay>". Returns 0
 * when the request was handed over (or skipped because "/etc/nvstatus/skip-reboot"
 * exists), -1 when the tool is missing and the kernel restart is not part of this build
 * (every build except the board image). */
int system_reboot(int reason, int delay);

/* ------------------------------------------------------------------------------------ */
/* System events and the short event log (event ids: vgevents.h)                          */
/* ------------------------------------------------------------------------------------ */

/* Size of one event record: id (4), argument (4), text (128), integers in the machine's
 * byte order. */
#define VGEVENT_RECORD_SIZE 136
#define VGEVENT_TEXT_SIZE 128

/* Writes one record into "/tmp/status/event-manager/throw": 0, or -1 when the FIFO
 * cannot be opened or the write is short. */
int vgevent(uint32_t id, uint32_t argument, const char *text);
/* Adds "<code>: <YYYY-MM-DD hh:mm> <message>" as the first line of "/var/log/kvlog"
 * (at most 33 lines kept). The message is trimmed in place. 0 or -1. The log is read as a
 * status file (see open_regular): one that is no regular file, or whose read fails or
 * would wait, is the empty log. The new log is written into its temporary file
 * ("/var/log/kvlog.tmp", as writefile writes: a regular file only, never waiting on a
 * FIFO, a link there replaced) with mode 0666 and renamed over the log, so whatever stands
 * at the log's path, a link included, is replaced and never followed. */
int kvlog(int code, char *message);
/* Copies the whole log into buf (size above 256): 0 or -1 (the empty text for a log that
 * cannot be read, as for kvlog). */
int kvlog_read(char *buf, size_t size);
/* Empties the log: an empty temporary file put in place as kvlog puts the new log (so a
 * FIFO or a link at the log's path is replaced, never opened). 0 or -1 (also when the
 * temporary file cannot be made). */
int kvlog_clear(void);

#ifdef __cplusplus
}
#endif

/* Groups kept in their own headers. */
#include "vgutils_configd.h"
#include "vgutils_ping.h"
#include "vgutils_modemd.h"

#endif
