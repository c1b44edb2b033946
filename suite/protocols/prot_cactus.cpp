/*
 * Bridges a CR-terminated ASCII master/slave protocol between the serial channel queue and the
 * network queue. Device-side pieces arrive in ch_inp, and reassemble cuts them at each CR, keeping
 * an unfinished tail in Remnant until RemnantDeadline passes. Each whole packet then goes through
 * parse and parseAddressed, which check its shape, address and LRC before send wraps it in a Upak
 * for m_out. Network packets come through m_inp, which records PendingAck and LastDataAddr so that
 * a later bare acknowledgement from the device can be routed back in master mode, and then hands
 * them to ch_out. Init must run first, because cnf_ supplies the mode, the addresses and the
 * timeout, and it creates the timer that drives RemnantCheck.
 */
#include "prot_cactus.h"

#include "app_state.h"
#include "kx_cnf_items.h"
#include "module_kit.h"
#include "srv_log.h"

#include <cstring>

namespace kxsp {

namespace {
// Every packet ends with this byte: reassemble cuts at it, and parse rejects a packet whose last
// byte is anything else.
constexpr uint8_t CR = 0x0D;

// A bare acknowledgement packet is one of these characters followed by CR, so it is exactly 2
// bytes long.
bool isAck(uint8_t c) { return c == '!' || c == '?'; }

// Two upper-case hexadecimal characters, or -1.
int hexPair(const uint8_t *p)
{
    // Reads exactly two bytes, so callers check the length first. Example: "1C" gives 1*16+12 = 28
    // (0x1C).
    const int hi = HexDigitUpper(p[0]);
    const int lo = HexDigitUpper(p[1]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// A new buffer holding a followed by b; empty when there is no room.
DBuf joined(const DBuf &a, const uint8_t *b, uint32_t n)
{
    DBuf out;
    out.Clear();
    // The sum is taken in 32 bits so that a large a.size plus n cannot wrap before the 0xFFFF
    // check, which is needed because Alloc takes a 16-bit size.
    const uint32_t total = static_cast<uint32_t>(a.size) + n;
    // Callers treat data == nullptr as failure, so a result that would be too large and a failed
    // allocation look the same to them.
    if (total == 0 || total > 0xFFFF || out.Alloc(static_cast<uint16_t>(total)) == nullptr)
        return out;
    if (a.size > 0)
        std::memcpy(out.data, a.data, a.size);
    if (n > 0)
        std::memcpy(out.data + a.size, b, n);
    return out;
}
} // namespace

// ---- Parameters ---------------------------------------------------------------------------

Prot_Par_CACTUS_C::Prot_Par_CACTUS_C()
{
    // The qualified call runs this class's SetDefaults, which is also what a virtual call would
    // reach inside a constructor.
    Prot_Par_CACTUS_C::SetDefaults();
    Com.SetDefaults();
}

void Prot_Par_CACTUS_C::SetDefaults()
{
    ProtTypeId = PROT_TYPE_CACTUS;
    Mode = CACTUS_SLAVE;
}

void Prot_Par_CACTUS_C::Clear() { Com.FreeTable(); }

int Prot_Par_CACTUS_C::ReadCnf(CnfStore_C &store)
{
    // Defaults are restored first, so each read starts from slave mode and the cactus type id.
    SetDefaults();
    ReadItem(store, CNF_ID_COM_PROT_CACTUS_MODE, Mode);
    ReadItem(store, CNF_ID_COM_PROT_BC16, BC16);
    ReadItem(store, CNF_ID_COM_PROT_CACTUS_TIMEOUT, RemnantTimeout);
    Com.ReadTable16(store);
    if (App_verb() >= 3) {
        Srv_log("INFO: Mode %d", Mode);
        Com.Print();
    }
    return 0;
}

// ---- Life cycle ---------------------------------------------------------------------------

Prot_CACTUS::~Prot_CACTUS() { Buf_release(&Remnant); }

int Prot_CACTUS::Setup()
{
    // A null cnf_ means "not configured": master() is then false and TranslAddr returns -1.
    par_ = nullptr;
    cnf_ = nullptr;
    return 0;
}

int Prot_CACTUS::FreePar()
{
    ReleasePar(par_, cnf_);
    return 0;
}

int Prot_CACTUS::Init(Prot_Par_C *par)
{
    par_ = par;
    // A null result means par is not the parameter class for PROT_TYPE_CACTUS, and Init fails
    // before anything is set up.
    cnf_ = CheckParClass<Prot_Par_CACTUS_C>(PROT_TYPE_CACTUS, par_);
    if (cnf_ == nullptr)
        return -1;
    OpiSetup_S s;
    // The role comes from master(), which reads cnf_, so cnf_ must be assigned before this line.
    FillStandardSetup(s, cnf_->Com, App().cnf.eth, master() ? ModuleRole::Master : ModuleRole::Slave);
    const int r = OPISetup(&s);
    // A remnant left from an earlier session is released so that its bytes are not joined to new
    // traffic.
    Buf_release(&Remnant);
    RemnantDeadline.SetIn(0);
    // An existing timer is deleted before a new one is created, so a repeated Init does not leave
    // two timers calling RemnantCheck with this object.
    if (Timer.Id() != KX_TIMER_NONE)
        Timer.Delete();
    // Create returns nonzero on failure. A failure is only logged: expiry is then checked only
    // when reassemble runs, and the result of OPISetup is still returned.
    if (Timer.Create(0, CACTUS_CHECK_MS, RemnantCheck, this))
        Srv_log("ERR: Cannot create the CACTUS remnant timer");
    else
        Timer.Start();
    return r;
}

int Prot_CACTUS::DeInit()
{
    // The timer is stopped first, so RemnantCheck cannot run while the remnant and the channel
    // setup are being torn down.
    Timer.Stop();
    Timer.Delete();
    Buf_release(&Remnant);
    OPIDeSetup();
    return 0;
}

int Prot_CACTUS::Spare() { return 0; }

int Prot_CACTUS::TranslAddr(uint16_t protAddr, uint32_t *ip, uint16_t *port)
{
    if (cnf_ == nullptr)
        return -1;
    return cnf_->Com.Translate(protAddr, ip, port);
}

void Prot_CACTUS::RemnantCheck(void *self)
{
    Prot_CACTUS *p = static_cast<Prot_CACTUS *>(self);
    // Both conditions are needed: an empty remnant has nothing to expire, whatever the deadline
    // says.
    if (p->RemnantDeadline.Passed() && p->Remnant.size != 0) {
        Srv_log("DBG: See: Remnant %hu has expired!", p->Remnant.size);
        Buf_release(&p->Remnant);
    }
    // m_inp stops at the first packet that ch_out rejects, so calling it from this timer handler
    // resumes the network queue without waiting for new traffic.
    p->m_inp();
}

// ---- Device side --------------------------------------------------------------------------

void Prot_CACTUS::ch_inp(DBuf *)
{
    // The argument is ignored and the whole channel queue is drained. Each entry is copied and
    // cleared in place before the pop, so the queue no longer refers to the buffer that reassemble
    // now owns.
    while (DBuf *front = ChqFront()) {
        DBuf b = *front;
        front->Clear();
        ChqPop();
        reassemble(b);
    }
}

void Prot_CACTUS::dropRemnant()
{
    Buf_release(&Remnant);
}

bool Prot_CACTUS::grow(const uint8_t *bytes, uint16_t n)
{
    // Example: a remnant of 8000 bytes plus n = 300 gives 8300, which exceeds CACTUS_REMNANT_MAX
    // (8192), so the old remnant is dropped and the new bytes are not kept.
    const uint32_t total = static_cast<uint32_t>(Remnant.size) + n;
    // A device that never sends CR must not grow the remnant without end.
    if (total > CACTUS_REMNANT_MAX) {
        Srv_log("DBG: Ch_inp: Remnant %u exceeds %u bytes, dropped.", static_cast<unsigned>(total),
                static_cast<unsigned>(CACTUS_REMNANT_MAX));
        dropRemnant();
        return false;
    }
    // joined builds a separate buffer, so the old remnant stays valid until the copy has
    // succeeded.
    DBuf next = joined(Remnant, bytes, n);
    if (next.data == nullptr) {
        Srv_log("DBG: Ch_inp: No buffer for a remnant of %u bytes, dropped.", static_cast<unsigned>(total));
        dropRemnant();
        return false;
    }
    if (Remnant.size == 0)
        Srv_log("DBG: Ch_inp: New remnant %hu.", next.size);
    else
        Srv_log("DBG: Ch_inp: Remnant %hu act: %hu rm: %hu.", next.size, n, Remnant.size);
    // The old remnant is released only after next has been built, because joined reads from it.
    Buf_release(&Remnant);
    Remnant = next;
    return true;
}

// Here cut marks the first byte not yet consumed and scan marks the byte after the last CR found.
// Example: with an empty remnant, the frame "01!\r02" finds CR at index 3, so scan = 4 and the
// packet "01!\r" (take = 4) is parsed and cut becomes 4. No further CR is found, so the 2 bytes
// "02" go to the remnant through grow.
void Prot_CACTUS::reassemble(DBuf f)
{
    // An expired remnant is dropped before new bytes are added, so a stale tail is never joined to
    // an unrelated packet.
    if (RemnantDeadline.Passed() && Remnant.size != 0) {
        Srv_log("DBG: Ch_inp: Remnant %hu has expired!", Remnant.size);
        dropRemnant();
    }
    // Without parameters the timeout is 0.
    const uint16_t timeout = cnf_ != nullptr ? cnf_->RemnantTimeout : 0;
    uint16_t cut = 0;
    uint16_t scan = 0;
    while (f.data != nullptr && scan < f.size) {
        const void *cr = std::memchr(f.data + scan, CR, f.size - scan);
        if (cr == nullptr) {
            const uint16_t n = static_cast<uint16_t>(f.size - cut);
            // When the whole frame is an unfinished tail and no remnant exists, the frame buffer
            // itself becomes the remnant with no copy. f is cleared so that the release at the end
            // leaves it alone.
            if (Remnant.size == 0 && cut == 0 && n <= CACTUS_REMNANT_MAX) {
                Srv_log("DBG: Ch_inp: Switching remnant for cur. frame  %hu.", f.size);
                Buf_release(&Remnant);
                Remnant = f;
                f.Clear();
            } else {
                // If grow fails it has already dropped the remnant, so these bytes are lost too.
                grow(f.data + cut, n);
            }
            // The deadline restarts with every piece that leaves a tail, so it counts from the
            // most recent piece rather than the first.
            RemnantDeadline.SetIn(timeout);
            break;
        }
        scan = static_cast<uint16_t>(static_cast<const uint8_t *>(cr) - f.data + 1);
        // The frame is exactly one packet, with its only CR at the end and no remnant before it,
        // so it is handed to parse without a copy.
        if (Remnant.size == 0 && cut == 0 && scan == f.size) {
            Srv_log("DBG: Ch_inp: Giving packet %hu directly to parsing.", f.size);
            parse(f);
            f.Clear();
            break;
        }
        // take counts the bytes from cut through the CR, inclusive.
        const uint16_t take = static_cast<uint16_t>(scan - cut);
        DBuf packet = joined(Remnant, f.data + cut, take);
        if (packet.data == nullptr) {
            // No buffer: the remnant and this piece are gone.
            Srv_log("DBG: Ch_inp: No buffer for a packet of %u bytes, dropped.",
                    static_cast<unsigned>(Remnant.size) + take);
            dropRemnant();
            break;
        }
        Srv_log("DBG: Ch_inp: Cutting packet %hu act: %hu rm: %hu. Datapos %hu of %hu.", packet.size, take,
                Remnant.size, scan, f.size);
        // The remnant has been copied into packet, so it is consumed here before the next cut
        // starts with an empty remnant.
        dropRemnant();
        cut = scan;
        parse(packet);
    }
    // This frees the frame unless ownership moved to Remnant or parse; on those paths f was
    // cleared.
    Buf_release(&f);
}

bool Prot_CACTUS::LrcOk(const DBuf &p, uint8_t request)
{
    // Request 0x32 is accepted without any LRC check.
    if (request == 0x32)
        return true;
    // parseAddressed only calls this with at least 7 bytes, so end is at least 4. The last three
    // bytes are the two LRC characters and the CR.
    const uint16_t end = static_cast<uint16_t>(p.size - 3);  // the LRC's first character
    uint8_t sum = 0;
    // For request 0x1C the LRC is the 8-bit sum of the raw characters. For every other request it
    // is the sum of the hex pairs, including the address and request pairs. Example: "010A0B16\r"
    // gives 0x01 + 0x0A + 0x0B = 0x16, which matches the LRC characters "16".
    if (request == 0x1C) {
        sum = Sum8(p.data, end);
    } else {
        // An odd number of characters before the LRC means the last hex pair is missing a nibble.
        if (end % 2 != 0) {
            Srv_log("DBG: Ch_inp: Data %02hX have invalid size, nibble missing!", static_cast<unsigned short>(request));
            return false;
        }
        for (uint16_t i = 0; i < end; i += 2) {
            const int v = hexPair(p.data + i);
            if (v < 0) {
                Srv_log("DBG: Ch_inp: Data %02hX contains invalid char(s)!", static_cast<unsigned short>(request));
                return false;
            }
            sum = static_cast<uint8_t>(sum + v);
        }
    }
    const int lrc = hexPair(p.data + end);
    if (lrc < 0) {
        Srv_log("DBG: Ch_inp: LRC contains invalid char(s)!");
        return false;
    }
    if (lrc != sum) {
        Srv_log("DBG: Ch_inp: LRC of data %02hX incorrect %02hX %02hX!", static_cast<unsigned short>(request),
                static_cast<unsigned short>(lrc), static_cast<unsigned short>(sum));
        return false;
    }
    Srv_log("DBG: Ch_inp: LRC of data %02hX correct!", static_cast<unsigned short>(request));
    return true;
}

void Prot_CACTUS::parse(DBuf p)
{
    // The smallest valid packet is one character followed by CR.
    if (p.size < 2) {
        Srv_log("DBG: Ch_inp: Packet too small %hu!", p.size);
        Buf_release(&p);
        return;
    }
    if (p.data[p.size - 1] != CR) {
        Srv_log("DBG: Ch_inp: Packet is not ending with CR!");
        Buf_release(&p);
        return;
    }
    const uint8_t first = p.data[0];
    if (isAck(first)) {
        if (p.size != 2) {
            Srv_log("DBG: Ch_inp: ACK/NACK size exceeded %hu!", p.size);
            Buf_release(&p);
            return;
        }
        // In master mode a bare acknowledgement can only be routed while a data packet from the
        // network is awaiting one.
        if (master() && PendingAck == 0) {
            Srv_log("DBG: Ch_inp: Unexpected (N)ACK, no addressate known!");
            Buf_release(&p);
            return;
        }
        PendingAck = 0;
        // In master mode the acknowledgement goes to the slave whose data packet m_inp forwarded
        // last. In slave mode it goes to SlaveAddr.
        const uint8_t addr = master() ? LastDataAddr : cnf_->SlaveAddr;
        Srv_log("DBG: Ch_inp: Sending (N)ACK to: %02hX", static_cast<unsigned short>(addr));
        send(p, addr, false);
        return;
    }
    // An addressed packet must begin with an upper-case hexadecimal digit; anything else is
    // discarded.
    if (HexDigitUpper(first) < 0) {
        Srv_log("DBG: Ch_inp: Unknown pack type %hhu %c!", first, first);
        Buf_release(&p);
        return;
    }
    parseAddressed(p);
}

void Prot_CACTUS::parseAddressed(DBuf p)
{
    // The accepted sizes are 3 (address and CR, a poll), 4 (address, acknowledgement and CR) and 7
    // or more (a data packet with request and LRC). Sizes 5 and 6 are rejected.
    if (p.size < 3) {
        Srv_log("DBG: Ch_inp: No place for address in packet, %hu!", p.size);
        Buf_release(&p);
        return;
    }
    const int a = hexPair(p.data);
    if (a < 0) {
        Srv_log("DBG: Ch_inp: Address contains invalid char(s)!");
        Buf_release(&p);
        return;
    }
    // Any addressed packet from the device settles the outstanding acknowledgement.
    PendingAck = 0;
    // Only master mode routes by address, and address 00 means broadcast. Slave mode sends every
    // packet to SlaveAddr.
    const bool bcast = master() && a == 0;
    const uint8_t addr = master() ? static_cast<uint8_t>(a) : cnf_->SlaveAddr;
    const unsigned short shown = addr;
    if (p.size == 3) {
        if (bcast)
            Srv_log("DBG: Ch_inp: Broadcasting poll to %02hX!", shown);
        else
            Srv_log("DBG: Ch_inp: Sending poll to %02hX!", shown);
    } else if (p.size == 4) {
        if (!isAck(p.data[2])) {
            Srv_log("DBG: Ch_inp: Data packet too small %hu!", p.size);
            Buf_release(&p);
            return;
        }
        if (bcast)
            Srv_log("DBG: Ch_inp: Broadcasting ACK/NACK to %02hX!", shown);
        else
            Srv_log("DBG: Ch_inp: Sending ACK/NACK to %02hX!", shown);
    } else if (p.size < 7) {
        Srv_log("DBG: Ch_inp: Data packet too small %hu!", p.size);
        Buf_release(&p);
        return;
    } else {
        const int req = hexPair(p.data + 2);
        if (req < 0) {
            Srv_log("DBG: Ch_inp: Request number contains invalid chars!");
            Buf_release(&p);
            return;
        }
        if (!LrcOk(p, static_cast<uint8_t>(req))) {
            Buf_release(&p);
            return;
        }
        const unsigned short r = static_cast<unsigned short>(req);
        if (!master())
            Srv_log("DBG: Slave Ch_inp: Sending data %02hX to %02hX!", r, shown);
        else if (bcast)
            Srv_log("DBG: Master Ch_inp: Broadcasting data %02hX to %02hX!", r, shown);
        else
            Srv_log("DBG: Master Ch_inp: Sending data %02hX to %02hX!", r, shown);
    }
    send(p, addr, bcast);
}

void Prot_CACTUS::send(DBuf p, uint8_t addr, bool bcast)
{
    // Broadcasts are sent only when BC16 is nonzero; otherwise the packet is released.
    if (bcast && cnf_->BC16 == 0) {
        Buf_release(&p);
        return;
    }
    Upak u;
    Upak_clear(&u);
    u.Data = p;
    u.SetType(0);
    u.ProtAddr = addr;
    // The net number is the low three bits of the counter, so it cycles 0 to 7. The 8-bit counter
    // wraps at 256, a multiple of 8, so the cycle is unbroken.
    u.SetNetNo(NetNoCounter & 7);
    NetNoCounter = static_cast<uint8_t>(NetNoCounter + 1);
    if (bcast)
        u.SetBcast();
    // A return of 0 means m_out did not take the buffer, so it is released here.
    if (m_out(&u) == 0)
        Buf_release(&u.Data);
}

// ---- Network side -------------------------------------------------------------------------

void Prot_CACTUS::m_inp()
{
    while (Upak *u = m_get()) {
        const DBuf &p = u->Data;
        bool valid = false;
        // Broadcasts are dropped without a log when the parameters are missing or BC16 is 0.
        if (u->IsBcast() && (cnf_ == nullptr || cnf_->BC16 == 0)) {
            // dropped silently
        } else if (u->Type() != 0) {
            Srv_log("DBG: M_inp: Unexpected packet type %04hX!", u->Type());
        } else if (p.size < 2) {
            Srv_log("DBG: M_inp: Packet too small %hu!", p.size);
        } else if (isAck(p.data[0])) {
            PendingAck = 0;
            Srv_log("DBG: M_inp: ACK or NACK.");
            valid = true;
        } else if (HexDigitUpper(p.data[0]) < 0) {
            Srv_log("DBG: M_inp: Invalid packet type %02hX %c!", static_cast<unsigned short>(p.data[0]), p.data[0]);
        } else if (hexPair(p.data) < 0) {
            Srv_log("DBG: M_inp: Address contains invalid chars!");
        } else {
            const uint8_t a = static_cast<uint8_t>(hexPair(p.data));
            // With an address, a size over 3 and an acknowledgement character in the third byte,
            // the packet is an acknowledgement. Any other packet over 3 bytes is data, and its
            // address is kept so that the device's next bare acknowledgement is routed there.
            // Anything shorter is a poll.
            if (p.size > 3 && isAck(p.data[2])) {
                PendingAck = 0;
                Srv_log("DBG: M_inp: Received ACK or NACK %02hX.", static_cast<unsigned short>(a));
            } else if (p.size > 3) {
                PendingAck = 1;
                LastDataAddr = a;
                Srv_log("DBG: M_inp: Received data %02hX, expecting (N)ACK next.", static_cast<unsigned short>(a));
            } else {
                PendingAck = 0;
                Srv_log("DBG: M_inp: Received Poll %02hX.", static_cast<unsigned short>(a));
            }
            valid = true;
        }
        // Rejected entries are freed and popped, and the loop moves on to the next entry.
        if (!valid) {
            Buf_release(&u->Data);
            MqPop();
            continue;
        }
        // The buffer is moved out and the entry popped before ch_out, so the queue never hands the
        // same buffer over twice.
        DBuf out = u->Data;
        u->Data.Clear();
        MqPop();
        // The loop stops at the first rejection; RemnantCheck calls m_inp again later.
        if (ch_out(&out) == 0) {
            Srv_log("DBG: M_inp: Data rejected, will try later.");
            return;
        }
        Srv_log("DBG: M_inp: Data sent successfully.");
    }
}

} // namespace kxsp
