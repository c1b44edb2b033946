// COMLI (protocol type 8): ASCII frames between STX and ETX with an XOR check character.
//
// Master role (the COMLI master on the device side): each request goes to the remote unit
// its slave address (two hexadecimal characters after STX) translates to; answers from the
// network go to the device side. Slave role (a COMLI slave on the device side): requests
// from the network go to the device side, and a device-side answer is forwarded only while
// a request is outstanding (within 3000 ms of the last one). Each CHQ entry is one whole
// frame as the serial receiver cut it.
#pragma once
#include "com_prot.h"
#include "prot_base.h"

#include <cstdint>

namespace kxsp {

constexpr uint16_t PROT_TYPE_COMLI = 8;
// Roles (ComProtMode).
enum : uint8_t { COMLI_MASTER = 0, COMLI_SLAVE = 1 };
constexpr uint16_t COMLI_ANSWER_TIMER_MARK = 0x3750;
constexpr uint32_t COMLI_ANSWER_MS = 3000;
constexpr uint16_t COMLI_MIN_FRAME = 8;

class Prot_Par_COMLI_C : public Prot_Par_C {
public:
    Prot_Par_COMLI_C();
    void SetDefaults() override;
    void Clear() override;
    int ReadCnf(CnfStore_C &store) override;

    uint8_t ComProtMode = COMLI_MASTER;
    ComProt_C Com;
};

class Prot_COMLI : public OldProtInterface {
public:
    void m_inp() override;
    void ch_inp(DBuf *frame) override;
    int TranslAddr(uint16_t protAddr, uint32_t *ip, uint16_t *port) override;
    int Setup() override;
    int FreePar() override;
    int Init(Prot_Par_C *par) override;
    int DeInit() override;
    int Spare() override;

    // Expiry of AnswerTimer (argument: the protocol object).
    static void AnswerTimeout(void *self);
    // The checks of a device-side frame: length, STX, ETX and BCC.
    static bool FrameOk(const DBuf &frame);

    const Prot_Par_COMLI_C *Params() const { return cnf_; }

    uint16_t AnswerPending = 0;
    uint16_t RequestSent = 0;
    Timer_C AnswerTimer;

private:
    bool slave() const { return cnf_ != nullptr && cnf_->ComProtMode == COMLI_SLAVE; }

    Prot_Par_C *par_ = nullptr;
    Prot_Par_COMLI_C *cnf_ = nullptr;
};

} // namespace kxsp
