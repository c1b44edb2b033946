/*
 * Carries ITT Flygt text packets between the device side and the network. Device bytes pass one at
 * a time through Feed, which gathers a packet from SOH or STX to CR into Asm, keeps a running sum
 * of the body and marks the "#" that starts the checksum field. endPacket compares that field with
 * the folded sum, and sendBody routes the body by station number (master) or to the first address
 * (slave). In the slave role a DC3 from the device is sent on once per turn, and the turn timer
 * ends the turn. m_inp wraps each network body back into a packet with its checksum, using the
 * same Fold arithmetic.
 */
#include "prot_ittflygt.h"

#include "app_state.h"
#include "kx_cnf_items.h"
#include "module_kit.h"
#include "srv_log.h"

#include <cstdio>
#include <cstring>

namespace kxsp {

namespace {
constexpr uint8_t SOH = 0x01;
constexpr uint8_t STX = 0x02;
constexpr uint8_t CR = 0x0D;
constexpr uint8_t DC3 = 0x13;

bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// One to five decimal digits at p (up to end) ended by a blank; an empty digit field reads
// as 0 when emptyIsZero. False for anything else.
bool readNumber(const uint8_t *p, const uint8_t *end, bool emptyIsZero, uint32_t *value)
{
    uint32_t v = 0;
    int digits = 0;
    // Example: "123 " reads 123, "123456 " fails at the sixth digit, and a lone blank reads 0 only
    // when emptyIsZero is set.
    while (p < end && isDigit(*p)) {
        if (++digits > 5)
            return false;
        v = v * 10 + static_cast<uint32_t>(*p - '0');
        ++p;
    }
    // The blank must follow the digits inside the range; digits at the very end fail.
    if (p >= end || *p != ' ' || (digits == 0 && !emptyIsZero))
        return false;
    *value = v;
    return true;
}
} // namespace

// ---- Parameters ---------------------------------------------------------------------------

Prot_Par_ITTFLYGT_C::Prot_Par_ITTFLYGT_C()
{
    Prot_Par_ITTFLYGT_C::SetDefaults();
    Com.SetDefaults();
}

void Prot_Par_ITTFLYGT_C::SetDefaults()
{
    ProtTypeId = PROT_TYPE_ITTFLYGT;
    Mode = ITTFLYGT_SLAVE;
}

void Prot_Par_ITTFLYGT_C::Clear() { Com.FreeTable(); }

int Prot_Par_ITTFLYGT_C::ReadCnf(CnfStore_C &store)
{
    SetDefaults();
    ReadItem(store, CNF_ID_COM_PROT_ITTFLYGT_MODE, Mode);
    ReadItem(store, CNF_ID_COM_PROT_BC16, BC16);
    ReadItem(store, CNF_ID_COM_PROT_ITTFLYGT_FIRST_ADDR, FirstAddr);
    ReadItem(store, CNF_ID_COM_PROT_ITTFLYGT_NUM_OF_SLAVES, NumOfSlaves);
    ReadItem(store, CNF_ID_COM_PROT_ITTFLYGT_TIMEOUT, TurnTimeout);
    Com.ReadTable16(store);
    if (App_verb() >= 3) {
        Srv_log("INFO: Mode %d", Mode);
        Com.Print();
    }
    return 0;
}

// ---- Life cycle ---------------------------------------------------------------------------

Prot_ITTFLYGT::~Prot_ITTFLYGT()
{
    TurnTimer.Delete();
    Buf_release(&Asm);
}

int Prot_ITTFLYGT::Setup()
{
    par_ = nullptr;
    cnf_ = nullptr;
    return 0;
}

int Prot_ITTFLYGT::FreePar()
{
    ReleasePar(par_, cnf_);
    return 0;
}

int Prot_ITTFLYGT::Init(Prot_Par_C *par)
{
    par_ = par;
    cnf_ = CheckParClass<Prot_Par_ITTFLYGT_C>(PROT_TYPE_ITTFLYGT, par_);
    if (cnf_ == nullptr)
        return -1;
    OpiSetup_S s;
    FillStandardSetup(s, cnf_->Com, App().cnf.eth, master() ? ModuleRole::Master : ModuleRole::Slave);
    const int r = OPISetup(&s);
    // The counter restarts, so the first frame after set-up carries net number 0.
    NetNoCounter = 0;
    CurAddr = 0;
    closeAsm();
    TurnActive = 0;
    // The turn timer lives as long as the set-up, so it can never fire on a de-initialised
    // object.
    if (TurnTimer.Id() != KX_TIMER_NONE)
        TurnTimer.Delete();
    // A failed creation is only logged; Init still returns the set-up result.
    if (TurnTimer.Create(ITTFLYGT_TURN_TIMER_MARK, cnf_->TurnTimeout, TurnEnd, this))
        Srv_log("ERR: Cannot create the ITT Flygt turn timer");
    return r;
}

int Prot_ITTFLYGT::DeInit()
{
    TurnTimer.Stop();
    TurnTimer.Delete();
    TurnActive = 0;
    closeAsm();
    OPIDeSetup();
    return 0;
}

int Prot_ITTFLYGT::Spare() { return 0; }

int Prot_ITTFLYGT::TranslAddr(uint16_t protAddr, uint32_t *ip, uint16_t *port)
{
    if (cnf_ == nullptr)
        return -1;
    return cnf_->Com.Translate(protAddr, ip, port);
}

// Runs from the turn timer: clearing TurnActive lets the next DC3 from the device start a new
// turn.
void Prot_ITTFLYGT::TurnEnd(void *self) { static_cast<Prot_ITTFLYGT *>(self)->TurnActive = 0; }

// ---- Checksum and station number ----------------------------------------------------------

uint32_t Prot_ITTFLYGT::Fold(uint32_t sum)
{
    // Sums from 32768 up are mirrored: 40000 becomes 25536 and 32768 stays 32768, so results lie
    // in 0 to 32768, at most five digits when printed.
    sum %= 65536u;
    return sum >= 32768u ? 65536u - sum : sum;
}

uint16_t Prot_ITTFLYGT::Checksum(const uint8_t *data, size_t len)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < len; i++)
        if (data[i] != DC3)
            sum = (sum + data[i]) & 0xFFFFu;
    return static_cast<uint16_t>(Fold(sum));
}

