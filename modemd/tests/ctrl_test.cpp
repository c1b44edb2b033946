// The control socket against a scripted card: the socket and its directory, the answers
// by command and card state, the argument checks, client bookkeeping (names, limits,
// indexes, vanished peers, the sweep), answer sizes, peers of other users, and the order
// in which one pass serves what is ready.
#include "ctrl.h"
#include "hawk_fixture.h"
#include "modemd_test_util.h"

#include "vgfixture/board_root.h"
#include "vgfixture/namespaces.h"
#include "vgfixture/syslog_capture.h"
#include "vgfixture/wwan_board.h"

#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The scripted card: what the table's operations were given and what they answer.
struct Script {
    // The text sHayes copies back into the request. The server's answer to a hayes command is "OK"
    // followed by this text, so the default gives "OK\r\nOK\r\n".
    std::string hayesAnswer = "\r\nOK\r\n";
    // Return value of the hayes operation. Setting it to -1 makes the server answer ERROR and log
    // that the hayes command failed.
    int hayesResult = 0;
    // One entry per hayes call, in call order: the command text and the time-out exactly as the
    // server filled them into the request.
    std::vector<std::string> hayesCommands;
    std::vector<int> hayesTimeouts;
    // The first argument of each gps call, or "(none)" when the list is empty. The gps tests use
    // it to check how "on", "off", "1", "0" and "10" reach the table.
    std::vector<std::string> gpsArgs;
    // Counted by sRead, so the ordering test can check that one pass read the card once.
    int reads = 0;
};
// The operations are plain function pointers with no context argument, so they reach the script
// through this global. SetUp replaces it with a fresh Script for every test.
Script script;

// Records the request, then replaces its text with the scripted answer. The buffer is zeroed
// first, so a shorter answer leaves no old bytes behind. Both the copy and the length are capped
// at the buffer size, which is what lets the 4094-character test feed longer answers.
int sHayes(wwan_card *, at_request *block)
{
    script.hayesCommands.push_back(block->text);
    script.hayesTimeouts.push_back(block->timeout);
    std::memset(block->text, 0, sizeof block->text);
    std::memcpy(block->text, script.hayesAnswer.data(), std::min(script.hayesAnswer.size(), sizeof block->text));
    block->length = static_cast<uint32_t>(std::min(script.hayesAnswer.size(), sizeof block->text));
    return script.hayesResult;
}
int sGps(wwan_card *, char **args, at_request *)
{
    script.gpsArgs.push_back(args[0] != nullptr ? args[0] : "(none)");
    return 0;
}
// Logs "card read" so the ordering test can find where the card was served in a pass. It drains up
// to 64 bytes and reports -1 on end of file or a read error.
int sRead(wwan_card *card)
{
    ++script.reads;
    log_message(0, LOG_INFO, "card read");
    char b[64];
    return ::read(card->fd, b, sizeof b) > 0 ? 0 : -1;
}
int sOk(wwan_card *) { return 0; }
int sFail(wwan_card *) { return -1; }
// The set, get, scan, sms, dial, hangup, registrate and enumerate slots all fail, so those
// commands answer ERROR on an up card.
int sItem(wwan_card *, int, at_request *) { return -1; }
int sArgs(wwan_card *, char **, at_request *) { return -1; }
int sEnum(wwan_card *, card_port *) { return -1; }
// flag, open, close, read, write, enumerate, reset, setup, hayes, set, get, scan, gps, sms,
// dial, hangup, registrate
const modem_ops scripted = {1, sOk, sOk, sRead, sOk, sEnum, sFail, sOk, sHayes, sItem, sItem,
                            sArgs, sGps, sArgs, sArgs, sArgs, sArgs};

