/* System event identifiers shared with the event manager: class << 24 | number. */
#ifndef VGEVENTS_H
#define VGEVENTS_H

#include <stdint.h>

/* Packs the class into the top 8 bits and the number into the low 24. The class is cast to
   uint32_t before the shift so that it is never shifted as a signed int. For example,
   VGEVENT_ID(4, 12) is 0x0400000C (67108876). A class above 255 loses its high bits, and a number
   above 0xFFFFFF spills into the class bits through the OR. */
#define VGEVENT_ID(cls, num) (((uint32_t)(cls) << 24) | (uint32_t)(num))

/* Class 1: WAN links */
#define VGEVENT_WAN_UP VGEVENT_ID(1, 1)
/* Each "down" event takes the number after its "up" event, so this one is 0x01000002. */
#define VGEVENT_WAN_DOWN VGEVENT_ID(1, 2)
/* Class 2: digital I/O */
#define VGEVENT_DIO_IN1_ON VGEVENT_ID(2, 1)
/* In this class each line's ON and OFF events are neighbours: ON takes the odd number and OFF the
   even number after it. The numbers run IN1, IN2, OUT1, OUT2. */
#define VGEVENT_DIO_IN1_OFF VGEVENT_ID(2, 2)
#define VGEVENT_DIO_IN2_ON VGEVENT_ID(2, 3)
#define VGEVENT_DIO_IN2_OFF VGEVENT_ID(2, 4)
#define VGEVENT_DIO_OUT1_ON VGEVENT_ID(2, 5)
#define VGEVENT_DIO_OUT1_OFF VGEVENT_ID(2, 6)
#define VGEVENT_DIO_OUT2_ON VGEVENT_ID(2, 7)
#define VGEVENT_DIO_OUT2_OFF VGEVENT_ID(2, 8)
/* Class 3: GPS */
#define VGEVENT_GPS_UP VGEVENT_ID(3, 1)
/* Evaluates to 0x03000002. */
#define VGEVENT_GPS_DOWN VGEVENT_ID(3, 2)
/* Class 4: connections (number 5 is not used) */
#define VGEVENT_OPENVPN_UP VGEVENT_ID(4, 1)
/* Numbers in this class are not contiguous, so a number cannot be turned into a position in
   vg_event_table by arithmetic. Look up by id instead. */
#define VGEVENT_OPENVPN_DOWN VGEVENT_ID(4, 2)
#define VGEVENT_IPSEC_UP VGEVENT_ID(4, 3)
#define VGEVENT_IPSEC_DOWN VGEVENT_ID(4, 4)
/* After the unused 5, PPTP continues at 6, so the up and down numbers from here are even and odd
   rather than odd and even. */
#define VGEVENT_PPTP_UP VGEVENT_ID(4, 6)
#define VGEVENT_PPTP_DOWN VGEVENT_ID(4, 7)
#define VGEVENT_DIALIN_UP VGEVENT_ID(4, 8)
#define VGEVENT_DIALIN_DOWN VGEVENT_ID(4, 9)
#define VGEVENT_MOBILEIP_UP VGEVENT_ID(4, 10)
#define VGEVENT_MOBILEIP_DOWN VGEVENT_ID(4, 11)
/* GRE takes the highest numbers of class 4, 12 and 13. */
#define VGEVENT_GRE_UP VGEVENT_ID(4, 12)
#define VGEVENT_GRE_DOWN VGEVENT_ID(4, 13)
/* Class 5: system */
#define VGEVENT_SYSTEM_LOGIN_FAILED VGEVENT_ID(5, 1)
/* The login pair is failed first and succeeded second, unlike the up-then-down order of the other
   classes. */
