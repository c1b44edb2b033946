// The control socket end to end: a hawk's loop on a thread serving a simulated card
// through the AT engine, driven by the library's modemd client (or a bare socket where the
// client would wait out a "BUSY").
#include "ctrl.h"
#include "hawk_fixture.h"
#include "modemd_test_util.h"
#include "modem_sim.h"
#include "vgutils_modemd.h"

#include "vgfixture/board_root.h"
#include "vgfixture/namespaces.h"
#include "vgfixture/syslog_capture.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

namespace {

struct ConnDeleter {
    void operator()(modemd_connection *c) const { modemd_free(c); }
};
using Conn = std::unique_ptr<modemd_connection, ConnDeleter>;

struct CtrlSim : mdtest::HawkFixture {
    void SetUp() override
    {
        mdtest::HawkFixture::SetUp();
        if (IsSkipped())
            return;
        sim.reset(new modemsim::ModemSim(root, modemsim::SimOptions{}));
        sim->addRule("AT\\+CSQ => +CSQ: 17,99");

        card = static_cast<wwan_card *>(zalloc(sizeof(wwan_card)));
        card->ports.next = card->ports.prev = &card->ports;
        card->networks.next = card->networks.prev = &card->networks;
        std::snprintf(card->name, sizeof card->name, "wwan0");
        std::snprintf(card->model, sizeof card->model, "mc7710");
        card->ops = &ops_mc7710;
        card->slot = 0;
        card->sim = 0;
        card->tech = 6;
        card->flags = CARD_FLAG_UP;
        card_port *app = static_cast<card_port *>(zalloc(sizeof(card_port)));
        std::snprintf(app->name, sizeof app->name, "%s",
                      sim->ttyName(static_cast<size_t>(sim->portIndex(modemsim::PortRole::App))).c_str());
        app->port_type = PORT_APPLICATION;
        list_add_tail(&app->node, &card->ports);
        card->fd = tty_open_port(card, app);
        ASSERT_GE(card->fd, 0);
        ASSERT_EQ(0, server_create(card));
        root.write("/tmp/status/modemd/card0/alive", "1\n");
        hawk = std::thread([this] {
            while (!stop)
                card_poll(card);
        });
    }
    void TearDown() override
    {
        stop = true;
        if (hawk.joinable())
            hawk.join();
        if (card != nullptr) {
            if (card->server != nullptr)
                server_destroy(card->server);
            if (card->fd >= 0)
                ::close(card->fd);
            card_free(card);
        }
        sim.reset();
        ::closelog();
        cap.reset();
    }
    static std::unique_ptr<modemd_request> request(const std::string &text, int timeout = 0)
    {
        std::unique_ptr<modemd_request> r(new modemd_request());
        std::memcpy(r->text, text.data(), text.size());
        r->length = static_cast<int32_t>(text.size());
        r->timeout = timeout;
        return r;
    }
    // One command over a bare connection; its answer.
    std::string bare(const std::string &command)
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sun_family = AF_UNIX;
        std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", root.at("/var/run/modemd0/server").c_str());
        std::string out;
        if (::connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) == 0 &&
            ::write(fd, command.data(), command.size()) == static_cast<ssize_t>(command.size())) {
            struct pollfd p = {fd, POLLIN, 0};
            char b[4096];
            ssize_t n = ::poll(&p, 1, 5000) == 1 ? ::read(fd, b, sizeof b) : -1;
            if (n > 0)
                out.assign(b, static_cast<size_t>(n));
        }
        ::close(fd);
        return out;
    }

    vgfix::BoardRoot root;
    std::unique_ptr<modemsim::ModemSim> sim;
    wwan_card *card = nullptr;
    std::atomic<bool> stop{false};
    std::thread hawk;
};

} // namespace

TEST_F(CtrlSim, HayesGivesTheModemsWholeAnswer)
{
    Conn c(modemd_init(0, "cell-warden"));
    ASSERT_TRUE(c);
    auto r = request("hayes 'AT+CSQ'");
    ASSERT_EQ(0, modemd_command(c.get(), r.get()));
    std::string payload(r->text, static_cast<size_t>(r->length));
    EXPECT_EQ(0u, payload.find("AT+CSQ\r")) << payload;
    EXPECT_NE(std::string::npos, payload.find("+CSQ: 17,99\r\n")) << payload;
    EXPECT_EQ(payload.size() - 6, payload.rfind("\r\nOK\r\n")) << payload;
    EXPECT_TRUE(cap->waitFor("wwan0: cell-warden runs 'hayes' 'AT+CSQ' ", 1000));

    // A command the card answers only with its echo is read for the engine's 3 s minimum
    // (not the 2 s asked for); what came is the answer.
    sim->addRule("ATI9 => ; silent");
    r = request("hayes 'ATI9' 2", 10);
    auto t = Clock::now();
    EXPECT_EQ(0, modemd_command(c.get(), r.get()));
    long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
    EXPECT_GE(ms, 2900);
    EXPECT_LT(ms, 4500);
    EXPECT_EQ("ATI9\r", std::string(r->text, static_cast<size_t>(r->length)));
    EXPECT_TRUE(cap->waitFor("wwan0: issuing hayes command 'ATI9' (timeout 2)", 1000));
}

