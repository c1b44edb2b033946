/*
 * Runs the 3964/3964R line procedure as a state machine in m_state. ch_inp feeds it byte by byte
 * through EatChar, and the T1 callback Timeout drives repeats and character time-outs. Received
 * bytes are unescaped into RxBuf, and each block is answered with DLE or NAK depending on whether
 * sendNet handed it to the network; in master mode sendNet first reads a routing address from the
 * block. m_inp takes blocks from the network, doubles each DLE, appends DLE ETX and an optional
 * BCC into TxBuf, and sends them after an STX/DLE handshake. T2 reruns m_inp while the line is
 * busy.
 */
#include "prot_3964r.h"

#include "app_state.h"
#include "kx_cnf_items.h"
#include "kx_cnf_store.h"
#include "module_kit.h"
#include "srv_log.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace kxsp {

namespace {
// Line control characters: STX requests the line, DLE grants it and also escapes data, DLE ETX
// ends a block, and NAK refuses a block.
constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t DLE = 0x10;
constexpr uint8_t NAK = 0x15;
} // namespace

// ---- Parameters ---------------------------------------------------------------------------

Prot_Par_3964R_C::Prot_Par_3964R_C()
{
    // The qualified call runs this class's SetDefaults even inside the constructor.
    Prot_Par_3964R_C::SetDefaults();
    Com.SetDefaults();
}

void Prot_Par_3964R_C::SetDefaults()
{
    ProtTypeId = PROT_TYPE_3964R;
    lMode = R3964_MASTER;
    Timw = 1000;
    Priority = 0;
    BBR_hack = 0;
    Security = 0;
    // startTx copies RepNr into RetriesLeft, and each T1 time-out during a transmission spends one
    // repeat. With the default 3, at most four STX go out per block.
    RepNr = 3;
    // sendNet reads the address starting at block byte AddrOffset - 1, so the default 3 means the
    // third byte. A value of 0 makes every master-mode block unroutable.
    AddrOffset = 3;
    AddrMask = 0xFFFF;
    AddrType = 0;
}

void Prot_Par_3964R_C::Clear() { Com.FreeTable(); }

int Prot_Par_3964R_C::ReadCnf(CnfStore_C &store)
{
    store.SetInstance("0");
    store.SetGroup("ComP_3964R");
    ReadItem(store, CNF_ID_COM_3964_BC, BcastEnable);
    ReadItem(store, CNF_ID_COM_3964_LMODE, lMode);
    ReadItem(store, CNF_ID_COM_3964_TIMW, Timw);
    ReadItem(store, CNF_ID_COM_3964_ADDRTYPE, AddrType);
    ReadItem(store, CNF_ID_COM_3964_PRIORITY, Priority);
    ReadItem(store, CNF_ID_COM_3964_BBR_HACK, BBR_hack);
    ReadItem(store, CNF_ID_COM_3964_SECURITY, Security);
    ReadItem(store, CNF_ID_COM_3964_REPNR, RepNr);
    ReadItem(store, CNF_ID_COM_3964_ADDRMASK, AddrMask);
    ReadItem(store, CNF_ID_COM_3964_BCADDR, BcastAddr);
    ReadItem(store, CNF_ID_COM_3964_ADDROFFSET, AddrOffset);
    // The common address table is read after this module's own items, from the same instance and
    // group.
    Com.ReadTable16(store);
    if (App_verb() >= 3) {
        Srv_log("INFO: lMode:%d", lMode);
        Srv_log("INFO: Timw:%d", Timw);
        Srv_log("INFO: BcastEnable:%d", BcastEnable);
        Srv_log("INFO: Priority:%d", Priority);
        Srv_log("INFO: BBR_hack:%d", BBR_hack);
        Srv_log("INFO: Security:%d", Security);
        Srv_log("INFO: RepNr:%d", RepNr);
        Srv_log("INFO: AddrType:%d", AddrType);
        Srv_log("INFO: AddrMask:0x%x", AddrMask);
        Srv_log("INFO: AddrOffset:%d", AddrOffset);
        Srv_log("INFO: BcastAddr:%d", BcastAddr);
        Com.Print();
    }
    return 0;
}

// ---- Life cycle ---------------------------------------------------------------------------

Prot_3964R::~Prot_3964R()
{
    T1.Delete();
    T2.Delete();
    Buf_release(&RxBuf);
    Buf_release(&TxBuf);
}

int Prot_3964R::Setup()
{
    par_ = nullptr;
    cnf_ = nullptr;
    return 0;
}

int Prot_3964R::FreePar()
{
    ReleasePar(par_, cnf_);
    return 0;
}