#define VGEVENT_SYSTEM_LOGIN_SUCCEEDED VGEVENT_ID(5, 2)
#define VGEVENT_SYSTEM_LOGOUT VGEVENT_ID(5, 3)
#define VGEVENT_SYSTEM_REBOOTING VGEVENT_ID(5, 4)
#define VGEVENT_SYSTEM_STARTUP VGEVENT_ID(5, 5)
/* The test event sits in the system class, at number 6. */
#define VGEVENT_TEST VGEVENT_ID(5, 6)
#define VGEVENT_SDK_STARTUP VGEVENT_ID(5, 7)
/* Evaluates to 0x05000008, the last number of class 5. */
#define VGEVENT_SYSTEM_TIME_UPDATED VGEVENT_ID(5, 8)
/* Class 6: SMS */
#define VGEVENT_SMS_SENT VGEVENT_ID(6, 1)
/* Numbers 3 and 4 are both receive events, so the sent and not-sent pair does not follow an on/off
   pattern. */
#define VGEVENT_SMS_NOTSENT VGEVENT_ID(6, 2)
#define VGEVENT_SMS_RECEIVED VGEVENT_ID(6, 3)
#define VGEVENT_SMS_REPORT_RECEIVED VGEVENT_ID(6, 4)
/* Class 7: voice calls */
#define VGEVENT_CALL_INCOMING VGEVENT_ID(7, 1)
/* Evaluates to 0x07000002. */
#define VGEVENT_CALL_OUTGOING VGEVENT_ID(7, 2)
/* Class 8: dynamic DNS */
#define VGEVENT_DDNS_UPDATE_SUCCEEDED VGEVENT_ID(8, 1)
/* Evaluates to 0x08000002. */
#define VGEVENT_DDNS_UPDATE_FAILED VGEVENT_ID(8, 2)
/* Class 9: USB */
#define VGEVENT_USB_STORAGE_ADDED VGEVENT_ID(9, 1)
/* In each USB device kind, "added" is odd and "removed" is the even number after it. */
#define VGEVENT_USB_STORAGE_REMOVED VGEVENT_ID(9, 2)
#define VGEVENT_USB_ETH_ADDED VGEVENT_ID(9, 3)
#define VGEVENT_USB_ETH_REMOVED VGEVENT_ID(9, 4)
#define VGEVENT_USB_SERIAL_ADDED VGEVENT_ID(9, 5)
#define VGEVENT_USB_SERIAL_REMOVED VGEVENT_ID(9, 6)

/* One row of the event table: the vocabulary shared with the event manager. */
typedef struct event_entry {
    /* The full VGEVENT_ID value. It matches the 4-byte id that leads each event record
       (VGEVENT_RECORD_SIZE in vgutils.h). */
    uint32_t id;
    /* Lower-case key with words joined by hyphens, one per event macro. */
    const char *name;
    /* Readable sentence describing the event. */
    const char *text;
} event_entry;

/* The table has 46 rows: 2 WAN, 8 DIO, 2 GPS, 12 connection, 8 system, 4 SMS, 2 call, 2 DDNS and 6
   USB. With fewer initializers the remaining rows would be zero-filled (id 0, null strings). With
   more initializers the table would not compile. */
#define VGEVENT_TABLE_ROWS 46

#if defined(__GNUC__)
/* The table is static in a header, so every file that includes the header gets its own copy. The
   attribute keeps GCC-compatible compilers from warning in files that never use it. */
