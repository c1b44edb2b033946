// Stand-ins behind the final names of the card reset, the control server, the SIM watcher,
// the network scan and the short messages, until those parts are built. Each does the
// least the hawk core needs of it: the reset only clears the request, the server offers
// no socket, the SIM watcher stays idle, scan and messages fail.
#include "modemd.h"

#include <unistd.h>

extern "C" {

int card_reset(wwan_card *card)
{
    log_message(0, LOG_NOTICE, "%s: resetting %s", card->name, card->model);
    card->flags &= ~CARD_FLAG_RESET_REQUESTED;
    return 0;
}

int server_create(wwan_card *card)
{
    card->server = nullptr;
    return 0;
}

void server_destroy(struct ctrl_server *server) { (void)server; }
void client_sweep(struct ctrl_server *server) { (void)server; }
int server_fds(struct ctrl_server *server, int *fds, int max)
{
    (void)server;
    (void)fds;
    (void)max;
    return 0;
}
void server_serve(struct ctrl_server *server, int fd)
{
    (void)server;
    (void)fd;
}

int sim_driver_open(void) { return 0; }
int sim_watch(void) { return 0; }
void sim_driver_close(void) {}
int sim_driver_active(void) { return 0; }

int at_scan(wwan_card *card, char **args, struct at_request *block) { (void)card; (void)args; (void)block; return -1; }
int at_sms(wwan_card *card, char **args, struct at_request *block) { (void)card; (void)args; (void)block; return -1; }

} // extern "C"
