// Status values of a program: one file per key in a directory of a status root, and FIFOs
// in that directory whose data reach an observer on the program's libevent loop.
//
// Roots: base 0 is "/tmp/status" (cleared at boot), base 1 "/etc/nvstatus" (kept across
// reboots); both go through the board path seam. Values are written with one LF added
// (an empty value deletes the file) and read back without it, so they round-trip.
#pragma once

#include "vgobject/objstring.h"

#include <map>

struct event;

class StatusFifoObserver {
public:
    virtual ~StatusFifoObserver();
    // Data read from the FIFO with the id setupIpcRxFifo gave; one call per read.
    virtual void statusFifoData(int id, const char *data, int length) = 0;
};

class StatusInterface {
public:
    enum BasePath { BASE_TMP_STATUS = 0, BASE_NV_STATUS = 1 };

    StatusInterface() = default;
    virtual ~StatusInterface();
    StatusInterface(const StatusInterface &) = delete;
    StatusInterface &operator=(const StatusInterface &) = delete;

    // Selects (and creates) the directory below the root of base; true on success.
    bool setup(int base, const char *directory);
    // Writes value whole as the file named key (a plain name: no "/", not "." or "..").
    bool setStatus(const char *key, const String &value);
    // The same, but a file made or rewritten by the call has exactly the permissions mode
    // (for values that not everyone may read).
    bool setStatus(const char *key, const String &value, unsigned mode);
    // The value, empty when there is none.
    bool getStatus(const char *key, String &value) const;
    // Creates the FIFO name (mode 0600) in the directory and watches it on the event loop
    // (event_init must have run); its id, or 0 on failure.
    int setupIpcRxFifo(const char *name, StatusFifoObserver *observer);
    void deleteIpcRxFifo(int id);

    const String &getDirectory() const { return directory_; }

private:
    struct Fifo;
    static void fifoReadable(int fd, short what, void *arg);
    static bool plainName(const char *key);
    String pathOf(const char *key) const;

    String directory_;
    std::map<int, Fifo *> fifos_;
    int nextId_ = 1;
};
