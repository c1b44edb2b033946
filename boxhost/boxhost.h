/* boxhost: the FUSE file system through which sandboxed scripts reach the router.
 *
 * One process, one thread: every file operation runs to completion before the next one,
 * so no state below is locked. Every path, name and text that arrives through the mount
 * comes from an untrusted script.
 */
#ifndef BOXHOST_H
#define BOXHOST_H

#define FUSE_USE_VERSION 26
#include <fuse.h>

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

/* ---- program state and logging (log.cpp) ---- */

#define BOX_PATH_MAX 1024
#define BOX_PID_FILE "/var/run/boxhost.pid"

struct box_state {
    char sandbox[BOX_PATH_MAX];    /* -p, made absolute */
    char mountpoint[BOX_PATH_MAX]; /* -m */
    int debug;                     /* number of -d */
    uint32_t limit;                /* -s MiB << 20, 32 bits */
};
extern struct box_state g_box;

/* Levels: 0 notice, 1 warning, 2 error, 3 error then exit(1) (pid file removed), 4..6 debug
 * when the debug level is at least 1..3. The text goes to syslog as text, never as a
 * format. */
void host_log(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* Whether host_log writes lines of this level (so a caller may skip building them). */
int host_log_on(int level);

/* The private working directory of this run (0700, below "/tmp" of the router), made
 * at start-up: slot files and other files that no script may reach or plant links at.
 * "" until made. box_make_private_dir returns 0 or -1; box_remove_private_dir deletes it
 * with everything in it. (lifecycle.cpp) */
const char *box_private_dir(void);
int box_make_private_dir(void);
void box_remove_private_dir(void);

/* ---- options (options.cpp) ---- */

struct box_options {
    const char *sandbox;
    const char *mountpoint;
    int size_mib;
    int debug;
};
/* 0 when the program may start; 1 when the usage text is due (-h, an unknown option,
 * -p or -m missing). */
int box_parse_options(int argc, char **argv, struct box_options *out);
void box_usage(void);

/* ---- handler registry and dispatch (registry.cpp) ---- */

#define BOX_HANDLER_ROOM 32
#define BOX_HANDLER_MAX 31

struct box_handler {
    const char *name;
    const char *path;
    const struct fuse_operations *ops;
    int32_t index;
};

/* Appends a row; the 32nd registration logs "max. handlers reached" and exits(1). */
int register_handler(const char *path, const struct fuse_operations *ops, const char *name);
/* The row with the longest path that is a byte prefix of path (the first registered of
 * equal paths), or NULL. */
const struct box_handler *find_handler(const char *path);
/* Every row registered so far, in index order. */
int box_handler_count(void);
const struct box_handler *box_handler_at(int index);
/* Forgets every row (tests only). */
void box_registry_reset(void);

/* The 23 registrations of every handler in their fixed order (handlers/setup.cpp). */
void box_register_all(void);
/* Charges the file quota (kit.h) with what the places that outlive boxhost hold at start-up:
 * the outgoing SMS spool, simple mails waiting for the sender, page requests and responses,
 * the SNMP state of an earlier run (handlers/setup.cpp). After sandbox_init. */
void box_count_earlier_files(void);

/* The operations table handed to the FUSE library. */
const struct fuse_operations *box_top_operations(void);

/* ---- sandbox pass-through (sandbox.cpp) ---- */

#define BOX_FD_ROWS 256

/* Clears the open-file table, sets up the accounting for the sandbox directory with the
 * limit in bytes and scans it. */
void sandbox_init(const char *sandbox, uint32_t limit);
/* The sandbox directory, "/" unless the path starts with one, then the path. 0, or
 * -ENAMETOOLONG when it does not fit (never a cut path). */
int sandbox_path(const char *path, char *buf, size_t size);

int sb_getattr(const char *path, struct stat *st);
int sb_access(const char *path, int mask);
int sb_readlink(const char *path, char *buf, size_t size);
int sb_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t offset,
               struct fuse_file_info *fi);
int sb_mknod(const char *path, mode_t mode, dev_t dev);
int sb_mkdir(const char *path, mode_t mode);
int sb_unlink(const char *path);
int sb_rmdir(const char *path);
int sb_symlink(const char *target, const char *link);
int sb_rename(const char *from, const char *to);
int sb_link(const char *from, const char *to);
int sb_chmod(const char *path, mode_t mode);
int sb_chown(const char *path, uid_t uid, gid_t gid);
int sb_truncate(const char *path, off_t length);
int sb_utimens(const char *path, const struct timespec tv[2]);
int sb_open(const char *path, struct fuse_file_info *fi);
int sb_create(const char *path, mode_t mode, struct fuse_file_info *fi);
int sb_fgetattr(const char *path, struct stat *st, struct fuse_file_info *fi);
int sb_read(const char *path, char *buf, size_t size, off_t offset, struct fuse_file_info *fi);
int sb_write(const char *path, const char *buf, size_t size, off_t offset,
             struct fuse_file_info *fi);