// Builds a card by hand with no device behind it: scripted table, flagged up, named wwan0. The
// server is then created under the board root.
struct Ctrl : mdtest::HawkFixture {
    void SetUp() override
    {
        mdtest::HawkFixture::SetUp();
        if (IsSkipped())
            return;
        script = Script();
        card = static_cast<wwan_card *>(zalloc(sizeof(wwan_card)));
        // Empty circular lists point at themselves, so any walk over the card's ports or networks
        // ends at once.
        card->ports.next = card->ports.prev = &card->ports;
        card->networks.next = card->networks.prev = &card->networks;
        // With no card descriptor, card_poll serves only the listener and clients. The ordering
        // test is the one place that puts a pipe here.
        card->fd = -1;
        // Sim -1 and tech 6 match "setup -1 automatic", which the tests expect to leave the card
        // as it is ("current sim is -1, must be -1").
        card->sim = -1;
        card->tech = 6;
        std::snprintf(card->name, sizeof card->name, "wwan0");
        std::snprintf(card->model, sizeof card->model, "scripted");
        card->ops = &scripted;
        // Commands are served only on an up card. The tests switch this to CARD_FLAG_SUSPENDED or
        // 0 to get the ERROR and BUSY answers.
        card->flags = CARD_FLAG_UP;
        ASSERT_EQ(0, server_create(card));
        ASSERT_NE(nullptr, card->server);
    }
    void TearDown() override
    {
        // Peers close first, then the server goes. The card is freed last because server_destroy
        // works through the card: it clears card->server, as the first test checks.
        for (int fd : peers)
            ::close(fd);
        if (card != nullptr) {
            if (card->server != nullptr)
                server_destroy(card->server);
            std::free(card);
        }
        ::closelog();
        cap.reset();
    }

    bool logged(const std::string &text) { return !cap->matching(text).empty(); }
    std::string socketPath() { return root.at("/var/run/modemd0/server"); }

    // Connects without running a pass, so the server has not accepted the peer yet. Returns -1
    // when connect fails. Each fd is kept for TearDown to close.
    int connectPeer()
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sun_family = AF_UNIX;
        std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", socketPath().c_str());
        if (::connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0) {
            ::close(fd);
            return -1;
        }
        peers.push_back(fd);
        return fd;
    }
    // A connected peer already accepted by the server.
    int client()
    {
        // The server accepts one peer per pass, so this runs up to five passes until the client
        // count grows by one.
        int fd = connectPeer();
        int before = card->server->count;
        for (int i = 0; i < 5 && card->server->count == before; ++i)
            card_poll(card);
        EXPECT_EQ(before + 1, card->server->count);
        return fd;
    }
    // Reads one answer, serving the card meanwhile; "" when none came, "<closed>" at end
    // of file.
    std::string answer(int fd, int passes = 6)
    {
        // Each round polls the peer without blocking and runs one card_poll only when nothing has
        // arrived yet. The server therefore gets up to `passes` passes to answer. A read of 0 or
        // an error counts as "<closed>". One read of up to 8192 bytes is taken as the whole
        // answer.
        for (int i = 0; i < passes; ++i) {
            struct pollfd p = {fd, POLLIN, 0};
            if (::poll(&p, 1, 0) == 1) {
                char b[8192];
                ssize_t n = ::read(fd, b, sizeof b);
                return n > 0 ? std::string(b, static_cast<size_t>(n)) : "<closed>";
            }
            card_poll(card);
        }
        return "";
    }
    // The command is written with no terminator, and the server takes this one write as the whole
    // request.
    std::string exchange(int fd, const std::string &command)
    {
        EXPECT_EQ(static_cast<ssize_t>(command.size()), ::write(fd, command.data(), command.size()));
        return answer(fd);
    }

    vgfix::BoardRoot root;
    wwan_card *card = nullptr;
    std::vector<int> peers;
};

} // namespace

