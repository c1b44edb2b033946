// Configuration-daemon client against the stand-in daemon, which runs in a child process
// inside a temporary board root.
#include "vgutils.h"
#include "standin.h"
#include "syslog_capture.h"
#include "temp_root.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char *kStore = "/etc/configd/config";
const char *kSock = "/var/run/configd/daemon.sock";

// Polls a condition every 10 ms for up to ms milliseconds.
bool waitFor(const std::function<bool()> &cond, int ms)
{
    // Runs the check ms / 10 times, then once more after the time is up, so ms below 10 still
    // checks once.
    for (int i = 0; i < ms / 10; i++) {
        if (cond())
            return true;
        struct timespec t = {0, 10 * 1000 * 1000};
        nanosleep(&t, nullptr);
    }
    return cond();
}

bool isOwnerOnlySocket(const std::string &path)
{
    struct stat st;
    // Needs a socket file whose permission bits are exactly 0600.
    return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && (st.st_mode & 0777) == 0600;
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A zero-filled array of queries ended by an empty key, as callers hand them over.
using KeyValues = std::vector<std::pair<std::string, std::string>>;

struct Queries {
    std::vector<configd_query> q;
    Queries(std::initializer_list<std::pair<std::string, std::string>> kv) : Queries(KeyValues(kv)) {}
    explicit Queries(const KeyValues &kv)
    {
        // The one extra entry stays zeroed, and its empty key ends the array. snprintf cuts keys
        // and values that are too long for their fields.
        q.resize(kv.size() + 1);
        memset(q.data(), 0, q.size() * sizeof(configd_query));
        for (size_t i = 0; i < kv.size(); i++) {
            snprintf(q[i].key, sizeof q[i].key, "%s", kv[i].first.c_str());
            snprintf(q[i].value, sizeof q[i].value, "%s", kv[i].second.c_str());
        }
    }
    configd_query *data() { return q.data(); }
    const char *value(size_t i) const { return q[i].value; }
};

class Configd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { syslogCaptureInit("configd-test"); }

    void SetUp() override
    {
        // Two named keys, batch.0 to batch.99 with values v0 to v99, and a 2000-character value
        // for checking the 1023-character cut.
        std::string store = "snmp.community=public\nsystem.name=router one\n";
        for (int i = 0; i < 100; i++)
            store += "batch." + std::to_string(i) + "=v" + std::to_string(i) + "\n";
        store += "long.value=" + std::string(2000, 'L') + "\n";
        root.write(kStore, store);
        root.mkdirs("/tmp");
        startDaemon();
    }
    void TearDown() override { stopDaemon(); }

    void startDaemon()
    {
        configd_standin::Options o;
        o.socketDir = root.at("/var/run/configd");
        o.storePath = root.at(kStore);
        o.faultPath = root.at("/tmp/fault");
        o.requestLog = root.at("/tmp/requests");
        daemon_ = fork();
        if (daemon_ == 0) {
            // never stays 0, so run returns only on its own failure; the child normally ends
            // through stopDaemon's SIGKILL.
            static volatile std::sig_atomic_t never = 0;
            _exit(configd_standin::run(o, &never) == 0 ? 0 : 1);
        }
        ASSERT_GT(daemon_, 0);
        ASSERT_TRUE(waitFor([&] { return exists(root.at(kSock)); }, 10000));
    }
    void stopDaemon()
    {
        if (daemon_ > 0) {
            kill(daemon_, SIGKILL);
            waitpid(daemon_, nullptr, 0);
            daemon_ = -1;
            // A killed daemon leaves its socket file, and startDaemon waits for that file to
            // appear. It is removed so the next wait sees a fresh socket.
            unlink(root.at(kSock).c_str());
        }
    }
    void fault(const std::string &f) { root.write("/tmp/fault", f); }
    std::vector<std::string> requests()
    {
        std::vector<std::string> out;
        std::ifstream in(root.at("/tmp/requests"));
        std::string l;
        while (std::getline(in, l))
            out.push_back(l);
        return out;
    }
    std::string store() { return root.read(kStore); }

    TempRoot root;
    pid_t daemon_ = -1;
};