__attribute__((unused))
#endif
static const event_entry vg_event_table[VGEVENT_TABLE_ROWS] = {
    {VGEVENT_WAN_UP, "wan-up", "WAN link came up"},
    {VGEVENT_WAN_DOWN, "wan-down", "WAN link went down"},
    {VGEVENT_DIO_IN1_ON, "dio-in1-on", "DIO IN1 turned on"},
    {VGEVENT_DIO_IN1_OFF, "dio-in1-off", "DIO IN1 turned off"},
    {VGEVENT_DIO_IN2_ON, "dio-in2-on", "DIO IN2 turned on"},
    {VGEVENT_DIO_IN2_OFF, "dio-in2-off", "DIO IN2 turned off"},
    {VGEVENT_DIO_OUT1_ON, "dio-out1-on", "DIO OUT1 turned on"},
    {VGEVENT_DIO_OUT1_OFF, "dio-out1-off", "DIO OUT1 turned off"},
    {VGEVENT_DIO_OUT2_ON, "dio-out2-on", "DIO OUT2 turned on"},
    {VGEVENT_DIO_OUT2_OFF, "dio-out2-off", "DIO OUT2 turned off"},
    {VGEVENT_GPS_UP, "gps-up", "GPS signal is available"},
    {VGEVENT_GPS_DOWN, "gps-down", "GPS signal is not available"},
    {VGEVENT_OPENVPN_UP, "openvpn-up", "OpenVPN connection came up"},
    {VGEVENT_OPENVPN_DOWN, "openvpn-down", "OpenVPN connection went down"},
    {VGEVENT_IPSEC_UP, "ipsec-up", "IPsec connection came up"},
    {VGEVENT_IPSEC_DOWN, "ipsec-down", "IPsec connection went down"},
    {VGEVENT_PPTP_UP, "pptp-up", "PPTP connection came up"},
    {VGEVENT_PPTP_DOWN, "pptp-down", "PPTP connection went down"},
    {VGEVENT_DIALIN_UP, "dialin-up", "Dial-In connection came up"},
    {VGEVENT_DIALIN_DOWN, "dialin-down", "Dial-In connection went down"},
    {VGEVENT_MOBILEIP_UP, "mobileip-up", "Mobile IP connection came up"},
    {VGEVENT_MOBILEIP_DOWN, "mobileip-down", "Mobile IP connection went down"},
    {VGEVENT_GRE_UP, "gre-up", "GRE connection came up"},
    {VGEVENT_GRE_DOWN, "gre-down", "GRE connection went down"},
    {VGEVENT_SYSTEM_LOGIN_FAILED, "system-login-failed", "User login failed"},
    {VGEVENT_SYSTEM_LOGIN_SUCCEEDED, "system-login-succeeded", "User login succeeded"},
    {VGEVENT_SYSTEM_LOGOUT, "system-logout", "User logged out"},
    {VGEVENT_SYSTEM_REBOOTING, "system-rebooting", "System reboot has been triggered"},
    {VGEVENT_SYSTEM_STARTUP, "system-startup", "System has been started"},
    {VGEVENT_TEST, "test", "test event"},
    {VGEVENT_SDK_STARTUP, "sdk-startup", "SDK has been started"},
    {VGEVENT_SYSTEM_TIME_UPDATED, "system-time-updated", "System time has been updated"},
    {VGEVENT_SMS_SENT, "sms-sent", "SMS has been sent"},
    {VGEVENT_SMS_NOTSENT, "sms-notsent", "SMS has not been sent"},
    {VGEVENT_SMS_RECEIVED, "sms-received", "SMS has been received"},
    {VGEVENT_SMS_REPORT_RECEIVED, "sms-report-received", "SMS report has been received"},
    {VGEVENT_CALL_INCOMING, "call-incoming", "A voice call is coming in"},
    {VGEVENT_CALL_OUTGOING, "call-outgoing", "Outgoing voice call is being established"},
    {VGEVENT_DDNS_UPDATE_SUCCEEDED, "ddns-update-succeeded", "Dynamic DNS update succeeded"},
    {VGEVENT_DDNS_UPDATE_FAILED, "ddns-update-failed", "Dynamic DNS update failed"},
    {VGEVENT_USB_STORAGE_ADDED, "usb-storage-added", "USB storage device has been added"},
    {VGEVENT_USB_STORAGE_REMOVED, "usb-storage-removed", "USB storage device has been removed"},
    {VGEVENT_USB_ETH_ADDED, "usb-eth-added", "USB Ethernet device has been added"},
    {VGEVENT_USB_ETH_REMOVED, "usb-eth-removed", "USB Ethernet device has been removed"},
    {VGEVENT_USB_SERIAL_ADDED, "usb-serial-added", "USB serial device has been added"},
    {VGEVENT_USB_SERIAL_REMOVED, "usb-serial-removed", "USB serial device has been removed"},
};

#endif
