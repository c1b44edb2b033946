/*
 * Bridges a serial line carrying SLIP-framed IP packets to a TUN interface. Init checks the
 * parameter class, sets up the OPI layer, configures, creates and raises the TUN device, registers
 * its descriptor with the event loop and runs the up script; DeInit releases them again and runs
 * the down script. Serial frames from the CHQ are un-stuffed byte by byte into upload_, which
 * keeps its state, with escPending_, from one serial frame to the next, so one packet may span
 * several frames; each END byte writes the packet collected so far to the device. When the device
 * is readable, TunToSerial drains it, stuffing each packet between END bytes for the serial port,
 * while frames from the network are only released.
 */
#include "prot_slip.h"

#include "app_state.h"
#include "kx_cnf_items.h"
#include "kx_cnf_store.h"
#include "kx_loop.h"
#include "kx_packet.h"
#include "kx_path.h"
#include "kx_spawn.h"
#include "kx_tun.h"
#include "module_kit.h"
#include "srv_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace kxsp {

namespace {

constexpr uint16_t SLIP_TYPE = 18;

// The process-wide TUN object, given a default device path and an empty interface name at static
// initialisation; Init configures it again with the path from kxPath and the channel's interface
// name before creating it.
Tun_C g_tun = [] {
    Tun_C t;
    t.Init("/dev/net/tun", "", 1);
    return t;
}();
// Text forms of the local and peer addresses, filled by Init for the up script's command line.
char g_localText[24];
char g_peerText[24];

// The configured serial frame size: both the largest packet accepted in either direction and, plus
// one byte, the capacity of every packet buffer.
uint16_t frameLimit() { return App().cnf.line.frameSize; }

Packet_C *newPacket()
{
    // One byte above the limit lets a packet reach limit + 1 bytes, so the check in Unstuff sees
    // it pass the limit instead of the buffer filling up silently; a packet that reports itself
    // empty is freed and null is returned.
    Packet_C *p = new (std::nothrow) Packet_C(static_cast<uint32_t>(frameLimit()) + 1, 0, DTYPE_IP, FTYPE_NONE);
    if (p != nullptr && p->IsEmpty()) {
        kxPacketFree(&p);
        p = nullptr;
    }
    return p;
}

// Event-loop callback for the TUN descriptor; arg is the Prot_Slip that Init registered.
int tunReadHandler(void *arg)
{
    return static_cast<Prot_Slip *>(arg)->TunToSerial();
}

} // namespace

Tun_C &Slip_tun() { return g_tun; }

Prot_Par_Slip_C::Prot_Par_Slip_C() { Prot_Par_Slip_C::SetDefaults(); }

void Prot_Par_Slip_C::SetDefaults()
{
    ProtTypeId = SLIP_TYPE;
    localIp = 0xC0A80101;   // 192.168.1.1
    peerIp = 0xC0A80102;    // 192.168.1.2
    prefix = 24;
    // The interface name is "sl" followed by the application number; snprintf truncates it to the
    // 16-byte field.
    std::snprintf(ifName, sizeof ifName, "sl%d", App().cnf.appNo);
}

void Prot_Par_Slip_C::Clear() {}

int Prot_Par_Slip_C::ReadCnf(CnfStore_C &store)
{
    // Each field starts from its default before the store is read; the interface name is never
    // read from the store.
    SetDefaults();
    Cnf_get_item(store, CNF_ID_SLIP_LOCAL_IP, &localIp);
    Cnf_get_item(store, CNF_ID_SLIP_PEER_IP, &peerIp);
    Cnf_get_item(store, CNF_ID_SLIP_PEER_IP_MASK, &prefix);
    return 0;
}

Prot_Slip::~Prot_Slip() { DropUpload(); }

// Leaves upload_ null, so the next byte un-stuffed allocates a fresh packet.
void Prot_Slip::DropUpload()
{
    if (upload_ != nullptr)
        kxPacketFree(&upload_);
    upload_ = nullptr;
}

void Prot_Slip::m_inp()
{
    // Network frames have no use here: each payload is released and the entry popped, so the MQ
    // never backs up.
    while (Upak *u = m_get()) {
        Buf_release(&u->Data);
        MqPop();
    }
}

void Prot_Slip::ch_inp(DBuf *)
{
    // Every queued serial frame is un-stuffed in order whatever Unstuff returns; an empty entry is
    // only released.
    while (DBuf *b = ChqFront()) {
        if (b->size >= 1)
            Unstuff(*b);
        Buf_release(b);
        ChqPop();
    }
}

