// The AT command engine: the card's application port, one command at a time, answers
// collected until a final result or the timeout, and unsolicited result codes (URCs).
#include "at_engine.h"
#include "modemd.h"
#include "vgevents.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern "C" {

namespace {

const unsigned kGuardSeconds = 300;  // watchdog around each blocking read or write
const int kPollMs = 100;             // read poll step
const int kUrcTimeout = 20;          // answer window of a URC
// timeout_of raises any smaller request timeout to this many seconds.
const int kMinTimeout = 3;
const int kWakeTimeout = 10;         // the "AT" that wakes a freshly opened card

// The port context of an AT card: its application port.
struct AtContext {
    // Set by at_open to the card's application port; the context is owned through
    // card->port_context and freed by at_close or on a failed open.
    card_port *port;
};

// The watchdog alarm around a read or write. A shorter alarm already pending (a caller's
// own guard) is left running untouched; a longer one is replaced for the time of the step
// and restored afterwards with the time that passed taken off. The timer is read and set
// to the microsecond, so that a step never stretches a pending alarm.
struct Guard {
    // True only when arm installed its own alarm; clear does nothing otherwise.
    bool ours = false;
    struct itimerval saved = {};
    struct timespec start = {};

    static long long micros(const struct timeval &tv)
    {
        return static_cast<long long>(tv.tv_sec) * 1000000LL + tv.tv_usec;
    }

