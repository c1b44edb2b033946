// Stand-in behind the final name of the short messages, until they are built: messages
// fail.
#include "modemd.h"

extern "C" {

int at_sms(wwan_card *card, char **args, struct at_request *block) { (void)card; (void)args; (void)block; return -1; }

} // extern "C"
