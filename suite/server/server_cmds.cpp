/*
 * Defines the server's command table and its handlers. putcl re-runs the option parser, the status
 * menu reports buffer, timer and TCP server state, the dbg menu sends test data, and stdout and
 * stderr echo their words. Handlers write any message into the reply and return 0 on success. They
 * mostly return 1 for a refused parameter or request, and 2 when the data or packet cannot be made
 * or sent. sendbcast fills an IMC broadcast frame with the own id, a counter and a test pattern;
 * senddata builds a frame from given bytes and hands it to the current protocol object.
 */
#include "server_cmds.h"

#include "app_state.h"
#include "imc_channels.h"
#include "kx_cnf_types.h"
#include "kx_dbuf.h"
#include "kx_imc.h"
#include "kx_log.h"
#include "kx_packet.h"
#include "kx_timer.h"
#include "options.h"
#include "prot_base.h"
#include "srv_log.h"
#include "svc_socket.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

const char kSendbcastHelp[] =
    "Send given \"IMC task\" to fpga rf-driver.  Params: [datatype] [size] [pattern]\n"
    "                       datatype: Data representation type (default is rnd): rnd(random data)|hex|str\n"
    "                       size:     Size of the data packet (bytes) (default is 16)\n"
    "                       pattern:  Data pattern";
const char kSenddataHelp[] =
    "Send data.  Params: [dir] [datatype] [size] [pattern]\n"
    "dir: Data direction rx|tx.Default rx.\n"
    "datatype: Data representation type (default is rnd): rnd(random data)|hex|str\n"
    "size:     Size of the data packet (bytes) (default is 16)\n"
    "pattern:  Data pattern";

// Subcommands of the status menu; like every table here, it ends with a row whose name is null.
const CmdRow_S kStatusTable[] = {
    {"dbuf", 0, "Show DBuf status.", 0, CMD_KIND_COMMAND, CmdTarget_U(Status_dbuf), nullptr},
    {"dbi", 0, "Show DBuf info.", 0, CMD_KIND_COMMAND, CmdTarget_U(Status_dbi), nullptr},
    {"qscc", 0, "Show SCC Queues status.", 0, CMD_KIND_COMMAND, CmdTarget_U(print_status_queues), nullptr},
    {"qtcp", 0, "Show TCP Queues status.", 0, CMD_KIND_COMMAND, CmdTarget_U(Status_qtcp), nullptr},
    {nullptr, 0, nullptr, 0, 0, CmdTarget_U(), nullptr},
};

const CmdRow_S kDatasvcTable[] = {
    {"sendbcast", 0, kSendbcastHelp, 0, CMD_KIND_COMMAND, CmdTarget_U(dbg_datasvc_sendbcast), nullptr},
    {"senddata", 0, kSenddataHelp, 0, CMD_KIND_COMMAND, CmdTarget_U(dbg_datasvc_senddata), nullptr},
    {nullptr, 0, nullptr, 0, 0, CmdTarget_U(), nullptr},
};

// The dbg menu holds only the datasvc submenu, whose rows point into kDatasvcTable.
const CmdRow_S kDbgTable[] = {
    {"datasvc", 0, "Data services.", 0, CMD_KIND_MENU, CmdTarget_U(kDatasvcTable), nullptr},
    {nullptr, 0, nullptr, 0, 0, CmdTarget_U(), nullptr},
};

// Why a data parameter of senddata was refused.
struct DataParse {
    // Points into the scanned text, so it stays valid only as long as that text does.
    const char *bad;        // the text from the word that did not scan on
    bool tooLong;
};

