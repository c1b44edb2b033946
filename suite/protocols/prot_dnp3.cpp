/*
 * Rebuilds DNP3 link frames from the device side's byte chunks and sends each whole, CRC-checked
 * frame to the network, addressed by its destination field. Network frames go to the device side
 * once their header CRC matches. ch_inp hands each queued chunk to rebuild, whose state machine
 * writes every accepted byte, CRCs included, into Rebuild and calls sendFrame when the last block
 * checks out. sendFrame gives the filled buffer away and allocates a fresh one, so Rebuild,
 * RebuildPos and RebuildState must change together. m_inp filters network entries and passes their
 * payloads to m_in.
 */
#include "prot_dnp3.h"

#include "app_state.h"
#include "kx_cnf_items.h"
#include "module_kit.h"
#include "srv_log.h"

namespace kxsp {

namespace {
constexpr uint8_t START1 = 0x05;
constexpr uint8_t START2 = 0x64;
// 05 64, length, control, two destination and two source bytes; the header CRC follows in bytes 8
// and 9.
constexpr uint16_t HEADER_LEN = 8;      // start bytes to source address, without the CRC
// Data blocks carry up to this many bytes, each followed by its own two-byte CRC.
constexpr uint16_t BLOCK_DATA = 16;

// Little-endian, the byte order in which the frame's addresses and CRCs are read.
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
} // namespace

// ---- Parameters ---------------------------------------------------------------------------

Prot_Par_DNP3_C::Prot_Par_DNP3_C()
{
    Prot_Par_DNP3_C::SetDefaults();
    Com.SetDefaults();
}

void Prot_Par_DNP3_C::SetDefaults()
{
    ProtTypeId = PROT_TYPE_DNP3;
    ComProtBcast = 0;
}

void Prot_Par_DNP3_C::Clear() { Com.FreeTable(); }

int Prot_Par_DNP3_C::ReadCnf(CnfStore_C &store)
{
    // Defaults are set first, so an item missing from the store keeps its default rather than an
    // earlier value.
    SetDefaults();
    ReadItem(store, CNF_ID_COM_PROT_BC, ComProtBcast);
    Com.ReadTable16(store);
    if (App_verb() >= 3)
        Com.Print();
    return 0;
}

// ---- Life cycle ---------------------------------------------------------------------------

Prot_DNP3::~Prot_DNP3() { Buf_release(&Rebuild); }

int Prot_DNP3::Setup()
{
    par_ = nullptr;
    cnf_ = nullptr;
    return 0;
}

int Prot_DNP3::FreePar()
{
    ReleasePar(par_, cnf_);
    return 0;
}

void Prot_DNP3::renewRebuild()
{
    Buf_release(&Rebuild);
    Rebuild.Alloc(DNP3_REBUILD_SIZE);
    RebuildPos = 0;
}

int Prot_DNP3::Init(Prot_Par_C *par)
{
    par_ = par;
    // nullptr when par is not DNP3 parameters; Init then fails before any buffer or set-up is
    // made.
    cnf_ = CheckParClass<Prot_Par_DNP3_C>(PROT_TYPE_DNP3, par_);
    if (cnf_ == nullptr)
        return -1;
    // The rebuild machine needs a buffer before the first chunk arrives.
    renewRebuild();
    RebuildState = 0;
    // Routed by destination address in both directions; net numbers unused, the forced source
    // check only.
    OpiSetup_S s;
    FillStandardSetup(s, cnf_->Com, App().cnf.eth, ModuleRole::Master);
    s.CheckNetNo = 0;
    s.CheckSrcIp = cnf_->Com.CheckSrcIpF;
    return OPISetup(&s);
}

int Prot_DNP3::DeInit()
{
    Buf_release(&Rebuild);
    RebuildPos = 0;
    OPIDeSetup();
    return 0;
}

int Prot_DNP3::Spare() { return 0; }

int Prot_DNP3::TranslAddr(uint16_t protAddr, uint32_t *ip, uint16_t *port)
{
    if (cnf_ == nullptr)
        return -1;
    return cnf_->Com.Translate(protAddr, ip, port);
}

uint16_t Prot_DNP3::Crc(const uint8_t *data, size_t len) { return Crc16(kCrc16Dnp, data, len); }

// ---- Device side --------------------------------------------------------------------------

void Prot_DNP3::ch_inp(DBuf *)
{
    // The argument is ignored: the oldest chunk is taken from the channel queue, and its queued
    // entry is cleared before the pop, so this copy holds the data until it is released after
    // rebuild.
    DBuf *front = ChqFront();
    if (front == nullptr)
        return;
    DBuf chunk = *front;
    front->Clear();
    ChqPop();
    if (chunk.data != nullptr)
        rebuild(chunk.data, chunk.size);
    Buf_release(&chunk);
}

void Prot_DNP3::sendFrame()
{
    // The filled buffer leaves with the frame; Rebuild is cleared so that renewRebuild below
    // allocates a new buffer instead of releasing this one.
    DBuf frame = Rebuild;
    const uint16_t len = RebuildPos;
    Rebuild.Clear();
    RebuildPos = 0;
    RebuildState = 0;
    if (len == 0) {
        Buf_release(&frame);
    } else {
        frame.Resize(len);
        Upak u;
        Upak_clear(&u);
        u.Data = frame;
        u.SrcProtAddr = SrcAddr;
        u.ProtAddr = DstAddr;
        u.SetType(0);
        if (cnf_->ComProtBcast != 0 && DstAddr > DNP3_BCAST_ABOVE)
            u.SetBcast();
        // A return of 0 means m_out did not take the data, so it is released here.
        if (m_out(&u) == 0)
            Buf_release(&u.Data);
    }
    renewRebuild();
}

void Prot_DNP3::rebuild(const uint8_t *chunk, uint16_t size)
{
    uint16_t i = 0;
    // Back to the search for a start, the input moved back by the count but never before
    // the start of this chunk.
    auto rescan = [&](uint32_t back) {
        // Example: a header CRC failure in state 9 has consumed 05 64 and eight more bytes, so
        // stepping back 9 resumes at the byte after the 05. Bytes from an earlier chunk cannot be
        // revisited, hence the clamp to 0.
        i = back > i ? 0 : static_cast<uint16_t>(i - back);
        RebuildPos = 0;
        RebuildState = 0;
    };
    while (i < size) {
        if (Rebuild.data == nullptr) {
            // No buffer for a frame: the rest of the chunk cannot be rebuilt.
            renewRebuild();
            if (Rebuild.data == nullptr)
                return;
            RebuildState = 0;
        }
        const uint8_t b = chunk[i++];
        switch (RebuildState) {
        case 0:
            // Only 05 followed directly by 64 opens a frame; any other second byte returns to the
            // search.
            if (b == START1)
                RebuildState = 1;
            break;
        case 1:
            if (b == START2) {
                // Restarting at 0 discards whatever a broken earlier attempt left in Rebuild.
                RebuildPos = 0;
                put(START1);
                put(START2);
                RebuildState = 2;
            } else {
                RebuildState = 0;
            }
            break;
        case 2:
            // The length counts control, both addresses and the user data, not the CRCs.
            RemLen = b;
            put(b);
            RebuildState = 3;
            break;
        case 3:
            Ctrl = b;
            put(b);
            RebuildState = 4;
            break;
        case 4:
            DstAddr = b;
            put(b);
            RebuildState = 5;
            break;
        case 5:
            DstAddr = static_cast<uint16_t>(DstAddr | (b << 8));
            put(b);
            RebuildState = 6;
            break;
        case 6:
            SrcAddr = b;
            put(b);
            RebuildState = 7;
            break;
        case 7:
            SrcAddr = static_cast<uint16_t>(SrcAddr | (b << 8));
            put(b);
            RebuildState = 8;
            break;
        case 8:
            // The CRC bytes are held aside and written only after the header check passes, so
            // Rebuild.data holds exactly the eight header bytes for that check.
            RxCrc = b;
            RebuildState = 9;
            break;
        case 9:
            RxCrc = static_cast<uint16_t>(RxCrc | (b << 8));
            // A length below 5 cannot cover control and addresses, so such a header is rejected
            // like a CRC error.
            if (Crc(Rebuild.data, HEADER_LEN) == RxCrc && RemLen > 4) {
                put(static_cast<uint8_t>(RxCrc & 0xFF));
                put(static_cast<uint8_t>(RxCrc >> 8));
                // RemLen now counts user data only. Example: length 0x1A gives 21 data bytes, one
                // full block of 16 and a last block of 5, a 35-byte frame (10 + 18 + 7).
                RemLen = static_cast<uint8_t>(RemLen - 5);
                if (RemLen == 0) {
                    sendFrame();
                } else {
                    // BlockStart is 10 here, the first data byte after the header CRC.
                    BlockStart = RebuildPos;
                    RebuildState = 10;
                }
            } else {
                rescan(9);
            }
            break;
        case 10:
            // With a length byte of at most 255, a frame holds at most 250 data bytes in 16
            // blocks, so it never exceeds 292 bytes and put stays within DNP3_REBUILD_SIZE.
            put(b);
            // RemLen keeps its value until the block's 18 bytes are in, then drops by 16.
            if (RemLen >= BLOCK_DATA) {
                // A full block: 16 data bytes and their CRC, gathered across chunks.
                if (RebuildPos - BlockStart < BLOCK_DATA + 2)
                    break;
                if (Crc(Rebuild.data + BlockStart, BLOCK_DATA) != le16(Rebuild.data + BlockStart + BLOCK_DATA)) {
                    // RebuildPos equals the bytes read since the 05 that opened the frame, so
                    // stepping back RebuildPos - 1 restarts the search just after it.
                    rescan(static_cast<uint32_t>(RebuildPos) - 1);
                    break;
                }
                RemLen = static_cast<uint8_t>(RemLen - BLOCK_DATA);
                BlockStart = RebuildPos;
                if (RemLen == 0)
                    sendFrame();
            } else {
                // The last, shorter block: its data bytes, then its CRC in states 11 and 12.
                RemLen = static_cast<uint8_t>(RemLen - 1);
                // After the last data byte, the next two bytes are this block's CRC.
                if (RemLen == 0)
                    RebuildState = 11;
            }
            break;
        case 11:
            RxCrc = b;
            put(b);
            RebuildState = 12;
            break;
        case 12:
            RxCrc = static_cast<uint16_t>(RxCrc | (b << 8));
            put(b);
            // The CRC covers the data bytes from BlockStart up to the two CRC bytes just written.
            if (Crc(Rebuild.data + BlockStart, static_cast<size_t>(RebuildPos - 2 - BlockStart)) == RxCrc)
                sendFrame();
            else
                rescan(static_cast<uint32_t>(RebuildPos) - 1);
            break;
        default:
            // An unknown state restarts the search at the next byte.
            rescan(0);
            break;
        }
    }
}

// ---- Network side -------------------------------------------------------------------------

void Prot_DNP3::m_inp()
{
    while (Upak *u = m_get()) {
        // Broadcasts are dropped unless broadcast reception is enabled; without parameters every
        // broadcast is dropped.
        if (u->IsBcast() && (cnf_ == nullptr || cnf_->ComProtBcast == 0)) {
            Srv_log("DBG: DNP3 can't receive bcast: Drop frame. S:%d", u->Data.size);
            Buf_release(&u->Data);
        } else if (u->Type() != 0) {
            Buf_release(&u->Data);
        } else {
            DBuf payload = u->Data;
            u->Data.Clear();
            m_in(payload);
        }
        MqPop();
    }
}

void Prot_DNP3::m_in(DBuf p)
{
    // Only the header CRC is tested; start bytes and data blocks pass as they are.
    if (p.data == nullptr || p.size <= 9 || Crc(p.data, HEADER_LEN) != le16(p.data + HEADER_LEN)) {
        Buf_release(&p);
        return;
    }
    // Ten bytes, the header with its CRC, is the shortest payload passed on.
    ch_out(&p);
}

} // namespace kxsp
