// The server's commands in-process, through the service socket: their replies and what they
// do to the server (verbosity, queues, streams, the radio-link task).
#include "svc_env.h"

#include "server_cmds.h"

#include <fcntl.h>
#include <fstream>
#include <sstream>

using namespace svcenv;

namespace {

// True when part occurs in text; an empty part always counts as found.
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Adds nothing to SvcEnv; request(), prot, radio and the pool checks all come from it.
class ServerCmds : public SvcEnv {};

// Runs f with the process's standard output (descriptor 1) going to a file; what was written.
template <typename F>
std::string captureStdout(F f)
{
    // mkstemp replaces the six X's with a unique name and opens the file; it is unlinked before
    // returning.
    char path[] = "/tmp/kxsp-stdout-XXXXXX";
    int fd = mkstemp(path);
    // Flushing before the switch keeps earlier buffered output on the real stdout; flushing after
    // makes what f printed reach the file before it is read back.
    std::fflush(stdout);
    // The saved copy of descriptor 1 is what dup2 restores once f has run.
    int saved = dup(1);
    dup2(fd, 1);
    f();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(fd);
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    unlink(path);
    return s.str();
}

} // namespace

// Per the cases, 257 with value 0 is a success without text, 258 carries text, and 259 is an error
// with a nonzero value; only the start of each reply text is compared.
TEST_F(ServerCmds, RepliesOfTheTable)
{
    // 64 is the limit the sendbcast size check reports as the MRU, so size 65 is refused.
    App().cnf.line.frameSize = 64;
    struct Case {
        std::vector<std::string> words;
        uint16_t service;
        uint16_t value;
        std::string text;       // the reply text begins with it
    } cases[] = {
        {{"status", "dbi"}, 258, 0, "DBuf info: CN:"},
        {{"status", "qscc"}, 259, 1, "Error: NILL.\n"},
        {{"status", "qtcp"}, 258, 0, "TCP server info: CN:0 MaxCN:0 ReachMaxCN:0\nlast received IP:0.0.0.0.0\n"},
        {{"status", "dbuf"}, 257, 0, ""},
        {{"putcl", "--com2"}, 259, 1, "Error: Wrong parameters.\n"},
        {{"putcl", "-x"}, 259, 1, "Error: Wrong parameters.\n"},
        {{"dbg", "datasvc", "senddata", "rx", "dhex=   1  "}, 257, 0, ""},
        {{"dbg", "datasvc", "senddata", "rx", "ddec=1 2 300 -1"}, 257, 0, ""},
        {{"dbg", "datasvc", "senddata", "rx", "dhex=12 zz 13"}, 259, 1, "Error: Wrong data zz 13.\n"},
        {{"dbg", "datasvc", "sendbcast", "str", "65"}, 259, 1, "Error: Invalid data size: 65 (must be between 1 and 64(MRU))\n"},
        {{"-h"}, 258, 0, "Command \"putcl\": Put command line to application        Params: [par1] [par2] ...\n"
                         "Submenu \"status\": Show status.\n"
                         "Command \"stdout\": App print \"data\" to standard output. Params: <data>\n"
                         "Command \"stderr\": App print \"data\" to error output.    Params: <data>\n"},
        {{"--HELP-ALL"}, 258, 0, "Command \"putcl\": Put command line to application        Params: [par1] [par2] ...\n"
                                 "Submenu \"status\": Show status.\n"
                                 "Submenu \"dbg\": Debug commands.\n"},
        {{"dbg", "datasvc", "-h"}, 258, 0, "Command \"sendbcast\": Send given \"IMC task\" to fpga rf-driver.  Params: [datatype] [size] [pattern]\n"
                                           "                       datatype: Data representation type (default is rnd): rnd(random data)|hex|str\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words.empty() ? std::string() : c.words.back());
        Reply r = request(c.words);
        ASSERT_TRUE(r.got);
        EXPECT_EQ(r.service, c.service);
        EXPECT_EQ(r.value, c.value);
        EXPECT_EQ(r.text.compare(0, c.text.size(), c.text), 0) << r.text;
        // No command may keep pool buffers after replying.
        EXPECT_TRUE(poolAtBaseline());
    }
    // The queued rows reached the protocol's serial input with the bytes as written.
    ASSERT_EQ(prot->count("ch_inp"), 2u);
    EXPECT_EQ(prot->calls[0].data, Bytes({0x01}));
    // 300 keeps only its low byte, 0x2C (300 - 256 = 44), and -1 becomes 0xFF.
    EXPECT_EQ(prot->calls[1].data, Bytes({0x01, 0x02, 0x2C, 0xFF}));
}

// With frameSize 8, at most 8 bytes are accepted however they are written (hex, decimal or text);
// anything longer gets the same error and nothing reaches ch_inp.
TEST_F(ServerCmds, InjectedDataNeverPassesTheFrameSize)
{
    App().cnf.line.frameSize = 8;
    // Joins n copies of each with single spaces: numbers(3, "ab") is "ab ab ab".
    auto numbers = [](int n, const char *each) {
        std::string s;
        for (int i = 0; i < n; i++)
            s += std::string(i ? " " : "") + each;
        return s;
    };
    struct Case {
        std::string param;
        uint16_t service;
        uint16_t value;
        Bytes frame;            // what reaches the channel queue (when accepted)
    } cases[] = {
        {"dhex=" + numbers(8, "ab"), 257, 0, Bytes(8, 0xAB)},
        {"dhex=" + numbers(9, "ab"), 259, 1, {}},
        {"ddec=" + numbers(8, "255") + "   ", 257, 0, Bytes(8, 0xFF)},
        {"ddec=" + numbers(300, "1"), 259, 1, {}},
        {"dstr=12345678", 257, 0, bytesOf("12345678")},
        // Text longer than the frame is refused like numbers, not sent as an empty frame.
        {"dstr=123456789", 259, 1, {}},
        {"dstr=" + std::string(1000, 'x'), 259, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.param);
        // Cleared per case so count and calls[0] see only this request.
        prot->calls.clear();
        KxLogCapture cap;
        Reply r = request({"dbg", "datasvc", "senddata", "rx", c.param});
        ASSERT_TRUE(r.got);
        EXPECT_EQ(r.service, c.service);
        EXPECT_EQ(r.value, c.value);
        if (c.value == 0) {
            ASSERT_EQ(prot->count("ch_inp"), 1u);
            EXPECT_EQ(prot->calls[0].data, c.frame);
        } else {
            EXPECT_EQ(r.text, "Error: Too much data (at most 8 bytes).\n");
            EXPECT_EQ(prot->count("ch_inp"), 0u);
        }
        EXPECT_TRUE(poolAtBaseline());
    }
}

// keepChq makes the test protocol keep queued frames; three fill the queue, so the fourth request
// is refused.
TEST_F(ServerCmds, FullChannelQueueIsAFailure)
{
    prot->keepChq = true;
    for (int i = 0; i < 3; i++) {
        Reply r = request({"dbg", "datasvc", "senddata", "rx", "ddec=" + std::to_string(i)});
        ASSERT_EQ(r.value, 0);
    }
    EXPECT_EQ(prot->CHQ.Count(), 3);
    Reply r = request({"dbg", "datasvc", "senddata", "rx", "ddec=9"});
    EXPECT_EQ(r.service, 259);
    EXPECT_EQ(r.value, 1);
    EXPECT_EQ(r.text, "Error: No place in chq\n");
    // Still 3: the refused frame never reached the protocol's input.
    EXPECT_EQ(prot->count("ch_inp"), 3u);
    // The queue still holds the first three frames, in order.
    for (int i = 0; i < 3; i++) {
        // Each frame is freed before it is popped so emptying the queue leaves no pool buffers
        // behind.
        DBuf *b = prot->ChqFront();
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(Bytes(b->data, b->data + b->size), Bytes({static_cast<uint8_t>(i)}));
        b->Free();
        prot->ChqPop();
    }
}

// sent is static so the capture-free lambda can reach it; the hook records and frees each frame,
// because whoever takes a frame must free it.
TEST_F(ServerCmds, TransmitGoesToTheSerialPort)
{
    static std::vector<Bytes> sent;
    sent.clear();
    Prot_io().sccTx = [](uint32_t port, DBuf *f) {
        sent.push_back(Bytes(f->data, f->data + f->size));
        f->Free();
        return 0;
    };
    Reply r = request({"dbg", "datasvc", "senddata", "tx", "dhex=41 42 43"});
    EXPECT_EQ(r.service, 257);
    EXPECT_EQ(r.value, 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], bytesOf("ABC"));
    // A "tx" row goes only to the serial transmit hook, never to the channel input.
    EXPECT_EQ(prot->count("ch_inp"), 0u);
}