// Scans blank-separated numbers (hexadecimal or decimal) into the buffer, one byte each
// (the low 8 bits). Writing stops at the buffer's end: a number beyond it is refused.
bool scanNumbers(const char *text, bool hex, uint8_t *buf, uint16_t room, uint16_t *written, DataParse *err)
{
    uint16_t n = 0;
    const char *p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
            p++;
        if (*p == '\0')
            break;
        unsigned int uv = 0;
        int sv = 0;
        int used = 0;
        // %n gives the number of characters consumed, so p steps over exactly one number; a word
        // that does not begin as a number makes sscanf return 0 and is reported from that point.
        int got = hex ? std::sscanf(p, "%X%n", &uv, &used) : std::sscanf(p, "%d%n", &sv, &used);
        if (got != 1 || used <= 0) {
            err->bad = p;
            return false;
        }
        // The room check comes after a number is scanned, so text holding exactly room numbers
        // passes and only a further number is refused; *written is set only on success.
        if (n >= room) {
            err->tooLong = true;
            return false;
        }
        // Only the low byte is kept: decimal 300 gives 44, -1 gives 255 and hex 1FF gives 0xFF.
        buf[n++] = static_cast<uint8_t>(hex ? uv : static_cast<unsigned int>(sv));
        p += used;
    }
    *written = n;
    return true;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // -1 marks any character outside 0-9, a-f and A-F.
    return -1;
}

// Repeats the unit of len bytes until size bytes are written; the last copy is cut short.
void repeatUnit(uint8_t *dst, uint16_t size, const uint8_t *unit, size_t len)
{
    // An empty unit would make i % len divide by zero, so the buffer is zeroed instead.
    if (len == 0) {
        std::memset(dst, 0, size);
        return;
    }
    // Example: unit "ab" with size 5 gives "ababa".
    for (uint16_t i = 0; i < size; i++)
        dst[i] = unit[i % len];
}

} // namespace

// Rows hold name, help text, kind and target: menu rows point to a sub-table and command rows to a
// handler, and the last field is the pointer Print_words reads as its stream.
const CmdRow_S Server_cmd_table[] = {
    {"putcl", 0, "Put command line to application        Params: [par1] [par2] ...", 0, CMD_KIND_COMMAND,
     CmdTarget_U(put_command_line), nullptr},
    {"status", 0, "Show status.", 0, CMD_KIND_MENU, CmdTarget_U(kStatusTable), nullptr},
    {"dbg", 0, "Debug commands.", 1, CMD_KIND_MENU, CmdTarget_U(kDbgTable), nullptr},
    // The streams are those of the process as they are before main runs; a log file taken
    // with --to-file reopens the standard error stream in place, so stderr then reaches it.
    {"stdout", 0, "App print \"data\" to standard output. Params: <data>", 0, CMD_KIND_COMMAND,
     CmdTarget_U(Print_words), stdout},
    {"stderr", 0, "App print \"data\" to error output.    Params: <data>", 0, CMD_KIND_COMMAND,
     CmdTarget_U(Print_words), stderr},
    {nullptr, 0, nullptr, 0, 0, CmdTarget_U(), nullptr},
};

int put_command_line(void *, Reply_S *reply, int argc, char **argv)
{
    // argv[0] is the command name and the parser starts at argv[1]; any result other than 0
    // becomes an error reply.
    if (Parse_options(argc, argv, OPT_MODE_COMMAND) == 0)
        return 0;
    if (App_verb() > 2) {
        Srv_log("INFO: kxcmd:put_command_line: Wrong option parsing");
        Srv_log_flush();
    }
    Reply_set_error(reply);
    Reply_printf(reply, "Error: Wrong parameters.\n");
    return 1;
}

int Status_dbuf(void *, Reply_S *, int, char **)
{
    kxDBufDump();
    // The timer dump is formatted apart and handed to the log stream whole, whatever the
    // stream is (standard error, a file or syslog).
    char *text = nullptr;
    size_t len = 0;
    // open_memstream grows a buffer as the dump is written; text and len are valid only after
    // fclose, and the buffer is freed here afterwards.
    FILE *mem = open_memstream(&text, &len);
    if (mem != nullptr) {
        kxTimersDump(mem);
        std::fclose(mem);
        if (text != nullptr && len > 0)
            kxLogRaw(text, len);
        std::free(text);
    }
    // The log is flushed even when the memory stream could not be opened and the timer dump was
    // skipped.
    Srv_log_flush();
    return 0;
}

