// DirectIP and QMI connections of WWAN links.
#include "directip.h"
#include "dhcp.h"
#include "netif.h"
#include "wwan.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

namespace {

wwan_link_params *parms(wan_link *link)
{
    return wwan_parms(link);
}

bool ndisdup(const wwan_link_params *p)
{
    // The card family's NDISDUP flag picks the NDISDUP command set. A link without a card or
    // without the flag uses the SCACT set.
    return p->card != nullptr && (p->card->family & CARD_FAMILY_NDISDUP) != 0;
}

bool withCredentials(const wwan_link_params *p)
{
    // Authentication is used only when a method is set and both a user name and a password are
    // present. Otherwise the link dials without it.
    return p->auth != 0 && p->username[0] != '\0' && p->password[0] != '\0';
}

// Gives a network device another name; false (logged by the caller) unless the device
// itself answers to the new name afterwards (the new name gives its index, so the old one
// is gone). Another interface that already held the new name is not the device.
bool renameDevice(const char *from, const char *to)
{
    // The index is taken before the rename, so the device at index 7 must still be index 7 under
    // the new name. A from name that does not exist gives index 0 and always fails.
    const int index = if_index(from);
    if_rename(from, to);
    return index != 0 && if_index(to) == index;
}

// Family without bit 19 ------------------------------------------------------------------

bool subscribed(wan_link *link)
{
    wwan_link_params *p = parms(link);
    // A link without a card, or a card without the GSTATUS flag, counts as subscribed, so dialing
    // is not held up.
    if (p->card == nullptr || !(p->card->family & CARD_FAMILY_GSTATUS))
        return true;
    char reply[1024] = "";
    // A failed query counts as not subscribed, and so does a reply without "PS state:".
    if (modem_at(p, "AT!GSTATUS?\r", reply, sizeof reply, 10) != 0)
        return false;
    const char *ps = std::strstr(reply, "PS state:");
    if (ps == nullptr)
        return false;
    ps += std::strlen("PS state:");
    while (*ps == ' ' || *ps == '\t')
        ++ps;
    uw_log(0, LOG_INFO, "p is '%s'", ps);
    // Only a value beginning with "Attached" counts as subscribed.
    if (std::strncmp(ps, "Attached", 8) == 0) {
        uw_log(0, LOG_INFO, "%s: we got subscribed", link->name);
        return true;
    }
    uw_log(0, LOG_INFO, "%s: we are not subscribed yet", link->name);
    return false;
}

int scactDial(wan_link *link)
{
    wwan_link_params *p = parms(link);
    const int card = p->card_number;
    char cmd[256];
    uw_log(0, LOG_INFO, "%s: setting APN '%s' on wwan%d", link->name, p->apn, card);
    // The APN goes into context 1, the same number the SCACT command below names.
    std::snprintf(cmd, sizeof cmd, "AT+CGDCONT=1,\"IP\",\"%s\"\r", p->apn);
    if (modem_at(p, cmd, nullptr, 0, 5) != 0) {
        uw_log(0, LOG_ERR, "%s: unable to set APN on wwan%d", link->name, card);
        return -1;
    }
    if (!withCredentials(p)) {
        uw_log(0, LOG_INFO, "%s: setting auth method NONE on wwan%d", link->name, card);
        std::snprintf(cmd, sizeof cmd, "AT$QCPDPP=1,0\r");
    } else {
        // auth 1 selects PAP (1 in the command), and any other nonzero value selects CHAP (2).
        const bool pap = p->auth == 1;
        uw_log(0, LOG_INFO, "%s: setting auth method %s (user '%s') on wwan%d", link->name,
               pap ? "PAP" : "CHAP", p->username, card);
        std::snprintf(cmd, sizeof cmd, "AT$QCPDPP=1,%d,\"%s\",\"%s\"\r", pap ? 1 : 2,
                      p->password, p->username);
    }
    if (modem_at(p, cmd, nullptr, 0, 5) != 0) {
        uw_log(0, LOG_ERR, "%s: unable to set auth method on wwan%d", link->name, card);
        return -1;
    }
    // A one-second pause separates the auth setting from the dial command.
    uw_clock.sleep(1);
    uw_log(0, LOG_INFO, "%s: starting to dial on wwan%d", link->name, card);
    // The dial command gets the longest wait of the three commands.
    if (modem_at(p, "AT!SCACT=1,1\r", nullptr, 0, 20) != 0) {
        uw_log(0, LOG_ERR, "%s: unable to dial wwan%d", link->name, card);
        return -1;
    }
    return 0;
}

void scactHangup(wan_link *link)
{
    wwan_link_params *p = parms(link);
    uw_log(0, LOG_INFO, "%s: sending hangup to wwan%d", link->name, p->card_number);
    if (modem_at(p, "AT!SCACT=0,1\r", nullptr, 0, 10) != 0)
        uw_log(0, LOG_ERR, "%s: unable to hangup at wwan%d", link->name, p->card_number);
}

// Family with bit 19 ---------------------------------------------------------------------

int ndisDial(wan_link *link)
{
    wwan_link_params *p = parms(link);
    const int card = p->card_number;
    char cmd[320];
    if (!withCredentials(p)) {
        uw_log(0, LOG_INFO, "%s: dialing wwan%d (apn '%s')", link->name, card, p->apn);
        std::snprintf(cmd, sizeof cmd, "AT^NDISDUP=1,1,\"%s\"\r", p->apn);
    } else {
        const bool pap = p->auth == 1;
        uw_log(0, LOG_INFO, "%s: dialing wwan%d (apn '%s', auth %s, user '%s')", link->name,
               card, p->apn, pap ? "PAP" : "CHAP", p->username);
        // In this command the user name comes before the password, and the PAP/CHAP number comes
        // last.
        std::snprintf(cmd, sizeof cmd, "AT^NDISDUP=1,1,\"%s\",\"%s\",\"%s\",%d\r", p->apn,
                      p->username, p->password, pap ? 1 : 2);
    }
    if (modem_at(p, cmd, nullptr, 0, 5) != 0) {
        uw_log(0, LOG_ERR, "%s: unable to dial wwan%d", link->name, card);
        return -1;
    }
    // The dial time lets ndisStatus space out its re-dials.
    p->last_dial = uw_uptime();
    return 0;
}

void ndisHangup(wan_link *link)
{
    wwan_link_params *p = parms(link);
    uw_log(0, LOG_INFO, "%s: sending ndis hangup to wwan%d", link->name, p->card_number);
    if (modem_at(p, "AT^NDISDUP=1,0\r", nullptr, 0, 5) != 0)
        uw_log(0, LOG_ERR, "%s: unable to hangup wwan%d", link->name, p->card_number);
}

int ndisStatus(wan_link *link)
{
    wwan_link_params *p = parms(link);
    char reply[512] = "";
    // The reply is parsed even when the query fails, and without the marker the link stays
    // dialing.
    modem_at(p, "AT^NDISSTATQRY?\r", reply, sizeof reply, 5);
    const char *at = std::strstr(reply, "^NDISSTATQRY: ");
    if (at == nullptr)
        return LINK_STATE_DIALING;
    int status = 0, error = 0;
    // Status and error are read first. When the error field is empty, as in "^NDISSTATQRY: 0,,",
    // only the status is read and error counts as 0.
    if (std::sscanf(at, "^NDISSTATQRY: %d,%d,", &status, &error) != 2) {
        error = 0;
        if (std::sscanf(at, "^NDISSTATQRY: %d,,", &status) != 1)
            return LINK_STATE_DIALING;
    }
    // The link counts as connected only with status 1 and no error.
    if (status == 1 && error == 0) {
        uw_log(0, LOG_INFO, "%s: we got subscribed", link->name);
        return LINK_STATE_UP;
    }
    if (status != 1 && error == 33) {
        // An unsigned difference of 32-bit uptimes, where last_dial 0 means never dialed. With the
        // last dial at 100, uptime 103 gives 3 and skips, while 105 gives 5 and re-dials.
        const uint32_t elapsed = uw_uptime() - p->last_dial;
        if (p->last_dial == 0 || elapsed > 4) {
            uw_log(0, LOG_INFO, "%s: not subscribed yet, re-dialing wwan%d", link->name,
                   p->card_number);
            ndisHangup(link);
            // A failed re-dial is the only path to the error state here.
            if (ndisDial(link) != 0)
                return LINK_STATE_ERROR;
        } else {
            uw_log(0, LOG_INFO, "%s: skipping re-dialing on wwan%d (%lus elapsed)", link->name,
                   p->card_number, static_cast<unsigned long>(elapsed));
        }
    }
    // Any other status and error pair keeps the link dialing until the next supervision.
    return LINK_STATE_DIALING;
}

void hangup(wan_link *link)
{
    // Without a card no hangup command is sent.
    if (parms(link)->card == nullptr)
        return;
    if (ndisdup(parms(link)))
        ndisHangup(link);
    else
        scactHangup(link);
}

// The device carries the link's interface name again under its own; logged on failure.
void restore(wan_link *link)
{
    wwan_link_params *p = parms(link);
    uw_log(0, LOG_INFO, "%s: restoring %s back to %s", link->name, link->interface, p->device);
    // The address is removed before the device gets its own name back.
    uw_ifops.deconfigure(link->interface);
    if (!renameDevice(link->interface, p->device))
        uw_log(0, LOG_ERR, "%s: unable to restore %s", link->name, link->interface);
}

// Phase 1 and the connection is there: the device takes the interface name and the DHCP
// client starts. `down` is the mode's clean-up for a failed rename.
int takeDevice(wan_link *link, int (*down)(wan_link *), bool logFailure)
{
    wwan_link_params *p = parms(link);
    // Phase 1 waits here until the device appears, and the next supervision tries again.
    if (if_exists(p->device) != 1) {
        uw_log(0, LOG_INFO, "%s: device %s does not exist yet", link->name, p->device);
        return LINK_STATE_DIALING;
    }
    uw_log(0, LOG_DEBUG, "%s: renaming %s to %s", link->name, p->device, link->interface);
    if (!renameDevice(p->device, link->interface)) {
        if (logFailure)
            uw_log(0, LOG_ERR, "%s: unable to rename %s to %s", link->name, p->device,
                   link->interface);
        // The down function resets the phase to -1 and hangs up, so the next bring-up starts from
        // the beginning.
        down(link);
        return LINK_STATE_DOWN;
    }
    // Phase 2 is set before the client starts, so a later down also renames the device back.
    p->phase = 2;
    return dhcp_start(link);
}

} // namespace

