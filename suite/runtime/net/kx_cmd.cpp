// The command service: parameters, the command walk, reply texts, deferred replies and the
// ready-made endpoint.
#include "kx_cmd.h"

#include "kx_context.h"
#include "kx_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// This is the single parameter set, overwritten by each Take_service_parameters call. Its argv
// entries point into the packet's bytes, so they last only as long as that packet.
ServiceParams_S g_params;

const char *const kOverflow = "KX_KXCMD_ERROR: Reply string overflowed. It will be cut.";

// user is the address of kxCmdCurrentTable, so the table is read when help runs. Cmd_walk sets it
// to the level where the word was not found.
int helpHandler(void *user, Reply_S *reply, bool all)
{
    const CmdRow_S *table = *static_cast<const CmdRow_S *const *>(user);
    if (Cmd_help(table, reply, all) != 0)
        kxLogLine("%s", kOverflow);
    return 0;
}

int helpVisible(void *user, Reply_S *reply, int, char **) { return helpHandler(user, reply, false); }
int helpAll(void *user, Reply_S *reply, int, char **) { return helpHandler(user, reply, true); }

// An empty reply sends only the value. Otherwise the reply goes to stderr when the error flag is
// set, and to stdout when it is not.
uint16_t serviceFor(const Reply_S &r)
{
    if (Reply_len(&r) == 0)
        return KX_IMC_SVC_REPLY;
    return r.error ? KX_IMC_SVC_REPLY_STDERR : KX_IMC_SVC_REPLY_STDOUT;
}

// Only the low byte is kept, and anything above 200 becomes KX_CMD_VALUE_BIG. For example, 300
// gives 44, and -1 gives 255, which becomes big.
uint8_t capValue(int v)
{
    uint8_t b = static_cast<uint8_t>(v & 0xFF);
    return b > 200 ? static_cast<uint8_t>(KX_CMD_VALUE_BIG) : b;
}

} // namespace

const CmdRow_S *kxCmdCurrentTable = nullptr;

// A row with a null name ends each table. Both help rows get &kxCmdCurrentTable as their user
// pointer.
const CmdRow_S kxCmdCommonTable[] = {
    {"-h", 0, "Print description of current level of command hierarchy.", 0, CMD_KIND_COMMAND,
     CmdHandler(helpVisible), &kxCmdCurrentTable},
    {"--HELP-ALL", 0, "Print description of current level of command hierarchy, including hidden commands.", 1,
     CMD_KIND_COMMAND, CmdHandler(helpAll), &kxCmdCurrentTable},
    {nullptr, 0, nullptr, 0, 0, CmdTarget_U(), nullptr},
};

const ImcTaskRow_S ReplyTaskTable[] = {
    {KX_IMC_SVC_REPLY, 0, "reply", 0, {0, 0, 0}, 0, "Reply - exit with given value.", "<retvalue>"},
    {KX_IMC_SVC_REPLY_STDOUT, 0, "replystdout", 0, {0, 0, 0}, 0,
     "Reply - print \"string\" to standard output and exit with given value.", "<retvalue> <string>"},
    {KX_IMC_SVC_REPLY_STDERR, 0, "replystderr", 0, {0, 0, 0}, 0,
     "Reply - print \"string\" to error output and exit with given value.", "<retvalue> <string>"},
    {0, 0, nullptr, 0, {0, 0, 0}, 0, nullptr, nullptr},
};

const ImcTaskRow_S RequestTaskTable[] = {
    {KX_IMC_SVC_KXCMD, 0, "kxcmd", 1, {0, 0, 0}, 0, "Command from application kxcmd.", "[par1] [par2] ..."},
    {0, 0, nullptr, 0, {0, 0, 0}, 0, nullptr, nullptr},
};

ServiceParams_S &kxServiceParams() { return g_params; }

// ---- Service parameters ----

