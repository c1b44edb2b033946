// The card's ports: found in the kernel's tty class by the card index they carry, typed by
// the card's operation table and linked under "/dev/modemd%d".
#include "modemd.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <dirent.h>
#include <unistd.h>

namespace {

// One row of the type table: the type value, the name used in logs and by port_type_value, and a
// link pattern that takes the card's link directory and, for Spare only, the tty number.
struct PortTypeRow {
    int value;
    const char *name;
    const char *link;
};

// Only the Spare pattern has a second conversion, so a card 1 spare on ttyUSB7 links as
// "/dev/modemd1/spare7" while every other type gets one fixed name per card.
const PortTypeRow kPortTypes[] = {
    {PORT_APPLICATION, "Application", "%s/app"},
    {PORT_MODEM, "Modem", "%s/modem"},
    {PORT_CONTROL, "Control", "%s/control"},
    {PORT_GPS, "GPS", "%s/gps"},
    {PORT_GPS_CONTROL, "GPS Control", "%s/gps-control"},
    {PORT_NETWORK, "Network", "%s/network"},
    {PORT_VOICE, "Voice", "%s/voice"},
    {PORT_DIAGNOSTIC, "Diagnostic", "%s/diag"},
    {PORT_SPARE, "Spare", "%s/spare%d"},
};

// A whole-text number from 0 to 254 after the prefix; -1 otherwise.
int ttyNumber(const char *name, const char *prefix)
{
    // The prefix must match at the start of the name, and the number read after it must lie in
    // 0..254; for example "ttyHS12" gives 12, while "ttyS0" against "ttyHS" gives -1. Since real
    // ttys stop at 254, the number 999 can mark the QMI nmea port without clashing.
    size_t n = std::strlen(prefix);
    if (std::strncmp(name, prefix, n) != 0)
        return -1;
    int number = -1;
    if (std::sscanf(name + n, "%d", &number) != 1 || number < 0 || number > 254)
        return -1;
    return number;
}

// The tty number when the class entry is a port of the card, else -1.
int cardTty(const wwan_card *card, const char *name)
{
    // ttyHS entries carry wwan_index on the class entry itself, while ttyUSB entries carry it on
    // their device, so the attribute path changes with the prefix.
    int number = ttyNumber(name, "ttyHS");
    const char *attr = "wwan_index";
    if (number < 0) {
        number = ttyNumber(name, "ttyUSB");
        attr = "device/wwan_index";
    }
    if (number < 0)
        return -1;
    // An empty or missing attribute counts as card 0.
    const char *index = readfile(vg_path(strformat("/sys/class/tty/%s/%s", name, attr)));
    return std::atoi(index) == card->index ? number : -1;
}

} // namespace