TEST_F(Configd, GetsSingleKeysAndWholeBatchesWithOneQueryPerKey)
{
    configd_connection *c = configd_open();
    ASSERT_NE(c, nullptr);

    // Array style: every entry up to the empty key; a missing key reads as "".
    Queries q{{"snmp.community", ""}, {"system.name", ""}, {"no.such.key", "stale"}, {"long.value", ""}};
    ASSERT_EQ(configd_get(c, q.data()), 0);
    EXPECT_STREQ(q.value(0), "public");
    EXPECT_STREQ(q.value(1), "router one");
    EXPECT_STREQ(q.value(2), "");
    EXPECT_EQ(std::string(q.value(3)), std::string(1023, 'L'));  // values are cut at 1023
    EXPECT_EQ(requests(), (std::vector<std::string>{"? snmp.community", "? system.name", "? no.such.key",
                                                    "? long.value"}));

    // List style: 100 keys, duplicates kept once, the 101st refused.
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(configd_add_query(c, "batch.%d", i), 0) << i;
    // A key already added returns 0 and leaves count at 100.
    EXPECT_EQ(configd_add_query(c, "batch.%d", 5), 0);
    EXPECT_EQ(c->count, 100);
    EXPECT_EQ(configd_add_query(c, "batch.extra"), -1);
    EXPECT_EQ(c->count, 100);

    size_t before = requests().size();
    // The first fetch sends the whole batch of 100 queries. Later fetches, including one for a key
    // never added, are answered from that batch without sending.
    EXPECT_STREQ(configd_fetch(c, "batch.%d", 42), "v42");
    EXPECT_EQ(requests().size(), before + 100);
    EXPECT_EQ(requests()[before], "? batch.0");
    EXPECT_EQ(requests().back(), "? batch.99");
    EXPECT_STREQ(configd_fetch(c, "batch.%d", 7), "v7");
    {
        SyslogCapture log;
        EXPECT_STREQ(configd_fetch(c, "never.added"), "");
        EXPECT_TRUE(log.has("key 'never.added' not found"));
    }
    EXPECT_EQ(requests().size(), before + 100) << "the batch is read once";

    // A new batch after clearing is read afresh.
    configd_clear(c);
    EXPECT_EQ(c->count, 0);
    EXPECT_EQ(c->fetched, 0);
    ASSERT_EQ(configd_add_query(c, "system.name"), 0);
    EXPECT_STREQ(configd_fetch(c, "system.name"), "router one");
    EXPECT_EQ(requests().size(), before + 101);

    // Misuse gives -1 or "".
    EXPECT_EQ(configd_get(nullptr, q.data()), -1);
    EXPECT_EQ(configd_add_query(nullptr, "x"), -1);
    EXPECT_EQ(configd_add_query(c, nullptr), -1);
    EXPECT_STREQ(configd_fetch(nullptr, "x"), "");
    EXPECT_STREQ(configd_fetch(c, nullptr), "");
    configd_close(c);
    configd_close(nullptr);
}