int Take_service_parameters(Packet_C *packet, int offset, int16_t length)
{
    ServiceParams_S &sp = g_params;
    // length counts the 2-byte word count plus the words. 0 means no parameters, while 1 or 2
    // bytes cannot hold a word and are rejected.
    if (length == 0) {
        sp.argc = 0;
        return 0;
    }
    if (length - 2 < 1) {
        sp.argc = 0;
        return -1;
    }
    // The payload must lie inside the frame: the words are read where they stand.
    int32_t frameLen = packet != nullptr ? packet->FrameLen() : KX_SIZE_INVALID;
    // The checks are arranged so that offset + length cannot overflow.
    if (frameLen < 0 || offset < 0 || offset > frameLen || length > frameLen - offset) {
        sp.argc = 0;
        return -1;
    }
    packet->SeekFrame(offset);
    uint16_t n = packet->Get_u16();
    if (n > KX_CMD_MAX_WORDS) {
        kxLogLine("KX_CMD_G_ERROR: Take_service_parameters: max.number of service parameter (%d) was exceeded.",
                  KX_CMD_MAX_WORDS);
        sp.argc = 0;
        return -1;
    }
    // argv[0] stays null and the words start at argv[1], so argc is n + 1.
    sp.argv[0] = nullptr;
    uint8_t *p = packet->pos;
    uint8_t *end = p + (length - 2);
    int found = 0;
    // Each word must end with a zero byte before end. A word without one leaves found short, and
    // the packet is rejected. For example, length 9, count 2 and "ab\0cd\0x" give argc 3, and the
    // trailing x is ignored.
    for (int i = 1; i <= n; i++) {
        sp.argv[i] = reinterpret_cast<char *>(p);
        void *z = p < end ? std::memchr(p, 0, static_cast<size_t>(end - p)) : nullptr;
        if (z != nullptr) {
            found++;
            p = static_cast<uint8_t *>(z) + 1;
        } else {
            p = end;
        }
    }
    if (found != n) {
        sp.argc = 0;
        return -1;
    }
    sp.argc = n + 1;
    return 0;
}

int Process_cmd_packet(Packet_C *packet, int offset, int16_t length, const void *requester, uint16_t requestId,
                       const CmdRow_S *table, CmdReplyFn replyFn, void *user)
{
    // The walk skips the null argv[0].
    if (Take_service_parameters(packet, offset, length) != 0)
        return replyFn(requester, requestId, KX_IMC_SVC_REPLY_STDERR, KX_CMD_MALFORMED,
                       "Error: Command packet has incorrect format.\n", user);
    return Cmd_walk(g_params.argc - 1, g_params.argv + 1, requester, requestId, table, replyFn, user);
}

// ---- Tables ----

const CmdRow_S *Cmd_find(const CmdRow_S *table, const char *word)
{
    if (table == nullptr || word == nullptr)
        return nullptr;
    // Matches exactly, and the first matching row wins.
    for (const CmdRow_S *r = table; r->name != nullptr; r++)
        if (std::strcmp(r->name, word) == 0)
            return r;
    return nullptr;
}

// Accepts a prefix only when exactly one row starts with it, so "st" against "start" and "stop"
// gives null. An empty word matches every row.
const CmdRow_S *Cmd_find_prefix(const CmdRow_S *table, const char *word)
{
    if (table == nullptr || word == nullptr)
        return nullptr;
    size_t len = std::strlen(word);
    const CmdRow_S *hit = nullptr;
    for (const CmdRow_S *r = table; r->name != nullptr; r++) {
        if (std::strncmp(r->name, word, len) == 0) {
            if (hit != nullptr)
                return nullptr;
            hit = r;
        }
    }
    return hit;
}