TEST_F(CtrlSim, UnchangedSetupSuspendWithoutPowerManagementAndADownCard)
{
    size_t before = sim->commands().size();
    Conn c(modemd_init(0, "uplink-warden"));
    ASSERT_TRUE(c);
    // SIM 0 sits in the card's slot, sim and tech are unchanged: the card is not touched.
    auto r = request("setup 0 automatic");
    EXPECT_EQ(0, modemd_command(c.get(), r.get()));
    EXPECT_EQ(0, r->length);
    EXPECT_TRUE(cap->waitFor("wwan0: current sim is 0, must be 0", 1000));
    r = request("suspend");
    EXPECT_EQ(0, modemd_command(c.get(), r.get()));
    EXPECT_EQ(before, sim->commands().size());
    EXPECT_TRUE(card->flags & CARD_FLAG_UP);

    card->flags &= ~CARD_FLAG_UP;
    EXPECT_EQ("BUSY", bare("gps on"));
    EXPECT_EQ("BUSY", bare("hayes 'AT'"));
    EXPECT_EQ(before, sim->commands().size());
}

// A SIM code stays out of every line that shows the request or the answer, in each spelling
// the modem takes: blanks around "+" and "=", a command chained after another (a query
// before it stays readable), and a request sent without its apostrophes, whose words fall
// apart so that the code arrives as the time-out.
TEST_F(CtrlSim, SimCodesAreHiddenInEverySpellingTheModemTakes)
{
    sim->addRule(".*\"1234\".* => ; final=OK");
    struct Case {
        const char *command, *shown;
        const char *returned; // the answer's line shows control characters as escape does
    } cases[] = {
        {"AT+CPIN =\"1234\"", "AT+CPIN =******", nullptr},
        {"AT +CPIN=\"1234\"", "AT +CPIN=******", nullptr},
        {"AT+CFUN=1;+CPIN=\"1234\"", "AT+CFUN=1;+CPIN=******", nullptr},
        {"AT+CLCK =\"SC\",1,\"1234\"", "AT+CLCK =*************", nullptr},
        {"AT+CPIN?;+CPIN =\"1234\"", "AT+CPIN?;+CPIN =******", nullptr},
        // a modem that edits with backspace and skips DEL reads AT+CPIN="1234"
        {"AT+CPIX\bN\x7f=\"1234\"", "AT+CPIX\bN\x7f=******", "AT+CPIX^HN\x7f=******"},
    };
    Conn c(modemd_init(0, "cell-warden"));
    ASSERT_TRUE(c);
    for (const Case &k : cases) {
        auto r = request(std::string("hayes '") + k.command + "'");
        ASSERT_EQ(0, modemd_command(c.get(), r.get())) << k.command;
        std::string payload(r->text, static_cast<size_t>(r->length));
        EXPECT_EQ(0u, payload.find(std::string(k.command) + "\r")) << payload;
        EXPECT_EQ(payload.size() - 6, payload.rfind("\r\nOK\r\n")) << payload;
        EXPECT_TRUE(cap->waitFor(std::string("wwan0: hayes command returned '") +
                                     (k.returned != nullptr ? k.returned : k.shown),
                                 5000))
            << k.command;
        // received, argv, runs, issuing, the engine's answer as read and the answer returned
        for (const char *line : {"received 'hayes '", "argv[1] is '",
                                 "wwan0: cell-warden runs 'hayes' '",
                                 "wwan0: issuing hayes command '",
                                 "wwan0: response to command '"}) {
            bool seen = false;
            for (const vgfix::SyslogLine &l : cap->matching(line))
                seen = seen || l.message.find(k.shown) != std::string::npos;
            EXPECT_TRUE(seen) << line << " ... " << k.shown;
        }
    }
    auto r = request("hayes AT +CPIN=\"1234\"");
    EXPECT_NE(0, modemd_command(c.get(), r.get()));
    EXPECT_TRUE(cap->waitFor("wwan0: invalid timeout '+CPIN=******' given", 5000));
    EXPECT_TRUE(cap->waitFor("wwan0: command failed", 5000));
    for (const vgfix::SyslogLine &l : cap->lines())
        EXPECT_EQ(std::string::npos, l.message.find("1234")) << l.message;
}