TEST_F(Configd, WritesAreEchoedAndStored)
{
    configd_connection *c = configd_open();
    ASSERT_NE(c, nullptr);
    Queries w{{"snmp.community", "private"}, {"new.key", "a=b c"}};
    ASSERT_EQ(configd_set(c, w.data()), 0);
    // A write is sent as "= " followed by key=value lines; the request log shows each newline as
    // \n.
    EXPECT_EQ(requests().back(), "= snmp.community=private\\nnew.key=a=b c\\n");
    EXPECT_NE(store().find("snmp.community=private\n"), std::string::npos);
    EXPECT_NE(store().find("new.key=a=b c\n"), std::string::npos);

    Queries r{{"snmp.community", ""}, {"new.key", ""}};
    ASSERT_EQ(configd_get(c, r.data()), 0);
    EXPECT_STREQ(r.value(0), "private");
    EXPECT_STREQ(r.value(1), "a=b c");

    // The largest request (8190 characters and the NUL) goes through, and its echo too.
    KeyValues big;
    size_t len = 0;
    // Each entry counts key, value, "=" and newline. big.0 has 5 key characters, so room is 8183,
    // its value 1000 characters and len 1007. Values stay at 1000 until the last one takes exactly
    // what is left.
    for (int i = 0; len < 8190; i++) {
        std::string key = "big." + std::to_string(i);
        size_t room = 8190 - len - key.size() - 2;
        std::string value(room > 1000 ? 1000 : room, 'a' + i % 26);
        len += key.size() + value.size() + 2;
        big.emplace_back(key, value);
    }
    ASSERT_EQ(len, 8190u);
    Queries b(big);
    EXPECT_EQ(configd_set(c, b.data()), 0);

    // One character more does not fit: refused whole, nothing sent.
    big.back().second += "z";
    Queries tooBig(big);
    size_t sent = requests().size();
    EXPECT_EQ(configd_set(c, tooBig.data()), -1);
    EXPECT_EQ(requests().size(), sent);
    EXPECT_EQ(store().find("z\n"), std::string::npos);

    Queries none{};
    // An array that holds only the empty ending key is refused too.
    EXPECT_EQ(configd_set(c, none.data()), -1);
    EXPECT_EQ(configd_set(c, nullptr), -1);
    EXPECT_EQ(configd_set(nullptr, w.data()), -1);
    configd_close(c);
}

// Each fault gives its result code; the connection then continues on a new socket with a
// new path, and the next request succeeds.
TEST_F(Configd, FaultsGiveTheirResultAndReconnectOnANewPath)
{
    enum Op { GET, SET, FETCH };
    // SET expects -2 when the request cannot be sent, -3 for no or short answers, and -4 when the
    // echo differs. GET gives -1 for each of these. FETCH returns "" and leaves fetched at 0.
    struct Case {
        const char *fault;  // "gone": the daemon is not running
        Op op;
        int expect;
        const char *log;
    } cases[] = {
        {"silence", GET, -1, "no response from configd"},
        {"short", GET, -1, "no response from configd"},
        {"short", FETCH, 0, "configd_get failed"},
        {"silence", SET, -3, "no response from configd"},
        {"short", SET, -3, "no response from configd"},
        {"short-echo", SET, -3, "no response from configd"},
        {"changed-echo", SET, -4, "invalid response from configd"},
        {"gone", SET, -2, "unable to send query to configd"},
        {"gone", GET, -1, "unable to send query to configd"},
        {"delay 5300", GET, -1, "no response from configd"},
    };
    for (const auto &cs : cases) {
        SCOPED_TRACE(std::string(cs.fault) + " " + std::to_string(cs.op));
        const bool gone = strcmp(cs.fault, "gone") == 0;
        configd_connection *c = configd_open();
        ASSERT_NE(c, nullptr);
        // Kept so the test can check that this socket file is removed and replaced.
        const std::string oldPath = c->client_path;
        if (gone)
            stopDaemon();
        else
            fault(cs.fault);

        Queries get{{"snmp.community", ""}};
        Queries set{{"system.name", "written"}};
        {
            SyslogCapture log;
            if (cs.op == GET)
                EXPECT_EQ(configd_get(c, get.data()), cs.expect);
            else if (cs.op == SET)
                EXPECT_EQ(configd_set(c, set.data()), cs.expect);
            else {
                ASSERT_EQ(configd_add_query(c, "snmp.community"), 0);
                EXPECT_STREQ(configd_fetch(c, "snmp.community"), "");
                EXPECT_EQ(c->fetched, 0);
            }
            std::string text = log.text();
            EXPECT_NE(text.find(cs.log), std::string::npos) << text;
        }

        // Reconnected: a new owner-only socket file, the old one gone.
        EXPECT_GE(c->sock, 0);
        EXPECT_NE(oldPath, c->client_path);
        EXPECT_FALSE(exists(oldPath));
        EXPECT_TRUE(isOwnerOnlySocket(c->client_path));

        if (gone)
            startDaemon();
        fault("");
        // The daemon answers "delay 5300" after 5.3 s, after the get has already failed. Its log
        // line for the old path must not contain ": sent", because that socket is gone. The
        // following get must then get its own answer, "v1".
        if (strncmp(cs.fault, "delay", 5) == 0) {
            // The late answer must not be taken for the next one: it finds no socket.
            std::string late;
            ASSERT_TRUE(waitFor(
                [&] {
                    for (const auto &l : requests())
                        if (l.rfind("late reply to " + oldPath, 0) == 0)
                            late = l;
                    return !late.empty();
                },
                10000));
            EXPECT_EQ(late.find(": sent"), std::string::npos) << late;
            Queries next{{"batch.1", ""}};
            EXPECT_EQ(configd_get(c, next.data()), 0);
            EXPECT_STREQ(next.value(0), "v1");
        }
        if (cs.op == SET) {
            EXPECT_EQ(configd_set(c, set.data()), 0);
        } else if (cs.op == GET) {
            EXPECT_EQ(configd_get(c, get.data()), 0);
            EXPECT_STREQ(get.value(0), "public");
        } else {
            EXPECT_STREQ(configd_fetch(c, "snmp.community"), "public");
        }
        configd_close(c);
        EXPECT_FALSE(exists(oldPath));
    }
}

