// The connection modes of WWAN links: one row of steps per mode.
#include "wwan.h"
#include "dhcp.h"
#include "directip.h"
#include "ppp.h"

#include <cstring>

namespace {

int pppConfigure(wan_link *link)
{
    return ppp_write_files(link);
}
int pppDestroy(wan_link *link)
{
    ppp_remove_files(link);
    return 0;
}
int pppNotify(wan_link *link, const char *word)
{
    return ppp_notify(link, word);
}

// DirectIP and QMI share the DHCP client.
int dhcpConfigure(wan_link *link)
{
    wwan_parms(link)->phase = -1;
    return dhcp_write_script(link);
}
int dhcpNotify(wan_link *link, const char *word)
{
    return dhcp_result(link, word, 1);
}
int directipDestroy(wan_link *link)
{
    directip_down(link);
    dhcp_remove_files(link);
    return 0;
}
int qmiDestroy(wan_link *link)
{
    qmi_down(link);
    dhcp_remove_files(link);
    return 0;
}

} // namespace

wwan_mode_ops wwan_modes[3] = {
    // PPP
    {pppConfigure, pppDestroy, ppp_start, ppp_stop, ppp_check, pppNotify},
    // DirectIP
    {dhcpConfigure, directipDestroy, directip_up, directip_down, directip_supervise, dhcpNotify},
    // QMI
    {dhcpConfigure, qmiDestroy, qmi_up, qmi_down, qmi_supervise, dhcpNotify},
};