int Prot_Slip::Unstuff(const DBuf &frame)
{
    const int limit = frameLimit();
    for (uint32_t i = 0; i < frame.size; ++i) {
        // Packets are allocated lazily at the first byte after the previous one was written or
        // dropped; the size check runs only on an existing packet, since a fresh one holds
        // nothing.
        if (upload_ == nullptr) {
            upload_ = newPacket();
            if (upload_ == nullptr) {
                Srv_log("ERR: kxChRecv: Error. Cannot create new upload packet.");
                return -1;
            }
        } else if (upload_->WrittenLen() > limit) {
            Srv_log("ERR: kxChRecv: Error frame exceed maxMTU %d", limit);
            DropUpload();
            return -1;
        }
        uint8_t c = frame.data[i];
        // An ESC seen earlier, possibly as the last byte of the previous serial frame, decides how
        // this byte is read: ESC_END stands for END and ESC_ESC for ESC.
        if (escPending_) {
            uint8_t v;
            if (c == SLIP_ESC_END)
                v = SLIP_END;
            else if (c == SLIP_ESC_ESC)
                v = SLIP_ESC;
            else {
                // The offset is one-based: a bad byte at index 4 is reported as 0x05.
                Srv_log("ERR: SLIP: Error received bad esc sequence. 0x%02X 0x%02X at offset 0x%02X", SLIP_ESC, c,
                        i + 1);
                if (App_verb() >= 2) {
                    std::string dump;
                    for (uint32_t k = 0; k < frame.size; ++k)
                        dump += kxFormat("%02X ", frame.data[k]);
                    Srv_log("%s", dump.c_str());
                }
                // The escape ends with the packet it spoiled: the next frame starts clean.
                escPending_ = 0;
                DropUpload();
                return -1;
            }
            upload_->Put(&v, 1);
            escPending_ = 0;
            continue;
        }
        // END closes the packet and writes it to the device; an END with nothing collected, as at
        // the start of every stuffed packet, is skipped and the empty packet kept for the next
        // bytes.
        if (c == SLIP_END) {
            if (upload_->WrittenLen() >= 1) {
                Slip_tun().WriteData(upload_->FrameStart(), static_cast<size_t>(upload_->WrittenLen()));
                DropUpload();
            }
            continue;
        }
        // ESC itself is never stored; the byte after it completes the pair.
        if (c == SLIP_ESC)
            escPending_ = 1;
        else
            upload_->Put(&c, 1);
    }
    // A packet not yet closed by END stays in upload_ for the next serial frame.
    return 0;
}

int Prot_Slip::TunToSerial()
{
    const int limit = frameLimit();
    for (;;) {
        Packet_C *p = newPacket();
        if (p == nullptr) {
            Srv_log("ERR: Cannot create new upload packet.");
            return -1;
        }
        // One packet per read, into a fresh buffer with limit + 1 bytes of room.
        int n = Slip_tun().ReadData(p->FrameStart(), static_cast<size_t>(p->Room()));
        if (n <= 0) {
            // errno is saved before the packet is freed, since freeing could change it.
            int e = errno;
            p->Invalidate();
            kxPacketFree(&p);
            // A negative result with EAGAIN or EWOULDBLOCK means the device is drained and is the
            // normal way out of the loop; a zero-length read counts as a failure.
            if (n < 0 && (e == EAGAIN || e == EWOULDBLOCK))
                return 0;
            Srv_log("ERR: Error while reading from TUN device.");
            // A device that fails (the interface deleted under us) stays readable for ever:
            // it is no longer watched, so that the loop does not spin on it.
            kxFdUnregister(Slip_tun().fd, KX_FD_INPUT);
            return -1;
        }
        // A packet bigger than the serial frame size ends this drain with -1; the packets behind
        // it stay queued on the device.
        if (n > limit) {
            kxPacketFree(&p);
            Srv_log("ERR: Upload packet has exceeded MTU size (%hu B)! Tunnel device may be set incorrectly.",
                    static_cast<uint16_t>(limit));
            return -1;
        }
        // In the worst case every byte is escaped into two, plus one END at each end: a 100-byte
        // packet needs at most 202 bytes; more than 0xFFFF cannot be asked of the 16-bit Alloc.
        uint32_t room = 2u * static_cast<uint32_t>(n) + 2u;
        DBuf out{};
        if (room > 0xFFFFu || out.Alloc(static_cast<uint16_t>(room)) == nullptr) {
            kxPacketFree(&p);
            Srv_log("ERR: Cannot create new upload packet.");
            return -1;
        }
        const uint8_t *src = p->FrameStart();
        uint16_t w = 0;
        // The leading END makes the receiver drop any noise it collected before this packet; the
        // trailing END closes the packet.
        out.data[w++] = SLIP_END;
        for (int i = 0; i < n; ++i) {
            uint8_t c = src[i];
            if (c == SLIP_END) {
                out.data[w++] = SLIP_ESC;
                out.data[w++] = SLIP_ESC_END;
            } else if (c == SLIP_ESC) {
                out.data[w++] = SLIP_ESC;
                out.data[w++] = SLIP_ESC_ESC;
            } else {
                out.data[w++] = c;
            }
        }
        out.data[w++] = SLIP_END;
        // Trimmed to the bytes written: 100 bytes holding one END give 1 + 99 + 2 + 1 = 103.
        out.Resize(w);
        // Each stuffed packet goes to the serial port before the next read.
        ch_out(&out);
        kxPacketFree(&p);
    }
}