int sendFrom(const std::string &to, const char *text, size_t len)
{
    // An unbound datagram socket sends text to the path. errno from sendto is kept across close;
    // the result is the byte count or -1.
    int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", to.c_str());
    int r = (int)sendto(s, text, len, 0, (sockaddr *)&sa, sizeof sa);
    int e = errno;
    close(s);
    errno = e;
    return r;
}

TEST_F(Configd, ConnectionsHaveOwnPathsAndTakeRepliesOnlyFromTheDaemon)
{
    configd_connection *a = configd_open();
    configd_connection *b = configd_open();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_STRNE(a->client_path, b->client_path);
    EXPECT_TRUE(isOwnerOnlySocket(a->client_path));
    EXPECT_TRUE(isOwnerOnlySocket(b->client_path));
    EXPECT_EQ(std::string(a->daemon_path), root.at(kSock));

    // Another sender cannot reach a connection's socket.
    EXPECT_EQ(sendFrom(a->client_path, "forged\n", 8), -1);
    // Linux refuses a datagram with EPERM when the receiving socket is connected to a different
    // peer.
    EXPECT_EQ(errno, EPERM);

    Queries qa{{"snmp.community", ""}};
    Queries qb{{"system.name", ""}};
    ASSERT_EQ(configd_get(a, qa.data()), 0);
    ASSERT_EQ(configd_get(b, qb.data()), 0);
    EXPECT_STREQ(qa.value(0), "public");
    EXPECT_STREQ(qb.value(0), "router one");

    const std::string pathA = a->client_path;
    configd_close(a);
    EXPECT_FALSE(exists(pathA));
    EXPECT_TRUE(exists(b->client_path));
    ASSERT_EQ(configd_get(b, qb.data()), 0);
    EXPECT_STREQ(qb.value(0), "router one");
    configd_close(b);

    // Opened while the daemon is down, the socket cannot be connected yet; whatever waits
    // on it before the first request is no answer.
    stopDaemon();
    configd_connection *c = configd_open();
    ASSERT_NE(c, nullptr);
    // The forged datagram is accepted while the daemon is down. The get below must still return
    // the real value, not this text.
    ASSERT_EQ(sendFrom(c->client_path, "forged\n", 8), 8);
    startDaemon();
    Queries qc{{"snmp.community", ""}};
    ASSERT_EQ(configd_get(c, qc.data()), 0);
    EXPECT_STREQ(qc.value(0), "public");
    configd_close(c);

    // Without the daemon's directory no socket can be bound.
    stopDaemon();
    // rmdir works only on an empty directory, so stopDaemon must have removed the socket file
    // first.
    ASSERT_EQ(rmdir(root.at("/var/run/configd").c_str()), 0);
    SyslogCapture log;
    EXPECT_EQ(configd_open(), nullptr);
    EXPECT_TRUE(log.has("cannot bind to configd"));
}