namespace {
// Writing goes on after an overflow; the return value only reports that some text was cut. A null
// table writes nothing.
int helpRows(const CmdRow_S *table, Reply_S *reply, bool all)
{
    int over = 0;
    for (const CmdRow_S *r = table; r != nullptr && r->name != nullptr; r++) {
        if (!all && (r->hidden || r->obsolete))
            continue;
        const char *label = r->kind == CMD_KIND_MENU ? "Submenu \""
                            : (r->kind == CMD_KIND_COMMAND || r->kind == CMD_KIND_DEFERRED) ? "Command \""
                                                                                            : "??????? \"";
        if (Reply_printf(reply, "%s", label) != 0)
            over = 1;
        if (Reply_printf(reply, "%s\": %s%s\n", r->name, r->help != nullptr ? r->help : "",
                         r->obsolete ? " (obsolete)" : "") != 0)
            over = 1;
    }
    return over;
}
} // namespace

int Cmd_help(const CmdRow_S *table, Reply_S *reply, bool all)
{
    // Help is also written after errors, so the error flag is cleared here; the incomplete-command
    // path sets it again afterwards.
    Reply_clear_error(reply);
    int over = helpRows(table, reply, all);
    over |= helpRows(kxCmdCommonTable, reply, all);
    return over;
}

// ---- The walk ----

int Cmd_walk(int argc, char **argv, const void *requester, uint16_t requestId, const CmdRow_S *table,
             CmdReplyFn replyFn, void *user)
{
    Reply_S reply;
    if (Reply_init(&reply, KX_REPLY_INITIAL) != 0) {
        kxLogLine("KX_KXCMD_ERROR: Allocation of reply string failed.");
        return -1;
    }
    bool overflow = false;
    // Overflow is recorded rather than stopping the reply, and finish logs it once.
    auto put = [&](const char *fmt, const char *word) {
        if (Reply_printf(&reply, fmt, word) != 0)
            overflow = true;
    };
    // Writes the words argv[0..last] as " %s" behind the first.
    auto putWords = [&](int last) {
        for (int i = 1; i <= last; i++)
            put(" %s", argv[i]);
        put("%s", "\n");
    };
    // Sends the reply buffer through replyFn, frees it, and returns replyFn's result.
    auto finish = [&](uint16_t service, uint8_t value) {
        if (overflow)
            kxLogLine("%s", kOverflow);
        int r = replyFn(requester, requestId, service, value, reply.buffer, user);
        Reply_free(&reply);
        return r;
    };

    const CmdRow_S *cur = table;
    const CmdRow_S *row = nullptr;
    int n = argc;
    int w = 0;   // index of the current word
    // Each word is looked up first as an exact match at the current level, then in the common
    // table (after recording the level for help), then as a unique prefix. A menu row moves down a
    // level and uses up its word; the first row that is not a menu stops the loop, with n counting
    // that word and the ones after it.
    while (n > 0) {
        const char *word = argv[w];
        row = Cmd_find(cur, word);
        if (row == nullptr) {
            kxCmdCurrentTable = cur;
            row = Cmd_find(kxCmdCommonTable, word);
        }
        if (row == nullptr)
            row = Cmd_find_prefix(cur, word);
        if (row == nullptr) {
            Reply_set_error(&reply);
            // The text names argv[0], then the words up to the one that failed; "net foo" with foo
            // unknown gives "Error: Command not found: net foo".
            put("Error: Command not found: %s", argv[0]);
            putWords(w);
            return finish(KX_IMC_SVC_REPLY_STDERR, KX_CMD_NOT_FOUND);
        }
        if (row->obsolete != 0) {
            uint32_t v = row->obsolete;
            Reply_set_error(&reply);
            // obsolete packs four version bytes, high byte first, so 0x01020304 prints 1.2.3.4.
            if (Reply_printf(&reply, "Error: Command is obsolete (last supporting version: %lu.%lu.%lu.%lu): %s",
                             static_cast<unsigned long>(v >> 24), static_cast<unsigned long>((v >> 16) & 255),
                             static_cast<unsigned long>((v >> 8) & 255), static_cast<unsigned long>(v & 255),
                             argv[0]) != 0)
                overflow = true;
            putWords(w);
            return finish(KX_IMC_SVC_REPLY_STDERR, KX_CMD_OBSOLETE);
        }
        if (row->kind == CMD_KIND_MENU) {
            cur = row->target.sub;
            w++;
            n--;
            row = nullptr;
            continue;
        }
        break;
    }

    // The words ran out inside menus, or none were given, so help for the level reached is added.
    if (n <= 0) {
        if (argc > 0) {
            put("Error: Command incomplete: %s", argv[0]);
            putWords(argc - 1);
        } else {
            put("%s", "Error: No command.\n");
        }
        if (Cmd_help(cur, &reply, false) != 0)
            overflow = true;
        Reply_set_error(&reply);
        return finish(KX_IMC_SVC_REPLY_STDERR, KX_CMD_INCOMPLETE);
    }

    // The command sees its own name as words[0], and n counts it.
    char **words = argv + w;
    switch (row->kind) {
    case CMD_KIND_COMMAND: {
        int v = row->target.cmd(row->user, &reply, n, words);
        return finish(serviceFor(reply), capValue(v));
    }
    case CMD_KIND_DEFERRED: {
        // The task takes over the reply buffer. If the handler returns 0, it must later answer
        // through Cmd_task_reply, which frees the task; any other return answers at once.
        CmdTask_S *task = CmdTask_new(&reply, requester, requestId);
        if (task == nullptr) {
            kxLogLine("KX_KXCMD_ERROR: Allocation of reply buffer failed.");
            Reply_free(&reply);
            return -1;
        }
        uint8_t value = 0;
        if (row->target.task(row->user, task, &value, n, words) == 0)
            return 0;   // the handler answers later
        int r = replyFn(requester, requestId, serviceFor(task->reply), capValue(value), task->reply.buffer, user);
        CmdTask_free(task);
        return r;
    }
    default: {
        kxLogLine("KX_KXCMD_ERROR: Unknown command type (%i) encountered in hierarchy for %s.",
                  static_cast<int>(row->kind), words[0]);
        Reply_set_error(&reply);
        put("%s", "Error: Command hierarchy in target application is inconsistent.");
        // A reply is sent, yet -1 is returned.
        finish(KX_IMC_SVC_REPLY_STDERR, KX_CMD_NOT_FOUND);
        return -1;
    }
    }
}

