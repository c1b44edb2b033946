// Stand-ins behind the final names of the card operations, the control server, the SIM
// watcher, the AT engine and the family operations, until those parts are built. Each
// does the least the hawk core needs of it: the card operations run the table's own
// operation, the server offers no socket, the SIM watcher stays idle, and the engine and
// family operations fail (open and setup succeed, so that a card reaches its loop).
#include "modemd.h"

#include <unistd.h>

extern "C" {

int card_defaults(wwan_card *card)
{
    (void)card;
    return 0;
}

int card_open(wwan_card *card)
{
    if (card->ops == nullptr || card->ops->open == nullptr || card->ops->open(card) != 0) {
        log_message(0, LOG_ERR, "%s: unable to open card", card->name);
        card_close(card);
        return -1;
    }
    int32_t now = static_cast<int32_t>(jiffy());
    card->last_scan = card->last_spare_flush = card->last_call_event = now;
    return 0;
}

int card_close(wwan_card *card)
{
    card->flags &= ~CARD_FLAG_UP;
    if (card->ops != nullptr && card->ops->close != nullptr) {
        card->ops->close(card);
    } else if (card->fd >= 0) {
        ::close(card->fd);
        card->fd = -1;
    }
    card_links_remove(card);
    return 0;
}

int card_setup(wwan_card *card)
{
    if (card->ops == nullptr || card->ops->setup == nullptr || card->ops->setup(card) != 0)
        return -1;
    card->flags |= CARD_FLAG_UP;
    return 0;
}

int card_suspend(wwan_card *card)
{
    (void)card;
    return 0;
}

int card_resume(wwan_card *card)
{
    (void)card;
    return 0;
}

void cellwarden_trigger(wwan_card *card) { (void)card; }
void uplink_notify(wwan_card *card, int up)
{
    (void)card;
    (void)up;
}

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

// The table's open and close until the family operations assign the port types (the
// engine's at_open needs the application port).
int at_open(wwan_card *card)
{
    (void)card;
    return 0;
}
int at_close(wwan_card *card)
{
    if (card->fd >= 0)
        ::close(card->fd);
    card->fd = -1;
    card->port_context = nullptr;
    return 0;
}
int at_scan(wwan_card *card, char **args, struct at_request *block) { (void)card; (void)args; (void)block; return -1; }
int at_sms(wwan_card *card, char **args, struct at_request *block) { (void)card; (void)args; (void)block; return -1; }
int qmi_open(wwan_card *card) { (void)card; return -1; }
int qmi_close(wwan_card *card) { (void)card; return 0; }
int qmi_service_connect(wwan_card *card, int service)
{
    (void)card;
    (void)service;
    return -1;
}
void qmi_service_disconnect(wwan_card *card, int service)
{
    (void)card;
    (void)service;
}
int qmi_read(wwan_card *card) { (void)card; return -1; }
int qmi_write(wwan_card *card) { (void)card; return -1; }
int qmi_hayes(wwan_card *card, struct at_request *block)
{
    (void)card;
    (void)block;
    log_message(0, LOG_ERR, "QMI does not support any hayes commands");
    return -1;
}
int huawei_enumerate(wwan_card *card, card_port *port) { (void)card; (void)port; return -1; }
int option_enumerate(wwan_card *card, card_port *port) { (void)card; (void)port; return -1; }
int sierra_enumerate(wwan_card *card, card_port *port) { (void)card; (void)port; return -1; }
int mpn200_enumerate(wwan_card *card, card_port *port) { (void)card; (void)port; return -1; }
int huawei_reset(wwan_card *card) { (void)card; return -1; }
int option_reset(wwan_card *card) { (void)card; return -1; }
int sierra_reset(wwan_card *card) { (void)card; return -1; }
int mpn200_reset(wwan_card *card) { (void)card; return -1; }
int huawei_setup(wwan_card *card) { (void)card; return 0; }
int huawei_lte_setup(wwan_card *card) { (void)card; return 0; }
int option_setup(wwan_card *card) { (void)card; return 0; }
int sierra_setup(wwan_card *card) { (void)card; return 0; }
int huawei_gps(wwan_card *card, char **args, struct at_request *block) { (void)card; (void)args; (void)block; return -1; }
int option_gps(wwan_card *card, char **args, struct at_request *block) { (void)card; (void)args; (void)block; return -1; }
int sierra_gps(wwan_card *card, char **args, struct at_request *block) { (void)card; (void)args; (void)block; return -1; }

} // extern "C"
