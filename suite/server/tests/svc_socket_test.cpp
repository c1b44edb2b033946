// The local service socket through an IMC client: what each task reaches in the protocol
// object, what is logged, and how command requests are answered (to the requester's port,
// with its request id).
#include "svc_env.h"

#include "kx_imc.h"

using namespace svcenv;

namespace {

// Substring test; an empty part is always found, so only the silent flag makes a case check that
// nothing was logged.
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Takes its own copy and shortens it to n bytes, so a well-formed frame becomes one that is
// exactly one byte too short (26 → 25 in the table below).
Bytes cut(Bytes b, size_t n)
{
    b.resize(n);
    return b;
}

class SvcSocket : public SvcEnv {};

} // namespace

// Each datagram goes to the service socket. The expected protocol call, its argument and payload,
// and one logged line come from the table. In the log, t: is the task code in decimal, for example
// 0x3101 → 12545 and 0x3106 → 12550.
TEST_F(SvcSocket, TasksReachTheProtocolByServiceCode)
{
    // Ten distinct bytes, so a broadcast payload that was cut short or shifted would not compare
    // equal.
    const Bytes ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case {
        const char *name;
        Bytes datagram;
        const char *call;           // the protocol operation reached, or "" for none
        int arg;                    // its source kind, task code or break length
        Bytes data;                 // the payload it received
        const char *logged;         // a line the server logs at verbosity 4 ("" for none)
        bool silent;                // nothing at all is logged
    } cases[] = {
        {"FT data", imc(0x3101, bytesOf("abc")), "routing", 3, bytesOf("abc"), "DBG: Received FT data (t:12545 is:3 us:3)", false},
        {"BR data", imc(0x3103, bytesOf("xy")), "routing", 2, bytesOf("xy"), "DBG: Received BR data (t:12547 is:2 us:2)", false},
        {"FT data, empty", imc(0x3101, {}), "routing", 3, {}, "DBG: Received FT data (t:12545 is:0 us:0)", false},
        {"FT data after a block", imc(0x3101, bytesOf("abc"), 1, 1), "routing", 3, bytesOf("abc"),
         "DBG: Received FT data (t:12545 is:21 us:3)", false},
        {"end of frame", imc(0x3102, bytesOf("z")), "", 0, {}, "DBG: Received FT EndOfFrame (12546)", false},
        {"break of 100", imc(0x3104, {0x00, 0x64}), "break", 100, {}, "DBG: Received BREAK (l:100)", false},
        {"break, one byte", imc(0x3104, {0x64}), "", 0, {}, "WARN: Service:Local input:BREAK task without length (1 bytes)", false},
        {"break, empty", imc(0x3104, {}), "", 0, {}, "WARN: Service:Local input:BREAK task without length (0 bytes)", false},
        {"broadcast", imc(0x3105, ten), "service", 0x3105, ten, "DBG: Received \"Broadcast data\" from kxlp (udata size: 10)", false},
        {"broadcast, empty", imc(0x3105, {}), "service", 0x3105, {}, "(udata size: 0)", false},
        {"flow control", imc(0x3106, {0x22, 0x02}), "service", 0x3106, {0x22, 0x02}, "DBG: Received FLOW_CTRL (t:12550 is:2 us:2)", false},
        {"received 0x3001", imc(0x3001, {}), "", 0, {}, "DBG: Service received (12289)", false},
        {"received 0x3003", imc(0x3003, {}), "", 0, {}, "DBG: Service received (12291)", false},
        {"ignored 0x3010", imc(0x3010, bytesOf("anything")), "", 0, {}, "", true},
        {"unknown code", imc(0x4444, {}), "", 0, {}, "WARN: Service:Local input:Unknown or not supported task: 0x4444", false},
        {"wrong protocol id", imc(0x3101, bytesOf("abc"), 1, 2, 5), "", 0, {},
         "WARN: Service:Local input:Received packet does not conform to IMC format (255)", false},
        {"type 1 shorter than 26 bytes", cut(imc(0x3101, {}, 1, 1), 25), "", 0, {},
         "WARN: Service:Local input:Received packet does not conform to IMC format (255)", false},
        {"shorter than a header", {4, 2, 0}, "", 0, {}, "does not conform to IMC format (255)", false},
        {"empty datagram", {}, "", 0, {}, "WARN: Service:Local input:", false},
        {"unknown frame type", imc(0x3101, bytesOf("abc"), 1, 3), "", 0, {}, "does not conform to IMC format (255)", false},
    };
    // Each case clears the call record and opens its own log capture, so a call or a line left
    // over from an earlier case cannot satisfy this one.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        prot->calls.clear();
        KxLogCapture cap;
        deliver(c.datagram);
        // An empty call name means no protocol operation may be reached. This holds for end of
        // frame, 0x3001, 0x3003, 0x3010, BREAK with fewer than two bytes, and every malformed
        // datagram.
        if (c.call[0] == '\0') {
            EXPECT_TRUE(prot->calls.empty());
        } else {
            // ASSERT rather than EXPECT, so calls[0] is never read from an empty or oversized
            // record.
            ASSERT_EQ(prot->calls.size(), 1u);
            const RecProt::Call &call = prot->calls[0];
            EXPECT_EQ(call.what, c.call);
            EXPECT_EQ(call.arg, c.arg);
            EXPECT_EQ(call.data, c.data);
            if (call.what != "break") {
                EXPECT_EQ(call.srcIp, 0x7F000001u);
                EXPECT_EQ(call.srcPort, client.port);
            }
        }
        // Only 0x3010 is expected to log nothing. The other cases match a substring, and some
        // match just a fragment such as "(udata size: 0)" or the bare "Service:Local input:"
        // prefix.
        if (c.silent)
            EXPECT_EQ(cap.text, "");
        else
            EXPECT_TRUE(has(cap.text, c.logged)) << cap.text;
        // Tasks are never answered.
        Bytes d;
        // No task, valid or not, may produce a datagram back to the client, and every delivery
        // must leave the pool at its baseline.
        EXPECT_FALSE(client.take(&d));
        EXPECT_TRUE(poolAtBaseline());
    }
}

