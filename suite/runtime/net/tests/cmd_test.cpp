// Command service: payload parsing, the walk and its outcomes, value mapping, reply growth
// and overflow, deferred replies, and the ready-made endpoint.
#include "net_fixture.h"

#include "kx_cmd.h"
#include "kx_imc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One reply as the send function received it, kept so each test can compare the requester, request
// id, service code, value and text.
struct Sent {
    const void *requester;
    uint16_t id;
    uint16_t service;
    uint8_t value;
    std::string text;
};

std::vector<Sent> g_sent;

int record(const void *requester, uint16_t id, uint16_t service, uint8_t value, const char *text, void *user)
{
    // A null text is stored as "(null)" so that a reply without text cannot pass for a reply with
    // empty text.
    g_sent.push_back({requester, id, service, value, text != nullptr ? text : "(null)"});
    // The send function returns the int that its user pointer holds, or 0 without one. run passes
    // its replyResult here, which is how WalksAndOutcomes sees 17 come back from
    // Process_cmd_packet.
    return user != nullptr ? *static_cast<int *>(user) : 0;
}

// Handlers: each leaves what it saw in g_seen.
std::vector<std::string> g_seen;

// Records argc and then each argument. argv[0] is the command word as typed, so "pi x" is seen as
// "2 pi x" although the row is named "ping", and "status dbuf" is seen as "1 dbuf".
int seeArgs(void *, Reply_S *, int argc, char **argv)
{
    std::string s = std::to_string(argc);
    for (int i = 0; i < argc; i++)
        s += std::string(" ") + argv[i];
    g_seen.push_back(s);
    return 0;
}
// Returns its first argument as the handler's value, so tests can feed out-of-range ints into the
// one-byte reply value.
int valueOfArg(void *, Reply_S *, int argc, char **argv) { return argc > 1 ? std::atoi(argv[1]) : 0; }
int writes(void *, Reply_S *r, int, char **)
{
    Reply_printf(r, "done %d\n", 3);
    return 7;
}
int writesError(void *, Reply_S *r, int, char **)
{
    Reply_printf(r, "bad\n");
    Reply_set_error(r);
    return 1;
}
// Writes n characters one at a time. Once the reply is full Reply_printf returns nonzero, and the
// OR of all results turns the return into 9, which shows that the handler saw the overflow itself.
int writesLots(void *, Reply_S *r, int argc, char **argv)
{
    int n = std::atoi(argv[1]);
    int res = 0;
    for (int i = 0; i < n; i++)
        res |= Reply_printf(r, "%c", 'a' + i % 26);
    return res == 0 ? 0 : 9;
}

CmdTask_S *g_kept = nullptr;
// Keeps the task and answers nothing, so the walk sends no reply and the test answers later
// through Cmd_task_reply.
int deferLater(void *, CmdTask_S *task, uint8_t *, int, char **)
{
    g_kept = task;
    return 0;
}
// Writes text and sets value 250 but returns 1; the tests expect an immediate reply with service
// 258 and value 201.
int deferNow(void *, CmdTask_S *task, uint8_t *value, int, char **)
{
    CmdTask_printf(task, "at once\n");
    *value = 250;
    return 1;
}

const CmdRow_S kStatus[] = {
    {"dbuf", 0, "Buffer pool.", 0, CMD_KIND_COMMAND, CmdHandler(seeArgs), nullptr},
    {"secret", 0, "Hidden one.", 1, CMD_KIND_COMMAND, CmdHandler(seeArgs), nullptr},
    {"old", 0x01020304, "Gone.", 0, CMD_KIND_COMMAND, CmdHandler(seeArgs), nullptr},
    {nullptr, 0, nullptr, 0, 0, CmdTarget_U(), nullptr},
};