TEST_F(Ctrl, TheSocketLivesInAPrivateFreshDirectory)
{
    struct stat st;
    ASSERT_EQ(0, ::lstat(root.at("/var/run/modemd0").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    ASSERT_EQ(0, ::stat(socketPath().c_str(), &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_TRUE(logged("wwan0: created server at " + socketPath()));

    // Created again over a link planted at the directory's place: the link goes, its
    // target is left alone.
    server_destroy(card->server);
    // Destroying the server also clears the card's pointer to it.
    EXPECT_EQ(nullptr, card->server);
    // A file inside the link's target, to show later that nothing behind the link was removed.
    root.write("/var/elsewhere/keep", "x");
    root.mkdirs("/var/run");
    ASSERT_EQ(0, ::system(("rm -rf " + root.at("/var/run/modemd0")).c_str()));
    ASSERT_EQ(0, ::symlink(root.at("/var/elsewhere").c_str(), root.at("/var/run/modemd0").c_str()));
    // server_create must remove the planted link rather than follow it. lstat then sees a real
    // directory, and the target's file still exists.
    ASSERT_EQ(0, server_create(card));
    ASSERT_EQ(0, ::lstat(root.at("/var/run/modemd0").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(root.exists("/var/elsewhere/keep"));
    // The recreated socket serves a client like the first one did.
    int fd = client();
    EXPECT_EQ("OK", exchange(fd, "init tester"));
}

TEST_F(Ctrl, AnswersByCommandAndCardState)
{
    enum State { Up, Suspended, Down };
    struct Case {
        const char *command;
        const char *up, *suspended, *down;
    };
    // The scripted card: hayes and gps succeed, scan and sms fail; resume and suspend
    // succeed (no power management); the setup leaves sim and tech as they are.
    const Case cases[] = {
        {"init tester", "OK", "OK", "OK"},
        {"resume", "OK", "OK", "OK"},
        {"setup -1 automatic", "OK", "ERROR", "OK"},
        {"suspend", "OK", "ERROR", "OK"},
        {"reset", nullptr, "ERROR", "BUSY"},
        {"hayes 'AT'", "OK\r\nOK\r\n", "ERROR", "BUSY"},
        {"scan", "ERROR", "ERROR", "BUSY"},
        {"gps on", "OK", "ERROR", "BUSY"},
        {"sms list", "ERROR", "ERROR", "BUSY"},
        {"dial", "ERROR", "ERROR", "BUSY"},
        {"unheard-of 1 2", "ERROR", "ERROR", "BUSY"},
    };
    int fd = client();
    // Indexed by State. Down is flag 0, neither up nor suspended.
    const uint32_t flags[] = {CARD_FLAG_UP, CARD_FLAG_SUSPENDED, 0};
    for (const Case &c : cases) {
        const char *expected[] = {c.up, c.suspended, c.down};
        for (int s = Up; s <= Down; ++s) {
            // A null answer leaves that command out for that state.
            if (expected[s] == nullptr)
                continue;
            card->flags = flags[s];
            // Cleared per exchange, so the denial checks below only see lines from this command.
            cap->clear();
            EXPECT_EQ(expected[s], exchange(fd, c.command)) << c.command << " in state " << s;
            // Every ERROR in the suspended state except for init must come with the
            // suspended-denial line.
            if (s == Suspended && std::string(expected[s]) == "ERROR" && std::strncmp(c.command, "init", 4) != 0) {
                EXPECT_TRUE(logged("wwan0: denying command from tester because card is suspended")) << c.command;
            }
            // BUSY on a card that is not up always comes with the "not up" denial. Init, resume,
            // setup and suspend are still served there and answer OK.
            if (s == Down && std::string(expected[s]) == "BUSY") {
                EXPECT_TRUE(logged("wwan0: denying command from tester because card is not up")) << c.command;
            }
        }
    }
    // Only the up state let "gps on" reach the table, and it arrived as "1".
    EXPECT_EQ(std::vector<std::string>{"1"}, script.gpsArgs);
    card->flags = CARD_FLAG_UP;
    exchange(fd, "unheard-of 1 2");
    // The server logs the client's name and each argument quoted before it dispatches the command.
    EXPECT_TRUE(logged("wwan0: tester runs 'unheard-of' '1' '2' "));
    EXPECT_TRUE(logged("wwan0: invalid command 'unheard-of'"));
    // Unchanged sim and tech: the card is left as it is.
    exchange(fd, "setup -1 automatic");
    EXPECT_TRUE(logged("wwan0: current sim is -1, must be -1"));
    // Failed and denied commands leave the client connected.
    EXPECT_EQ(1, card->server->count);
}

TEST_F(Ctrl, ArgumentsAreChecked)
{
    struct Case {
        const char *command;
        const char *answer;
        const char *line;  // logged
    };
    // Names are trimmed of spaces and cut to 31 characters ("a-name-of-more-than-thirty-one-").
    // Sims 12 and -2 are out of range while -1 is accepted. A quote left open is logged as a
    // strange request rather than a command failure.
    const Case cases[] = {
        {"init", "ERROR", "wwan0: no client name specified"},
        {"init '  '", "ERROR", "wwan0: client name is empty"},
        {"init '  named '", "OK", "wwan0: client named has connected"},
        {"init a-name-of-more-than-thirty-one-characters", "OK", "wwan0: client a-name-of-more-than-thirty-one- has connected"},
        {"setup 12 automatic", "ERROR", "wwan0: invalid sim 12 specified"},
        {"setup -2 automatic", "ERROR", "wwan0: invalid sim -2 specified"},
        {"setup first automatic", "ERROR", "wwan0: invalid sim first specified"},
        {"setup 0 9", "ERROR", "wwan0: invalid tech 9 specified"},
        {"setup 0 fastest", "ERROR", "wwan0: invalid tech fastest specified"},
        {"setup 0", "ERROR", "wwan0: need tech and sim"},
        {"setup '' 6", "ERROR", "wwan0: need tech and sim"},
        {"hayes", "ERROR", "wwan0: no hayes command given"},
        {"hayes 'AT' -1", "ERROR", "wwan0: invalid timeout '-1' given"},
        {"hayes 'AT' soon", "ERROR", "wwan0: invalid timeout 'soon' given"},
        {"hayes 'ATé'", "ERROR", "wwan0: invalid hayes command 'ATé' given"},
        {"gps", "ERROR", "wwan0: no gps action given"},
        {"gps maybe", "ERROR", "wwan0: invalid gps command"},
        {"   ", "ERROR", "wwan0: no command given"},
        {"hayes 'AT", "ERROR", "issued strange request: hayes 'AT"},
    };
    int fd = client();
    for (const Case &c : cases) {
        cap->clear();
        EXPECT_EQ(c.answer, exchange(fd, c.command)) << c.command;
        EXPECT_TRUE(logged(c.line)) << c.command;
        // An ERROR comes from a failed command, or from a request that could not be split into
        // arguments.
        if (std::string(c.answer) == "ERROR") {
            EXPECT_TRUE(logged("wwan0: command failed") || logged("strange request")) << c.command;
        }
    }
    // Every malformed hayes request is rejected before it reaches the table.
    EXPECT_TRUE(script.hayesCommands.empty());

    // gps: "1"/"on" switch on, "0"/"off" off; the time-out of hayes: 5 by default, as
    // given (the engine applies its own minimum), at most 300.
    for (const char *g : {"gps 1", "gps on", "gps 0", "gps off", "gps 10"})
        EXPECT_EQ("OK", exchange(fd, g)) << g;
    // "10" is taken as switching on, like "1" and "on".
    EXPECT_EQ((std::vector<std::string>{"1", "1", "0", "0", "1"}), script.gpsArgs);
    for (const char *h : {"hayes 'AT+CSQ'", "hayes 'AT' 2", "hayes 'AT' 300", "hayes 'AT' 1000"})
        EXPECT_EQ("OK\r\nOK\r\n", exchange(fd, h)) << h;
    // No time-out gives 5, 2 and 300 pass as given, and 1000 is capped at 300.
    EXPECT_EQ((std::vector<int>{5, 2, 300, 300}), script.hayesTimeouts);
    // The server appends a carriage return to the command before handing it to the table.
    EXPECT_EQ("AT+CSQ\r", script.hayesCommands[0]);
    script.hayesResult = -1;
    EXPECT_EQ("ERROR", exchange(fd, "hayes 'AT+CSQ'"));
    EXPECT_TRUE(logged("wwan0: hayes command 'AT+CSQ' failed"));
}

TEST_F(Ctrl, SimCodesNeverReachTheLog)
{
    // Higher verbosity makes the server log more of each exchange, so the masking below is checked
    // on every logged line.
    modemd_globals.verbosity = 1;
    // The scripted answer echoes the command, so the code also comes back through the answer.
    script.hayesAnswer = "AT+CPIN=\"4711\"\r\r\nOK\r\n";
    int fd = client();
    // The client gets the answer unmasked; only the log is masked.
    EXPECT_EQ("OK" + script.hayesAnswer, exchange(fd, "hayes 'AT+CPIN=\"4711\"' 20"));
    // The table also receives the code unmasked.
    EXPECT_EQ("AT+CPIN=\"4711\"\r", script.hayesCommands.at(0));
    script.hayesResult = -1;
    // Lower-case commands and a facility lock with a code are masked as well.
    EXPECT_EQ("ERROR", exchange(fd, "hayes 'at+clck=\"SC\",1,\"4711\"'"));
    // An invalid time-out fails before dispatch, yet both codes of the password change must still
    // be masked in the lines already logged.
    EXPECT_EQ("ERROR", exchange(fd, "hayes 'AT+CPWD=\"SC\",\"4711\",\"0815\"' x"));
    size_t shown = 0;
    for (const auto &l : cap->lines()) {
        EXPECT_EQ(std::string::npos, l.message.find("4711")) << l.message;
        EXPECT_EQ(std::string::npos, l.message.find("0815")) << l.message;
        if (l.message.find("AT+CPIN=") != std::string::npos)
            ++shown;
    }
    // received, argv, runs, issuing and returned all went out, masked.
    EXPECT_GE(shown, 5u);
    // The logged answer shows control characters as backslash escapes, with the quoted code
    // replaced by asterisks.
    EXPECT_TRUE(logged("wwan0: hayes command returned 'AT+CPIN=******\\r\\r\\nOK\\r\\n'"));
}

TEST_F(Ctrl, ASecondInitKicksTheFirstEvenWhenItIsReadyInTheSamePass)
{
    int first = client();
    int second = client();
    // The second client takes the name first.
    EXPECT_EQ("OK", exchange(second, "init cell-warden"));
    // In one pass: the first takes the name, the second (later in the list) has a command
    // waiting. The second is removed, never served, and freed after the pass.
    ASSERT_EQ(16, ::write(first, "init cell-warden", 16));
    ASSERT_EQ(10, ::write(second, "hayes 'AT'", 10));
    cap->clear();
    // In this pass the first client's init kicks the second, which is already queued with data.
    // The server must skip it and free it only after the pass.
    card_poll(card);
    EXPECT_TRUE(logged("wwan0: client 'cell-warden' already exists, kicking it"));
    EXPECT_EQ("OK", answer(first));
    EXPECT_EQ("<closed>", answer(second));
    // The kicked client's hayes was never received or dispatched.
    EXPECT_TRUE(cap->matching("received 'hayes").empty());
    EXPECT_TRUE(script.hayesCommands.empty());
    EXPECT_EQ(1, card->server->count);
    // The client that took the name over is served normally.
    EXPECT_EQ("OK\r\nOK\r\n", exchange(first, "hayes 'AT'"));
}

TEST_F(Ctrl, ThirtyTwoClientsAtMost)
{
    // One accept per pass: the listening queue holds only three.
    std::vector<int> fds;
    // Each connect is followed by one pass, and each pass accepts only one peer, so the small
    // listening queue never overflows.
    for (int i = 0; i < 33; ++i) {
        fds.push_back(connectPeer());
        card_poll(card);
    }
    // The 33rd peer is accepted and dropped at once, leaving 32.
    EXPECT_EQ(32, card->server->count);
    EXPECT_TRUE(logged("wwan0: maximum number of clients reached"));
    EXPECT_TRUE(logged("wwan0: cannot add client"));
    // One pass is enough to see the refused peer's end of file.
    EXPECT_EQ("<closed>", answer(fds.back(), 1));
    // The last admitted peer is still served.
    EXPECT_EQ("OK", exchange(fds[31], "init last"));
    // A place that becomes free is taken by the next one.
    ::shutdown(fds[0], SHUT_RDWR);
    // The shutdown shows up as end of file, and the server drops the client within a few passes.
    for (int i = 0; i < 12 && card->server->count == 32; ++i)
        card_poll(card);
    // With a place free, a new peer is admitted again.
    EXPECT_EQ(31, card->server->count);
    int again = client();
    EXPECT_EQ("OK", exchange(again, "init again"));
}

TEST_F(Ctrl, ClientIndexesGoRoundPast1023)
{
    ctrl_server *server = card->server;
    // Builds clients straight from a socket pair, bypassing the listener. The other end goes into
    // peers so TearDown closes it.
    auto add = [&]() {
        int sv[2];
        EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
        peers.push_back(sv[0]);
        return client_add(server, sv[1]);
    };
    // Starts just below the top, so the third add wraps around.
    server->next_index = 1022;
    ctrl_client *a = add();
    ctrl_client *b = add();
    ctrl_client *c = add();
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(1022, a->index);
    EXPECT_EQ(1023, b->index);
    // After 1023 the index wraps to 0. The default name is built from the index, and next_index
    // moves on to 1.
    EXPECT_EQ(0, c->index);
    EXPECT_STREQ("client0", c->name);
    EXPECT_EQ(1, server->next_index);
    // Indexes still held are skipped, also over the top.
    server->next_index = 1022;
    // With 1022, 1023 and 0 held, the search starting at 1022 wraps past all three and hands out
    // 1.
    ctrl_client *d = add();
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(1, d->index);
    EXPECT_EQ(1023, server->next_index);
    // Removing b frees 1023, which the next add takes because next_index points at it.
    client_remove(b);
    EXPECT_EQ(1023, add()->index);
    // a, c, d and the new client; b is gone.
    EXPECT_EQ(4, server->count);
}

TEST_F(Ctrl, AVanishedPeerGoesWithinElevenPassesOrAtTheSweep)
{
    int fd = client();
    ::close(fd);
    // The fd is already closed, so TearDown must not close it again.
    peers.clear();
    int passes = 0;
    // Bounded at 20 passes so that a client that is never dropped fails the check below instead of
    // hanging.
    while (card->server->count > 0 && passes < 20) {
        card_poll(card);
        ++passes;
    }
    EXPECT_EQ(0, card->server->count);
    EXPECT_LE(passes, 11);
    // The first client of this test got index 0, hence the default name client0.
    EXPECT_TRUE(logged("wwan0: disconnecting client client0"));

    // The sweep: a peer that hung up, a confused record and one with too many failures.
    int gone = client();
    int confused = client();
    int failing = client();
    (void)confused;
    (void)failing;
    ::shutdown(gone, SHUT_RDWR);
    ctrl_server *server = card->server;
    // Walks the client list in creation order. The cast treats each list link as the start of its
    // client record.
    ctrl_client *second = reinterpret_cast<ctrl_client *>(server->clients.next->next);
    ctrl_client *third = reinterpret_cast<ctrl_client *>(server->clients.next->next->next);
    ::close(second->sock);
    // A record with no socket is what the sweep calls confused.
    second->sock = -1;
    // Eleven failures count as too many for the sweep.
    third->failures = 11;
    cap->clear();
    // One sweep removes all three records, each with its own reason.
    client_sweep(server);
    EXPECT_TRUE(logged("wwan0: wiping stalled client1"));
    EXPECT_TRUE(logged("wwan0: wiping confused client2"));
    EXPECT_TRUE(logged("wwan0: wiping client3 with too many failures"));
    EXPECT_EQ(0, server->count);
    EXPECT_TRUE(list_empty(&server->clients));
}

TEST_F(Ctrl, AnswersAreCutAt4094Characters)
{
    int fd = client();
    // The answer is "OK" plus n characters. With 4092 that is exactly 4094 and fits; with 4093 or
    // more it is cut to 4094.
    for (size_t n : {4092u, 4093u, 4094u, 4095u}) {
        script.hayesAnswer = std::string(n, 'x');
        std::string got = exchange(fd, "hayes 'AT'");
        EXPECT_EQ(std::min<size_t>(n + 2, 4094), got.size()) << n;
        EXPECT_EQ(0u, got.find("OKxxx")) << n;
    }
}

TEST_F(Ctrl, OnlyRootAndTheDaemonsOwnUserMayConnect)
{
    const uid_t nobody = 65534;
    // Forks a child that drops to the nobody group and the given user, then connects and sends an
    // init. Exit codes: 10 means the drop failed, 2 means connect got EACCES, 3 means another
    // connect error, 0 means the socket closed without an answer, and 4 means an answer came or
    // nothing came within five seconds.
    auto connectAs = [&](uid_t uid) {
        pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgid(nobody) != 0 || ::setuid(uid) != 0)
                ::_exit(10);
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            struct sockaddr_un sa;
            std::memset(&sa, 0, sizeof sa);
            sa.sun_family = AF_UNIX;
            std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", socketPath().c_str());
            if (::connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0)
                ::_exit(errno == EACCES ? 2 : 3);
            // The server may have closed already: no SIGPIPE.
            ssize_t w = ::send(fd, "init intruder", 13, MSG_NOSIGNAL);
            (void)w;
            struct pollfd p = {fd, POLLIN, 0};
            char b[16];
            // Closed unread: end of file or a reset, never an answer.
            ::_exit(::poll(&p, 1, 5000) == 1 && ::read(fd, b, sizeof b) <= 0 ? 0 : 4);
        }
        int st = 0;
        // The parent keeps serving the card, for up to 100 passes, while the child is running.
        for (int i = 0; i < 100 && ::waitpid(pid, &st, WNOHANG) == 0; ++i)
            card_poll(card);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    };
    // Lets the child traverse the board root down to the server's directory. The directory itself
    // stays 0700.
    for (const char *dir : {"", "/var", "/var/run"})
        ASSERT_EQ(0, ::chmod(root.at(dir).c_str(), 0755));
    // The directory keeps others out.
    EXPECT_EQ(2, connectAs(nobody));
    // Opened up, the peer's credentials still keep them out.
    ASSERT_EQ(0, ::chmod(root.at("/var/run/modemd0").c_str(), 0777));
    // With both the directory and the socket open to everyone, connect succeeds. The server must
    // then refuse the peer by its credentials.
    ASSERT_EQ(0, ::chmod(socketPath().c_str(), 0777));
    EXPECT_EQ(0, connectAs(nobody));
    EXPECT_TRUE(logged("wwan0: refusing client of uid 65534"));
    // The refused peer's init is never read or logged.
    EXPECT_TRUE(cap->matching("intruder").empty());
    EXPECT_EQ(0, card->server->count);
    // The server still serves a root client afterwards.
    int fd = client();
    EXPECT_EQ("OK", exchange(fd, "init root"));
}

TEST_F(Ctrl, OnePassServesCardListenerAndClientsInThatOrder)
{
    int a = client();
    int b = client();
    // A pipe with one byte ready stands in for the card device, so the pass has something to read
    // from the card.
    int p[2];
    ASSERT_EQ(0, ::pipe(p));
    card->fd = p[0];
    ASSERT_EQ(1, ::write(p[1], "x", 1));
    // A pending connection, left for the listener to accept in the same pass.
    connectPeer();
    ASSERT_EQ(6, ::write(a, "init a", 6));
    ASSERT_EQ(6, ::write(b, "init b", 6));
    ::usleep(50000);
    cap->clear();
    // Exactly one pass. The card, the new peer, a and b were all ready before it started.
    card_poll(card);
    std::vector<std::string> order;
    // Keeps only the four marker messages, in the order they were logged.
    for (const auto &l : cap->lines()) {
        for (const char *key : {"card read", "fresh client", "received 'init a'", "received 'init b'"})
            if (l.message.find(key) != std::string::npos)
                order.push_back(key);
    }
    EXPECT_EQ((std::vector<std::string>{"card read", "fresh client", "received 'init a'", "received 'init b'"}), order);
    EXPECT_EQ(1, script.reads);
    // a, b and the peer accepted in this pass.
    EXPECT_EQ(3, card->server->count);
    ::close(p[0]);
    ::close(p[1]);
    // Reset after closing, so TearDown and later passes do not touch the closed pipe.
    card->fd = -1;
}