int sb_statfs(const char *path, struct statvfs *st);
int sb_release(const char *path, struct fuse_file_info *fi);
int sb_fsync(const char *path, int datasync, struct fuse_file_info *fi);
int sb_ioctl(const char *path, int cmd, void *arg, struct fuse_file_info *fi,
             unsigned int flags, void *data);
/* Rows of the open-file table in use (tests). */
int sb_open_rows(void);
/* Completes the removal of a file hidden while open whose name still waits in the private
 * directory beside the sandbox for the next operation (see sb_rename); at unmount. */
void sb_settle(void);

/* Lexically normalises an absolute path ("." and ".." resolved, repeated "/" folded)
 * into out; 0, or -1 when it does not fit. */
int box_normalise(const char *path, char *out, size_t size);
/* 1 when path (absolute, normalised) is dir or lies below it. */
int box_below(const char *path, const char *dir);

/* ---- size accounting (acct.cpp) ---- */

#include "vgutils.h"

/* What a node costs besides its data: every file, directory, link and name in the sandbox
 * is charged this much (as the RAM /tmp tree charges its nodes), so that empty files and
 * names cannot fill the router's flash unaccounted. */
#define BOX_NODE_COST 128

/* The record is a tree of names, as the sandbox is: each entry holds its last component and
 * its directory's entry, and a directory finds its names through an index, so a path costs
 * its components, never the length of the paths above it. */
struct acct_children; /* the index of the names below a directory (acct.cpp) */

struct acct_entry {
    struct acct_entry *parent;      /* the directory holding it; NULL for the sandbox itself */
    struct acct_children *children; /* the names below a directory; NULL while it has none */
    struct acct_entry *twin;        /* the next name of the same node on disk: a ring, the
                                       entry itself when the record knows no other name */
    char *name;                     /* last component; "/" for the sandbox itself */
    uint64_t size; /* data bytes: lstat's size, for a directory its blocks (st_blocks * 512) */
    uint32_t mode;
    uint64_t dev, ino; /* the node on disk: the names of one file share one data charge */
    uint8_t held;      /* the name is gone from the disk, but boxhost still holds the file
                          open: it stays charged until its last descriptor closes */
};

/* Charges: every entry BOX_NODE_COST, and the data size of every node on disk once, however
 * many of its names the record holds (hard links). used is the sum. Paths are relative to
 * the sandbox ("/" is the sandbox itself); a directory of a path that the record lacks is
 * added as the disk has it (it is there, so it is counted). */
void acct_init(const char *sandbox, uint32_t limit);
const char *acct_relative(const char *path);
struct acct_entry *acct_find(const char *rel);
/* Adds an entry for the path (made relative) with the node lstat described; the existing
 * entry when there is one; NULL when the limit would be passed or memory runs out. */
struct acct_entry *acct_add(const char *path, const struct stat *st);
/* Removes the entry (and whatever the record holds below it); the data charge goes with the
 * last name of the node. */
void acct_remove(const char *rel);
/* Brings the entry of rel in line with the node at sbpath (adding it when missing): 0,
 * -EINVAL (no node) or -ENOSPC (growth past the limit refused, entry unchanged). */
int acct_update(const char *rel, const char *sbpath);
/* As acct_update, but records what has already happened on disk whatever the limit (a
 * directory grown by a new name), adding the entry when the record lacks it. */
void acct_refresh(const char *rel, const char *sbpath);
/* As acct_refresh, with the node as st describes it (fstat of a descriptor of it). */
void acct_refresh_node(const char *rel, const struct stat *st);
/* Accounts the whole tree at path at start-up, however deep and long its paths are and
 * however far it passes the limit: every entry is counted. 0, -ENOENT, -EINVAL, or -ENOSPC
 * when the tree is larger than the limit. */
int acct_scan(const char *path);
/* 0 when the entry of rel may grow to newsize without passing the limit, else -ENOSPC
 * (logged). */
int acct_check_size(const char *rel, uint64_t newsize);
/* Moves the entry of from, with everything below it, to to; an entry already at to is
 * dropped first (rename replaced it). */
void acct_rename(const char *from, const char *to);
/* Moves the entry of from to to, as acct_rename, and marks it held: the file was removed
 * from the disk while boxhost holds it open. */
void acct_hide(const char *from, const char *to);
/* Removes every held name of the node (its last descriptor closed); its data charge goes
 * with the last of its names. */
void acct_drop_held(uint64_t dev, uint64_t ino);
/* The number of held names in the record. */
size_t acct_held_count(void);
/* 1 when the record holds a held name directly below the directory rel. */
int acct_holds_held(const char *rel);
/* Removes every entry (unmount). */
void acct_clear(void);
uint64_t acct_used(void);
uint32_t acct_limit(void);
size_t acct_count(void);

#endif