int Status_dbi(void *, Reply_S *reply, int, char **)
{
    uint32_t st[3];
    // The three values fill CN, MaxCN and Free of the reply, in that order.
    kxDBufStats(st);
    Reply_printf(reply, "DBuf info: CN:%d  MaxCN:%d  Free:%d\n", static_cast<int>(st[0]), static_cast<int>(st[1]),
                 static_cast<int>(st[2]));
    return 0;
}

int print_status_queues(void *, Reply_S *reply, int, char **)
{
    // This command always ends with an error reply and status 1; the log line appears only above
    // verbosity 2.
    if (App_verb() > 2) {
        Srv_log("INFO: kxcmd:print_status_queues: Not implemented yet");
        Srv_log_flush();
    }
    Reply_set_error(reply);
    Reply_printf(reply, "Error: NILL.\n");
    return 1;
}

int Status_qtcp(void *, Reply_S *reply, int, char **)
{
    kxsp::OldProtInterface *opi = kxsp::Current_prot();
    // With no protocol object, the reply gives zero counts rather than an error.
    if (opi == nullptr) {
        Reply_printf(reply, "TCP server info: CN:0 MaxCN:0 ReachMaxCN:0\n");
        return 0;
    }
    opi->TcpServerInfo(reply);
    return 0;
}

int Fill_pattern(uint8_t *dst, uint16_t size, int type, const char *pattern, Reply_S *reply)
{
    // Random data is written as big-endian 16-bit words; with an odd size such as 5, two words
    // fill bytes 0 to 3 and one random byte fills byte 4.
    if (type == PATTERN_RND) {
        for (uint32_t i = 0; i + 1 < size; i += 2)
            kxPutBe16(dst + i, static_cast<uint16_t>(std::rand() % 65536));
        if (size & 1u)
            dst[size - 1] = static_cast<uint8_t>(std::rand() % 256);
        return 0;
    }
    // A string pattern repeats its characters without the terminator; an empty one leaves the data
    // zeroed.
    size_t plen = std::strlen(pattern);
    if (type == PATTERN_STR) {
        repeatUnit(dst, size, reinterpret_cast<const uint8_t *>(pattern), plen);
        return 0;
    }
    // Each byte needs two hex digits, so an odd count is refused with -2 before anything is
    // allocated.
    if (plen % 2 != 0) {
        Reply_printf(reply, "Error: Invalid pattern data format: Number of the chars can't be odd.\n");
        return -2;
    }
    // The pattern's bytes, at most size of them.
    size_t nbytes = plen / 2;
    if (nbytes > size)
        nbytes = size;
    // At least one byte is allocated, so an empty pattern still gets a buffer to free.
    uint8_t *unit = static_cast<uint8_t *>(std::malloc(nbytes ? nbytes : 1));
    if (unit == nullptr)
        return -1;
    // Every digit pair is checked, even past the bytes kept, so a bad digit at the end of a long
    // pattern is still refused; for example, "11002200" with size 3 keeps 11 00 22 and writes
    // exactly those.
    for (size_t k = 0; k < plen / 2; k++) {
        int hi = hexDigit(pattern[2 * k]);
        int lo = hexDigit(pattern[2 * k + 1]);
        if (hi < 0 || lo < 0) {
            std::free(unit);
            Reply_printf(reply, "Error: Invalid pattern data format: Can't convert string to value (enabled chars are: "
                                "0-9a-fA-F)\n");
            return -1;
        }
        if (k < nbytes)
            unit[k] = static_cast<uint8_t>(hi << 4 | lo);
    }
    repeatUnit(dst, size, unit, nbytes);
    std::free(unit);
    return 0;
}

