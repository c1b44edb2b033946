/*
 * Runs the WWAN daemon in one libevent loop. init gives each slot a manager but keeps it only when
 * the slot's driver is created and the manager's setup succeeds. run arms a one-shot start event
 * after one second and, if any slot is managed, a persistent one-second log-level poll. The start
 * event schedules a configuration on every managed slot.
 */
#include "cell_warden.h"

#include "cw_log.h"
#include "loglevel.h"

#include <cstdio>
#include <syslog.h>

CellWarden::CellWarden()
{
    // event_init comes before event_set so both events use the base it creates.
    event_init();
    for (WwanModuleManager *&m : slots_)
        m = nullptr;
    event_set(&startEvent_, -1, 0, startCallback, this);
    event_set(&levelEvent_, -1, EV_PERSIST, levelCallback, this);
}

CellWarden::~CellWarden()
{
    // Only events still pending are removed; the start event is no longer pending once it has
    // fired.
    if (event_pending(&startEvent_, EV_TIMEOUT, nullptr))
        event_del(&startEvent_);
    if (event_pending(&levelEvent_, EV_TIMEOUT, nullptr))
        event_del(&levelEvent_);
}

void CellWarden::releaseManagers()
{
    for (WwanModuleManager *&m : slots_) {
        delete m;
        m = nullptr;
    }
}

bool CellWarden::init()
{
    for (int slot = 0; slot < kSlots; ++slot) {
        WwanModuleManager *m = new WwanModuleManager(slot);
        slots_[slot] = m;
        char path[48];
        std::snprintf(path, sizeof path, "/var/run/modemd%d/server", slot);
        WwanInterface *driver = createWwanInterface(slot, m, String(path));
        // The slot stays nullptr, so start and run skip it.
        if (driver == nullptr) {
            delete m;
            slots_[slot] = nullptr;
            continue;
        }
        cwlog(LOG_DEBUG, "Setting up wwan%ld...", (long)slot);
        if (!m->setup(driver)) {
            delete m;
            slots_[slot] = nullptr;
        }
    }
    return true;
}

void CellWarden::run()
{
    struct timeval once = {1, 0};
    event_add(&startEvent_, &once);
    // The log level's SIGUSR1 flag is looked at once a second while there is work; with
    // no slot to manage the loop ends after the start event.
    bool managed = false;
    // Any non-null slot is enough to keep the loop alive through the level poll.
    for (WwanModuleManager *m : slots_)
        managed = managed || m != nullptr;
    if (managed) {
        struct timeval second = {1, 0};
        event_add(&levelEvent_, &second);
    }
    event_dispatch();
}

void CellWarden::start()
{
    cwlog(LOG_NOTICE, "Starting...");
    for (WwanModuleManager *m : slots_)
        if (m != nullptr)
            m->scheduleOperation(WwanModuleManager::OP_CONFIG, String());
}

void CellWarden::startCallback(int, short, void *arg)
{
    static_cast<CellWarden *>(arg)->start();
}

void CellWarden::levelCallback(int, short, void *)
{
    // Logging is prepared again only when loglevel_poll returns true.
    if (loglevel_poll())
        cwSignalLogPrepare(nullptr);
}
