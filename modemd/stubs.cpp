// Stand-ins behind the final names of the card reset, the network scan and the short
// messages, until those parts are built. Each does the least the hawk core needs of it:
// the reset only clears the request, scan and messages fail.
#include "modemd.h"

#include <unistd.h>

extern "C" {

int card_reset(wwan_card *card)
{
    log_message(0, LOG_NOTICE, "%s: resetting %s", card->name, card->model);
    card->flags &= ~CARD_FLAG_RESET_REQUESTED;
    return 0;
}

int at_scan(wwan_card *card, char **args, struct at_request *block) { (void)card; (void)args; (void)block; return -1; }
int at_sms(wwan_card *card, char **args, struct at_request *block) { (void)card; (void)args; (void)block; return -1; }

} // extern "C"