    // Examples: with 10 s pending, the caller's alarm is kept and ours stays false; with 600 s
    // pending, or with no alarm, a 300 s guard is installed and the old value is saved.
    void arm()
    {
        ::getitimer(ITIMER_REAL, &saved);
        long long pending = micros(saved.it_value);
        if (pending != 0 && pending <= static_cast<long long>(kGuardSeconds) * 1000000LL) {
            ours = false;
            return;
        }
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        struct itimerval guard = {};
        guard.it_value.tv_sec = kGuardSeconds;
        ::setitimer(ITIMER_REAL, &guard, nullptr);
        ours = true;
    }
    // If no alarm was pending before arm, the zero restore value disarms the guard. Example: saved
    // 600 s and the step took 2.5 s, so 597.5 s is set back (597 s, 500000 µs) along with the
    // saved interval.
    void clear()
    {
        if (!ours)
            return;
        ours = false;
        struct itimerval restore = {};
        long long left = micros(saved.it_value);
        if (left != 0) {
            struct timespec now;
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            long long spent = (static_cast<long long>(now.tv_sec) - start.tv_sec) * 1000000LL +
                              (now.tv_nsec - start.tv_nsec) / 1000;
            left -= spent;
            // A zero it_value would disarm the timer, so an alarm that came due during the step
            // gets 1 ms instead and fires almost at once.
            if (left < 1000)
                left = 1000; // due already: fires at once
            restore.it_value.tv_sec = static_cast<time_t>(left / 1000000LL);
            restore.it_value.tv_usec = static_cast<suseconds_t>(left % 1000000LL);
            restore.it_interval = saved.it_interval;
        }
        ::setitimer(ITIMER_REAL, &restore, nullptr);
    }
};

int timeout_of(const at_request *block)
{
    return block->timeout < kMinTimeout ? kMinTimeout : block->timeout;
}

// The text of a block as it may be logged: SIM codes hidden.
const char *loggable(const char *text, size_t length)
{
    // The result points into one static buffer that the next call overwrites, so each result must
    // be used before calling again.
    static char buf[AT_TEXT_SIZE];
    return at_masked_copy(text, length, buf, sizeof buf);
}

// A port whose other side went away reads as empty for ever: tell it from a quiet one.
bool hung_up(int fd)
{
    // Zero timeout: only checks for hang-up, error or invalid descriptor flags and never waits.
    struct pollfd p = {fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Reused for each URC and zeroed at the start of every unsolicited read.
at_request urc_block;
// at_run returns a pointer into this block's text, so the next at_run overwrites the previous
// answer.
at_request run_block;

} // namespace

// lstat does not follow links and O_NOFOLLOW refuses one, so only a real character device node is
// opened. The port is set to raw 8N1 at 115200 baud, and with VMIN and VTIME at 0 plus O_NONBLOCK
// a read returns at once with what is buffered.
int tty_open_port(wwan_card *card, card_port *port)
{
    char board[64];
    std::snprintf(board, sizeof board, "/dev/%s", port->name);
    const char *path = vg_path(board);
    struct stat st;
    if (::lstat(path, &st) != 0) {
        log_message(0, LOG_ERR, "%s: cannot stat %s (%s)", card->name, board, strerror(errno));
        return -1;
    }
    if (!S_ISCHR(st.st_mode)) {
        log_message(0, LOG_ERR, "%s: %s is not a chardev", card->name, board);
        return -1;
    }
    log_message(0, LOG_DEBUG, "%s: opening %s", card->name, board);
    int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        log_message(0, LOG_ERR, "%s: cannot open %s (%s)", card->name, board, strerror(errno));
        return -1;
    }
    struct termios tio;
    memset(&tio, 0, sizeof tio);
    tio.c_iflag = IGNPAR;
    tio.c_cflag = CS8 | CREAD | CLOCAL;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    ::tcsetattr(fd, TCSANOW, &tio);
    log_message(0, LOG_DEBUG, "%s: opened '%s' tty (%s)", card->name,
                port_type_name(port->port_type), port->name);
    return fd;
}

int at_open(wwan_card *card)
{
    // Any descriptor left from an earlier open is closed first, so calling this again reopens
    // cleanly.
    if (card->fd >= 0)
        ::close(card->fd);
    card->fd = -1;
    AtContext *ctx = static_cast<AtContext *>(zalloc(sizeof(AtContext)));
    if (ctx == nullptr) {
        log_message(0, LOG_ERR, "%s: no mem for parm", card->name);
        return -1;
    }
    ctx->port = card_port_find(card, PORT_APPLICATION);
    if (ctx->port == nullptr) {
        log_message(0, LOG_ERR, "%s: unable to find app tty", card->name);
    } else {
        int fd = tty_open_port(card, ctx->port);
        if (fd >= 0) {
            // card->fd must be set before at_run, because at_write refuses to send when fd is
            // negative.
            card->port_context = ctx;
            card->fd = fd;
            log_message(0, LOG_INFO, "%s: connected to '%s' tty (%s)", card->name,
                        port_type_name(ctx->port->port_type), ctx->port->name);
            log_message(0, LOG_INFO, "%s: waking up %s", card->name, card->model);
            // The card counts as opened only if it answers "AT" within 10 s; otherwise the port is
            // closed and the context freed.
            if (at_run(card, "AT", kWakeTimeout) != nullptr) {
                log_message(0, LOG_INFO, "%s: %s is alive", card->name, card->model);
                writefile(vg_path(card_alive_path(card->index)), "1");
                return 0;
            }
            log_message(0, LOG_ERR, "unable to run AT command");
            ::close(card->fd);
            card->fd = -1;
        }
    }
    std::free(ctx);
    card->port_context = nullptr;
    return -1;
}

int at_close(wwan_card *card)
{
    // Safe to call after a failed open: the context is then null and fd is -1.
    std::free(card->port_context);
    card->port_context = nullptr;
    if (card->fd >= 0)
        ::close(card->fd);
    card->fd = -1;
    return 0;
}

int at_write(wwan_card *card)
{
    at_request *block = card->pending_request;
    if (block == nullptr || block->length == 0) {
        log_message(0, LOG_ERR, "%s: not writing empty frame", card->name);
        // An empty request is treated as success and does not add to failures.
        return 0;
    }
    if (card->fd < 0) {
        log_message(0, LOG_ERR, "%s: unable to write to card", card->name);
        card->failures++;
        return -1;
    }
    fd_set wfds;
    FD_ZERO(&wfds);
    FD_SET(card->fd, &wfds);
    struct timeval tv = {timeout_of(block), 0};
    int rc;
    // An interrupted select is retried after hawk_signals_check handles pending signals, so a
    // signal does not count as a timeout.
    while ((rc = ::select(card->fd + 1, nullptr, &wfds, nullptr, &tv)) < 0 && errno == EINTR)
        hawk_signals_check();
    if (rc <= 0) {
        if (rc < 0)
            log_message(0, LOG_ERR, "select failed (%s)", strerror(errno));
        else
            log_message(0, LOG_DEBUG, "%s: write timed out", card->name);
        card->failures++;
        return -1;
    }

    Guard guard;
    guard.arm();
    ::tcflush(card->fd, TCIOFLUSH);
    for (uint32_t i = 0; i < block->length; ++i) {
        ssize_t n;
        // Bytes go out one at a time, and tcdrain after each waits until that byte has been
        // transmitted.
        while ((n = ::write(card->fd, block->text + i, 1)) < 0 && errno == EINTR)
            hawk_signals_check();
        if (n != 1) {
            log_message(0, LOG_ERR, "%s: unable to write to card", card->name);
            guard.clear();
            card->failures++;
            return -1;
        }
        while (::tcdrain(card->fd) != 0 && errno == EINTR)
            hawk_signals_check();
    }
    guard.clear();
    if (modemd_globals.dump_frames)
        frame_log(card, block, '<');
    // Any successful exchange resets the consecutive failure count that the error paths increment.
    card->failures = 0;
    return 0;
}

// A null pending_request means unsolicited data: it is read into urc_block with a 20 s window and
// ends at the first chunk received. Otherwise chunks are appended until at_complete accepts the
// answer or the time limit is reached.
int at_read(wwan_card *card)
{
    at_request *block = card->pending_request;
    bool urc = block == nullptr;
    if (urc) {
        log_message(0, LOG_INFO, "%s: URC is coming in", card->name);
        memset(&urc_block, 0, sizeof urc_block);
        urc_block.timeout = kUrcTimeout;
        block = &urc_block;
    }
    if (card->fd < 0) {
        log_message(0, LOG_ERR, "%s: read failed at %d (%s)", card->name, -1, strerror(EBADF));
        card->failures++;
        return -1;
    }
    // elapsed only counts the 100 ms sleeps, so the limit is a number of polls. A 3 s timeout
    // allows 30 polls, with a progress line every 10 polls.
    unsigned long long limit = static_cast<unsigned long long>(timeout_of(block)) * 1000000ull;
    unsigned long long elapsed = 0;
    bool got = false;
    for (;;) {
        // A full buffer returns -1 without adding to failures.
        if (block->length >= AT_TEXT_SIZE - 1) {
            log_message(0, LOG_ERR, "%s: frame buffer exhausted", card->name);
            return -1;
        }
        // One byte is left free for the terminating NUL written after each chunk.
        size_t room = AT_TEXT_SIZE - 1 - block->length;
        modemd_sleep_ms(kPollMs);
        Guard guard;
        guard.arm();
        ssize_t n = ::read(card->fd, block->text + block->length, room);
        // errno is saved before guard.clear, whose system calls may overwrite it.
        int err = errno;
        guard.clear();
        if (modemd_is_hawk)
            hawk_signals_check();
        if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK || err == EINTR))
            n = 0;
        // An empty read on a hung-up port is turned into an EIO error, so a dead port fails at
        // once instead of waiting out the timeout.
        if (n == 0 && hung_up(card->fd)) {
            n = -1;
            err = EIO;
        }
        if (n < 0) {
            log_message(0, LOG_ERR, "%s: read failed at %d (%s)", card->name, static_cast<int>(n),
                        strerror(err));
            card->failures++;
            return -1;
        }
        if (n > 0) {
            got = true;
            block->length += static_cast<uint32_t>(n);
            block->text[block->length] = '\0';
            log_message(0, LOG_DEBUG, "%s: response to command '%s' is '%s'", card->name,
                        block->command, loggable(block->text, block->length));
            if (urc || at_complete(block))
                break;
        }
        elapsed += kPollMs * 1000ull;
        if (elapsed % 1000000ull == 0)
            log_message(0, LOG_INFO, "%s: still reading (%d bytes received, %llus of %llus elapsed)",
                        card->name, static_cast<int>(block->length), elapsed / 1000000ull,
                        limit / 1000000ull);
        if (elapsed >= limit)
            break;
    }
    // Only a read that received nothing fails. A partial answer still incomplete at the time limit
    // returns 0.
    if (!got) {
        log_message(0, LOG_INFO, "%s: read from card returned nothing", card->name);
        card->failures++;
        return -1;
    }
    if (modemd_globals.dump_frames)
        frame_log(card, block, '>');
    if (urc)
        urc_handle(card, block);
    card->failures = 0;
    return 0;
}

