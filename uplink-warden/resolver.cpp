// Name servers: "/tmp/resolv.conf" holds the common servers when either is set, otherwise
// the hotlink's; a change runs the nameserver-changed hook and resolves the ping hosts again.
// The file lies in a directory every user may write: it is read only as a regular file and
// never waited on, and written whole by a rename over the path, so that nothing standing
// there (a FIFO, a link to another file) is ever waited on or followed.
#include "child.h"
#include "routing.h"

#include <cstdio>
#include <cstring>
#include <syslog.h>

namespace {

std::string dnsText(const struct sockaddr_storage *a)
{
    char buf[64];
    buf[0] = '\0';
    if (a != nullptr && (a->ss_family == AF_INET || a->ss_family == AF_INET6))
        addr2str(buf, reinterpret_cast<const struct sockaddr *>(a));
    return buf;
}

bool isSet(const struct sockaddr_storage *a)
{
    return a->ss_family == AF_INET || a->ss_family == AF_INET6;
}

// 0 when the file lists exactly the wanted servers (in any order), else non-zero; each
// wanted server counts once, so a file listing one of them twice is a change.
int compareFile(const std::string &want0, const std::string &want1)
{
    const char *path = vg_path(UPLINK_RESOLV_CONF);
    FILE *f = fopen_regular(path, "r");
    if (f == nullptr) {
        uw_log(0, LOG_ERR, "cannot open %s", path);
        return -1;
    }
    int diff = 2;
    bool matched0 = false, matched1 = false;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        char server[256];
        if (std::sscanf(line, " nameserver %255s", server) != 1)
            continue;
        if (!matched0 && server == want0) {
            matched0 = true;
            --diff;
        } else if (!matched1 && server == want1) {
            matched1 = true;
            --diff;
        } else {
            ++diff;
        }
    }
    // A read that failed or would have waited (a file of a kernel interface such as
    // /proc/kmsg behind a link): no old content, so the file is written again.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        uw_log(0, LOG_ERR, "cannot open %s", path);
        return -1;
    }
    return diff;
}

} // namespace

int resolver_apply(const struct sockaddr_storage *dns0, const struct sockaddr_storage *dns1)
{
    const std::string want0 = dnsText(dns0), want1 = dnsText(dns1);
    if (compareFile(want0, want1) == 0) {
        uw_log(0, LOG_INFO, "nameservers have not changed");
        return 0;
    }
    uw_log(0, LOG_NOTICE, "nameservers have changed");
    const char *path = vg_path(UPLINK_RESOLV_CONF);
    std::string text;
    if (!want0.empty())
        text += "nameserver " + want0 + "\n";
    if (!want1.empty())
        text += "nameserver " + want1 + "\n";
    // The file's mode stays the one a file made by this daemon has always had.
    if (replace_file(path, text.data(), text.size(), creation_mode()) != 0) {
        uw_log(0, LOG_ERR, "cannot open %s, nameservers are not applied", path);
        return -1;
    }
    if (!want0.empty())
        uw_log(0, LOG_NOTICE, "setting primary nameserver %s", want0.c_str());
    if (!want1.empty())
        uw_log(0, LOG_NOTICE, "setting secondary nameserver %s", want1.c_str());
    if (text.empty()) {
        uw_log(0, LOG_ERR, "no nameservers found");
    } else {
        uw_run("/usr/local/sbin/nameserver-changed", {});
        ping_resolve_all();
    }
    return 0;
}

int resolver_init()
{
    uw_log(0, LOG_INFO, "initializing resolver");
    return resolver_apply(&uw.dns0, &uw.dns1);
}

int resolver_for_link(wan_link *link)
{
    link_status_write(link->name, "dns0", dnsText(&link->dns0).c_str());
    link_status_write(link->name, "dns1", dnsText(&link->dns1).c_str());
    if (isSet(&uw.dns0) || isSet(&uw.dns1)) {
        uw_log(0, LOG_INFO, "%s: using global nameservers", link->name);
        return 0;
    }
    return resolver_apply(&link->dns0, &link->dns1);
}