int Prot_Slip::Setup()
{
    par_ = nullptr;
    cnf_ = nullptr;
    return 0;
}

int Prot_Slip::FreePar()
{
    ReleasePar(par_, cnf_);
    return 0;
}

int Prot_Slip::RunScript(const char *cmd)
{
    if (App_verb() >= 4)
        Srv_log("DBG: Running command: %s", cmd);
    // Spawned detached without waiting, then waited for by pid; only a failing spawn or wait gives
    // -1, and 0 comes back whatever status the script ends with.
    int pid = Spawn_cmdline(cmd, SPAWN_NOWAIT | SPAWN_DETACH, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (pid < 0) {
        Srv_log("ERR: Execution of command (%s) failed: %s", cmd, std::strerror(errno));
        return -1;
    }
    int status = 0;
    if (Spawn_wait(pid, &status) != 0) {
        Srv_log("ERR: Waiting for command (%s) with pid %i has failed: %s", cmd, pid, std::strerror(errno));
        return -1;
    }
    return 0;
}

int Prot_Slip::Init(Prot_Par_C *par)
{
    // Cleared so a restart never reads the first byte of a new frame as the tail of an old escape.
    escPending_ = 0;
    par_ = par;
    cnf_ = CheckParClass<Prot_Par_Slip_C>(SLIP_TYPE, par_);
    if (cnf_ == nullptr)
        return -1;

    OpiSetup_S s;
    s.Clear();
    const EthCnf_S &eth = App().cnf.eth;
    s.IsUdp = static_cast<uint8_t>(eth.sockType);
    s.LocPort = eth.ownSockPort;
    s.TcpTimeout = eth.sockTimeout;
    s.TcpMaxCN = eth.TcpCnMax;
    s.TcpDCloseMax = eth.TcpDCloseMax;
    int r = OPISetup(&s);
    if (r != 0)
        return r;

    Tun_C &tun = Slip_tun();
    if (tun.Init(kxPath("/dev/net/tun").c_str(), cnf_->ifName, 1) != 0) {
        Srv_log("ERR: Cannot setup TUN device.");
        return -1;
    }
    if (tun.SetAddr(cnf_->localIp, cnf_->peerIp, cnf_->prefix, frameLimit(), 1) != 0) {
        Srv_log("ERR: TUN device parameters cannot be set.");
        return -1;
    }
    if (tun.Create() != 0) {
        Srv_log("ERR: Cannot create TUN device %s.", cnf_->ifName);
        return -1;
    }
    // The only step after Create, so its failure destroys the device just made.
    if (tun.Up() != 0) {
        Srv_log("ERR: Cannot set up TUN interface.");
        tun.Destroy();
        return -1;
    }
    // From here the event loop calls TunToSerial whenever the device is readable.
    kxFdRegister(tun.fd, tunReadHandler, this, KX_FD_INPUT);
    upload_ = nullptr;

    IpToStr(cnf_->localIp, g_localText);
    IpToStr(cnf_->peerIp, g_peerText);
    std::string cmd = kxFormat("%s %s %s %s %hu", kxPath("/etc/kxnetworking/slip.up.evt.sh").c_str(), cnf_->ifName,
                               g_localText, g_peerText, static_cast<uint16_t>(cnf_->prefix));
    return RunScript(cmd.c_str());
}

int Prot_Slip::DeInit()
{
    // Every step runs even when one before it failed, so that the device and the queues are
    // always given back; the first failure is reported at the end.
    int result = 0;
    DropUpload();
    Tun_C &tun = Slip_tun();
    if (tun.fd >= 0)
        kxFdUnregister(tun.fd, KX_FD_INPUT);
    // The name comes from the parameters when present, otherwise from the TUN object.
    const char *name = cnf_ != nullptr ? cnf_->ifName : tun.ifName;
    std::string cmd = kxFormat("%s %s", kxPath("/etc/kxnetworking/slip.down.evt.sh").c_str(), name);
    if (RunScript(cmd.c_str()) != 0)
        result = -1;
    if (tun.Down() != 0) {
        Srv_log("ERR: Cannot set down TUN interface.");
        result = -1;
    }
    if (tun.fd >= 0 && tun.Destroy() != 0) {
        Srv_log("ERR: Cannot destroy TUN device %s.", name);
        result = -1;
    }
    OPIDeSetup();
    return result;
}

} // namespace kxsp