// "set" and "setup" share a prefix, so "se" is ambiguous while "set" still matches exactly.
// "broken" has kind 7, which is none of the three kinds used elsewhere.
const CmdRow_S kTop[] = {
    {"status", 0, "Status.", 0, CMD_KIND_MENU, kStatus, nullptr},
    {"set", 0, "Set.", 0, CMD_KIND_COMMAND, CmdHandler(seeArgs), nullptr},
    {"setup", 0, "Setup.", 0, CMD_KIND_COMMAND, CmdHandler(seeArgs), nullptr},
    {"ping", 0, "Ping.", 0, CMD_KIND_COMMAND, CmdHandler(seeArgs), nullptr},
    {"value", 0, "Value of the argument.", 0, CMD_KIND_COMMAND, CmdHandler(valueOfArg), nullptr},
    {"write", 0, "Writes.", 0, CMD_KIND_COMMAND, CmdHandler(writes), nullptr},
    {"fail", 0, "Writes an error.", 0, CMD_KIND_COMMAND, CmdHandler(writesError), nullptr},
    {"lots", 0, "Writes n characters.", 0, CMD_KIND_COMMAND, CmdHandler(writesLots), nullptr},
    {"later", 0, "Answers later.", 0, CMD_KIND_DEFERRED, CmdTaskHandler(deferLater), nullptr},
    {"now", 0, "Deferred, answered at once.", 0, CMD_KIND_DEFERRED, CmdTaskHandler(deferNow), nullptr},
    {"broken", 0, "Of no known kind.", 0, 7, CmdTarget_U(), nullptr},
    {nullptr, 0, nullptr, 0, 0, CmdTarget_U(), nullptr},
};

// The listing expected for kTop has one line per row in table order, labelled by kind; the unknown
// kind gets question marks.
const char *kTopHelp = "Submenu \"status\": Status.\n"
                       "Command \"set\": Set.\n"
                       "Command \"setup\": Setup.\n"
                       "Command \"ping\": Ping.\n"
                       "Command \"value\": Value of the argument.\n"
                       "Command \"write\": Writes.\n"
                       "Command \"fail\": Writes an error.\n"
                       "Command \"lots\": Writes n characters.\n"
                       "Command \"later\": Answers later.\n"
                       "Command \"now\": Deferred, answered at once.\n"
                       "??????? \"broken\": Of no known kind.\n";
// These lines follow every listing; the --HELP-ALL variant adds its own line.
const char *kCommonHelp = "Command \"-h\": Print description of current level of command hierarchy.\n";
const char *kCommonHelpAll =
    "Command \"-h\": Print description of current level of command hierarchy.\n"
    "Command \"--HELP-ALL\": Print description of current level of command hierarchy, including hidden "
    "commands.\n";

class Cmd : public NetTest {
protected:
    // Clears what the handlers and the send function write, because tests check sizes and first
    // entries.
    void SetUp() override
    {
        NetTest::SetUp();
        g_sent.clear();
        g_seen.clear();
        g_kept = nullptr;
    }

    // A command payload in a packet, 2 bytes of something else in front of it.
    static Packet_C *commandPacket(const std::vector<uint8_t> &payload)
    {
        std::vector<uint8_t> bytes = {0xEE, 0xEE};
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        // The packet is sized to exactly the two filler bytes plus the payload, so a length that
        // runs past the payload also runs past the frame end.
        auto *p = new Packet_C(static_cast<uint32_t>(bytes.size()), 8, DTYPE_DATA_ONLY, FTYPE_NONE);
        std::memcpy(p->frameStart, bytes.data(), bytes.size());
        p->AnalyseAs(static_cast<int32_t>(bytes.size()), 0);
        return p;
    }
    static std::vector<uint8_t> words(const std::vector<std::string> &w)
    {
        // A big-endian two-byte word count, then each word and its NUL: the layout that
        // Take_service_parameters parses.
        std::vector<uint8_t> b = {static_cast<uint8_t>(w.size() >> 8), static_cast<uint8_t>(w.size())};
        for (const std::string &s : w) {
            b.insert(b.end(), s.begin(), s.end());
            b.push_back(0);
        }
        return b;
    }
    // Processes one payload against kTop; returns the processing result.
    int run(const std::vector<uint8_t> &payload, int replyResult = 0)
    {
        Packet_C *p = commandPacket(payload);
        // Offset 2 skips the filler bytes. The requester address and the id 0x4242 must reach
        // record unchanged.
        int r = Process_cmd_packet(p, 2, static_cast<int16_t>(payload.size()), &requester, 0x4242, kTop, record,
                                   &replyResult);
        // Freed after each run so the pool is left as it was found.
        kxPacketFree(&p);
        return r;
    }

    sSAin requester{};
};

