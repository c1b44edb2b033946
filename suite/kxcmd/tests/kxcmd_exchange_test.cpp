// kxcmd's exchange with an application: the request it sends, and what each kind of reply
// (or datagram that is no reply) turns into. The application is a fake UDP responder.
#include "fake_app.h"
#include "run_client.h"

#include "kx_loop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

// The id the client puts into its request is the low 16 bits of the process id; this matches only
// because runClient runs the client inside this test process.
uint16_t ownId() { return static_cast<uint16_t>(getpid() & 0xFFFF); }

// Four upper-case hex digits of the low 16 bits, as the client prints ids; ownId() + 1u at 0xFFFF
// gives 0x10000, which prints as 0000.
std::string hex4(unsigned v)
{
    char t[8];
    std::snprintf(t, sizeof t, "%04X", v & 0xFFFFu);
    return t;
}

// A reply with FakeReply's defaults (protocol 4, frame type 2, the request's own id, sent from the
// port that was asked), with only service and payload chosen.
FakeReply reply(uint16_t service, const std::string &payload)
{
    FakeReply r;
    r.service = service;
    r.payload = payload;
    return r;
}

} // namespace

TEST(KxcmdExchange, RequestCarriesTheWordsInOneImcFrame)
{
    // Service 257 with value 0 ends the wait with status 0, so the run does not have to wait out
    // the time-out.
    FakeApp app({reply(257, be16(0))});
    ClientRun r = runClient({app.portText(), "status", "dbi"});
    // The fake's thread must have ended before request() is read.
    app.join();
    EXPECT_EQ(r.status, 0);
    // Six header bytes, the id big-endian, then the word count (2) and each word with its NUL: 8 +
    // 2 + 11 bytes in all.
    const std::string expected = std::string("\x04\x02\x80\x00\x02\x01", 6) + be16(ownId()) +
                                 be16(2) + std::string("status\0dbi\0", 11);
    EXPECT_EQ(app.request(), expected);
    EXPECT_EQ(kxcmdRequestId(), ownId());
}

// Each row: the datagrams the application sends after the request, and what the client
// makes of them. A reply that does not end the wait is followed by a proper one, so the
// status shows which datagram was taken.
TEST(KxcmdExchange, RepliesToStatusAndOutput)
{
    // Each faulty datagram below is followed in its row by a proper 257 reply, and the status
    // tells which one was taken: 5 for otherId, 4 for otherPort and so on.
    FakeReply otherId = reply(258, replyPayload(9, "wrong id\n"));
    otherId.idDelta = 1;
    FakeReply otherPort = reply(258, replyPayload(9, "spoofed\n"));
    otherPort.fromOtherPort = true;
    FakeReply proto5 = reply(258, replyPayload(9, "proto 5\n"));
    proto5.protId = 5;
    FakeReply tooBig;
    // 16309 bytes is one more than the 8 + 16300 of the largest request in CommandSizeLimits; the
    // client reports it and keeps waiting.
    tooBig.rawSize = 16309;
    FakeReply headerCut;
    // Five bytes, shorter than the 8-byte header the fake writes; it is dropped without a message.
    headerCut.rawSize = 5;
    FakeReply withBlock = reply(258, replyPayload(2, "type 1\n"));
    // With frame type 1 the fake puts 18 bytes before the payload, and the client must skip them
    // to read value 2 and the text.
    withBlock.frameType = 1;

    // The warning names the received id first and the client's own id second.
    const std::string idWarning = "Warning: LOCAL input - reply has not the same ID as request (" +
                                  hex4(ownId() + 1u) + " x " + hex4(ownId()) + ").\n";

    // status is the exit status, and err and out are the whole captured streams. Values above 255
    // give 201 even where the text is still printed; 507 (0x1FB) is checked because its low byte,
    // 251, is the status for no reply.
    struct Row {
        const char *what;
        std::vector<std::string> options;
        std::vector<FakeReply> script;
        int status;
        std::string err;
        std::string out;
    } rows[] = {
        {"258 prints its text on standard output", {}, {reply(258, replyPayload(0, "ok\n"))}, 0,
         "", "ok\n"},
        {"258 with a value", {}, {reply(258, replyPayload(17, "seventeen"))}, 17, "", "seventeen"},
        {"258 with an empty text", {}, {reply(258, replyPayload(0, ""))}, 0, "", ""},
        {"258 text ends at its first NUL", {}, {reply(258, be16(1) + std::string("ab\0cd", 5))}, 1,
         "", "ab"},
        {"258 text without NUL ends with the payload", {}, {reply(258, be16(3) + "abc")}, 3, "",
         "abc"},
        {"259 prints its text on standard error", {}, {reply(259, replyPayload(202, "Error: x\n"))},
         202, "Error: x\n", ""},
        {"257 value", {}, {reply(257, be16(205))}, 205, "", ""},
        {"verbosity 3 shows set-up and clean-up", {"-v", "3"}, {reply(257, be16(1))}, 1,
         "Main setup...\nMain cleanup...\n", ""},
        {"257 value 255 is kept", {}, {reply(257, be16(255))}, 255, "", ""},
        {"257 value above 255 is out of range", {}, {reply(257, be16(300))}, 201, "", ""},
        {"257 value 256 is no success", {}, {reply(257, be16(256))}, 201, "", ""},
        {"257 value 507 is no missing reply", {}, {reply(257, be16(507))}, 201, "", ""},
        {"258 value above 255 keeps its text", {}, {reply(258, replyPayload(512, "x\n"))}, 201,
         "", "x\n"},
        {"259 value above 255", {}, {reply(259, replyPayload(65535, "e\n"))}, 201, "e\n", ""},
        {"257 too short", {}, {reply(257, std::string(1, '\x01'))}, 252,
         "Error: Service No.257(\"CMD_COMMON_REPLY_EXIT\"): no correct user data\n", ""},
        {"258 with only the value", {}, {reply(258, be16(0))}, 252,
         "Error: Service No.258(\"CMD_COMMON_REPLY_EXIT_STDOUT\"): no correct user data\n", ""},
        {"259 with only the value", {}, {reply(259, be16(0))}, 252,
         "Error: Service No.259(\"CMD_COMMON_REPLY_EXIT_STDERR\"): no correct user data\n", ""},
        {"unknown service", {"-v", "1"}, {reply(300, be16(0))}, 252,
         "Warning: Service received - unknown or unsupported task: 300\n", ""},
        {"unknown service, quiet", {}, {reply(300, be16(0))}, 252, "", ""},
        {"reply with another id is dropped", {"-v", "1"}, {otherId, reply(257, be16(5))}, 5,
         idWarning, ""},
        {"reply from another port is dropped", {}, {otherPort, reply(257, be16(4))}, 4, "", ""},
        {"protocol identification 5 is dropped", {}, {proto5, reply(257, be16(6))}, 6, "", ""},
        {"datagram cut short of a header is dropped", {}, {headerCut, reply(257, be16(7))}, 7, "",
         ""},
        {"datagram too big is dropped", {}, {tooBig, reply(257, be16(8))}, 8,
         "Error: LOCAL input - packet too big.\n", ""},
        {"frame type 1: value and text behind the block", {}, {withBlock}, 2, "", "type 1\n"},
        {"no reply", {"-t", "300"}, {}, 251, "Error: Reply was not received.\n", ""},
        {"only a foreign reply", {"-t", "300"}, {otherPort}, 251,
         "Error: Reply was not received.\n", ""},
    };

    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        FakeApp app(row.script);
        // Options come before the port and the single word "status", so only the row's script
        // decides the outcome.
        std::vector<std::string> args = row.options;
        args.push_back(app.portText());
        args.push_back("status");
        ClientRun r = runClient(args);
        app.join();
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(kxDBufIsSetUp(), 0u);
    }
}

