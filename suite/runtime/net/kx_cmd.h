// The command service: every application of the suite answers text commands sent by the
// command client as IMC service 513 (u16 word count, then NUL-terminated words). The
// service splits the words, walks the application's command table (submenus descend,
// commands execute), collects the handler's text in a reply and answers with one reply:
//   257 exit with the value, 258 print the text to standard output, 259 to standard error.
// Values 0..200 come from handlers (201 for a handler value above 200); the service's own
// outcomes are 202 not found, 203 obsolete, 204 incomplete, 205 malformed packet.
//
// Not re-entrant: the service parameters and the current-table variable are single
// instances, used on the program's one event-loop thread.
#pragma once
#include "kx_imc.h"
#include "kx_packet.h"

#include <cstdarg>
#include <cstdint>

constexpr int KX_CMD_MAX_WORDS = 64;
constexpr uint32_t KX_REPLY_INITIAL = 1024;
constexpr uint32_t KX_REPLY_MAX = 16298;   // 2-byte value + text + NUL = 16 300

enum : uint8_t {
    KX_CMD_VALUE_BIG = 201,          // handler value above 200
    KX_CMD_NOT_FOUND = 202,
    KX_CMD_OBSOLETE = 203,
    KX_CMD_INCOMPLETE = 204,
    KX_CMD_MALFORMED = 205,
};

enum : uint32_t {
    CMD_KIND_COMMAND = 0,
    CMD_KIND_MENU = 1,
    CMD_KIND_DEFERRED = 2,
};

// A growable reply text. room counts the bytes free behind the write position, the
// terminating NUL's byte included; the text is always NUL-terminated.
struct Reply_S {
    uint8_t error;         // 1: the text is an error text (sent with 259)
    char *buffer;
    uint32_t capacity;
    char *wpos;
    uint32_t room;
};

// A command waiting for a deferred reply. It begins with the requester's socket address
// and serves as the requester when the reply is sent.
struct CmdTask_S {
    uint8_t requester[16];
    uint32_t requestId;
    Reply_S reply;
};

// int reply(requester, requestId, service, value, text, user): sends one reply; its result
// is handed back to the caller of the walk. A requester is a 16-byte socket address
// (sSAin): a deferred command copies it into its task.
using CmdReplyFn = int (*)(const void *requester, uint16_t requestId, uint16_t service, uint8_t value,
                           const char *text, void *user);
// Kind 0: argv[0] is the command word; the result is the command's value.
using CmdHandler = int (*)(void *user, Reply_S *reply, int argc, char **argv);
// Kind 2: a non-zero result finishes the command with *value; 0 keeps the task, which the
// handler answers later with Cmd_task_reply.
using CmdTaskHandler = int (*)(void *user, CmdTask_S *task, uint8_t *value, int argc, char **argv);

struct CmdRow_S;
union CmdTarget_U {
    CmdHandler cmd;
    CmdTaskHandler task;
    const CmdRow_S *sub;
    constexpr CmdTarget_U() : sub(nullptr) {}
    constexpr CmdTarget_U(CmdHandler f) : cmd(f) {}
    constexpr CmdTarget_U(CmdTaskHandler f) : task(f) {}
    constexpr CmdTarget_U(const CmdRow_S *s) : sub(s) {}
};

// One row of a command table; a row with a null name ends the table.
struct CmdRow_S {
    const char *name;
    uint32_t obsolete;     // 0, or the last supporting version a.b.c.d (a most significant)
    const char *help;
    uint32_t hidden;       // 1: listed only by "--HELP-ALL"
    uint32_t kind;         // CMD_KIND_*
    CmdTarget_U target;    // handler (kinds 0, 2) or sub-table (kind 1)
    void *user;
};

// The service parameters: after a successful take argv[0] is null, argv[1..N] point at the
// words inside the packet and argc is N + 1; after a failed take argc is 0.
struct ServiceParams_S {
    char *argv[KX_CMD_MAX_WORDS + 1];
    int argc;
};
ServiceParams_S &kxServiceParams();
// The table the walker was searching when it consulted the common table ("-h" lists it).
extern const CmdRow_S *kxCmdCurrentTable;
// The common table: "-h" and "--HELP-ALL".
extern const CmdRow_S kxCmdCommonTable[];

int Take_service_parameters(Packet_C *packet, int offset, int16_t length);
int Process_cmd_packet(Packet_C *packet, int offset, int16_t length, const void *requester, uint16_t requestId,
                       const CmdRow_S *table, CmdReplyFn replyFn, void *user);
int Cmd_walk(int argc, char **argv, const void *requester, uint16_t requestId, const CmdRow_S *table,
             CmdReplyFn replyFn, void *user);
const CmdRow_S *Cmd_find(const CmdRow_S *table, const char *word);
const CmdRow_S *Cmd_find_prefix(const CmdRow_S *table, const char *word);
// Lists the table and then the common table; 1 when the reply overflowed, else 0.
int Cmd_help(const CmdRow_S *table, Reply_S *reply, bool all);

int Reply_init(Reply_S *r, uint32_t size);
void Reply_free(Reply_S *r);
int Reply_grow(Reply_S *r, uint32_t need);
int Reply_reserve_max(Reply_S *r);
void Reply_clear(Reply_S *r);
int Reply_printf(Reply_S *r, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int Reply_vprintf(Reply_S *r, const char *fmt, va_list ap);
inline void Reply_set_error(Reply_S *r) { r->error = 1; }
inline void Reply_clear_error(Reply_S *r) { r->error = 0; }
inline uint32_t Reply_len(const Reply_S *r) { return static_cast<uint32_t>(r->wpos - r->buffer); }

// Takes over the reply (its buffer); the requester, a 16-byte socket address (sSAin), is
// copied when given.
CmdTask_S *CmdTask_new(Reply_S *reply, const void *requester, uint32_t requestId);
int CmdTask_printf(CmdTask_S *task, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int CmdTask_vprintf(CmdTask_S *task, const char *fmt, va_list ap);
void CmdTask_free(CmdTask_S *task);
// Sends the task's reply (value at most 201) and frees the task.
int Cmd_task_reply(CmdTask_S *task, uint8_t value, CmdReplyFn replyFn, void *user);

// A ready-made endpoint for programs without their own reply path.
struct CmdEndpoint_S {
    const CmdRow_S *table;
    int (*send)(Packet_C *packet, const void *requester);
    Imc_Rx_C rx;
    Imc_Tx_C tx;
};
int CmdEndpoint_setup(CmdEndpoint_S *ep, const CmdRow_S *table, int (*send)(Packet_C *, const void *));
void CmdEndpoint_cleanup(CmdEndpoint_S *ep);
// Takes a received, analysed data-only packet made with new; frees it in all cases.
int CmdEndpoint_receive(CmdEndpoint_S *ep, Packet_C *packet, const void *requester);
int CmdEndpoint_reply_later(CmdEndpoint_S *ep, CmdTask_S *task, uint8_t value);
int CmdEndpoint_send_reply(CmdEndpoint_S *ep, const void *requester, uint16_t requestId, uint16_t service,
                           uint8_t value, const char *text);

// Descriptive rows of this service's IMC tasks (ended by a row with code 0).
struct ImcTaskRow_S {
    uint16_t code;
    uint16_t zero;
    const char *name;
    uint8_t request;
    uint8_t pad[3];
    uint32_t zero2;
    const char *help;
    const char *args;
};
extern const ImcTaskRow_S ReplyTaskTable[];
extern const ImcTaskRow_S RequestTaskTable[];