int directip_up(wan_link *link)
{
    wwan_link_params *p = parms(link);
    // Clears whatever an earlier attempt left, which also sets the phase to -1.
    directip_down(link);
    uw_log(0, LOG_NOTICE, "%s: bringing up network interface %s", link->name, link->interface);
    if (p->modemd == nullptr) {
        uw_log(0, LOG_ERR, "%s: not connected to modemd", link->name);
        return LINK_STATE_DOWN;
    }
    // An interface that still carries the link's name while the device's own name is free is left
    // over from an earlier connection. It gets the device name back first.
    if (if_exists(link->interface) == 1 && if_exists(p->device) != 1) {
        uw_log(0, LOG_DEBUG, "%s: renaming %s to %s", link->name, link->interface, p->device);
        uw_ifops.deconfigure(link->interface);
        if (!renameDevice(link->interface, p->device)) {
            uw_log(0, LOG_ERR, "%s: unable to rename %s to %s", link->name, link->interface,
                   p->device);
            return LINK_STATE_DOWN;
        }
    }
    if (ndisdup(p)) {
        // NDISDUP cards dial once, and a failed dial is hung up and leaves the link down.
        if (ndisDial(link) == 0) {
            p->phase = 1;
            return LINK_STATE_DIALING;
        }
        ndisHangup(link);
        return LINK_STATE_DOWN;
    }
    // SCACT cards get up to three subscription checks, each after a one-second pause. A dial that
    // fails after subscription is hung up and not retried.
    for (int attempt = 0; attempt < 3; ++attempt) {
        uw_clock.sleep(1);
        if (!subscribed(link))
            continue;
        if (scactDial(link) == 0) {
            p->phase = 1;
            return LINK_STATE_DIALING;
        }
        scactHangup(link);
        return LINK_STATE_DOWN;
    }
    uw_log(0, LOG_ERR, "%s: not attached yet", link->name);
    scactHangup(link);
    return LINK_STATE_DOWN;
}

