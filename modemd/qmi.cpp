// QMI mode: the card's QMI control device instead of an AT port. The system has no QMI
// message exchange, so no service ever connects and such a card never gets past its open.
#include "modemd.h"
#include "at_engine.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Lives in card->port_context from qmi_open until qmi_close frees it.
struct QmiContext {
    uint32_t services; // bit n: the n-th service of kServices connected
};

struct QmiService {
    const char *name;
    int number;
};

// A service's bit is its position in this table, not its number: wds (4) is bit 3.
const QmiService kServices[] = {{"dms", 1}, {"nas", 2}, {"pds", 3}, {"wds", 4}, {"wms", 5}};
const int kServiceCount = sizeof kServices / sizeof kServices[0];

int serviceBit(int number)
{
    for (int i = 0; i < kServiceCount; ++i) {
        if (kServices[i].number == number)
            return i;
    }
    return -1;
}

// Shared by the whole process and cleared at every read without a pending request, so such data
// lasts only until the next such read.
at_request scratch; // data that arrives while no request is pending

} // namespace

extern "C" {

// The service number is looked up only for the log text; the result is always -1, so qmi_open
// stops at the first service, dms.
int qmi_service_connect(wwan_card *card, int service)
{
    int bit = serviceBit(service);
    log_message(0, LOG_DEBUG, "%s: no QMI message exchange to connect service %s", card->name,
                bit >= 0 ? kServices[bit].name : "unknown");
    return -1;
}

// Does nothing without a context or for a number outside the table.
void qmi_service_disconnect(wwan_card *card, int service)
{
    QmiContext *ctx = static_cast<QmiContext *>(card->port_context);
    int bit = serviceBit(service);
    if (ctx != nullptr && bit >= 0)
        ctx->services &= ~(1u << bit);
}

int qmi_open(wwan_card *card)
{
    // Refuses a second open before qmi_close, since the context would be replaced.
    if (card->port_context != nullptr) {
        log_message(0, LOG_ERR, "%s: already initialized", card->name);
        return -1;
    }
    const char *device = strformat("/dev/cdc-wdm%d", card->index);
    char board[32];
    std::snprintf(board, sizeof board, "%s", device);
    log_message(0, LOG_INFO, "%s: initializing QMI on %s", card->name, board);
    QmiContext *ctx = static_cast<QmiContext *>(zalloc(sizeof(QmiContext)));
    if (ctx == nullptr) {
        log_message(0, LOG_ERR, "no mem");
        return -1;
    }
    // The context is attached before the device opens, so the failure paths can release it through
    // qmi_close.
    card->port_context = ctx;
    if (card->fd >= 0)
        ::close(card->fd);
    card->fd = ::open(vg_path(board), O_RDWR | O_EXCL | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (card->fd < 0) {
        log_message(0, LOG_ERR, "%s: unable to open %s", card->name, board);
        qmi_close(card);
        return -1;
    }
    // A bit is set only after its connect succeeds, so qmi_close disconnects only the services
    // that were connected.
    for (int i = 0; i < kServiceCount; ++i) {
        log_message(0, LOG_INFO, "%s: connecting service %s", card->name, kServices[i].name);
        if (qmi_service_connect(card, kServices[i].number) != 0) {
            qmi_close(card);
            return -1;
        }
        ctx->services |= 1u << i;
    }
    log_message(0, LOG_INFO, "%s: QMI is now up", card->name);
    return 0;
}

// Works with no context and a closed descriptor, always leaves fd at -1 and the context NULL, and
// returns 0.
int qmi_close(wwan_card *card)
{
    QmiContext *ctx = static_cast<QmiContext *>(card->port_context);
    if (ctx != nullptr) {
        for (int i = 0; i < kServiceCount; ++i) {
            if (ctx->services & (1u << i)) {
                log_message(0, LOG_INFO, "%s: disconnecting service %s", card->name,
                            kServices[i].name);
                qmi_service_disconnect(card, kServices[i].number);
            }
        }
    }
    if (card->fd >= 0) {
        log_message(0, LOG_INFO, "%s: closing device", card->name);
        ::close(card->fd);
    }
    card->fd = -1;
    std::free(ctx);
    card->port_context = nullptr;
    return 0;
}

// The pending request's text to the device, as the AT engine writes it.
int qmi_write(wwan_card *card)
{
    // A missing or empty request writes nothing and still returns 0.
    at_request *block = card->pending_request;
    if (block == nullptr || block->length == 0) {
        log_message(0, LOG_ERR, "%s: not writing empty frame", card->name);
        return 0;
    }
    size_t done = 0;
    // Partial writes continue from where they stopped and EINTR retries; an error or a zero-byte
    // write ends the loop and counts as a failure.
    while (card->fd >= 0 && done < block->length) {
        ssize_t n = ::write(card->fd, block->text + done, block->length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (done < block->length) {
        log_message(0, LOG_ERR, "%s: unable to write to card", card->name);
        card->failures++;
        return -1;
    }
    card->failures = 0;
    return 0;
}

// What the device has ready, after the pending request's text (or into a scratch block
// when nothing is pending).
int qmi_read(wwan_card *card)
{
    at_request *block = card->pending_request;
    if (block == nullptr) {
        std::memset(&scratch, 0, sizeof scratch);
        block = &scratch;
    }
    // One byte is kept for the terminator, so with length at AT_TEXT_SIZE - 2 the read asks for
    // one byte and a full block returns -1.
    if (block->length >= AT_TEXT_SIZE - 1) {
        log_message(0, LOG_ERR, "%s: frame buffer exhausted", card->name);
        return -1;
    }
    ssize_t n = -1;
    // Starts as EBADF so a closed descriptor reports that error; errno is saved before logging can
    // change it.
    int err = EBADF;
    if (card->fd >= 0) {
        while ((n = ::read(card->fd, block->text + block->length, AT_TEXT_SIZE - 1 - block->length)) < 0 &&
               errno == EINTR) {
        }
        err = errno;
    }
    // Both an error and a zero-byte read add to the card's failures; a successful read resets
    // them.
    if (n <= 0) {
        if (n < 0)
            log_message(0, LOG_ERR, "%s: read failed at %d (%s)", card->name, static_cast<int>(n),
                        std::strerror(err));
        else
            log_message(0, LOG_INFO, "%s: read from card returned nothing", card->name);
        card->failures++;
        return -1;
    }
    block->length += static_cast<uint32_t>(n);
    block->text[block->length] = '\0';
    card->failures = 0;
    return 0;
}

// Always -1: a card in QMI mode takes no AT commands.
int qmi_hayes(wwan_card *card, at_request *block)
{
    (void)card;
    (void)block;
    log_message(0, LOG_ERR, "QMI does not support any hayes commands");
    return -1;
}

} // extern "C"