// Per the expectations, the datagram is an 8-byte header with 0x3105 big-endian at bytes 4..5,
// then 16 bytes: the four own-id bytes, the 16-bit counter, and "abcd" repeated to fill the 10
// requested bytes; counter 0xFFFF is sent and then wraps to 0.
TEST_F(ServerCmds, BroadcastTaskCarriesOwnIdAndCounter)
{
    App().cnf.ownId = 0x00ABCD05;
    App().cnf.bcastCounter = 0xFFFF;
    Reply r = request({"dbg", "datasvc", "sendbcast", "str", "10", "abcd"});
    EXPECT_EQ(r.service, 257);
    Bytes d;
    // runUntil keeps driving until radio.take yields a datagram.
    ASSERT_TRUE(runUntil([&] { return radio.take(&d); }));
    ASSERT_EQ(d.size(), 8u + 16u);
    EXPECT_EQ(kxGetBe16(&d[4]), 0x3105);
    EXPECT_EQ(Bytes(d.begin() + 8, d.end()), Bytes({0x00, 0xAB, 0xCD, 0x05, 0xFF, 0xFF, 'a', 'b', 'c', 'd', 'a', 'b',
                                                    'c', 'd', 'a', 'b'}));
    EXPECT_EQ(App().cnf.bcastCounter, 0);

    // A send that fails leaves the counter and answers with the generic text.
    Cleanup_imc();
    App().cnf.lpPort = 0;
    ASSERT_EQ(Setup_imc(), 0);
    KxLogCapture cap;
    r = request({"dbg", "datasvc", "sendbcast", "hex", "2", "0102"});
    EXPECT_EQ(r.service, 259);
    EXPECT_EQ(r.value, 2);
    EXPECT_EQ(r.text, "Error: Can't create or send data packet (see daemon log for details)\n");
    EXPECT_TRUE(has(cap.text, "ERR: kxcmd:dbg_datasvc_sendbcast: Cannot send data to rfc"));
    EXPECT_EQ(App().cnf.bcastCounter, 0);
}