bool Prot_ITTFLYGT::StationNo(const uint8_t *body, size_t len, uint32_t *station)
{
    if (len < 2)
        return false;
    // The first body character is skipped; the station number must be one or more digits followed
    // by a blank.
    return readNumber(body + 1, body + len, false, station);
}

// ---- Device side --------------------------------------------------------------------------

void Prot_ITTFLYGT::closeAsm()
{
    Buf_release(&Asm);
    AsmPos = 0;
    RunSum = 0;
    // -1 means no "#" has been seen yet, so bytes still count as body.
    HashPos = -1;
    Overflow = false;
}

void Prot_ITTFLYGT::ch_inp(DBuf *)
{
    DBuf *front = ChqFront();
    if (front == nullptr)
        return;
    DBuf chunk = *front;
    front->Clear();
    ChqPop();
    // Packet state lives in members, so a packet may span chunks.
    for (uint16_t i = 0; chunk.data != nullptr && i < chunk.size; i++)
        Feed(chunk.data[i]);
    Buf_release(&chunk);
}

void Prot_ITTFLYGT::Feed(uint8_t b)
{
    const bool open = Asm.data != nullptr;
    switch (b) {
    case SOH:
    case STX:
        // A new start byte discards any unfinished packet; if the allocation fails, Asm stays
        // empty and bytes are ignored until the next start byte.
        closeAsm();
        Asm.Alloc(ITTFLYGT_BODY_MAX + ITTFLYGT_FIELD_MAX);
        return;
    case CR:
        // A CR outside a packet is ignored.
        if (open)
            endPacket();
        return;
    case DC3:
        // In the slave role only, once per turn: the DC3 goes to FirstAddr, and further DC3s are
        // ignored until TurnEnd clears TurnActive. A DC3 is never stored, even inside a packet.
        if (!master() && TurnActive == 0 && cnf_ != nullptr) {
            CurAddr = cnf_->FirstAddr;
            DBuf turn;
            turn.Clear();
            if (turn.Alloc(1) != nullptr) {
                turn.data[0] = DC3;
                send(turn, CurAddr, false);
            }
            TurnActive = 1;
            TurnTimer.StartMs(cnf_->TurnTimeout);
        }
        return;
    case '#':
        if (!open)
            return;
        // RunSum is folded when the checksum field begins, giving the value the digits after "#"
        // must equal.
        RunSum = Fold(RunSum);
        HashPos = AsmPos;
        if (AsmPos < ITTFLYGT_BODY_MAX + ITTFLYGT_FIELD_MAX)
            Asm.data[AsmPos++] = b;
        else
            Overflow = true;
        return;
    default:
        if (!open)
            return;
        if (HashPos < 0) {
            // Body bytes add to RunSum without a mask; Fold's modulo then gives the same value as
            // the network side's 16-bit sum.
            RunSum += b;
            // The body may fill its part of the buffer, no more.
            if (AsmPos >= ITTFLYGT_BODY_MAX) {
                // Overflow marks the packet, and endPacket drops it at its CR.
                Overflow = true;
                return;
            }
        } else if (AsmPos >= ITTFLYGT_BODY_MAX + ITTFLYGT_FIELD_MAX) {
            Overflow = true;
            return;
        }
        Asm.data[AsmPos++] = b;
        return;
    }
}