void Prot_3964R::openRx()
{
    Buf_release(&RxBuf);
    // frameSize sets the largest unescaped block that can be accepted; a longer block only sets
    // RxOverflow.
    const uint16_t size = App().cnf.line.frameSize;
    if (size > 0)
        RxBuf.Alloc(size);
    RxLen = 0;
    RxOverflow = false;
}

int Prot_3964R::Init(Prot_Par_C *par)
{
    par_ = par;
    cnf_ = CheckParClass<Prot_Par_3964R_C>(PROT_TYPE_3964R, par_);
    if (cnf_ == nullptr)
        return -1;
    if (cnf_->lMode != R3964_MASTER && cnf_->lMode != R3964_SLAVE) {
        Srv_log("ERR: Prot 3964R Unknown mode:%d", cnf_->lMode);
        ReleasePar(par_, cnf_);
        return -1;
    }
    // Deleting first lets Init run again without leaving the previous timers behind.
    T1.Delete();
    T2.Delete();
    // A failure to create a timer is only logged, and Init continues.
    if (T1.Create(R3964_T1_MARK, cnf_->Timw, Timeout, this) || T2.Create(R3964_T2_MARK, R3964_T2_MS, Retry, this))
        Srv_log("ERR: Cannot create the 3964R timers");
    DleSeen = 0;
    openRx();
    const bool master = cnf_->lMode == R3964_MASTER;
    OpiSetup_S s;
    FillStandardSetup(s, cnf_->Com, App().cnf.eth, master ? ModuleRole::Master : ModuleRole::Slave);
    // The common part's CheckNetNo switch does not apply to this module.
    s.CheckNetNo = master ? 1 : 2;
    return OPISetup(&s);
}

int Prot_3964R::DeInit()
{
    T1.Delete();
    T2.Delete();
    Buf_release(&RxBuf);
    RxLen = 0;
    Buf_release(&TxBuf);
    OPIDeSetup();
    return 0;
}

int Prot_3964R::TranslAddr(uint16_t protAddr, uint32_t *ip, uint16_t *port)
{
    if (cnf_ == nullptr)
        return -1;
    return cnf_->Com.Translate(protAddr, ip, port);
}

// ---- Line ---------------------------------------------------------------------------------

void Prot_3964R::sendCtrl(uint8_t c)
{
    // If allocation fails, the control byte is dropped without a log entry.
    DBuf b;
    b.Clear();
    if (b.Alloc(1) == nullptr)
        return;
    b.data[0] = c;
    ch_out(&b);
}

void Prot_3964R::startTx()
{
    // The state is set before STX goes out, so a DLE answer in the same input chunk is taken as
    // the grant.
    m_state = R3964_REQUEST_SENT;
    sendCtrl(STX);
    RetriesLeft = cnf_->RepNr;
    // T1 now waits Timw ms for the partner's DLE; on expiry Timeout repeats the STX.
    T1.StartMs(cnf_->Timw);
}

void Prot_3964R::ch_inp(DBuf *)
{
    while (DBuf *front = ChqFront()) {
        // The copy takes over the data and the queue entry is cleared, so only the copy is
        // released at the end.
        DBuf chunk = *front;
        front->Clear();
        ChqPop();
        Srv_log("DBG: EatChar: m_state:%d", m_state);
        if (cnf_ != nullptr) {
            // Every chunk restarts T1, so time-outs count from the last received chunk; this also
            // postpones a pending repeat. Before Init, chunks are only released.
            T1.StartMs(cnf_->Timw);
            // When EatChar returns false, the rest of the chunk is discarded: bytes that follow a
            // handshake character in the same chunk are lost.
            for (uint16_t i = 0; chunk.data != nullptr && i < chunk.size; i++)
                if (!EatChar(chunk.data[i]))
                    break;
        }
        Buf_release(&chunk);
    }
}

void Prot_3964R::failedAnswer()
{
    // With no repeats left, the waiting block is dropped; otherwise WAIT_REPEAT lets the next
    // Timeout spend a repeat and resend STX.
    if (RetriesLeft == 0) {
        Buf_release(&TxBuf);
        m_state = R3964_IDLE;
    } else {
        m_state = R3964_WAIT_REPEAT;
        T1.StartMs(cnf_->Timw);
    }
}

void Prot_3964R::endOfBlock()
{
    // In 3964R mode the answer waits for the BCC byte that follows DLE ETX.
    if (cnf_->Security != 0) {
        m_state = R3964_WAIT_BCC;
        return;
    }
    sendCtrl(sendNet() ? DLE : NAK);
    // Back to idle first: the waiting block's transmission then keeps its state.
    m_state = R3964_IDLE;
    if (TxBuf.data != nullptr)
        startTx();
}