// putcl applies its options to the running server at once: -v 4 sets verbosity and --mon-svc-type
// h the service monitor.
TEST_F(ServerCmds, PutclTakesEffectAtOnce)
{
    kxCtx().verbApp = 1;
    Reply r = request({"putcl", "-v", "4", "--mon-svc-type", "h"});
    EXPECT_EQ(r.service, 257);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(kxCtx().verbApp, 4);
    EXPECT_EQ(App().verb.mon[MON_SVC].mode, 'h');
    // Reset so service monitor output does not join the log captured below.
    App().verb.mon[MON_SVC].mode = 0;

    KxLogCapture cap;
    // An unknown option fails with value 1 and leaves the channel at com1.
    r = request({"putcl", "--com2"});
    EXPECT_EQ(r.value, 1);
    EXPECT_EQ(App().cnf.appNo, APP_COM1);
    EXPECT_TRUE(has(cap.text, "INFO: kxcmd:put_command_line: Wrong option parsing"));

    // A priority the system refuses, or a log target (opened only at start-up), is an
    // error, and nothing else on the line is taken.
    for (const char *opt : {"--sched-prio", "--to-file", "--to-syslogd"}) {
        SCOPED_TRACE(opt);
        std::vector<std::string> words{"putcl", "-v", "2", opt};
        // --sched-prio takes "0", --to-file a path and --to-syslogd nothing; the -v 2 earlier on
        // the line must not be applied, so verbosity stays 4 and logging stays on stderr.
        if (std::string(opt) != "--to-syslogd")
            words.push_back(std::string(opt) == "--sched-prio" ? "0" : "/x/kxsp.log");
        r = request(words);
        EXPECT_EQ(r.service, 259);
        EXPECT_EQ(r.value, 1);
        EXPECT_EQ(r.text, "Error: Wrong parameters.\n");
        EXPECT_EQ(kxCtx().verbApp, 4);
        EXPECT_EQ(kxCtx().logMode, KX_LOG_STDERR);
    }
}

TEST_F(ServerCmds, StatusDbufWritesPoolAndTimersToTheLog)
{
    // A buffer held during "status dbuf" makes the dump report one remaining; it is freed before
    // the checks.
    DBuf held;
    held.Alloc(10);
    KxLogCapture cap;
    Reply r = request({"status", "dbuf"});
    held.Free();
    EXPECT_EQ(r.service, 257);
    EXPECT_TRUE(has(cap.text, "remaining!")) << cap.text;
    EXPECT_TRUE(has(cap.text, "End of main timer manager.")) << cap.text;
}

TEST_F(ServerCmds, PrintWordsOnTheProcessStreams)
{
    std::string out = captureStdout([&] {
        Reply r = request({"stdout", "hello", "world"});
        EXPECT_EQ(r.service, 257);
        EXPECT_EQ(r.value, 0);
    });
    // Each word is followed by one space and the line ends in a newline, so no words give just
    // "\n".
    EXPECT_EQ(out, "hello world \n");
    out = captureStdout([&] { request({"stdout"}); });
    EXPECT_EQ(out, "\n");
}
