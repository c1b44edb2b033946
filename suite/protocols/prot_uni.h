// UNI (protocol type 7): a configurable protocol for field buses whose only known property
// is where the station address sits in a frame.
//
// Master role (the master on the device side): the address is read at a configured
// position in one of four encodings and the frame goes to the remote unit it translates
// to; frames from the network reach the device side only when they answer the last
// request (with the source check on). Slave role: requests from the network go to the
// device side and every device-side frame goes back. Each CHQ entry is one whole frame; no
// checksum is checked.
#pragma once
#include "com_prot.h"
#include "prot_base.h"

#include <cstdint>

namespace kxsp {

constexpr uint16_t PROT_TYPE_UNI = 7;
enum : uint8_t { UNI_MASTER = 0, UNI_SLAVE = 1 };
// Address encodings (UniAddrMode).
enum : uint8_t { UNI_ADDR_BIN1 = 0, UNI_ADDR_ASCII2 = 1, UNI_ADDR_BIN2_LSB = 2, UNI_ADDR_BIN2_MSB = 3 };
// Directions of the last frame (LastDir).
enum : uint16_t { UNI_DIR_NONE = 0, UNI_DIR_OUT = 1, UNI_DIR_IN = 2 };

class Prot_Par_UNI_C : public Prot_Par_C {
public:
    Prot_Par_UNI_C();
    void SetDefaults() override;
    void Clear() override;
    int ReadCnf(CnfStore_C &store) override;

    uint8_t ComProtMode = UNI_SLAVE;
    uint8_t ComProtBcast = 0;
    uint8_t ComProtBcastAddr = 0;
    uint8_t UniAddrMode = UNI_ADDR_BIN1;
    uint16_t UniAddrMask = 0xFFFF;
    uint8_t UniAddrPoz = 1;         // counted from 1
    uint8_t UniCheckSrcIp = 1;      // set by Init
    ComProt_C Com;
};

class Prot_UNI : public OldProtInterface {
public:
    void m_inp() override;
    void ch_inp(DBuf *frame) override;
    int TranslAddr(uint16_t protAddr, uint32_t *ip, uint16_t *port) override;
    int Setup() override;
    int FreePar() override;
    int Init(Prot_Par_C *par) override;
    int DeInit() override;
    int Spare() override;

    // The address of a device-side frame by the parameters' position and encoding. False
    // when the frame does not hold the whole address field (position 0 holds none).
    static bool UniAddr(const Prot_Par_UNI_C &par, const DBuf &frame, uint32_t *addr);
    // One device-side frame to the network; takes the frame.
    void UniFrameOut(DBuf frame);
    // One frame from the network; takes its payload.
    void m_user_in(Upak *u);

    const Prot_Par_UNI_C *Params() const { return cnf_; }

    uint16_t LastDir = UNI_DIR_NONE;
    uint16_t LastBcast = 0;

private:
    bool master() const { return cnf_ != nullptr && cnf_->ComProtMode == UNI_MASTER; }

    Prot_Par_C *par_ = nullptr;
    Prot_Par_UNI_C *cnf_ = nullptr;
};

} // namespace kxsp