// ---- Reply texts ----

int Reply_init(Reply_S *r, uint32_t size)
{
    r->error = 0;
    // The size is clamped into 1..KX_REPLY_MAX. After a failed allocation, a null buffer makes
    // later calls return -1.
    if (size == 0 || size > KX_REPLY_MAX)
        size = size == 0 ? 1 : KX_REPLY_MAX;
    r->buffer = static_cast<char *>(std::malloc(size));
    if (r->buffer == nullptr) {
        r->capacity = 0;
        r->wpos = nullptr;
        r->room = 0;
        return -1;
    }
    r->buffer[0] = '\0';
    r->capacity = size;
    r->wpos = r->buffer;
    r->room = size;
    return 0;
}

void Reply_free(Reply_S *r)
{
    std::free(r->buffer);
    r->buffer = nullptr;
    r->capacity = 0;
    r->wpos = nullptr;
    r->room = 0;
}

int Reply_grow(Reply_S *r, uint32_t need)
{
    if (r->buffer == nullptr || r->capacity > KX_REPLY_MAX - 1)
        return -1;
    // Growth is rounded up to a multiple of 512 and capped at KX_REPLY_MAX; capacity 256 with need
    // 10 becomes 768.
    uint32_t add = (need + 511u) / 512u * 512u;
    uint32_t cap = r->capacity + add;
    if (cap > KX_REPLY_MAX)
        cap = KX_REPLY_MAX;
    char *nb = static_cast<char *>(std::realloc(r->buffer, cap));
    if (nb == nullptr)
        return -1;
    // realloc may move the buffer, so wpos is rebuilt from its offset.
    uint32_t used = static_cast<uint32_t>(r->wpos - r->buffer);
    r->buffer = nb;
    r->wpos = nb + used;
    r->capacity = cap;
    r->room = cap - used;
    return 0;
}

