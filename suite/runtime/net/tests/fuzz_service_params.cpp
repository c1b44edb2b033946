// Feeds arbitrary command payloads (at arbitrary offsets and lengths) to the command
// service: parsing must stay inside the frame, and every walk ends in exactly one reply.
#include "fuzz_guard.h"
#include "fuzz_setup.h"
#include "kx_cmd.h"
#include "kx_dbuf.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Counts replies for one input; every input must end with exactly one.
static int replies;
static int countReply(const void *, uint16_t, uint16_t service, uint8_t value, const char *text, void *)
{
    replies++;
    // Aborts on any reply outside what the service may send: services 257 to 259, values up to
    // 205, and non-null text of at most 16297 characters.
    if (service < 257 || service > 259 || value > 205 || text == nullptr || std::strlen(text) > 16297)
        abort();
    return 0;
}

static int echo(void *, Reply_S *r, int argc, char **argv)
{
    for (int i = 0; i < argc; i++)
        Reply_printf(r, "%s ", argv[i]);
    // argc * 60 is above 200 from four arguments on (240), so the value mapping of large handler
    // values is exercised.
    return argc * 60;
}

static CmdTask_S *kept;
static int later(void *, CmdTask_S *task, uint8_t *value, int argc, char **)
{
    // With arguments the deferred handler answers at once; without them it keeps the task, so both
    // deferred paths are reached.
    if (argc > 1) {
        *value = static_cast<uint8_t>(argc);
        return 1;
    }
    kept = task;
    return 0;
}

// The obsolete "ex" and the flagged "ab", which shares the prefix "a" with a menu, give the walk
// its obsolete and prefix cases.
static const CmdRow_S kSub[] = {
    {"echo", 0, "Echo.", 0, CMD_KIND_COMMAND, CmdHandler(echo), nullptr},
    {"ex", 0x01000000, "Obsolete.", 0, CMD_KIND_COMMAND, CmdHandler(echo), nullptr},
    {nullptr, 0, nullptr, 0, 0, CmdTarget_U(), nullptr},
};
static const CmdRow_S kTop[] = {
    {"a", 0, "Menu.", 0, CMD_KIND_MENU, kSub, nullptr},
    {"ab", 0, "Echo.", 1, CMD_KIND_COMMAND, CmdHandler(echo), nullptr},
    {"later", 0, "Deferred.", 0, CMD_KIND_DEFERRED, CmdTaskHandler(later), nullptr},
    {nullptr, 0, nullptr, 0, 0, CmdTarget_U(), nullptr},
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kxFuzzOnce(true);
    if (size < 2 || size > 20000)
        return 0;
    int offset = data[0] % 8;
    // int8_t % 8 keeps the sign, so slack runs from -7 to 7 and the length can fall short of the
    // frame or run past it.
    int slack = static_cast<int8_t>(data[1]) % 8;   // length a little off the frame
    uint32_t n = static_cast<uint32_t>(size - 2);
    auto *p = new Packet_C(n, 8, DTYPE_DATA_ONLY, FTYPE_NONE);
    if (p->IsEmpty()) {
        delete p;
        return 0;
    }
    if (n > 0)
        std::memcpy(p->frameStart, data + 2, n);
    p->AnalyseAs(static_cast<int32_t>(n), 0);
    int len = static_cast<int>(n) - offset + slack;
    // The length is clamped to the int16_t range because Process_cmd_packet takes an int16_t.
    if (len < -32768)
        len = -32768;
    if (len > 32767)
        len = 32767;
    replies = 0;
    kept = nullptr;
    int r;
    {
        PoolFence fence(*p);
        r = Process_cmd_packet(p, offset, static_cast<int16_t>(len), nullptr, 1, kTop, countReply, nullptr);
    }
    // A kept task means the walk returned 0 without sending. Answering the task must then give the
    // single reply.
    if (kept != nullptr) {
        if (r != 0 || replies != 0)
            abort();
        Cmd_task_reply(kept, 3, countReply, nullptr);
    }
    if (replies != 1)
        abort();
    kxPacketFree(&p);
    return 0;
}