TEST_F(Cmd, TakingServiceParameters)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> payload;
        int result;
        int argc;
    } cases[] = {
        {"two words", words({"status", "dbuf"}), 0, 3},
        {"empty payload", {}, 0, 0},
        {"count only", {0, 1}, -1, 0},
        {"count 0 and one byte", {0, 0, 'x'}, 0, 1},
        {"one byte", {0}, -1, 0},
        {"count 3, two words", words({"a", "b"}), -1, 0},
        {"last word without NUL", {0, 1, 'a', 'b'}, -1, 0},
        {"count 65", {0, 65, 'a', 0}, -1, 0},
        {"count 64", {}, 0, 65},
    };
    // Two words but a claimed count of three, so parsing runs out of frame before the third word.
    cases[5].payload[1] = 3;
    std::vector<std::string> many(64, "w");
    // 64 words is the largest count accepted. argc is one more than the count, with argv[0] left
    // null and the words starting at argv[1].
    cases[8].payload = words(many);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Packet_C *p = commandPacket(c.payload);
        log.clear();
        EXPECT_EQ(Take_service_parameters(p, 2, static_cast<int16_t>(c.payload.size())), c.result);
        ServiceParams_S &sp = kxServiceParams();
        EXPECT_EQ(sp.argc, c.argc);
        if (c.argc > 1) {
            EXPECT_EQ(sp.argv[0], nullptr);
            // Word pointers point into the packet: 2 filler bytes plus 2 count bytes put the first
            // word at frameStart + 4.
            EXPECT_EQ(reinterpret_cast<uint8_t *>(sp.argv[1]), p->frameStart + 4);   // inside the packet
        }
        // Only the over-count case writes a log line; the other refusals are silent.
        EXPECT_EQ(log.text.empty(), std::string(c.name) != "count 65") << log.text;
        kxPacketFree(&p);
    }
    EXPECT_STREQ(kxServiceParams().argv[64], "w");

    // The payload must lie inside the frame.
    Packet_C *p = commandPacket(words({"ping"}));
    // The frame is 9 bytes (2 filler, 2 count, "ping" and its NUL), so offset 2 with length 8 ends
    // one byte past it. A negative offset, or offset 9 with length 2, is refused too; length 7
    // ends exactly at the frame end.
    EXPECT_EQ(Take_service_parameters(p, 2, 8), -1);
    EXPECT_EQ(Take_service_parameters(p, -1, 4), -1);
    EXPECT_EQ(Take_service_parameters(p, 9, 2), -1);
    // A refused payload leaves argc at 0, not at the previous call's count.
    EXPECT_EQ(kxServiceParams().argc, 0);
    EXPECT_EQ(Take_service_parameters(p, 2, 7), 0);
    kxPacketFree(&p);
}

