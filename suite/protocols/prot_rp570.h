// RP570 (protocol type 13): frames between a master station and remote terminal units (RTUs).
//
// Without the local RB option a validating, address-routing carrier. With it the two routers
// hide the network's delay from the polling master: the router beside the master answers the
// master's cyclic RB requests for each RTU itself from a queue of data the far router
// collected, and lets a real request through only once per period; the router beside the RTU
// polls the RTU with its own RB requests, queues the network's other requests while the RTU
// is busy and forwards the RTU's answers marked as spontaneous. Each router keeps one link
// object per RTU address.
#pragma once
#include "com_prot.h"
#include "prot_base.h"
#include "queue.h"

#include <cstdint>

namespace kxsp {

constexpr uint16_t PROT_TYPE_RP570 = 13;
enum : uint16_t { RP570_MASTER = 0, RP570_SLAVE = 1 };
constexpr uint16_t RP570_LINK_TIMER_MARK = 0x2233;
constexpr uint32_t RP570_ADDR0_MS = 50;

class Prot_Par_RP570_C : public Prot_Par_C {
public:
    Prot_Par_RP570_C();
    void SetDefaults() override;
    void Clear() override;
    int ReadCnf(CnfStore_C &store) override;

    uint16_t Mode = RP570_MASTER;
    uint16_t LocalRB = 0;
    uint32_t rb_net_period = 0;         // ms
    uint32_t rb_net_timeout = 0;        // ms
    uint16_t rb_request_period = 0;     // ms
    uint16_t rb_response_timeout = 0;   // ms
    uint8_t RtuAddr = 0;
    ComProt_C Com;
};

// A point in time on the timer library's clock with a state: 0 off, 1 running, 2 expired.
struct RbDeadline_S {
    int64_t deadline;
    uint32_t state;

    void Clear();
    void Start(uint32_t ms);
    void Expire();
    bool Expired();
};

// The frame rules: validity, fields and the sequence number.
namespace rp570 {
bool Valid(const DBuf &f);
bool IsShort(const DBuf &f);            // first byte 0x10 or 0x11
uint8_t Address(const DBuf &f);
uint8_t Control(const DBuf &f);
// Replaces bits 7-6 of the control byte with the low two bits of n; the sum follows.
void SetSeq(DBuf &f, uint8_t n);
void SetControl(DBuf &f, uint8_t control);
} // namespace rp570

class Prot_RP570;

class Rp570MasterLink_C {
public:
    Rp570MasterLink_C(uint8_t addr, Prot_RP570 *owner);
    ~Rp570MasterLink_C();
    Rp570MasterLink_C(const Rp570MasterLink_C &) = delete;
    Rp570MasterLink_C &operator=(const Rp570MasterLink_C &) = delete;

    void SerialStep(DBuf f);    // a valid frame of the master
    void NetStep(DBuf f);       // a frame of the far router

    uint8_t Addr;
    Prot_RP570 *Owner;
    RbDeadline_S NetPeriod{};
    RbDeadline_S NetTimeout{};
    uint8_t SeqNoRx = 0;
    Queue_C<DBuf, 5> RBQ;

private:
    void cleanRbq();
};

class Rp570SlaveLink_C {
public:
    Rp570SlaveLink_C(uint8_t addr, Prot_RP570 *owner);
    ~Rp570SlaveLink_C();
    Rp570SlaveLink_C(const Rp570SlaveLink_C &) = delete;
    Rp570SlaveLink_C &operator=(const Rp570SlaveLink_C &) = delete;

    void RequestStep(Upak *u);  // takes the payload
    void SendStep(DBuf f);
    void AnswerStep(DBuf f);    // a valid frame of the RTU
    void ServiceStep();
    static void TimerHandler(void *self);

    uint8_t Addr;
    Prot_RP570 *Owner;
    uint8_t SeqNoTx = 0;
    uint32_t RequesterIp = 0;
    uint16_t RequesterPort = 0;
    Timer_C Timer;
    uint32_t State = 0;         // 0 idle, 1 network request at the RTU, 2 local RB at the RTU
    uint8_t RbMode = 0;
    Queue_C<Upak, 2> RUQ;

private:
    void cleanRuq();
};

class Prot_RP570 : public OldProtInterface {
public:
    ~Prot_RP570() override;

    void m_inp() override;
    void ch_inp(DBuf *frame) override;
    int TranslAddr(uint16_t protAddr, uint32_t *ip, uint16_t *port) override;
    int Setup() override;
    int FreePar() override;
    int Init(Prot_Par_C *par) override;
    int DeInit() override;
    int Spare() override;

    const Prot_Par_RP570_C *Params() const { return cnf_; }
    Rp570MasterLink_C *MasterLink(uint8_t addr) const { return masters_[addr]; }
    Rp570SlaveLink_C *SlaveLink(uint8_t addr) const { return slaves_[addr]; }

    // The frame to the network as a Upak of type 0; freed when m_out refuses it.
    void ToNet(Upak &u);

private:
    friend class Rp570MasterLink_C;
    friend class Rp570SlaveLink_C;
    void deleteLinks();

    Rp570MasterLink_C *masters_[256] = {};
    Rp570SlaveLink_C *slaves_[256] = {};
    Prot_Par_C *par_ = nullptr;
    Prot_Par_RP570_C *cnf_ = nullptr;
};

} // namespace kxsp