int at_hayes(wwan_card *card, at_request *block)
{
    // Only one command may be in flight; pending_request marks it and is cleared on every path
    // below.
    if (card->pending_request != nullptr) {
        log_message(0, LOG_ERR, "%s: still processing a command", card->name);
        return -1;
    }
    card->pending_request = block;
    int rc = at_write(card);
    if (rc != 0) {
        log_message(0, LOG_ERR, "can't write to %s", card->name);
    } else {
        char name[AT_NAME_SIZE];
        at_command_name(block->text, name, sizeof name);
        // The command text has been sent, so the same buffer is reused for the answer.
        block->text[0] = '\0';
        block->length = 0;
        // For cards whose ops set OPS_FLAG_ECHO_PREFILL, the answer buffer starts with the command
        // and a newline.
        if (card->ops != nullptr && (card->ops->flag & OPS_FLAG_ECHO_PREFILL) != 0) {
            int n = std::snprintf(block->text, sizeof block->text, "%s\n", block->command);
            block->length = n > 0 ? static_cast<uint32_t>(n) : 0;
        }
        rc = at_read(card);
        if (rc != 0)
            log_message(0, LOG_ERR, "can't read from %s", card->name);
    }
    card->pending_request = nullptr;
    return rc == 0 ? 0 : -1;
}