int Reply_reserve_max(Reply_S *r)
{
    if (r->capacity >= KX_REPLY_MAX)
        return 0;
    return Reply_grow(r, KX_REPLY_MAX - r->capacity);
}

void Reply_clear(Reply_S *r)
{
    if (r->buffer == nullptr)
        return;
    r->wpos = r->buffer;
    r->buffer[0] = '\0';
    r->room = r->capacity;
}

namespace {
// Ends the text at the last byte of the buffer: nothing more can be written.
int closeReply(Reply_S *r)
{
    // Forces a terminator at the last byte and sets room to 0. The -1 return lets callers report
    // the text as cut.
    if (r->buffer != nullptr && r->capacity > 0) {
        r->buffer[r->capacity - 1] = '\0';
        r->wpos = r->buffer + std::strlen(r->buffer);
    }
    r->room = 0;
    return -1;
}
} // namespace

int Reply_vprintf(Reply_S *r, const char *fmt, va_list ap)
{
    if (r->buffer == nullptr)
        return -1;
    // The buffer grows when only the terminator still fits.
    if (r->room <= 1 && Reply_grow(r, 1) != 0)
        return closeReply(r);
    va_list ap2;
    // The first vsnprintf uses up ap, so a copy is kept for the retry after growing.
    va_copy(ap2, ap);
    int n = vsnprintf(r->wpos, r->room, fmt, ap);
    if (n < 0) {
        va_end(ap2);
        *r->wpos = '\0';
        return -1;
    }
    if (static_cast<uint32_t>(n) < r->room) {
        va_end(ap2);
        r->wpos += n;
        r->room -= static_cast<uint32_t>(n);
        return 0;
    }
    // missing is the shortfall including the terminator. For example, room 10 with n 15 gives 6,
    // and Reply_grow rounds the growth up to 512.
    uint32_t missing = static_cast<uint32_t>(n) + 1u - r->room;
    if (Reply_grow(r, missing + 1u) != 0) {
        va_end(ap2);
        return closeReply(r);
    }
    n = vsnprintf(r->wpos, r->room, fmt, ap2);
    va_end(ap2);
    if (n < 0 || static_cast<uint32_t>(n) >= r->room)
        return closeReply(r);
    r->wpos += n;
    r->room -= static_cast<uint32_t>(n);
    return 0;
}

int Reply_printf(Reply_S *r, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int res = Reply_vprintf(r, fmt, ap);
    va_end(ap);
    return res;
}

// ---- Deferred replies ----

CmdTask_S *CmdTask_new(Reply_S *reply, const void *requester, uint32_t requestId)
{
    CmdTask_S *t = new (std::nothrow) CmdTask_S;
    if (t == nullptr)
        return nullptr;
    // A null requester is stored as zero bytes.
    if (requester != nullptr)
        std::memcpy(t->requester, requester, sizeof t->requester);
    else
        std::memset(t->requester, 0, sizeof t->requester);
    t->requestId = requestId;
    // Copying the struct moves ownership of the buffer to the task; the caller must not free the
    // original afterwards.
    t->reply = *reply;
    return t;
}

int CmdTask_vprintf(CmdTask_S *task, const char *fmt, va_list ap) { return Reply_vprintf(&task->reply, fmt, ap); }

int CmdTask_printf(CmdTask_S *task, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int res = Reply_vprintf(&task->reply, fmt, ap);
    va_end(ap);
    return res;
}

void CmdTask_free(CmdTask_S *task)
{
    if (task == nullptr)
        return;
    Reply_free(&task->reply);
    delete task;
}