extern "C" {

const char *card_link_dir(int index)
{
    static char buf[32];
    std::snprintf(buf, sizeof buf, "/dev/modemd%d", index);
    return buf;
}

const char *port_type_name(int type)
{
    for (const PortTypeRow &r : kPortTypes) {
        if (r.value == type)
            return r.name;
    }
    return "unknown";
}

int port_type_value(const char *name)
{
    if (name != nullptr) {
        for (const PortTypeRow &r : kPortTypes) {
            if (std::strcmp(r.name, name) == 0)
                return r.value;
        }
    }
    return PORT_SPARE;
}

// Changes into the tty's class directory so that the relative devnum path resolves from there:
// three levels up for most ttys and four for ttyUSB, which sits one level deeper. The working
// directory is restored afterwards, and the result is -1 when the directory cannot be entered or
// the devnum file reads empty.
int tty_devnum(const char *tty)
{
    char cwd[512];
    if (::getcwd(cwd, sizeof cwd) == nullptr)
        cwd[0] = '\0';
    int devnum = -1;
    if (::chdir(vg_path(strformat("/sys/class/tty/%s", tty))) == 0) {
        const char *rel = std::strstr(tty, "ttyUSB") != nullptr ? "../../../../devnum"
                                                                 : "../../../devnum";
        const char *text = readfile(rel);
        if (text[0] != '\0')
            devnum = std::atoi(text);
        if (cwd[0] != '\0' && ::chdir(cwd) != 0) {
            // The old directory went away; nothing relies on it.
        }
    }
    return devnum;
}

card_port *card_port_find(wwan_card *card, int type)
{
    for (list_node *n = card->ports.next; n != &card->ports; n = n->next) {
        // The cast works because node is the first member of card_port; the first port of the type
        // is returned, and the list is kept in name order.
        card_port *p = reinterpret_cast<card_port *>(n);
        if (p->port_type == type)
            return p;
    }
    return nullptr;
}

card_port *card_port_add(wwan_card *card, const char *tty, int number)
{
    // 999 is passed only by card_ports_add for the nmea port, which skips the sysfs lookup and
    // stores 999 as its devnum.
    int devnum = number == 999 ? 999 : tty_devnum(tty);
    if (devnum == -1) {
        log_message(0, LOG_ERR, "%s: unable to find devnum for %s", card->name, tty);
        return nullptr;
    }
    card_port *port = static_cast<card_port *>(zalloc(sizeof(card_port)));
    if (port == nullptr) {
        log_message(0, LOG_ERR, "no mem");
        return nullptr;
    }
    std::snprintf(port->name, sizeof port->name, "%s", tty);
    port->tty_number = number;
    // Type 0 marks an untyped port; card_links_create asks the table's enumerate to type it.
    port->port_type = 0;
    port->devnum = devnum;
    // Keeps the list sorted by name by inserting before the first entry whose name is not smaller,
    // or at the tail when none is; adding ttyUSB1 to ttyUSB0, ttyUSB2 lands between them. The
    // order is by bytes, so "ttyUSB10" sorts before "ttyUSB2".
    list_node *at = &card->ports;
    for (list_node *n = card->ports.next; n != &card->ports; n = n->next) {
        if (std::strcmp(reinterpret_cast<card_port *>(n)->name, port->name) >= 0) {
            at = n;
            break;
        }
    }
    list_add_tail(&port->node, at); // before `at`
    log_message(0, LOG_DEBUG, "%s: added %s (devnum %d)", card->name, port->name, devnum);
    return port;
}

// On any failure, ports added so far stay on the card's list; card_links_remove frees them.
int card_ports_add(wwan_card *card)
{
    DIR *d = ::opendir(vg_path("/sys/class/tty"));
    if (d == nullptr) {
        log_message(0, LOG_ERR, "no tty sysfs");
        return -1;
    }
    struct dirent *de;
    while ((de = ::readdir(d)) != nullptr) {
        if (de->d_name[0] == '.')
            continue;
        int number = cardTty(card, de->d_name);
        if (number < 0)
            continue;
        if (card_port_add(card, de->d_name, number) == nullptr) {
            log_message(0, LOG_ERR, "%s: unable to add tty", card->name);
            ::closedir(d);
            return -1;
        }
    }
    ::closedir(d);
    // The QMI GPS port is typed here, so card_links_create never asks enumerate about it.
    if (card->oper_modes & OPER_MODE_QMI) {
        card_port *gps = card_port_add(card, strformat("nmea%d", card->index), 999);
        if (gps == nullptr) {
            log_message(0, LOG_ERR, "%s: unable to add qmi gps device", card->name);
            return -1;
        }
        gps->port_type = PORT_GPS;
    }
    if (card_links_create(card) != 0) {
        log_message(0, LOG_ERR, "%s: enumeration failed", card->name);
        return -1;
    }
    return 0;
}

int card_links_create(wwan_card *card)
{
    log_message(0, LOG_DEBUG, "%s: creating symlinks", card->name);
    char dir[32];
    std::snprintf(dir, sizeof dir, "%s", card_link_dir(card->index));
    // The directory is rebuilt from scratch, so links left by an earlier open disappear.
    delete_directory(vg_path(dir));
    create_directory(vg_path(dir));
    if (list_empty(&card->ports)) {
        log_message(0, LOG_ERR, "%s: no ttys found", card->name);
        return -1;
    }
    // port_index counts from the card's lowest tty, so ttyUSB4 to ttyUSB7 become 0 to 3 for
    // enumerate to use.
    int lowest = INT_MAX;
    for (list_node *n = card->ports.next; n != &card->ports; n = n->next)
        lowest = std::min(lowest, reinterpret_cast<card_port *>(n)->tty_number);
    bool app = false, modem = false;
    for (list_node *n = card->ports.next; n != &card->ports; n = n->next) {
        card_port *p = reinterpret_cast<card_port *>(n);
        p->port_index = p->tty_number - lowest;
        if (p->port_type == 0) {
            if (card->ops == nullptr || card->ops->enumerate == nullptr ||
                card->ops->enumerate(card, p) != 0) {
                log_message(0, LOG_ERR, "%s: unable to enumerate %s", card->name, p->name);
                return -1;
            }
        }
        log_message(0, LOG_INFO, "%s: %s is of type '%s'", card->name, p->name,
                    port_type_name(p->port_type));
        // A type that enumerate returns but the table lacks ends the linking with an error.
        const PortTypeRow *row = nullptr;
        for (const PortTypeRow &r : kPortTypes) {
            if (r.value == p->port_type)
                row = &r;
        }
        if (row == nullptr) {
            log_message(0, LOG_ERR, "%s: unknown devtype (%d)", card->name, p->port_type);
            return -1;
        }
        char link[32];
        if (p->port_type == PORT_SPARE)
            std::snprintf(link, sizeof link, row->link, dir, p->tty_number);
        else
            std::snprintf(link, sizeof link, row->link, dir);
        std::snprintf(p->link, sizeof p->link, "%s", link);
        log_message(0, LOG_DEBUG, "%s: linking %s to %s", card->name, p->name, p->link);
        std::string at = vg_path(p->link);
        std::string target = vg_path(strformat("/dev/%s", p->name));
        ::unlink(at.c_str());
        if (::symlink(target.c_str(), at.c_str()) != 0) {
            log_message(0, LOG_ERR, "%s: unable to create link %s (%s)", card->name, p->link,
                        std::strerror(errno));
            return -1;
        }
        app = app || p->port_type == PORT_APPLICATION;
        modem = modem || p->port_type == PORT_MODEM;
    }
    // An application port is always required; a modem port is required only in PPP mode.
    if (!app) {
        log_message(0, LOG_ERR, "%s: no app device linked", card->name);
        return -1;
    }
    if ((card->oper_modes & OPER_MODE_PPP) && !modem) {
        log_message(0, LOG_ERR, "%s: no modem device linked", card->name);
        return -1;
    }
    return 0;
}

// Removes each port's link (an empty link means it was never linked) and frees every port, leaving
// the link directory in place.
void card_links_remove(wwan_card *card)
{
    while (!list_empty(&card->ports)) {
        card_port *p = reinterpret_cast<card_port *>(card->ports.next);
        if (p->link[0] != '\0')
            ::unlink(vg_path(p->link));
        list_del(&p->node);
        std::free(p);
    }
}

// Returns 1 once any tty of the card exists whose devnum differs from the one given (or any tty at
// all when devnum is 0), 0 when none does, and -1 without the tty class. A card that re-enumerated
// after a reset shows a new devnum, so its old one does not count.
int card_tty_present(wwan_card *card, int devnum)
{
    DIR *d = ::opendir(vg_path("/sys/class/tty"));
    if (d == nullptr)
        return -1;
    int found = 0;
    struct dirent *de;
    while (!found && (de = ::readdir(d)) != nullptr) {
        if (de->d_name[0] == '.' || cardTty(card, de->d_name) < 0)
            continue;
        int now = tty_devnum(de->d_name);
        if (devnum == 0 || now != devnum)
            found = 1;
    }
    ::closedir(d);
    return found;
}

// Waits one second, then checks up to 60 times at one-second intervals, about 61 seconds in all; a
// -1 from card_tty_present counts as not yet back.
int card_wait(wwan_card *card, int devnum)
{
    log_message(0, LOG_INFO, "%s: waiting for %s", card->name, card->model);
    modemd_sleep_ms(1000);
    for (int tries = 0; tries < 60; ++tries) {
        if (card_tty_present(card, devnum) > 0) {
            log_message(0, LOG_INFO, "%s: %s came back", card->name, card->model);
            return 0;
        }
        log_message(0, LOG_DEBUG, "%s: %s is not yet back", card->name, card->model);
        modemd_sleep_ms(1000);
    }
    log_message(0, LOG_ERR, "%s: %s didn't come back", card->name, card->model);
    return -1;
}

} // extern "C"