// Keys and values go into a line-based protocol: line breaks in either, "=" in a key, or
// a field without its terminating NUL would write or ask for other keys.
TEST_F(Configd, HostileKeysAndValuesAreRefusedBeforeAnythingIsSent)
{
    struct Case {
        std::string key, value;
        bool badKey;
    } cases[] = {
        {"a\nb", "1", true},
        {"a\rb", "1", true},
        {"evil.key=1\nx", "1", true},
        {"a=b", "1", true},
        {std::string(CONFIGD_KEY_SIZE, 'k'), "1", true},  // no NUL in the field
        {"ok.key", "x\nevil.key=1", false},
        {"ok.key", "x\revil", false},
        {"ok.key", std::string(CONFIGD_VALUE_SIZE, 'v'), false},  // no NUL in the field
        // Stored, "#key" is a comment and "?key" a query: neither could be read back.
        {"#evil.key", "1", false},
        {"?evil.key", "1", false},
    };
    configd_connection *c = configd_open();
    ASSERT_NE(c, nullptr);
    for (const auto &cs : cases) {
        SCOPED_TRACE(cs.key.substr(0, 20) + " / " + cs.value.substr(0, 20));
        // Entry 0 is a good key, entry 1 the hostile one, and entry 2 the zero ending. memcpy
        // leaves no NUL when the text fills the field. Refusing the whole set shows that the good
        // entry is not sent alone.
        configd_query q[3];
        memset(q, 0, sizeof q);
        snprintf(q[0].key, sizeof q[0].key, "fine.key");
        memcpy(q[1].key, cs.key.data(), std::min(cs.key.size(), sizeof q[1].key));
        memcpy(q[1].value, cs.value.data(), std::min(cs.value.size(), sizeof q[1].value));
        EXPECT_EQ(configd_set(c, q), -1);
        if (cs.badKey) {
            EXPECT_EQ(configd_get(c, q), -1);
            EXPECT_EQ(configd_prepare_get(c, &q[1]), -1);
            // A key that fills its field is only tried in the raw array, since formatting it could
            // only cut it.
            if (cs.key.size() < CONFIGD_KEY_SIZE) {
                EXPECT_EQ(configd_add_query(c, "%s", cs.key.c_str()), -1);
            }
        }
    }
    // None of the refused add_query calls added an entry.
    EXPECT_EQ(c->count, 0);
    EXPECT_TRUE(requests().empty()) << "nothing reached the daemon";
    EXPECT_EQ(store().find("evil"), std::string::npos);

    // Formatted keys keep at most 254 characters; a longer one is refused, not cut.
    EXPECT_EQ(configd_add_query(c, "%s", std::string(255, 'k').c_str()), -1);
    EXPECT_EQ(configd_add_query(c, "%s", std::string(254, 'k').c_str()), 0);
    EXPECT_EQ(c->count, 1);

    // "#" and "?" inside a key are plain characters.
    Queries inner{{"a#b?c", "1"}};
    EXPECT_EQ(configd_set(c, inner.data()), 0);

    // The connection is still good.
    Queries ok{{"snmp.community", ""}};
    EXPECT_EQ(configd_get(c, ok.data()), 0);
    EXPECT_STREQ(ok.value(0), "public");
    configd_close(c);
}

}  // namespace
