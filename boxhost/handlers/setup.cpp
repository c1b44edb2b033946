// The handlers in their fixed order: the order gives each row its index and thereby the
// tie-break of the path lookup.
#include "boxhost.h"
#include "handlers.h"
#include "kit.h"

void box_register_all(void)
{
    map_setup();
    tmp_setup();
    mnt_setup();
    config_setup();
    dio_setup();
    mail_setup();
    media_setup();
    sms_setup();
    status_setup();
    transfer_setup();
    event_setup();
    syslog_setup();
    led_setup();
    update_setup();
    page_setup();
    watchdog_setup();
    voice_setup();
    snmp_setup();
    various_setup();
}

void box_count_earlier_files(void)
{
    mail_count_earlier();
    sms_count_earlier();
    page_count_earlier();
    snmp_count_earlier();
    const box::FileQuota &q = box::fileQuota();
    // Over the bound (files of earlier runs, a smaller -s): it comes up full, and room comes
    // back as the readers take files.
    if (q.used() > box::FileQuota::limit())
        host_log(2, "files outside the sandbox are %lu kB over the bound (%lu kB used, max %lu kB)",
                 static_cast<unsigned long>((q.used() - box::FileQuota::limit()) >> 10),
                 static_cast<unsigned long>(q.used() >> 10),
                 static_cast<unsigned long>(box::FileQuota::limit() >> 10));
    host_log(4, "files outside the sandbox: %zu of earlier runs, %lu kB", q.count(),
             static_cast<unsigned long>(q.used() >> 10));
}
