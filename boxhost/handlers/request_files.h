// What the mail and transfer handlers share: numbered request files in request
// directories, 10 slots of 30 seconds with the id as handle, slot files in boxhost's
// private directory (one name per handler and id, made exclusively, never following a
// link, charged to the file quota), appending data and reading a slot file.
#pragma once

#include "kit.h"

#include <string>

namespace box {

struct RequestDir {
    const char *path;
    uint32_t kind;
};

class RequestFiles {
public:
    RequestFiles(const char *name, const FixedEntry *rows, size_t nrows, const RequestDir *dirs,
                 size_t ndirs);

    // The kind of the request directory that holds path as "<dir>/<number>" (id set), or 0.
    uint32_t requestOf(const char *path, uint32_t *id) const;
    // The kind of a request directory (exactly), or 0.
    uint32_t directoryKind(const char *path) const;
    // A fixed row or anything below a request directory.
    bool serves(const char *path) const;

    int getattr(const char *path, struct stat *st);
    int readdir(const char *path, void *buf, fuse_fill_dir_t filler);
    // Open of a request file: its slot (reopened set when it holds data) or a new one
    // (-ENOENT when none is free, -ENOSPC when the quota has no room for its file). 1 when
    // path is no request file.
    int openRequest(const char *path, struct fuse_file_info *fi);
    // Frees the slot of a request file (0, also without slot); 1 when no request file.
    int unlinkRequest(const char *path);

    Slot *slotOf(struct fuse_file_info *fi);
    // Writes data into the slot file at offset (created when missing): the count, -ENOSPC
    // when the file would pass the quota (nothing written), or -EINVAL ("cannot open %s",
    // "cannot seek", "cannot write to %s").
    int appendData(Slot *s, const char *buf, size_t size, off_t offset);
    // Reads from the slot file at offset: the count, or -ENOENT.
    int readSlotFile(Slot *s, char *buf, size_t size, off_t offset);
    // Replaces the slot file's contents with text: 0, -ENOSPC or -EINVAL.
    int storeText(Slot *s, const std::string &text);

    SlotTable &slots() { return slots_; }
    const FixedTable &fixed() const { return fixed_; }

private:
    std::string slotFile(uint32_t id) const;
    const char *name_;
    FixedTable fixed_;
    const RequestDir *dirs_;
    size_t ndirs_;
    SlotTable slots_;
};

} // namespace box
