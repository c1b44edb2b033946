// kxcmd: the local UDP socket, the IMC transmitter and receiver, the command request and
// the handler that takes the reply.
#include "kxcmd_client.h"

#include "kx_imc.h"
#include "kx_log.h"
#include "kx_loop.h"
#include "kx_packet.h"
#include "kx_socket.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <new>
#include <sys/socket.h>
#include <unistd.h>

namespace {

Socket_C g_sock;
Imc_Tx_C g_tx;
Imc_Rx_C g_rx;
// Holds the id MakeImcFrame returned for the request in flight, and each reply's header id is
// checked against it. All bits set means no request has been made yet.
uint32_t g_requestId = 0xFFFFFFFFu;

// Ends the wait with a status.
int endWait(uint8_t status)
{
    // Stores the final status and raises the stop flag that the sleep loop in kxcmdMain checks.
    // The return of 1 marks an answer as taken.
    kxcmdExitStatus = status;
    kxStopFlag = 1;
    return 1;
}

} // namespace

uint32_t kxcmdRequestId() { return g_requestId; }

int Setup_Sock_Local()
{
    // Cleared on every set-up, so a reply carrying the id of a request from an earlier run in the
    // same process cannot match.
    g_requestId = 0xFFFFFFFFu;
    g_sock.Init(AF_INET, 1);
    g_sock.SetAddr(0, 0, SOCK_DGRAM, 0);
    int r = g_sock.Socket();
    if (r != 0)
        return r;
    r = g_sock.Bind();
    if (r != 0) {
        g_sock.Close();
        return r;
    }
    // From here on, every readable datagram goes to Local_input_data_process. If registration
    // fails, the socket is closed so that a failed set-up leaves nothing open.
    if (kxFdRegister(g_sock.fd, Local_input_data_process, nullptr, KX_FD_READ) != 0) {
        g_sock.Close();
        return -1;
    }
    return 0;
}

int Cleanup_Sock_Local()
{
    kxFdUnregister(g_sock.fd, KX_FD_READ);
    g_sock.Close();
    return 0;
}

int Setup_imc()
{
    int r = g_tx.Setup(KX_IMC_PROT_ID, KX_IMC_FT_PLAIN, DTYPE_DATA_ONLY, 0);
    if (r != 0) {
        kxLogLine("Error: Setup_imc:Tx:problem with Setup)");
        return r;
    }
    r = g_rx.Setup(KX_IMC_PROT_ID);
    if (r != 0) {
        kxLogLine("Error: Setup_imc:Rx:problem with Setup");
        // When the receiver fails, the transmitter is undone as well, so a failed Setup_imc leaves
        // nothing for Cleanup_Imc to undo.
        g_tx.Cleanup();
        return r;
    }
    return 0;
}

int Cleanup_Imc()
{
    g_rx.Cleanup();
    g_tx.Cleanup();
    return 0;
}

int Send_to_target(Packet_C *packet, const sSAin *to)
{
    return g_sock.SendToData(*packet, to) < 0 ? -1 : 0;
}

