// The WWAN manager daemon object: one module manager per WWAN slot (0 to 5) with the
// slot's modem driver, and the libevent loop in which everything runs.
#pragma once

#include "module_manager.h"

#include <event.h>

class CellWarden {
public:
    static const int kSlots = 6;

    // Initialises libevent; no slot has a manager yet.
    CellWarden();
    // Does not destroy the managers (the process ends by exit); see releaseManagers.
    virtual ~CellWarden();
    CellWarden(const CellWarden &) = delete;
    CellWarden &operator=(const CellWarden &) = delete;

    // A manager for every slot whose module gets a driver and sets up; always true.
    bool init();
    // Arms the start event (1 s) and runs the loop until it has nothing left to wait for.
    void run();
    // Schedules a configuration on every managed slot.
    virtual void start();

    WwanModuleManager *manager(int slot) const
    {
        return slot >= 0 && slot < kSlots ? slots_[slot] : nullptr;
    }
    // Destroys the managers (for callers that end without exiting, such as tests).
    void releaseManagers();

private:
    static void startCallback(int, short, void *arg);
    static void levelCallback(int, short, void *arg);

    struct event startEvent_;
    struct event levelEvent_;
    WwanModuleManager *slots_[kSlots];
};
