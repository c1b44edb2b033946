// DF1 (protocol type 9): a DF1 link layer on the device side. A receive machine that keeps
// its state from chunk to chunk parses the DLE-framed byte stream, checks each frame's BCC or
// CRC and forwards valid data frames to the network exactly as received; frames from the
// network are written to the device side one at a time, waiting for the device's
// acknowledgement (2000 ms, two repeats).
//
// Link types: 1 full duplex; 2 half duplex with the device side polling (the module answers
// for the remote stations); 3 half duplex with the module polling the device side when the
// network asks. With full transparency the acknowledgements travel end to end; without it
// the module acknowledges device frames itself and handles the device's acknowledgements.
#pragma once
#include "com_prot.h"
#include "prot_base.h"

#include <cstdint>

namespace kxsp {

constexpr uint16_t PROT_TYPE_DF1 = 9;
constexpr uint16_t DF1_RXDATA_SIZE = 1024;
constexpr uint16_t DF1_RXRAW_SIZE = 1224;
constexpr uint32_t DF1_ACK_MS = 2000;
constexpr uint16_t DF1_RETRY_LIMIT = 2;

// What was last written to the device side (LastCtrlSent).
enum : uint16_t { DF1_SENT_DATA = 1, DF1_SENT_POLL = 2, DF1_SENT_EOT = 3, DF1_SENT_ACK = 4, DF1_SENT_NAK = 5 };
// What the acknowledgement timer waits for (TimerPurpose).
enum : uint16_t { DF1_WAIT_ACK = 1, DF1_WAIT_POLL = 2 };

class Prot_Par_DF1_C : public Prot_Par_C {
public:
    Prot_Par_DF1_C();
    void SetDefaults() override;
    void Clear() override;
    int ReadCnf(CnfStore_C &store) override;

    uint8_t ComProtMode = 1;
    uint8_t ComProtModeDF1 = 0;
    uint8_t ComProtBCM = 0;         // 0 BCC, 1 CRC
    uint8_t ComProtBcast = 1;
    ComProt_C Com;
    uint8_t ComProtFullTrans = 1;
};

class Prot_DF1 : public OldProtInterface {
public:
    ~Prot_DF1() override;

    void m_inp() override;
    void ch_inp(DBuf *frame) override;
    int TranslAddr(uint16_t protAddr, uint32_t *ip, uint16_t *port) override;
    int Setup() override;
    int FreePar() override;
    int Init(Prot_Par_C *par) override;
    int DeInit() override;
    int Spare() override;

    // 1 full duplex, 2 half duplex (device polls), 3 half duplex (module polls), 0 other.
    int LinkType() const;
    void Df1RxByte(uint8_t b);
    void Df1RxData(uint8_t b);
    void Df1FrameEnd();
    void Df1FwdFrame();
    void Df1FwdPoll();
    // true when the frame was accepted (the MQ is then popped).
    bool Df1FromNet(Upak *u);
    void Df1TxDone();
    static void Df1Timeout(void *self);
    // One step of the frames' CRC-16 (reflected 0xA001, initial 0).
    static uint16_t CrcStep(uint16_t crc, uint8_t b);

    const Prot_Par_DF1_C *Params() const { return cnf_; }

    Timer_C AckTimer;
    uint16_t RetryCount = 0;
    uint16_t RetryLimit = DF1_RETRY_LIMIT;
    DBuf LastTx{};
    uint16_t TxIdle = 1;
    uint8_t LastDst = 0;
    uint8_t LastSrc = 0;
    uint16_t Df1Crc = 0;
    uint8_t Df1Bcc = 0;
    uint16_t RxCheck = 0;
    DBuf RxData{};
    uint16_t RxDataLen = 0;
    DBuf RxRaw{};
    uint16_t RxRawLen = 0;
    uint16_t DleSeen = 0;
    uint16_t RxState = 0;
    uint16_t TimerPurpose = 0;
    uint16_t LastCtrlSent = 0;
    uint8_t PollStn = 0;
    uint8_t LastPolled = 0;

private:
    bool fullTrans() const { return cnf_->ComProtFullTrans != 0; }
    bool crcMode() const { return cnf_->ComProtBCM != 0; }
    bool retriesExhausted() const { return RetryCount > RetryLimit; }
    void renewRx();
    void rawRestart(uint8_t second);
    void toDevice(const uint8_t *bytes, uint16_t n);
    void SendData();
    void SendPoll();
    void SendCtrl(uint8_t c, uint16_t what);
    void NetCtrl(const uint8_t *bytes, uint16_t n, uint16_t type);

    Prot_Par_C *par_ = nullptr;
    Prot_Par_DF1_C *cnf_ = nullptr;
};

} // namespace kxsp
