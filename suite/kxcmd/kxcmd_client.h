// kxcmd: the command client of the serial-protocol suite. It sends one command (a list of
// words) to one application of the suite as an IMC request over UDP, waits for the reply
// and turns it into output and a one-byte exit status.
//
// All diagnostics and the help text go to the runtime's log stream (standard error); only
// the text of a "replystdout" reply goes to standard output.
#pragma once
#include "kx_imc.h"

#include <cstdint>
#include <cstdio>

struct Packet_C;
struct sSAin;

constexpr const char *KXCMD_VERSION = "0.0.13.0";
constexpr const char *KXCMD_APPS_FILE = "/etc/kxconf/ports/ports_kxcmdapps.cnf";
constexpr uint32_t KXCMD_DEFAULT_TIMEOUT_MS = 2000;
constexpr uint32_t KXCMD_DEFAULT_TARGET = 0x7F000001;   // 127.0.0.1
constexpr int KXCMD_MAX_WORDS = 64;                    // the command service's limit
constexpr uint32_t KXCMD_MAX_PAYLOAD = 16300;          // largest IMC payload
constexpr uint16_t KXCMD_RX_ROOM = 16309;              // receive buffer: header + payload + 1

// IMC service codes of the exchange: the runtime's registry, under the names the client's
// messages use.
enum : uint16_t {
    CMD_COMMON_REPLY_EXIT = KX_IMC_SVC_REPLY,
    CMD_COMMON_REPLY_EXIT_STDOUT = KX_IMC_SVC_REPLY_STDOUT,
    CMD_COMMON_REPLY_EXIT_STDERR = KX_IMC_SVC_REPLY_STDERR,
    CMD_KXCMD_REQUEST = KX_IMC_SVC_KXCMD,
};

// Exit statuses of the client itself (1..200 and 201..206 come from the application).
enum : uint8_t {
    KXCMD_EXIT_OK = 0,
    KXCMD_EXIT_OUT_OF_RANGE = 201,   // the reply value does not fit an exit status
    KXCMD_EXIT_NO_REPLY = 251,
    KXCMD_EXIT_BAD_REPLY = 252,
    KXCMD_EXIT_CLIENT_ERROR = 255,
};

// Results of Parse_cmd_line.
enum : int {
    KXCMD_PARSE_SEND = 0,
    KXCMD_PARSE_HELP = -1,
    KXCMD_PARSE_NO_APP = -2,
    KXCMD_PARSE_ERROR = -254,
};

// Settings of one run.
struct ClientPar_S {
    int32_t verbosity;
    uint32_t replyTimeout;      // ms, never 0
    char cnfFile[256];          // applications file, always NUL-ended
    bool cnfGiven;              // cnfFile came from -C (used as given, not below $ROUTER_ROOT)
    uint32_t targetAddr;        // IPv4, host order
    uint16_t targetPort;        // 0 until the application argument is resolved
    char targetText[16];        // dotted quad and its terminator, filled by the help text
};

extern ClientPar_S kxcmdPar;
extern uint8_t kxcmdExitStatus;

// Stream that receives the text of "replystdout" replies (standard output unless a test
// redirects it; nullptr restores standard output).
void kxcmdSetOutput(FILE *out);
FILE *kxcmdOutput();

// --- entry, options, exit status ---------------------------------------------------------
void Set_defaults();
int Parse_cmd_line(int argc, char **argv, int *firstWord);
int Parse_u8(const char *text, uint8_t *value);
int Parse_u16(const char *text, uint16_t *value);
int Parse_u32(const char *text, uint32_t *value);
int Parse_ip_addr(const char *text, uint32_t *addr);
int Find_app_port(const char *path, const char *name, uint16_t *port);
void Print_app_list(const char *prefix);
void Print_help(bool withList);
int Main_setup();
int Main_cleanup();
// The whole run; returns the exit status (0..255).
int kxcmdMain(int argc, char **argv);

// --- request and reply exchange ----------------------------------------------------------
int Setup_Sock_Local();
int Cleanup_Sock_Local();
int Setup_imc();
int Cleanup_Imc();
int Send_command(uint32_t addr, uint16_t port, int count, char **words);
int Send_to_target(Packet_C *packet, const sSAin *to);
int Local_input_data_process(void *arg);
// Request id of the request sent; all bits set until one was made.
uint32_t kxcmdRequestId();