// Log filtering by level. At 0 even the unknown-code and bad-protocol warnings disappear, at 3 the
// DBG lines disappear, and at 5 the trace lines of packet analysis appear.
TEST_F(SvcSocket, QuietAtVerbosityZeroAndTracedAtFive)
{
    struct Case {
        uint8_t verb;
        Bytes datagram;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {0, imc(0x4444, {}), {}, {"WARN:"}},
        {0, imc(0x3101, bytesOf("abc"), 1, 2, 9), {}, {"WARN:"}},
        {3, imc(0x3101, bytesOf("abc")), {}, {"DBG:"}},
        {5, imc(0x3102, {}),
         {"TRACE: Service:Local input\n", "TRACE: Service:Local input:Received packet: 8",
          "TRACE: Service:Local input:Packet analysed", "TRACE: Service:Local input:Packet is correct Imc"},
         {}},
    };
    for (const Case &c : cases) {
        // Cast to int so the trace shows a number, not a uint8_t character.
        SCOPED_TRACE(static_cast<int>(c.verb));
        // Each case sets its own level. The last one, 5, is still in force when the test ends.
        kxCtx().verbApp = c.verb;
        prot->calls.clear();
        KxLogCapture cap;
        deliver(c.datagram);
        for (const std::string &p : c.present)
            EXPECT_TRUE(has(cap.text, p)) << p << " in:\n" << cap.text;
        for (const std::string &a : c.absent)
            EXPECT_FALSE(has(cap.text, a)) << a << " in:\n" << cap.text;
    }
}

