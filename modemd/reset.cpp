// Card reset and SIM switch: the card leaves the bus by a power cycle of its slot, a PERST
// cycle or its family's reset command, the wanted SIM is wired to the slot meanwhile, and
// the card is opened and set up again once it is back with a new USB device number. A
// card that does not come back reboots the system, unless it is starting or updating.
#include "modemd.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

const int kRebootReason = 10;
const int kPeerTimeout = 5;
const char *const kGnssDevice = "/tmp/status/gnss0/device";
const char *const kGpsdScript = "/etc/init.d/gpsd";
const char *const kProgressMarkers[] = {"/tmp/progress/startup", "/tmp/progress/swupdate",
                                        "/tmp/progress/fwupdate", "/tmp/progress/config"};

const char *slotFile(const wwan_card *card, const char *name)
{
    return vg_path(strformat("/proc/pcie%d/%s", card->slot, name));
}

bool slotSupports(const wwan_card *card, const char *name)
{
    return std::strncmp(readfile(slotFile(card, name)), "unsupported", 11) != 0;
}

bool progressMarked()
{
    for (const char *marker : kProgressMarkers) {
        if (::access(vg_path(marker), R_OK) == 0)
            return true;
    }
    return false;
}

void gpsdRun(const char *word)
{
    char name[] = "gpsd";
    char *argv[] = {name, const_cast<char *>(word), nullptr};
    run_program(vg_path(kGpsdScript), argv, 1);
}

// Steps of the chosen method; false after logging the failed step.
bool powerCycle(wwan_card *card, const char *file, const char *off, const char *on,
                const char *offFailed, const char *onFailed)
{
    card_close(card);
    if (writefile(slotFile(card, file), off) != 0) {
        log_message(0, LOG_ERR, offFailed, card->name, card->model);
        return false;
    }
    sim_switch(card);
    if (writefile(slotFile(card, file), on) != 0) {
        log_message(0, LOG_ERR, onFailed, card->name, card->model);
        return false;
    }
    return true;
}

} // namespace

extern "C" {

int card_holds_gnss(wwan_card *card)
{
    card_port *port = card_port_find(card, PORT_GPS);
    if (port == nullptr)
        return 0;
    const char *device = readfile(vg_path(kGnssDevice));
    if (std::strncmp(device, "/dev/", 5) != 0)
        return 0;
    return std::strcmp(device + 5, port->name) == 0 ? 1 : 0;
}

void gpsd_stop(void)
{
    log_message(0, LOG_NOTICE, "stopping gpsd");
    gpsdRun("quit");
    modemd_sleep_ms(3000);
}

void gpsd_restart(void)
{
    log_message(0, LOG_NOTICE, "restarting gpsd");
    gpsdRun("restart");
}

int sim_switch(wwan_card *card)
{
    int current = sim_of_card(card);
    log_message(0, LOG_INFO, "%s: currently holding sim %d (must be sim %d)", card->name, current,
                card->sim);
    if (card->sim >= 0 && card->sim != current) {
        int owner = card_of_sim(card->sim);
        log_message(0, LOG_ERR, "%s: connecting sim %d (was sim %d)", card->name, card->sim, current);
        char slot[16];
        std::snprintf(slot, sizeof slot, "%d", card->slot);
        writefile(vg_path(strformat("/proc/sysinfo/sim%d/slot", card->sim)), slot);
        if (owner >= 0 && owner != card->index) {
            log_message(0, LOG_INFO, "%s: old owner of sim %d was card%d", card->name, card->sim,
                        owner);
            peer_command(owner, strformat("%s -1 -1", "setup"), kPeerTimeout);
        }
    }
    modemd_sleep_ms(1000);
    return 0;
}

int card_reset(wwan_card *card)
{
    log_message(0, LOG_NOTICE, "%s: resetting %s", card->name, card->model);
    card->flags &= ~CARD_FLAG_RESET_REQUESTED;
    bool gpsdStopped = false;
    bool done = false;

    // The application port's device number, to tell the card's return on the bus. A card
    // that fell off the bus lost its ports with the failed re-open before this reset: the
    // number its last open found stands in, so that the reset still cycles the slot.
    card_port *app = card_port_find(card, PORT_APPLICATION);
    int devnum = app != nullptr ? app->devnum : card->app_devnum;
    if (app == nullptr && devnum <= 0) {
        log_message(0, LOG_ERR, "%s: no app device found", card->name);
    } else {
        writefile(vg_path(card_reset_path(card->index)), "1");
        writefile(vg_path(MODEMD_RESET_PATH), "1");
        ::unlink(vg_path(card_alive_path(card->index)));
        if (card_holds_gnss(card)) {
            gpsd_stop();
            gpsdStopped = true;
        }
        bool power = slotSupports(card, "power");
        if (!power)
            log_message(0, LOG_DEBUG, "%s: slot %d does not support power-reset", card->name,
                        card->slot);
        bool perst = slotSupports(card, "perst");
        if (!perst)
            log_message(0, LOG_DEBUG, "%s: slot %d does not support perst-reset", card->name,
                        card->slot);
        uint32_t flag = card->ops != nullptr ? card->ops->flag : 0;
        bool cycled = false;
        if ((flag & OPS_FLAG_POWER_CYCLE) && power) {
            log_message(0, LOG_NOTICE, "%s: power-cycling slot %d", card->name, card->slot);
            cycled = powerCycle(card, "power", "inactive", "active",
                                "%s: cannot turn off power for %s", "%s: cannot turn on power for %s");
        } else if ((flag & OPS_FLAG_PERST) && perst) {
            log_message(0, LOG_NOTICE, "%s: cycling perst on slot %d", card->name, card->slot);
            cycled = powerCycle(card, "perst", "active", "inactive", "%s: cannot pull perst for %s",
                                "%s: cannot release perst for %s");
        } else if (card->ops != nullptr && card->ops->reset != nullptr) {
            log_message(0, LOG_NOTICE, "%s: running AT reset on slot %d", card->name, card->slot);
            sim_switch(card);
            if (card->ops->reset(card) != 0) {
                log_message(0, LOG_ERR, "%s: cannot reset %s", card->name, card->model);
            } else {
                card_close(card);
                cycled = true;
            }
        } else {
            log_message(0, LOG_ERR, "%s: no reset defined for %s", card->name, card->model);
        }
        if (cycled && card_wait(card, devnum) == 0) {
            if (card_open(card) != 0) {
                log_message(0, LOG_INFO, "%s: unable to open card", card->name);
            } else if (card_setup(card) != 0) {
                log_message(0, LOG_ERR, "%s: unable to setup card", card->name);
            } else {
                done = true;
            }
        }
    }

    if (done) {
        log_message(0, LOG_NOTICE, "%s: %s has been reset (now at sim %d)", card->name,
                    card->model, sim_of_card(card));
        ::unlink(vg_path(card_reset_path(card->index)));
        card->failures = 0;
        cellwarden_trigger(nullptr);
        if (gpsdStopped)
            gpsd_restart();
        return 0;
    }
    ::unlink(vg_path(card_alive_path(card->index)));
    if (!progressMarked()) {
        log_message(0, LOG_ERR, "%s: reset of %s failed, rebooting system to resolve situation",
                    card->name, card->model);
        system_reboot(kRebootReason, -1);
    }
    if (gpsdStopped)
        gpsd_restart();
    return -1;
}

} // extern "C"