int directip_down(wan_link *link)
{
    wwan_link_params *p = parms(link);
    // The client stops first. Then phase 2 renames the device back and phase 1 or higher hangs up,
    // and -1 marks that no connection is held.
    dhcp_stop(link);
    if (p->phase > 1)
        restore(link);
    if (p->phase > 0)
        hangup(link);
    p->phase = -1;
    return 0;
}

int directip_supervise(wan_link *link)
{
    wwan_link_params *p = parms(link);
    // In phase 1 the dial was sent and the connection is awaited. NDISDUP cards report through the
    // status query, which may also re-dial, and the others through GSTATUS.
    if (link->state == LINK_STATE_DIALING && p->phase == 1) {
        int seen;
        if (ndisdup(p))
            seen = ndisStatus(link);
        else
            seen = subscribed(link) ? LINK_STATE_UP : LINK_STATE_DIALING;
        if (seen == LINK_STATE_UP)
            return takeDevice(link, directip_down, true);
        uw_log(0, LOG_INFO, "%s: link is not up yet", link->name);
        return seen;
    }
    // In phase 2, or once up, only the DHCP client is watched.
    if ((link->state == LINK_STATE_DIALING && p->phase == 2) || link->state == LINK_STATE_UP)
        return dhcp_check(link);
    return link->state;
}

