// A "hayes" exchange through the control socket (a client's write to the answer read, the
// hawk's loop serving it) against the same exchange straight on the card's pty through the
// AT engine: median and 90th percentile per exchange, and what the socket adds. Prints
// figures; never fails on one.
#include "ctrl.h"
#include "modem_sim.h"

#include "vgfixture/board_root.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// Each path runs this many exchanges; with 30 samples, figures takes index 15 as the median and
// index 27 as the 90th percentile.
const int kRounds = 30;

struct Figures {
    double p50, p90;
};

// Takes the samples by value, so sorting leaves the caller's vector in measured order. The vector
// must not be empty: direct always holds kRounds entries, and the socket figures are taken only
// from two or more.
Figures figures(std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    // Integer division picks the index: 30 samples give 30 * 9 / 10 = 27, and 2 samples give index
    // 1, the larger one.
    return {us[us.size() / 2], us[us.size() * 9 / 10]};
}

double since(Clock::time_point t)
{
    // Measured on the steady clock, so a change of wall-clock time does not enter the figure.
    return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
}

} // namespace

int main()
{
    // Without root there is no simulated card, and the bench reports the skip and still returns 0,
    // as on every other early exit.
    if (::geteuid() != 0) {
        std::printf("modemd control socket: skipped (needs root for the simulated card)\n");
        return 0;
    }
    ::openlog("modemd-bench", LOG_NDELAY, LOG_USER);
    ::setlogmask(LOG_UPTO(LOG_ERR));
    vgfix::BoardRoot root;
    modemsim::ModemSim sim(root, modemsim::SimOptions{});
    // Both paths send AT+CSQ and get this same fixed line back, so only the path between them
    // differs.
    sim.addRule("AT\\+CSQ => +CSQ: 17,99");

    // The card is built by hand: each list head points at itself as an empty list, and only the
    // application port is added.
    wwan_card *card = static_cast<wwan_card *>(zalloc(sizeof(wwan_card)));
    card->ports.next = card->ports.prev = &card->ports;
    card->networks.next = card->networks.prev = &card->networks;
    std::snprintf(card->name, sizeof card->name, "wwan0");
    std::snprintf(card->model, sizeof card->model, "mc7710");
    card->ops = &ops_mc7710;
    card->flags = CARD_FLAG_UP;
    card_port *app = static_cast<card_port *>(zalloc(sizeof(card_port)));
    // The only port is the simulator's application pty, so at_run and the hawk's loop drive the
    // same tty.
    std::snprintf(app->name, sizeof app->name, "%s",
                  sim.ttyName(static_cast<size_t>(sim.portIndex(modemsim::PortRole::App))).c_str());
    app->port_type = PORT_APPLICATION;
    list_add_tail(&app->node, &card->ports);
    card->fd = tty_open_port(card, app);
    if (card->fd < 0) {
        std::printf("modemd control socket: the simulated card did not open\n");
        return 0;
    }

    // Straight on the pty.
    std::vector<double> direct;
    for (int i = 0; i < kRounds; ++i) {
        auto t = Clock::now();
        // A failed exchange is still timed and counted in the direct figures.
        if (at_run(card, "AT+CSQ", 5) == nullptr)
            std::printf("direct exchange %d failed\n", i);
        direct.push_back(since(t));
    }

    // Through the socket, the hawk's loop on a thread of its own.
    if (server_create(card) != 0) {
        std::printf("modemd control socket: no server\n");
        return 0;
    }
    // stop is atomic because main sets it while the hawk thread reads it on every pass of its
    // loop.
    std::atomic<bool> stop{false};
    std::thread hawk([&] {
        while (!stop)
            card_poll(card);
    });
    // A bare socket rather than the library client, so the timing covers only the write and the
    // first read of the answer.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", card->server->path);
    std::vector<double> viaSocket;
    if (::connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) == 0) {
        const char cmd[] = "hayes 'AT+CSQ'";
        char answer[4096];
        // A short write, no answer within 10 s, or a read that returns nothing ends the rounds
        // early and leaves fewer socket samples. A single read of up to 4096 bytes counts as the
        // whole answer.
        for (int i = 0; i < kRounds; ++i) {
            auto t = Clock::now();
            if (::write(fd, cmd, sizeof cmd - 1) != static_cast<ssize_t>(sizeof cmd - 1))
                break;
            struct pollfd p = {fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1 || ::read(fd, answer, sizeof answer) <= 0)
                break;
            viaSocket.push_back(since(t));
        }
    }
    // The loop is stopped and joined before the client socket is closed and the server destroyed,
    // so card_poll is no longer running against them.
    stop = true;
    hawk.join();
    ::close(fd);

    Figures d = figures(direct);
    std::printf("modemd hayes 'AT+CSQ' on the pty:         median %8.0f us, p90 %8.0f us (%d exchanges)\n",
                d.p50, d.p90, kRounds);
    // Below two socket samples no figures are computed; the failure is printed instead.
    if (viaSocket.size() < 2) {
        std::printf("modemd hayes through the control socket: failed\n");
    } else {
        Figures s = figures(viaSocket);
        std::printf("modemd hayes 'AT+CSQ' through the socket: median %8.0f us, p90 %8.0f us (%zu exchanges)\n",
                    s.p50, s.p90, viaSocket.size());
        // This is the difference of the two medians, not a median of per-exchange differences, and
        // it can come out negative.
        std::printf("modemd control socket adds:               median %8.0f us\n", s.p50 - d.p50);
    }
    server_destroy(card->server);
    return 0;
}
