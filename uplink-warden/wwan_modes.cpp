// The connection modes of WWAN links: one row of steps per mode.
#include "wwan.h"

wwan_mode_ops wwan_modes[3] = {
    // PPP
    {wwan_mode_keep, wwan_mode_zero, wwan_mode_unavailable, wwan_mode_zero, wwan_mode_keep,
     wwan_mode_keep_word},
    // DirectIP
    {wwan_mode_keep, wwan_mode_zero, wwan_mode_unavailable, wwan_mode_zero, wwan_mode_keep,
     wwan_mode_keep_word},
    // QMI
    {wwan_mode_keep, wwan_mode_zero, wwan_mode_unavailable, wwan_mode_zero, wwan_mode_keep,
     wwan_mode_keep_word},
};