bool Prot_3964R::EatChar(uint8_t b)
{
    switch (m_state) {
    case R3964_IDLE:
        if (b != STX)
            return true;
        sendCtrl(DLE);
        m_state = R3964_RECEIVING;
        RxLen = 0;
        RxOverflow = false;
        // Bcc is the XOR of every byte after STX, including both bytes of a doubled DLE and the
        // closing DLE ETX. WAIT_BCC compares it with the partner's check byte.
        Bcc = 0;
        return false;
    case R3964_RECEIVING:
        Bcc ^= b;
        if (DleSeen != 0) {
            DleSeen = 0;
            if (b == ETX) {
                endOfBlock();
                // With Security on, the BCC may follow in the same chunk, so reading continues;
                // without it the rest of the chunk is dropped.
                return cnf_->Security != 0;
            }
            // DLE followed by anything but ETX or DLE drops the block without any answer; at
            // verbosity 2 the bytes stored so far are logged in hex.
            if (b != DLE) {
                Srv_log("ERR: EatChar: Escape sequence Error!");
                if (App_verb() >= 2 && RxBuf.data != nullptr) {
                    std::string hex;
                    char two[4];
                    for (uint16_t i = 0; i < RxLen; i++) {
                        std::snprintf(two, sizeof two, "%02X ", RxBuf.data[i]);
                        hex += two;
                    }
                    Srv_log("%s", hex.c_str());
                }
                RxLen = 0;
                RxOverflow = false;
                m_state = R3964_IDLE;
                return true;
            }
        } else if (b == DLE) {
            DleSeen = 1;
            return true;
        }
        // A data byte: a block longer than RxBuf is marked and answered with NAK at its end.
        if (RxBuf.data != nullptr && RxLen < RxBuf.size)
            RxBuf.data[RxLen++] = b;
        else
            RxOverflow = true;
        return true;
    case R3964_WAIT_BCC:
        m_state = R3964_IDLE;
        DleSeen = 0;
        // Even a matching BCC gets NAK when sendNet does not take the block.
        if (b == Bcc)
            sendCtrl(sendNet() ? DLE : NAK);
        else
            sendCtrl(NAK);
        if (TxBuf.data != nullptr)
            startTx();
        return true;
    case R3964_REQUEST_SENT:
        if (b == DLE) {
            m_state = R3964_BLOCK_SENT;
            if (TxBuf.data != nullptr) {
                // A copy is sent so that TxBuf stays intact for repeats until the partner's
                // closing DLE.
                DBuf copy;
                copy.Clear();
                if (copy.Alloc(TxBuf.size) != nullptr) {
                    std::memcpy(copy.data, TxBuf.data, TxBuf.size);
                    ch_out(&copy);
                }
            }
            return false;
        }
        // Both sides requested the line at once. High priority ignores the partner's STX and keeps
        // waiting for DLE. Low priority gives way and receives; TxBuf is kept and startTx runs
        // once the received block has been answered.
        if (b == STX) {
            if (cnf_->Priority != 0)
                return true;
            sendCtrl(DLE);
            m_state = R3964_RECEIVING;
            RxLen = 0;
            RxOverflow = false;
            Bcc = 0;
            return false;
        }
        failedAnswer();
        return false;
    case R3964_BLOCK_SENT:
        if (b == DLE) {
            m_state = R3964_IDLE;
            // The partner's DLE after DLE ETX confirms the block, which is only now freed. Any
            // other byte, for example NAK, counts as a failed answer.
            Buf_release(&TxBuf);
            return true;
        }
        failedAnswer();
        return false;
    // WAIT_REPEAT ignores incoming bytes and waits for T1.
    default:
        return true;
    }
}