int Cmd_task_reply(CmdTask_S *task, uint8_t value, CmdReplyFn replyFn, void *user)
{
    uint16_t service = serviceFor(task->reply);
    // Values above KX_CMD_VALUE_BIG are capped to it.
    if (value > KX_CMD_VALUE_BIG)
        value = KX_CMD_VALUE_BIG;
    // The task pointer itself is passed as the requester, and the task is freed after replyFn
    // returns.
    int r = replyFn(task, static_cast<uint16_t>(task->requestId), service, value, task->reply.buffer, user);
    CmdTask_free(task);
    return r;
}

// ---- Endpoint ----

namespace {
int endpointReply(const void *requester, uint16_t requestId, uint16_t service, uint8_t value, const char *text,
                  void *user)
{
    return CmdEndpoint_send_reply(static_cast<CmdEndpoint_S *>(user), requester, requestId, service, value, text);
}
} // namespace

int CmdEndpoint_setup(CmdEndpoint_S *ep, const CmdRow_S *table, int (*send)(Packet_C *, const void *))
{
    ep->table = table;
    ep->send = send;
    // If the sender setup fails, the receiver set up here is cleaned up again.
    ep->rx.Setup(KX_IMC_PROT_ID);
    if (ep->tx.Setup(KX_IMC_PROT_ID, KX_IMC_FT_PLAIN, DTYPE_DATA_ONLY, 0) != 0) {
        ep->rx.Cleanup();
        return -1;
    }
    return 0;
}

void CmdEndpoint_cleanup(CmdEndpoint_S *ep)
{
    ep->tx.Cleanup();
    ep->rx.Cleanup();
}

int CmdEndpoint_receive(CmdEndpoint_S *ep, Packet_C *packet, const void *requester)
{
    ImcHeader_S h;
    uint16_t blockLen = 0;
    if (ep->rx.Take(&packet, &h, &blockLen) != 0)
        return -1;   // the receiver freed the packet
    int r = -1;
    if (h.code == KX_IMC_SVC_KXCMD) {
        // The command payload follows the IMC header block, and its length is capped at 0x7FFF to
        // fit the int16_t length.
        int32_t len = packet->FrameLen() - blockLen;
        if (len > 0x7FFF)
            len = 0x7FFF;
        r = Process_cmd_packet(packet, blockLen, static_cast<int16_t>(len), requester, h.id, ep->table,
                               endpointReply, ep);
    }
    // The packet is freed once processing ends, so handlers that answer later must copy any words
    // they still need.
    kxPacketFree(&packet);
    return r;
}

int CmdEndpoint_reply_later(CmdEndpoint_S *ep, CmdTask_S *task, uint8_t value)
{
    return Cmd_task_reply(task, value, endpointReply, ep);
}

int CmdEndpoint_send_reply(CmdEndpoint_S *ep, const void *requester, uint16_t requestId, uint16_t service,
                           uint8_t value, const char *text)
{
    Packet_C *p = new (std::nothrow) Packet_C();
    if (p == nullptr) {
        kxLogLine("KX_KXCMD_ERROR: Reply packet allocation error.");
        return -1;
    }
    // A plain reply carries only the value, while stdout and stderr replies also carry the text.
    int r = service == KX_IMC_SVC_REPLY
                ? p->SetupCode(value, KX_IMC_HEADER_LEN, DTYPE_DATA_ONLY, FTYPE_DATA)
                : p->SetupCodeText(value, text != nullptr ? text : "", KX_IMC_HEADER_LEN, DTYPE_DATA_ONLY, FTYPE_DATA);
    if (r != 0) {
        kxLogLine("KX_KXCMD_ERROR: Cannot create reply packet.");
        kxPacketFree(&p);
        return -1;
    }
    uint16_t id = requestId;
    // MakeImcFrame can replace p, so it gets the pointer's address.
    if (ep->tx.MakeImcFrame(service, &p, 0, 0, &id) < 0) {
        kxLogLine("KX_KXCMD_ERROR: Cannot create IMC reply.");
        return -1;
    }
    r = ep->send(p, requester);
    kxPacketFree(&p);
    return r;
}