TEST_F(Cmd, WalksAndOutcomes)
{
    std::string notFound = "Error: Command not found: ";
    // Handler values above 200 become 201, and so do negative ones, but 300 is first cut to a byte
    // (300 - 256 = 44) and then kept. Walk failures use 202 for not found or ambiguous, 203 for
    // obsolete, 204 for incomplete or empty, and 205 for a malformed payload.
    struct Case {
        const char *name;
        std::vector<uint8_t> payload;
        uint16_t service;
        uint8_t value;
        std::string text;
        std::string seen;   // what the handler saw, "" when it did not run
    } cases[] = {
        {"submenu command", words({"status", "dbuf"}), 257, 0, "", "1 dbuf"},
        {"arguments follow", words({"set", "a", "b"}), 257, 0, "", "3 set a b"},
        {"exact beats prefix", words({"set"}), 257, 0, "", "1 set"},
        {"unique prefix", words({"pi", "x"}), 257, 0, "", "2 pi x"},
        {"ambiguous prefix", words({"se", "x"}), 259, 202, notFound + "se\n", ""},
        {"unknown in submenu", words({"status", "nope", "x"}), 259, 202, notFound + "status nope\n", ""},
        {"obsolete", words({"status", "old", "x"}), 259, 203,
         "Error: Command is obsolete (last supporting version: 1.2.3.4): status old\n", ""},
        {"submenu without command", words({"status"}), 259, 204,
         std::string("Error: Command incomplete: status\nCommand \"dbuf\": Buffer pool.\n") + kCommonHelp, ""},
        {"no words", {}, 259, 204, std::string("Error: No command.\n") + kTopHelp + kCommonHelp, ""},
        {"count 0 and a byte", {0, 0, 1}, 259, 204, std::string("Error: No command.\n") + kTopHelp + kCommonHelp,
         ""},
        {"count only", {0, 2}, 259, 205, "Error: Command packet has incorrect format.\n", ""},
        {"count 65", {0, 65, 'a', 0}, 259, 205, "Error: Command packet has incorrect format.\n", ""},
        {"help in submenu", words({"status", "-h"}), 258, 0,
         std::string("Command \"dbuf\": Buffer pool.\n") + kCommonHelp, ""},
        {"all help in submenu", words({"status", "--HELP-ALL"}), 258, 0,
         std::string("Command \"dbuf\": Buffer pool.\nCommand \"secret\": Hidden one.\n"
                     "Command \"old\": Gone. (obsolete)\n") +
             kCommonHelpAll,
         ""},
        {"text", words({"write"}), 258, 7, "done 3\n", ""},
        {"error text", words({"fail"}), 259, 1, "bad\n", ""},
        {"value 300", words({"value", "300"}), 257, 44, "", ""},
        {"value 250", words({"value", "250"}), 257, 201, "", ""},
        {"value -1", words({"value", "-1"}), 257, 201, "", ""},
        {"value 200", words({"value", "200"}), 257, 200, "", ""},
        {"deferred answered at once", words({"now"}), 258, 201, "at once\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_sent.clear();
        g_seen.clear();
        // Each walk sends exactly one reply, and Process_cmd_packet returns the send function's
        // result.
        EXPECT_EQ(run(c.payload, 17), 17);   // the reply function's result comes back
        ASSERT_EQ(g_sent.size(), 1u);
        EXPECT_EQ(g_sent[0].requester, &requester);
        EXPECT_EQ(g_sent[0].id, 0x4242);
        EXPECT_EQ(g_sent[0].service, c.service);
        EXPECT_EQ(g_sent[0].value, c.value);
        // Service 257 replies carry no text here, so only 258 (normal text) and 259 (error text)
        // are compared.
        if (c.service != 257) {
            EXPECT_EQ(g_sent[0].text, c.text);
        }
        EXPECT_EQ(g_seen.empty() ? std::string() : g_seen[0], c.seen);
    }
}

TEST_F(Cmd, InconsistentTableAndLogLines)
{
    // The inconsistency goes to the requester as 202 and to the log, yet the walk returns -1
    // rather than the send function's 0.
    EXPECT_EQ(run(words({"broken", "x"})), -1);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].service, 259);
    EXPECT_EQ(g_sent[0].value, 202);
    EXPECT_EQ(g_sent[0].text, "Error: Command hierarchy in target application is inconsistent.");
    EXPECT_EQ(log.text, "KX_KXCMD_ERROR: Unknown command type (7) encountered in hierarchy for broken.\n");

    log.clear();
    run({0, 65, 'a', 0});
    EXPECT_EQ(log.text, "KX_CMD_G_ERROR: Take_service_parameters: max.number of service parameter (64) was "
                        "exceeded.\n");
}

TEST_F(Cmd, ReplyTextGrowsUpToItsLimit)
{
    Reply_S r;
    ASSERT_EQ(Reply_init(&r, KX_REPLY_INITIAL), 0);
    // Capacity starts at 1024. room is the number of bytes still free, with the NUL's slot
    // counted.
    EXPECT_EQ(r.capacity, 1024u);
    EXPECT_EQ(r.room, 1024u);
    std::string text(1500, 'x');
    // 1500 characters and the NUL need 1501 bytes. Growth lands on 1536, which leaves 36 bytes of
    // room.
    EXPECT_EQ(Reply_printf(&r, "%s", text.c_str()), 0);
    EXPECT_EQ(r.capacity, 1536u);
    EXPECT_EQ(Reply_len(&r), 1500u);
    EXPECT_EQ(r.room, 36u);
    // 35 more characters make 1535 plus the NUL, exactly the capacity, so there is no growth. One
    // further character forces the next step, 2048.
    EXPECT_EQ(Reply_printf(&r, "%s", std::string(35, 'y').c_str()), 0);   // fills it but for the NUL
    EXPECT_EQ(r.capacity, 1536u);
    EXPECT_EQ(Reply_printf(&r, "z"), 0);
    EXPECT_EQ(r.capacity, 2048u);

    // 16 297 characters and the NUL fill the largest reply; one more is cut.
    Reply_clear(&r);
    EXPECT_EQ(Reply_len(&r), 0u);
    // KX_REPLY_MAX - 1 characters and the NUL fill the maximum capacity exactly. One more
    // character fails with -1, and length, room 0 and the final NUL are unchanged.
    EXPECT_EQ(Reply_printf(&r, "%s", std::string(KX_REPLY_MAX - 1, 'a').c_str()), 0);
    EXPECT_EQ(r.capacity, KX_REPLY_MAX);
    EXPECT_EQ(Reply_printf(&r, "b"), -1);
    EXPECT_EQ(Reply_len(&r), KX_REPLY_MAX - 1);
    EXPECT_EQ(r.room, 0u);
    EXPECT_EQ(r.buffer[KX_REPLY_MAX - 1], '\0');

    Reply_clear(&r);
    // An oversized write is cut, not dropped: the first KX_REPLY_MAX - 1 characters stay and the
    // call reports -1. Growing beyond the maximum fails as well.
    EXPECT_EQ(Reply_printf(&r, "%s", std::string(20000, 'c').c_str()), -1);
    EXPECT_EQ(Reply_len(&r), KX_REPLY_MAX - 1);
    EXPECT_EQ(std::string(r.buffer), std::string(KX_REPLY_MAX - 1, 'c'));
    EXPECT_EQ(Reply_grow(&r, 1), -1);
    Reply_free(&r);

    ASSERT_EQ(Reply_init(&r, 100), 0);
    // Reply_reserve_max goes straight to the maximum capacity from a smaller start.
    EXPECT_EQ(Reply_reserve_max(&r), 0);
    EXPECT_EQ(r.capacity, KX_REPLY_MAX);
    Reply_free(&r);
}