// Every command is answered to the requester with the id it sent. The service code separates a
// reply with text (258), a value-only reply (257) and an error (259). An error's value carries its
// code, for example 202 for an unknown command and 205 for a malformed packet.
TEST_F(SvcSocket, CommandsAreAnsweredToTheRequesterWithItsId)
{
    struct Case {
        const char *name;
        Bytes datagram;
        uint16_t id;
        uint16_t service;
        uint16_t value;
        const char *text;           // the reply text begins with it
    } cases[] = {
        {"status dbi", imc(0x0201, cmdPayload({"status", "dbi"}), 0x0102, 2, 4, 0x80), 0x0102, 258, 0, "DBuf info: CN:"},
        {"value only", imc(0x0201, cmdPayload({"status", "dbuf"}), 0xFFFF, 2, 4, 0x80), 0xFFFF, 257, 0, ""},
        {"error text", imc(0x0201, cmdPayload({"status", "qscc"}), 7, 2, 4, 0x80), 7, 259, 1, "Error: NILL.\n"},
        {"not found", imc(0x0201, cmdPayload({"nosuch", "word"}), 8), 8, 259, 202, "Error: Command not found: nosuch\n"},
        {"no command", imc(0x0201, {}, 9), 9, 259, 204, "Error: No command.\n"},
        {"count without words", imc(0x0201, {0x00, 0x02}, 10), 10, 259, 205, "Error: Command packet has incorrect format.\n"},
        {"bad word count", imc(0x0201, {0x00, 0x03, 's', 't', 0, 'x', 0}, 11), 11, 259, 205,
         "Error: Command packet has incorrect format.\n"},
        {"after a block", imc(0x0201, cmdPayload({"status", "dbi"}), 12, 1), 12, 258, 0, "DBuf info:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The ASSERT below stops the case when no reply arrived, before the id, service or text is
        // read.
        Reply r = requestRaw(c.datagram);
        ASSERT_TRUE(r.got);
        EXPECT_EQ(r.id, c.id);
        EXPECT_EQ(r.service, c.service);
        EXPECT_EQ(r.value, c.value);
        // Prefix check: compare gives 0 only when the reply starts with c.text. An empty c.text,
        // as in "value only", accepts any reply text.
        EXPECT_EQ(r.text.compare(0, std::strlen(c.text), c.text), 0) << r.text;
        EXPECT_TRUE(poolAtBaseline());
    }

    // The reply goes to whoever asked: a second requester gets its own answer.
    Udp other;
    // A second socket with its own port asks with id 0x4321.
    other.sendTo(svcPort, imc(0x0201, cmdPayload({"status", "dbi"}), 0x4321, 2, 4, 0x80));
    Bytes d;
    // runUntil keeps the loop running until the other socket has a datagram, so the reply is read
    // only after the server has sent it.
    ASSERT_TRUE(runUntil([&] { return other.take(&d); }));
    EXPECT_EQ(parseReply(d).id, 0x4321);
    // The earlier requester gets nothing, so the reply went only to the port that asked.
    EXPECT_FALSE(client.take(&d));
}

TEST_F(SvcSocket, MonitorShowsBothDirections)
{
    // Monitor mode 'h' on the service channel logs both datagram directions, each with the peer's
    // address and port.
    MonSet_S &mon = App().verb.mon[MON_SVC];
    mon.mode = 'h';
    KxLogCapture cap;
    Reply r = request({"status", "dbi"});
    ASSERT_TRUE(r.got);
    EXPECT_TRUE(has(cap.text, "svc-rx 127.0.0.1:" + std::to_string(client.port)));
    EXPECT_TRUE(has(cap.text, "svc-tx 127.0.0.1:" + std::to_string(client.port)));
}

TEST_F(SvcSocket, SetUpFailsOnABusyPortAndCleanupClosesIt)
{
    // The fixture leaves an open socket. Cleanup must close it and mark the descriptor -1.
    int fd = Svc_socket().fd;
    ASSERT_GE(fd, 0);
    Cleanup_sock_local();
    EXPECT_EQ(Svc_socket().fd, -1);
    // Another socket holds the port now: the set-up reports the bind failure.
    Udp holder;
    App().cnf.svcPort = holder.port;
    KxLogCapture cap;
    // A bind on a port another socket holds fails, and set-up must return nonzero.
    EXPECT_NE(Setup_sock_local(Server_cmd_table), 0);
    // Cleaning up after the failed set-up, and restoring svcPort, lets the final set-up succeed
    // and leaves a working socket for the fixture's own teardown.
    Cleanup_sock_local();
    App().cnf.svcPort = svcPort;
    ASSERT_EQ(Setup_sock_local(Server_cmd_table), 0);
}
