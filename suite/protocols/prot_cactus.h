// CACTUS (protocol type 14): an ASCII master/slave protocol whose packets end with CR: polls,
// acknowledgements ("!" or "?") and data packets with an LRC, addressed by two upper-case
// hexadecimal characters.
//
// The serial receiver cuts pieces by idle time, so the module reassembles CR-ended packets
// itself and keeps an unfinished tail (the remnant) for RemnantTimeout. Master mode (beside
// the master): packets are routed by their address, address 0 is a broadcast, and the
// master's unaddressed acknowledgement goes to the slave whose data packet it answers. Slave
// mode (beside the slaves): every packet goes back towards the requester.
#pragma once
#include "com_prot.h"
#include "prot_base.h"

#include <cstdint>

namespace kxsp {

constexpr uint16_t PROT_TYPE_CACTUS = 14;
enum : uint16_t { CACTUS_MASTER = 0, CACTUS_SLAVE = 1 };
// The largest remnant kept: the largest packet the peer socket carries.
constexpr uint32_t CACTUS_REMNANT_MAX = 8192;
// The one-shot remnant check after Init.
constexpr uint32_t CACTUS_CHECK_MS = 1000;

class Prot_Par_CACTUS_C : public Prot_Par_C {
public:
    Prot_Par_CACTUS_C();
    void SetDefaults() override;
    void Clear() override;
    int ReadCnf(CnfStore_C &store) override;

    uint16_t Mode = CACTUS_SLAVE;
    uint16_t BC16 = 0;
    uint8_t SlaveAddr = 0;
    uint16_t RemnantTimeout = 0;    // ms
    ComProt_C Com;
};

class Prot_CACTUS : public OldProtInterface {
public:
    ~Prot_CACTUS() override;

    void m_inp() override;
    void ch_inp(DBuf *frame) override;
    int TranslAddr(uint16_t protAddr, uint32_t *ip, uint16_t *port) override;
    int Setup() override;
    int FreePar() override;
    int Init(Prot_Par_C *par) override;
    int DeInit() override;
    int Spare() override;

    // The LRC rule of a data packet (CR included) by its request number.
    static bool LrcOk(const DBuf &packet, uint8_t request);
    // The one-shot timer's handler (argument: the protocol object).
    static void RemnantCheck(void *self);

    const Prot_Par_CACTUS_C *Params() const { return cnf_; }

    Timer_C Timer;
    uint8_t PendingAck = 0;
    uint8_t LastDataAddr = 0;
    uint8_t NetNoCounter = 0;
    DBuf Remnant{};
    Deadline_C RemnantDeadline{};

private:
    bool master() const { return cnf_ != nullptr && cnf_->Mode == CACTUS_MASTER; }
    void reassemble(DBuf frame);
    // Appends bytes to the remnant (a new buffer); false when it was dropped.
    bool grow(const uint8_t *bytes, uint16_t n);
    void parse(DBuf packet);
    void parseAddressed(DBuf packet);
    void send(DBuf packet, uint8_t addr, bool bcast);
    void dropRemnant();

    Prot_Par_C *par_ = nullptr;
    Prot_Par_CACTUS_C *cnf_ = nullptr;
};

} // namespace kxsp