TEST_F(Cmd, ReplyOverflowIsCutAndLogged)
{
    // A handler's own text is cut at the limit; it sees the overflow itself.
    run(words({"lots", "20000"}));
    // The value 9 comes from writesLots seeing Reply_printf fail.
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].text.size(), KX_REPLY_MAX - 1);
    EXPECT_EQ(g_sent[0].value, 9);
    EXPECT_EQ(g_sent[0].service, 258);

    // The service's own error text overflows: it is cut, sent, and the overflow logged.
    std::string word(17000, 'q');
    // A 17000-character word is not found, and the error text that quotes it is longer than the
    // maximum, so it is cut to KX_REPLY_MAX - 1 and the cut is logged.
    std::vector<uint8_t> payload = words({word});
    g_sent.clear();
    log.clear();
    run(payload);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].value, 202);
    EXPECT_EQ(g_sent[0].text.size(), KX_REPLY_MAX - 1);
    EXPECT_EQ(g_sent[0].text.substr(0, 30), "Error: Command not found: qqqq");
    EXPECT_EQ(log.text, "KX_KXCMD_ERROR: Reply string overflowed. It will be cut.\n");
}

TEST_F(Cmd, DeferredReplies)
{
    // A deferred handler that keeps its task makes the walk return 0 and send nothing.
    EXPECT_EQ(run(words({"later", "x"})), 0);
    EXPECT_TRUE(g_sent.empty());
    ASSERT_NE(g_kept, nullptr);
    CmdTask_S *first = g_kept;
    // The task holds its own 16-byte copy of the requester and the request id, for use by the
    // later reply.
    EXPECT_EQ(std::memcmp(first->requester, &requester, 16), 0);
    EXPECT_EQ(first->requestId, 0x4242u);

    // No text gives 257 with the value as given. Text gives 258 and an error mark gives 259; in
    // both, a value over 200 is sent as 201.
    struct Case {
        const char *text;
        bool error;
        uint8_t value;
        uint16_t service;
        uint8_t sent;
    } cases[] = {
        {"", false, 3, 257, 3},
        {"result\n", false, 250, 258, 201},
        {"oops\n", true, 201, 259, 201},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        g_sent.clear();
        g_kept = nullptr;
        run(words({"later"}));
        ASSERT_NE(g_kept, nullptr);
        if (*c.text)
            CmdTask_printf(g_kept, "%s", c.text);
        if (c.error)
            Reply_set_error(&g_kept->reply);
        int result = 5;
        const void *asRequester = g_kept;
        // Cmd_task_reply returns the send function's result, here the 5 held by the user pointer.
        EXPECT_EQ(Cmd_task_reply(g_kept, c.value, record, &result), 5);
        ASSERT_EQ(g_sent.size(), 1u);
        EXPECT_EQ(g_sent[0].requester, asRequester);   // the task stands for the requester
        EXPECT_EQ(g_sent[0].id, 0x4242);
        EXPECT_EQ(g_sent[0].service, c.service);
        EXPECT_EQ(g_sent[0].value, c.sent);
        if (c.service != 257) {
            EXPECT_EQ(g_sent[0].text, c.text);
        }
    }
    // The first task is answered last; every task frees its reply buffer when answered
    // (the sanitizer build reports a leak otherwise).
    g_sent.clear();
    // Tasks are independent: the first one, still pending, can be answered after three later ones.
    EXPECT_EQ(Cmd_task_reply(first, 0, record, nullptr), 0);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].service, 257);
    g_kept = nullptr;
    // A task that is never answered is released with CmdTask_free instead.
    run(words({"later"}));
    CmdTask_free(g_kept);
}

