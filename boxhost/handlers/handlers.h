// Set-up operations of the handlers, called once at start-up in the fixed order of
// setup.cpp. Each registers its paths with register_handler.
#pragma once

void map_setup(void);
void tmp_setup(void);
void mnt_setup(void);
void config_setup(void);
void dio_setup(void);
void mail_setup(void);
void media_setup(void);
void sms_setup(void);
void status_setup(void);
void transfer_setup(void);
void event_setup(void);
void syslog_setup(void);
void led_setup(void);
void update_setup(void);
void page_setup(void);
void watchdog_setup(void);
void voice_setup(void);
void snmp_setup(void);
void various_setup(void);

// What scripts left in the places that outlive boxhost, charged to the file quota at
// start-up (see box_count_earlier_files).
void mail_count_earlier(void);
void sms_count_earlier(void);
void page_count_earlier(void);
void snmp_count_earlier(void);