void Prot_ITTFLYGT::endPacket()
{
    uint32_t sum = 0;
    // After "#" and the character following it: the digits (none for 0) and a blank.
    const bool valid = !Overflow && HashPos >= 0 && HashPos + 2 <= AsmPos &&
                       readNumber(Asm.data + HashPos + 2, Asm.data + AsmPos, true, &sum);
    // Example: body "A5" followed by "# 118 " gives RunSum 65 + 53 = 118 and passes; a zero sum
    // arrives with no digits, which readNumber reads as 0.
    if (valid && sum == RunSum) {
        DBuf body = Asm;
        // The body is everything before "#"; Asm is cleared before closeAsm so that the body
        // buffer is not released with it.
        body.Resize(static_cast<uint16_t>(HashPos));
        Asm.Clear();
        closeAsm();
        sendBody(body);
        return;
    }
    closeAsm();
}

void Prot_ITTFLYGT::sendBody(DBuf body)
{
    // In the slave role every body goes to FirstAddr, which also becomes CurAddr.
    if (!master()) {
        CurAddr = cnf_->FirstAddr;
        send(body, CurAddr, false);
        return;
    }
    uint32_t station = 0;
    if (StationNo(body.data, body.size, &station)) {
        const uint32_t first = cnf_->FirstAddr;
        // Example: FirstAddr 10 and NumOfSlaves 4 accept stations 10 to 13; any other station
        // drops the body.
        if (station >= first && station < first + cnf_->NumOfSlaves) {
            CurAddr = static_cast<uint16_t>(station);
            send(body, CurAddr, false);
        } else {
            Buf_release(&body);
        }
        return;
    }
    // A body without a station number whose characters 1 to 3 are "TIO" goes out as a broadcast,
    // if BC16 allows, addressed to the last station used.
    if (body.size >= 4 && std::memcmp(body.data + 1, "TIO", 3) == 0 && cnf_->BC16 != 0) {
        send(body, CurAddr, true);
        return;
    }
    Buf_release(&body);
}

void Prot_ITTFLYGT::send(DBuf body, uint16_t addr, bool bcast)
{
    Upak u;
    Upak_clear(&u);
    u.Data = body;
    u.SetType(0);
    u.ProtAddr = addr;
    // Net numbers cycle from 0 to 7, one step per frame sent.
    u.SetNetNo(NetNoCounter & 7);
    NetNoCounter = static_cast<uint16_t>(NetNoCounter + 1);
    if (bcast)
        u.SetBcast();
    // A return of 0 means m_out did not take the body, so it is released here.
    if (m_out(&u) == 0)
        Buf_release(&u.Data);
}

// ---- Network side -------------------------------------------------------------------------

void Prot_ITTFLYGT::m_inp()
{
    while (Upak *u = m_get()) {
        // Broadcasts need BC16; without parameters they are dropped.
        if (u->IsBcast() && (cnf_ == nullptr || cnf_->BC16 == 0)) {
            Buf_release(&u->Data);
            MqPop();
            continue;
        }
        if (u->Type() != 0) {
            Buf_release(&u->Data);
            MqPop();
            // After a non-zero type the loop ends, leaving later entries queued for the next call.
            return;
        }
        DBuf body = u->Data;
        u->Data.Clear();
        MqPop();
        // In the master role a lone DC3 is the turn token and goes to the device side unframed.
        if (master() && body.size == 1 && body.data[0] == DC3) {
            ch_out(&body);
            continue;
        }
        // Start byte, body, "#", blank, up to five digits, blank, CR.
        DBuf line;
        line.Clear();
        // Ten bytes beyond the body: start byte, "# ", up to five digits, blank and CR; a total
        // above 0xFFFF cannot be allocated.
        const uint32_t room = static_cast<uint32_t>(body.size) + 10;
        if (room > 0xFFFF || line.Alloc(static_cast<uint16_t>(room)) == nullptr) {
            Srv_log("WARN: ITT Flygt: no buffer to frame a body of %d bytes. Dropped.", body.size);
            Buf_release(&body);
            continue;
        }
        uint16_t n = 0;
        // STX from the master, SOH from the slave.
        line.data[n++] = master() ? STX : SOH;
        if (body.size > 0)
            std::memcpy(line.data + n, body.data, body.size);
        n = static_cast<uint16_t>(n + body.size);
        line.data[n++] = '#';
        line.data[n++] = ' ';
        const uint16_t sum = Checksum(body.data, body.size);
        // A zero sum is written with no digits, which Feed's readNumber accepts as 0.
        if (sum != 0) {
            char digits[8];
            const int k = std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(sum));
            std::memcpy(line.data + n, digits, static_cast<size_t>(k));
            n = static_cast<uint16_t>(n + k);
        }
        line.data[n++] = ' ';
        line.data[n++] = CR;
        // Example: body "A5" becomes the start byte, "A5# 118 " and CR, ten bytes in all.
        line.Resize(n);
        Buf_release(&body);
        ch_out(&line);
    }
}

} // namespace kxsp