// The endpoint: a request frame in, a reply frame out to the send function.
std::vector<uint8_t> g_out;
const void *g_outTo = nullptr;
// Keeps the reply frame and its destination, and returns 33 so tests can see the send result
// passed through.
int sendCapture(Packet_C *p, const void *to)
{
    g_out = frameBytes(*p);
    g_outTo = to;
    return 33;
}

TEST_F(Cmd, EndpointAnswersRequestFrames)
{
    CmdEndpoint_S ep;
    ASSERT_EQ(CmdEndpoint_setup(&ep, kTop, sendCapture), 0);
    Imc_Tx_C client;
    ASSERT_EQ(client.Setup(4, KX_IMC_FT_PLAIN, DTYPE_DATA_ONLY, 0), 0);

    // Builds a request as a client would: the words as payload, an IMC header with the request
    // flag and id 0x0102, then a copy into a fresh receive-sized packet analysed as received data.
    auto request = [&](uint16_t code, const std::vector<std::string> &w) {
        std::vector<uint8_t> payload = words(w);
        Packet_C *p = new Packet_C();
        p->SetupFrom(DBuf{static_cast<uint16_t>(payload.size()), payload.data()}, 8, DTYPE_DATA_ONLY, FTYPE_DATA);
        uint16_t id = 0x0102;
        client.MakeImcFrame(code, &p, 0, KX_IMC_FLAG_REQUEST, &id);
        std::vector<uint8_t> frame = frameBytes(*p);
        kxPacketFree(&p);
        Packet_C *r = new Packet_C(KX_IMC_RX_BUFFER, 8, DTYPE_DATA_ONLY, FTYPE_NONE);
        std::memcpy(r->frameStart, frame.data(), frame.size());
        r->AnalyseAs(static_cast<int32_t>(frame.size()), 1);
        return r;
    };

    sSAin who{};   // the requester: a socket address
    g_out.clear();
    EXPECT_EQ(CmdEndpoint_receive(&ep, request(KX_IMC_SVC_KXCMD, {"write"}), &who), 33);
    // Reply header: protocol 4, frame type 2, flags and sender 0, code 0x0102 (258, a reply with
    // text), then the request id echoed.
    EXPECT_EQ(g_out, hexBytes("04 02 00 00 0102 0102  0007 646f6e6520330a 00"));
    EXPECT_EQ(g_outTo, &who);

    g_out.clear();
    EXPECT_EQ(CmdEndpoint_receive(&ep, request(KX_IMC_SVC_KXCMD, {"value", "12"}), &who), 33);
    // A reply without text has code 0x0101 (257), and only 000c, the value 12, follows the header.
    EXPECT_EQ(g_out, hexBytes("04 02 00 00 0101 0102  000c"));

    // Frames of another service are dropped (and freed).
    g_out.clear();
    // Returns -1 and sends nothing.
    EXPECT_EQ(CmdEndpoint_receive(&ep, request(KX_IMC_SVC_FT_DATA, {"write"}), &who), -1);
    EXPECT_TRUE(g_out.empty());

    // Deferred through the endpoint.
    g_kept = nullptr;
    EXPECT_EQ(CmdEndpoint_receive(&ep, request(KX_IMC_SVC_KXCMD, {"later"}), &who), 0);
    ASSERT_NE(g_kept, nullptr);
    CmdTask_printf(g_kept, "ok");
    // The deferred reply goes out through the same send function, whose result comes back.
    EXPECT_EQ(CmdEndpoint_reply_later(&ep, g_kept, 2), 33);
    EXPECT_EQ(g_out, hexBytes("04 02 00 00 0102 0102  0002 6f6b 00"));

    client.Cleanup();
    CmdEndpoint_cleanup(&ep);
}

} // namespace
