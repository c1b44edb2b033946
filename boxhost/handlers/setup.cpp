// The handlers in their fixed order: the order gives each row its index and thereby the
// tie-break of the path lookup.
#include "boxhost.h"
#include "handlers.h"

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
