/* Configuration-daemon client. */
#ifndef VGUTILS_CONFIGD_H
#define VGUTILS_CONFIGD_H
#endif