bool Prot_3964R::sendNet()
{
    Srv_log("DBG: SendNet: s:%d", RxLen);
    // An overflowed block is discarded with a fresh RxBuf, and the false return makes the caller
    // answer NAK.
    if (RxOverflow) {
        openRx();
        return false;
    }
    // An empty block sends nothing but is still acknowledged with DLE.
    if (RxLen == 0)
        return true;
    // RxBuf's storage moves into block and is trimmed to RxLen; openRx then supplies a new buffer
    // for the next block.
    DBuf block = RxBuf;
    RxBuf.Clear();
    block.Resize(RxLen);
    const uint16_t len = RxLen;
    openRx();
    Upak u;
    Upak_clear(&u);
    u.Data = block;
    u.SetType(0);
    if (cnf_->lMode == R3964_MASTER) {
        const uint8_t type = cnf_->AddrType;
        // Example: AddrType 3, AddrOffset 3 and block 00 01 12 34 give at = 2 and addr = 0x1234 &
        // AddrMask. The same block with AddrType 2 gives 0x3412.
        const uint32_t width = type == 2 || type == 3 ? 2 : 1;
        const uint32_t at = static_cast<uint32_t>(cnf_->AddrOffset) - 1u;
        uint32_t addr = 0;
        // An unsupported type is logged, and the block is still sent with address 0.
        if (type != 0 && type != 2 && type != 3) {
            Srv_log("ERR: Unsupported address type %d selected.", type);
        } else if (cnf_->AddrOffset == 0 || at + width > len) {
            // No address inside the block: it cannot be routed.
            Buf_release(&u.Data);
            return false;
        } else if (type == 0) {
            addr = block.data[at];
        } else if (type == 2) {
            addr = (block.data[at] | (block.data[at + 1] << 8)) & cnf_->AddrMask;
        } else {
            addr = ((block.data[at] << 8) | block.data[at + 1]) & cnf_->AddrMask;
        }
        u.ProtAddr = addr;
        if (cnf_->BcastEnable != 0 && addr == cnf_->BcastAddr)
            u.SetBcast();
    }
    // When m_out does not take the block, the block is released and the answer becomes NAK. In
    // slave mode no address is set.
    if (m_out(&u) == 0) {
        Buf_release(&u.Data);
        return false;
    }
    return true;
}

void Prot_3964R::Timeout(void *self)
{
    Prot_3964R *p = static_cast<Prot_3964R *>(self);
    Srv_log("DBG: Timeout: m_state:%d", p->m_state);
    // In the sending states, T1 expiry means no answer came: a repeat resends STX and returns to
    // REQUEST_SENT.
    if (p->m_state == R3964_REQUEST_SENT || p->m_state == R3964_WAIT_REPEAT || p->m_state == R3964_BLOCK_SENT) {
        if (p->RetriesLeft != 0) {
            p->RetriesLeft--;
            p->sendCtrl(STX);
            p->T1.StartMs(p->cnf_->Timw);
            p->m_state = R3964_REQUEST_SENT;
        } else {
            Buf_release(&p->TxBuf);
            p->m_state = R3964_IDLE;
        }
        return;
    }
    // In the other states this is a character time-out: a partly received block is dropped without
    // an answer, and a waiting block starts.
    p->m_state = R3964_IDLE;
    p->DleSeen = 0;
    p->RxLen = 0;
    p->RxOverflow = false;
    if (p->TxBuf.data != nullptr)
        p->startTx();
}

// The T2 callback: it simply reruns m_inp once the line may be free.
void Prot_3964R::Retry(void *self) { static_cast<Prot_3964R *>(self)->m_inp(); }

// ---- Network side -------------------------------------------------------------------------

void Prot_3964R::m_inp()
{
    while (Upak *u = m_get()) {
        Srv_log("DBG: m_inp:%d", u->Data.size);
        // Broadcast frames are dropped unless broadcast is enabled in the parameters.
        if (u->IsBcast() && (cnf_ == nullptr || cnf_->BcastEnable == 0)) {
            Buf_release(&u->Data);
            MqPop();
            continue;
        }
        // The frame is left at the head of the queue, so the next run picks it up first.
        if (m_state != R3964_IDLE) {
            // The line is busy: the frame waits and m_inp runs again in 250 ms.
            T2.StartMs(R3964_T2_MS);
            return;
        }
        DBuf payload = u->Data;
        u->Data.Clear();
        MqPop();
        Srv_log("DBG: OutCh:%d", payload.size);
        if (payload.size == 0 || payload.data == nullptr) {
            Buf_release(&payload);
            continue;
        }
        // Twice the block (every DLE doubled at most), DLE ETX and the BCC.
        const uint32_t room = 2u * payload.size + 3u;
        DBuf tx;
        tx.Clear();
        if (room > 0xFFFF || tx.Alloc(static_cast<uint16_t>(room)) == nullptr) {
            Srv_log("WARN: 3964R: no buffer for a block of %d bytes. Dropped.", payload.size);
            Buf_release(&payload);
            continue;
        }
        uint16_t n = 0;
        for (uint16_t i = 0; i < payload.size; i++) {
            tx.data[n++] = payload.data[i];
            if (payload.data[i] == DLE)
                tx.data[n++] = DLE;
        }
        tx.data[n++] = DLE;
        tx.data[n++] = ETX;
        if (cnf_->Security != 0) {
            // The check covers the escaped data plus DLE ETX, which are the same bytes the
            // receiver accumulates in Bcc.
            const uint8_t bcc = Xor8(tx.data, n);
            tx.data[n++] = bcc;
        }
        tx.Resize(n);
        Buf_release(&payload);
        // A block still waiting (not yet started) is replaced.
        Buf_release(&TxBuf);
        TxBuf = tx;
        startTx();
    }
}

} // namespace kxsp
