// 3964R (protocol type 19): the 3964 / 3964R transmission procedure on the device side
// (connection request with STX, acknowledgement with DLE, data with DLE doubling ended by
// DLE ETX, the block check character in 3964R, NAK on failure, repeats and character
// time-outs); only the data blocks travel over the network.
//
// The module is an active partner on the line: it acknowledges received blocks itself (DLE
// only when the block could be handed to the network) and sends blocks from the network with
// its own connection requests, repeats and time-outs. Master mode (beside the master): each
// block is routed by an address read at a configured offset; Slave mode: blocks go back
// towards the requester.
#pragma once
#include "com_prot.h"
#include "prot_base.h"

#include <cstdint>

namespace kxsp {

constexpr uint16_t PROT_TYPE_3964R = 19;
constexpr uint16_t R3964_T1_MARK = 0x3751;
constexpr uint16_t R3964_T2_MARK = 0x3752;
constexpr uint32_t R3964_T2_MS = 250;
enum : uint16_t { R3964_MASTER = 0, R3964_SLAVE = 1 };
// States of the line (m_state).
enum : uint8_t {
    R3964_IDLE = 0,
    R3964_RECEIVING = 2,
    R3964_WAIT_BCC = 4,
    R3964_REQUEST_SENT = 6,
    R3964_WAIT_REPEAT = 7,
    R3964_BLOCK_SENT = 8,
};

class Prot_Par_3964R_C : public Prot_Par_C {
public:
    Prot_Par_3964R_C();
    void SetDefaults() override;
    void Clear() override;
    // Selects its own group, then reads its items and the common part.
    int ReadCnf(CnfStore_C &store) override;

    uint16_t lMode = R3964_MASTER;
    uint16_t Timw = 1000;           // ms
    uint8_t Priority = 0;           // 0 Low, 1 High
    uint8_t BBR_hack = 0;
    uint8_t Security = 0;           // 1: 3964R with BCC
    uint8_t RepNr = 3;
    uint16_t AddrOffset = 3;        // 1-based
    uint16_t AddrMask = 0xFFFF;
    uint8_t AddrType = 0;           // 0 one byte, 2 LSB first, 3 MSB first
    uint16_t BcastAddr = 0;
    uint16_t BcastEnable = 0;
    ComProt_C Com;
};

class Prot_3964R : public OldProtInterface {
public:
    ~Prot_3964R() override;

    void m_inp() override;
    void ch_inp(DBuf *frame) override;
    int TranslAddr(uint16_t protAddr, uint32_t *ip, uint16_t *port) override;
    int Setup() override;
    int FreePar() override;
    int Init(Prot_Par_C *par) override;
    int DeInit() override;

    // The receiver, one byte; false when the rest of the piece is to be dropped.
    bool EatChar(uint8_t b);
    static void Timeout(void *self);
    static void Retry(void *self);

    const Prot_Par_3964R_C *Params() const { return cnf_; }

    Timer_C T1;
    Timer_C T2;
    uint8_t m_state = R3964_IDLE;
    uint8_t DleSeen = 0;
    DBuf RxBuf{};
    uint16_t RxLen = 0;
    bool RxOverflow = false;    // the block did not fit RxBuf
    DBuf TxBuf{};
    uint8_t Bcc = 0;
    uint16_t RetriesLeft = 0;

private:
    void sendCtrl(uint8_t c);
    void startTx();
    void openRx();
    void endOfBlock();
    // Hands the received block to the network; true when it was taken (or empty).
    bool sendNet();
    void failedAnswer();

    Prot_Par_C *par_ = nullptr;
    Prot_Par_3964R_C *cnf_ = nullptr;
};

} // namespace kxsp