int qmid_send(const char *text)
{
    // The control file is opened anew for each command and closed right after.
    const int fd = ::open(vg_path(QMID_CONTROL_FILE), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        uw_log(0, LOG_ERR, "sending '%s' to modem failed!\n", text);
        return -1;
    }
    uw_log(0, LOG_DEBUG, "sending '%s' to modem\n", text);
    const size_t n = std::strlen(text);
    const ssize_t written = ::write(fd, text, n);
    ::close(fd);
    // A short write counts as a failure, and the command is not resent.
    if (written != static_cast<ssize_t>(n)) {
        uw_log(0, LOG_ERR, "sending '%s' to modem failed!\n", text);
        return -1;
    }
    return 0;
}

int qmi_up(wan_link *link)
{
    wwan_link_params *p = parms(link);
    // Resets any earlier connection first.
    qmi_down(link);
    uw_log(0, LOG_NOTICE, "%s: bringing up network interface %s", link->name, link->interface);
    uw_log(0, LOG_INFO, "%s: starting to dial on wwan%d", link->name, p->card_number);
    // Card 2 gives the command "dial 2".
    if (qmid_send(strformat("dial %d", p->card_number)) != 0) {
        uw_log(0, LOG_ERR, "%s: unable to dial wwan%d", link->name, p->card_number);
        return LINK_STATE_DOWN;
    }
    p->phase = 1;
    return LINK_STATE_DIALING;
}

int qmi_down(wan_link *link)
{
    wwan_link_params *p = parms(link);
    // Unlike directip_down, this stops the DHCP client only when phase 2 was reached.
    if (p->phase > 1) {
        dhcp_stop(link);
        restore(link);
    }
    if (p->phase > 0) {
        uw_log(0, LOG_INFO, "%s: hanging up wwan%d", link->name, p->card_number);
        uw_log(0, LOG_INFO, "%s: sending hangup to wwan%d", link->name, p->card_number);
        if (qmid_send(strformat("hangup %d", p->card_number)) != 0)
            uw_log(0, LOG_ERR, "%s: unable to hangup at wwan%d", link->name, p->card_number);
    }
    p->phase = -1;
    return 0;
}

int qmi_supervise(wan_link *link)
{
    wwan_link_params *p = parms(link);
    // No status query is made here. Phase 1 just waits for the device to appear, and a failed
    // rename is not logged.
    if (link->state == LINK_STATE_DIALING && p->phase == 1)
        return takeDevice(link, qmi_down, false);
    if ((link->state == LINK_STATE_DIALING && p->phase == 2) || link->state == LINK_STATE_UP)
        return dhcp_check(link);
    return link->state;
}