int dbg_datasvc_sendbcast(void *, Reply_S *reply, int argc, char **argv)
{
    AppState_S &app = App();
    int type = PATTERN_RND;
    uint16_t size = 16;
    // This default is used only by str; hex replaces it with its own default, and rnd ignores the
    // pattern.
    const char *pattern = "abcdefg:";
    // An empty first word keeps the random default.
    if (argc > 1 && argv[1][0] != '\0') {
        if (std::strcmp(argv[1], "hex") == 0) {
            type = PATTERN_HEX;
            pattern = "1100220033004400";
        } else if (std::strcmp(argv[1], "str") == 0) {
            type = PATTERN_STR;
        } else if (std::strcmp(argv[1], "rnd") == 0) {
            type = PATTERN_RND;
        } else {
            Reply_set_error(reply);
            Reply_printf(reply, "Error: Wrong \"data representation type\" parameter [rnd|hex|str].\n");
            return 1;
        }
    }
    uint16_t mtu = app.cnf.line.frameSize;
    if (argc > 2) {
        // The size must fit one frame of the line, from 1 up to the configured frame size.
        if (Str_to_u16(argv[2], &size) != 0 || size < 1 || size > mtu) {
            Reply_set_error(reply);
            Reply_printf(reply, "Error: Invalid data size: %s (must be between 1 and %hu(MRU))\n", argv[2], mtu);
            return 1;
        }
    }
    if (argc > 3)
        pattern = argv[3];

    int status = 0;
    bool patternMessage = false;
    // Six bytes precede the pattern: the own id (4 bytes) and the broadcast counter (2 bytes),
    // both big-endian.
    uint32_t frameLen = static_cast<uint32_t>(size) + 6;
    Packet_C *p = new (std::nothrow) Packet_C(frameLen, KX_IMC_HEADER_LEN, DTYPE_DATA_ONLY, FTYPE_NONE);
    if (p == nullptr || p->IsEmpty()) {
        if (p != nullptr)
            kxPacketFree(&p);
        app.verb.failedAllocs++;
        Srv_log("ERR: kxcmd:dbg_datasvc_sendbcast: Cannot allocate IMC packet!");
        status = 2;
    } else {
        uint8_t *f = p->FrameStart();
        kxPutBe32(f, app.cnf.ownId);
        kxPutBe16(f + 4, app.cnf.bcastCounter);
        int r = Fill_pattern(f + 6, size, type, pattern, reply);
        // patternMessage keeps the generic error below from being added after a message
        // Fill_pattern has already put in the reply.
        if (r != 0) {
            patternMessage = true;
            status = 2;
        } else if (p->TakeAsIKnowWhatIDo_dataonly_udp(static_cast<int32_t>(frameLen), 0) != 0 ||
                   Imc_lp_tx().MakeImcFrame(KX_IMC_SVC_BCAST_DATA, &p, 0, 0, nullptr) < 0) {
            Srv_log("ERR: kxcmd:dbg_datasvc_sendbcast: IMC frame creating problem.");
            status = 2;
        } else if (Send_local(p, &Imc_lp_tx().dst) != 0) {
            Srv_log("ERR: kxcmd:dbg_datasvc_sendbcast: Cannot send data to rfc");
            status = 2;
        } else {
            // The counter advances only after a successful send, and wraps from 65535 to 0.
            app.cnf.bcastCounter = static_cast<uint16_t>(app.cnf.bcastCounter + 1);
        }
        // A transmitter that could not make the frame has released the packet already.
        if (p != nullptr)
            kxPacketFree(&p);
    }
    if (status != 0) {
        Reply_set_error(reply);
        if (!patternMessage)
            Reply_printf(reply, "Error: Can't create or send data packet (see daemon log for details)\n");
    }
    return status;
}