// The payload (count and words with their NULs) must fit one IMC frame; sizes are counted
// in 32 bits so that long words cannot wrap a 16-bit total.
TEST(KxcmdExchange, CommandSizeLimits)
{
    // 64 words: the count (2 bytes) and 63 words of 254 + 1 bytes leave 16300 - 16067 = 233
    // bytes for the last word and its NUL.
    std::vector<std::string> fits(63, std::string(254, 'a'));
    fits.push_back(std::string(232, 'b'));
    std::vector<std::string> oneMore = fits;
    oneMore.back().push_back('b');
    std::vector<std::string> wraps(64, std::string(1100, 'c'));   // 70 466 bytes
    std::vector<std::string> oneHuge{std::string(65535, 'd')};    // 65 538 bytes

    // sent rows must reach the application intact; the others must fail while the frame is built.
    // 70466 and 65538 taken modulo 65536 are 4930 and 2, both under 16300, so a 16-bit total would
    // let them through.
    struct Row {
        const char *what;
        std::vector<std::string> words;
        bool sent;
    } rows[] = {
        {"16300 bytes", fits, true},
        {"16301 bytes", oneMore, false},
        {"64 words beyond 65535 bytes", wraps, false},
        {"one word beyond 65535 bytes", oneHuge, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        if (row.sent) {
            FakeApp app({reply(257, be16(3))});
            std::vector<std::string> args{app.portText()};
            args.insert(args.end(), row.words.begin(), row.words.end());
            ClientRun r = runClient(args);
            app.join();
            EXPECT_EQ(r.status, 3);
            EXPECT_EQ(r.err, "");
            // 8 header bytes plus exactly the 16300-byte payload, whose first two bytes hold the
            // count 64.
            ASSERT_EQ(app.request().size(), 8u + 16300u);
            EXPECT_EQ(app.request().substr(8, 2), be16(64));
        } else {
            // Port 9 needs no listener, because these runs are expected to end with the frame
            // error.
            std::vector<std::string> args{"9"};
            args.insert(args.end(), row.words.begin(), row.words.end());
            ClientRun r = runClient(args);
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.err, "Error: Send_command:IMC frame creating problem.\n");
        }
        EXPECT_EQ(kxDBufIsSetUp(), 0u);
    }
}

// The socket reported readable with nothing to read is no reply: the wait goes on.
TEST(KxcmdExchange, ReadableWithoutDatagramKeepsWaiting)
{
    // Captures the log; the run must leave it empty.
    KxLogCapture cap;
    // The client is set up by hand, in the order defaults, exit status, Main_setup, so that the
    // input handler can be called with nothing waiting on the socket.
    Set_defaults();
    kxcmdExitStatus = 0;
    ASSERT_EQ(Main_setup(), 0);
    kxStopFlag = 0;
    // A return of 0 with the stop flag and exit status unchanged means the wait would go on.
    EXPECT_EQ(Local_input_data_process(nullptr), 0);
    EXPECT_EQ(kxStopFlag, 0);
    EXPECT_EQ(kxcmdExitStatus, 0);
    EXPECT_EQ(Main_cleanup(), 0);
    EXPECT_EQ(cap.text, "");
}
