// ITT Flygt (protocol type 15): telemetry text packets that begin with SOH (the master's
// requests) or STX (the stations' answers), carry the station number as a decimal number
// near their start, and end with "#", a blank, a decimal checksum, a blank and CR; a single
// DC3 byte passes the turn.
//
// The module assembles packets byte by byte across receive pieces, checks the checksum and
// sends only the body over the network; the far router frames it again for its line. Master
// mode (beside the master): bodies are routed by station number within the configured range,
// "TIO" bodies are broadcast. Slave mode (beside the stations): every body goes back towards
// the requester, and a DC3 of the stations is forwarded at most once per TurnTimeout.
#pragma once
#include "com_prot.h"
#include "prot_base.h"

#include <cstdint>

namespace kxsp {

constexpr uint16_t PROT_TYPE_ITTFLYGT = 15;
enum : uint16_t { ITTFLYGT_MASTER = 0, ITTFLYGT_SLAVE = 1 };
// The largest body assembled from the line, and the checksum field behind it ("#", blank,
// five digits, blank).
constexpr uint16_t ITTFLYGT_BODY_MAX = 3000;
constexpr uint16_t ITTFLYGT_FIELD_MAX = 8;
constexpr uint16_t ITTFLYGT_TURN_TIMER_MARK = 44;

class Prot_Par_ITTFLYGT_C : public Prot_Par_C {
public:
    Prot_Par_ITTFLYGT_C();
    void SetDefaults() override;
    void Clear() override;
    int ReadCnf(CnfStore_C &store) override;

    uint16_t Mode = ITTFLYGT_SLAVE;
    uint16_t BC16 = 0;
    uint16_t FirstAddr = 0;
    uint16_t NumOfSlaves = 0;
    uint16_t TurnTimeout = 0;   // ms
    ComProt_C Com;
};

class Prot_ITTFLYGT : public OldProtInterface {
public:
    ~Prot_ITTFLYGT() override;

    void m_inp() override;
    void ch_inp(DBuf *frame) override;
    int TranslAddr(uint16_t protAddr, uint32_t *ip, uint16_t *port) override;
    int Setup() override;
    int FreePar() override;
    int Init(Prot_Par_C *par) override;
    int DeInit() override;
    int Spare() override;

    // The checksum of bytes: their sum without DC3 bytes, modulo 65536, folded.
    static uint16_t Checksum(const uint8_t *data, size_t len);
    static uint32_t Fold(uint32_t sum);
    // The station number that begins at the body's second byte (one to five digits ended by
    // a blank); false without one.
    static bool StationNo(const uint8_t *body, size_t len, uint32_t *station);
    // The assembler, one byte at a time.
    void Feed(uint8_t b);
    // Turn timer handler (argument: the protocol object).
    static void TurnEnd(void *self);

    const Prot_Par_ITTFLYGT_C *Params() const { return cnf_; }

    uint16_t NetNoCounter = 0;
    uint16_t CurAddr = 0;
    DBuf Asm{};                 // the packet being received, null while none is open
    uint16_t AsmPos = 0;
    uint32_t RunSum = 0;
    int32_t HashPos = -1;       // position of "#" in Asm, -1 before it
    bool Overflow = false;      // the packet did not fit: dropped at CR
    uint16_t TurnActive = 0;
    Timer_C TurnTimer;

private:
    bool master() const { return cnf_ != nullptr && cnf_->Mode == ITTFLYGT_MASTER; }
    void closeAsm();
    void endPacket();
    void sendBody(DBuf body);
    void send(DBuf body, uint16_t addr, bool bcast);

    Prot_Par_C *par_ = nullptr;
    Prot_Par_ITTFLYGT_C *cnf_ = nullptr;
};

} // namespace kxsp