int Send_command(uint32_t addr, uint16_t port, int count, char **words)
{
    sSAin dst;
    Init_sSAin(&dst, addr, port, "Send_command");

    // Sizes in 32 bits: the payload must fit one IMC frame, and a sum held in 16 bits
    // would wrap for long words and send a request that no longer matches the words.
    uint32_t size = 2;
    // The size counts a 16-bit word count plus each word and its terminator. For example, "get"
    // and "x" give 2 + 4 + 2 = 8 bytes. The loop stops as soon as the limit is passed.
    for (int i = 0; i < count; ++i) {
        size += static_cast<uint32_t>(std::strlen(words[i])) + 1;
        if (size > KXCMD_MAX_PAYLOAD)
            break;
    }
    // A negative count skips the loop and is refused here, and so is a list of more than
    // KXCMD_MAX_WORDS words, even if it fits.
    if (count < 0 || count > KXCMD_MAX_WORDS || size > KXCMD_MAX_PAYLOAD) {
        kxLogLine("Error: Send_command:IMC frame creating problem.");
        return -1;
    }

    Packet_C *p = new (std::nothrow) Packet_C();
    if (p == nullptr) {
        kxLogLine("Error: Cannot allocate command packet.");
        return -1;
    }
    if (p->Setup(size, KX_IMC_HEADER_LEN, DTYPE_DATA_ONLY, FTYPE_DATA) != 0) {
        kxLogLine("Error: Cannot create command packet.");
        kxPacketFree(&p);
        return -1;
    }

    // Every put is checked: a word that did not fit would leave the count wrong.
    p->SeekUserData(0);
    // At least two bytes must remain before the 16-bit word count is written. Otherwise fits stays
    // false and no word is put.
    bool fits = p->Room() - p->WrittenLen() >= 2;
    if (fits)
        p->Put_u16(static_cast<uint16_t>(count));
    for (int i = 0; fits && i < count; ++i)
        fits = p->PutStr(words[i]) == 0;
    if (!fits) {
        kxLogLine("Error: Cannot create command packet.");
        kxPacketFree(&p);
        return -1;
    }

    const uint16_t id = static_cast<uint16_t>(getpid() & 0xFFFF);
    // The low 16 bits of the process id are handed over by address. The packet is passed by
    // address too, which is why p is tested for null before it is freed on failure.
    int made = g_tx.MakeImcFrame(CMD_KXCMD_REQUEST, &p, 0, KX_IMC_FLAG_REQUEST, &id);
    if (made < 0) {
        kxLogLine("Error: Send_command:IMC frame creating problem.");
        if (p != nullptr)
            kxPacketFree(&p);
        return -1;
    }
    // Only a non-negative result reaches this point, and it becomes the id that replies must
    // carry.
    g_requestId = static_cast<uint32_t>(made);

    int sent = Send_to_target(p, &dst);
    // The packet is freed whether or not the send succeeded, so no buffer stays held for the pool
    // check in Main_cleanup.
    kxPacketFree(&p);
    return sent < 0 ? -1 : 0;
}