// Returns null on a command that cannot be built or on write or read failure; otherwise the answer
// stays valid until the next at_run.
const char *at_run(wwan_card *card, const char *command, int timeout)
{
    if (at_request_build(&run_block, command) != 0) {
        log_message(0, LOG_ERR, "%s: invalid serial command '%s'", card->name,
                    loggable(command, command != nullptr ? strlen(command) : 0));
        return nullptr;
    }
    run_block.timeout = timeout;
    if (at_hayes(card, &run_block) != 0)
        return nullptr;
    return run_block.text;
}

void urc_handle(wwan_card *card, at_request *block)
{
    if (strstr(block->text, "RING") != nullptr) {
        char caller[1024];
        size_t n = 0;
        const char *clip = strstr(block->text, "CLIP:");
        if (clip != nullptr) {
            // Keeps only '+' and digits between "CLIP:" and the first comma, so "+CLIP:
            // \"+123\",145" yields "+123". Without CLIP the caller text is empty.
            for (const char *p = clip + 5; *p != '\0' && *p != ',' && n + 1 < sizeof caller; ++p)
                if (*p == '+' || (*p >= '0' && *p <= '9'))
                    caller[n++] = *p;
        }
        caller[n] = '\0';
        int32_t now = static_cast<int32_t>(jiffy());
        // Events are spaced by more than 5 jiffy units: with the last event at 100, now=104 is
        // skipped and now=106 is sent. A clock that went backwards also sends.
        if (now - card->last_call_event > 5 || now < card->last_call_event) {
            vgevent(VGEVENT_CALL_INCOMING, card->index, caller);
            card->last_call_event = now;
        }
    }
    if (modemd_globals.dump_frames)
        urc_store(card, block);
    card->urc_count++;
}

int urc_store(wwan_card *card, at_request *block)
{
    char stamp[32];
    time_t now = ::time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
    // Old URC files are cleaned before a new one is written; the file name comes from the card and
    // a local-time stamp to the second.
    urc_files_clean(card);
    char board[256];
    std::snprintf(board, sizeof board, "%s/%s", card_urc_dir(card->index),
                  urc_file_name(card, stamp));
    const char *path = vg_path(board);
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        log_message(0, LOG_ERR, "unable to open %s", board);
        return -1;
    }
    ssize_t n = ::write(fd, block->text, block->length);
    // A short or failed write removes the file, so no partial URC is left behind.
    if (n < 0 || static_cast<uint32_t>(n) != block->length) {
        log_message(0, LOG_ERR, "unable to write %s", board);
        ::close(fd);
        ::unlink(path);
        return -1;
    }
    ::close(fd);
    log_message(0, LOG_NOTICE, "%s: received URC (stored at %s)", card->name, board);
    return 0;
}

void frame_log(wwan_card *card, at_request *block, char direction)
{
    if (block == nullptr || block->length == 0)
        return;
    // SIM codes never reach the frame log.
    frame_log_append(card, direction, loggable(block->text, block->length),
                     block->length < AT_TEXT_SIZE ? block->length : AT_TEXT_SIZE - 1);
}

// Opens each spare port of the card in turn and discards its input until 100 ms pass without data,
// then closes it again. Ports that fail to open are skipped.
void spare_flush(wwan_card *card)
{
    log_message(0, LOG_DEBUG, "%s: flushing all spares", card->name);
    for (list_node *n = card->ports.next; n != &card->ports; n = n->next) {
        card_port *port = reinterpret_cast<card_port *>(n);
        if (port->port_type != PORT_SPARE)
            continue;
        int fd = tty_open_port(card, port);
        if (fd < 0)
            continue;
        long total = 0;
        char buf[4096];
        for (;;) {
            fd_set rfds;
            FD_ZERO(&rfds);
            FD_SET(fd, &rfds);
            struct timeval tv = {0, 100000};
            if (::select(fd + 1, &rfds, nullptr, nullptr, &tv) <= 0)
                break;
            ssize_t r = ::read(fd, buf, sizeof buf);
            if (r <= 0)
                break;
            total += r;
        }
        ::close(fd);
        if (total > 0)
            log_message(0, LOG_INFO, "%s: flushed %s (%d bytes)", card->name, port->name,
                        static_cast<int>(total));
    }
}

} // extern "C"