int dbg_datasvc_senddata(void *, Reply_S *reply, int argc, char **argv)
{
    bool tx = false;
    // Without a direction word, the frame goes the rx way.
    if (argc > 1) {
        if (std::strcmp(argv[1], "tx") == 0) {
            tx = true;
        } else if (std::strcmp(argv[1], "rx") != 0) {
            Reply_set_error(reply);
            Reply_printf(reply, "Error: Need rx or tx parameter.\n");
            return 1;
        }
    }
    if (argc < 3) {
        Reply_set_error(reply);
        Reply_printf(reply, "Error: Need data parameter.\n");
        return 1;
    }
    const char *param = argv[2];
    const char *eq = std::strchr(param, '=');
    bool isHex = std::strncmp(param, "dhex=", 5) == 0;
    bool isDec = std::strncmp(param, "ddec=", 5) == 0;
    bool isStr = std::strncmp(param, "dstr=", 5) == 0;
    if (!isHex && !isDec && !isStr) {
        Reply_set_error(reply);
        Reply_printf(reply, "Error: Wrong parameter %s. Need: [dhex=|ddec=|dstr=].\n", param);
        return 1;
    }
    // All three accepted prefixes end in '=', so eq is found whenever the prefix check passed, and
    // text starts right after it.
    const char *text = eq + 1;

    uint16_t mtu = App().cnf.line.frameSize;
    // A string is copied byte for byte, so its length alone decides whether it fits in one frame.
    if (isStr && std::strlen(text) > mtu) {
        Reply_set_error(reply);
        Reply_printf(reply, "Error: Too much data (at most %hu bytes).\n", mtu);
        return 1;
    }
    ByteCursor_C buf;
    // Room for one frame is reserved, and the numbers are scanned straight into it.
    buf.Create(mtu);
    if (buf.data == nullptr) {
        Reply_set_error(reply);
        Reply_printf(reply, "Error: Can't create or send data packet (see daemon log for details)\n");
        return 2;
    }
    if (isStr) {
        buf.Put_bytes(text, static_cast<uint16_t>(std::strlen(text)));   // fits: checked above
    } else {
        uint16_t written = 0;
        DataParse err{nullptr, false};
        // Example: dhex=01 ff 1A gives the three bytes 01, FF, 1A; ddec=1 2 x stops at x and
        // reports it.
        if (!scanNumbers(text, isHex, buf.data, mtu, &written, &err)) {
            buf.Free();
            Reply_set_error(reply);
            if (err.tooLong)
                Reply_printf(reply, "Error: Too much data (at most %hu bytes).\n", mtu);
            else
                Reply_printf(reply, "Error: Wrong data %s.\n", err.bad);
            return 1;
        }
        // scanNumbers wrote into the data directly, so the cursor is moved past the bytes written
        // before Trim.
        buf.Seek(written);
    }
    buf.Trim();
    DBuf frame = buf.AsDBuf();

    kxsp::OldProtInterface *opi = kxsp::Current_prot();
    if (opi == nullptr) {
        frame.Free();
        Reply_set_error(reply);
        Reply_printf(reply, "Error: Can't create or send data packet (see daemon log for details)\n");
        return 2;
    }
    // For tx, ch_out receives the frame and nothing more is done with it here.
    if (tx) {
        opi->ch_out(&frame);
        return 0;
    }
    // When the push is refused the frame is still held here, so it is freed.
    if (!opi->CHQ.Push(frame)) {
        frame.Free();
        Reply_set_error(reply);
        Reply_printf(reply, "Error: No place in chq\n");
        return 1;
    }
    // The frame just queued is the newest entry of the ring.
    auto &q = opi->CHQ;
    // Example: with 8 elements and wr at 0 after the push, the newest entry is at (0 + 8 - 1) % 8
    // = 7; adding cap before subtracting keeps wr = 0 from going below zero.
    constexpr uint16_t cap = sizeof q.element / sizeof q.element[0];
    opi->ch_inp(&q.element[(q.wr + cap - 1) % cap]);
    return 0;
}

int Print_words(void *user, Reply_S *, int argc, char **argv)
{
    FILE *out = static_cast<FILE *>(user);
    if (out == nullptr)
        return 0;
    // Each word from argv[1] on is followed by a space, so "stdout a b" writes "a b " and a
    // newline; a null stream writes nothing.
    for (int i = 1; i < argc; i++)
        std::fprintf(out, "%s ", argv[i]);
    std::fprintf(out, "\n");
    std::fflush(out);
    return 0;
}