int Local_input_data_process(void *)
{
    // The room is one byte larger than the largest frame, which lets the size check below
    // recognise a datagram too long to be a frame.
    Packet_C *p = new (std::nothrow) Packet_C(KXCMD_RX_ROOM, 0, DTYPE_DATA_ONLY, FTYPE_NONE);
    if (p == nullptr || p->IsEmpty()) {
        kxLogLine("Error: Cannot allocate receive buffer.");
        if (p != nullptr)
            kxPacketFree(&p);
        return endWait(KXCMD_EXIT_CLIENT_ERROR);
    }

    sSAin from;
    std::memset(&from, 0, sizeof from);
    socklen_t fromLen = sizeof from;
    int n = g_sock.RecvFromData(*p, &from, &fromLen);
    if (n < 0) {
        // Any other receive error ends the wait with KXCMD_EXIT_BAD_REPLY.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Readable but nothing there: not an answer, the wait goes on.
            kxPacketFree(&p);
            return 0;
        }
        kxLogLine("Error: Local_input_data_process: Error while receiving reply.");
        kxPacketFree(&p);
        return endWait(KXCMD_EXIT_BAD_REPLY);
    }

    // Only the application asked may answer: anything else on this port is dropped.
    if (sSAin_addr(from) != kxcmdPar.targetAddr || sSAin_port(from) != kxcmdPar.targetPort) {
        if (kxcmdPar.verbosity >= 1) {
            char text[16];
            IpToStr(sSAin_addr(from), text);
            kxLogLine("Warning: LOCAL input - datagram from %s:%u is not from the target.",
                      text, static_cast<unsigned>(sSAin_port(from)));
        }
        kxPacketFree(&p);
        return 0;
    }

    // A length equal to the room means the datagram filled the whole buffer, so it was larger than
    // any frame and may have been cut. It is dropped and the wait goes on.
    if (n >= KXCMD_RX_ROOM) {
        kxLogLine("Error: LOCAL input - packet too big.");
        kxPacketFree(&p);
        return 0;
    }

    if (p->AnalyseAs(n, 0) == -1) {
        if (kxcmdPar.verbosity >= 1)
            kxLogLine("Warning: LOCAL input - unknown frame was received");
        kxPacketFree(&p);
        return 0;
    }

    ImcHeader_S hdr;
    uint16_t blockLen = 0;
    // Every frame dropped here or below, before the switch, returns 0 and keeps the wait running.
    // Take may clear p, hence the null test.
    int t = g_rx.Take(&p, &hdr, &blockLen);
    if (t != 0) {
        if (kxcmdPar.verbosity >= 1)
            kxLogLine("Warning: LOCAL input - IMC analyse problem (%d).", t);
        if (p != nullptr)
            kxPacketFree(&p);
        return 0;
    }

    // A reply to an earlier or foreign request is ignored, so only an answer to this request ends
    // the wait.
    if (hdr.id != g_requestId) {
        if (kxcmdPar.verbosity >= 1)
            kxLogLine("Warning: LOCAL input - reply has not the same ID as request (%04lX x %04lX).",
                      static_cast<unsigned long>(hdr.id), static_cast<unsigned long>(g_requestId));
        kxPacketFree(&p);
        return 0;
    }

    // The value and text follow the header and, in a frame of type 1, its block.
    const int32_t frameLen = p->FrameLen();
    // A frame shorter than its block gives len 0, which the length checks in the switch then
    // reject.
    const int32_t len = frameLen < blockLen ? 0 : frameLen - blockLen;
    const uint8_t *user = p->FrameStart() + blockLen;

    auto textLen = [&]() -> size_t {
        // Called only when len is at least 3, so room is at least 1. The text ends at the first
        // NUL or at the end of the frame: for len 7 and bytes "ok" then NUL, the result is 2.
        const size_t room = static_cast<size_t>(len - 2);
        const void *nul = std::memchr(user + 2, 0, room);
        return nul ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - (user + 2)) : room;
    };

    // A value above 255 cannot be an exit status; cutting it to its low byte could turn a
    // failure into 0 or into another status of the client's own.
    auto replyStatus = [](const uint8_t *v) -> uint8_t {
        // The value is read as 16 bits, big-endian. For example, bytes 01 00 give 256, which
        // becomes KXCMD_EXIT_OUT_OF_RANGE (201).
        const uint16_t value = kxGetBe16(v);
        return value > 255 ? static_cast<uint8_t>(KXCMD_EXIT_OUT_OF_RANGE)
                           : static_cast<uint8_t>(value);
    };

    switch (hdr.code) {
    case CMD_COMMON_REPLY_EXIT_STDOUT:
        // Both text replies need the 2-byte value plus at least one byte of text. The bare exit
        // reply needs only the value.
        if (len < 3) {
            kxLogLine("Error: Service No.%d(\"%s\"): no correct user data",
                      CMD_COMMON_REPLY_EXIT_STDOUT, "CMD_COMMON_REPLY_EXIT_STDOUT");
            kxcmdExitStatus = KXCMD_EXIT_BAD_REPLY;
        } else {
            kxcmdExitStatus = replyStatus(user);
            FILE *out = kxcmdOutput();
            size_t tl = textLen();
            if (tl > 0)
                std::fwrite(user + 2, 1, tl, out);
            // Flushed even when there is no text, so that output already written reaches the
            // stream before the run returns.
            std::fflush(out);
        }
        break;
    case CMD_COMMON_REPLY_EXIT_STDERR:
        if (len < 3) {
            kxLogLine("Error: Service No.%d(\"%s\"): no correct user data",
                      CMD_COMMON_REPLY_EXIT_STDERR, "CMD_COMMON_REPLY_EXIT_STDERR");
            kxcmdExitStatus = KXCMD_EXIT_BAD_REPLY;
        } else {
            kxcmdExitStatus = replyStatus(user);
            size_t tl = textLen();
            if (tl > 0)
                kxLogRaw(reinterpret_cast<const char *>(user + 2), tl);
        }
        break;
    case CMD_COMMON_REPLY_EXIT:
        if (len < 2) {
            kxLogLine("Error: Service No.%d(\"%s\"): no correct user data", CMD_COMMON_REPLY_EXIT,
                      "CMD_COMMON_REPLY_EXIT");
            kxcmdExitStatus = KXCMD_EXIT_BAD_REPLY;
        } else {
            kxcmdExitStatus = replyStatus(user);
        }
        break;
    // Unlike the drops above, a frame with the right id but an unknown code ends the wait, with
    // KXCMD_EXIT_BAD_REPLY.
    default:
        if (kxcmdPar.verbosity >= 1)
            kxLogLine("Warning: Service received - unknown or unsupported task: %d", hdr.code);
        kxcmdExitStatus = KXCMD_EXIT_BAD_REPLY;
        break;
    }

    kxPacketFree(&p);
    // Every case of the switch ends the wait, including replies judged bad.
    kxStopFlag = 1;
    return 1;
}
