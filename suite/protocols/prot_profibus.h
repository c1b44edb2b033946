// PROFIBUS (protocol type 10): telegrams of the PROFIBUS FDL layer between the device side
// and remote units. Master mode (beside the bus master): telegrams are validated and routed
// by their destination address. Slave mode (beside the slaves): telegrams go back towards the
// last requester without checks. Telegrams from the network are validated and written to the
// device side. Only the newest frame of a CHQ backlog is handled; a frame may hold several
// telegrams, but telegrams are never joined across frames.
#pragma once
#include "com_prot.h"
#include "kit_module.h"
#include "prot_base.h"

#include <cstdint>

namespace kxsp {

constexpr uint16_t PROT_TYPE_PROFIBUS = 10;
enum : uint8_t { PROFIBUS_MASTER = 0, PROFIBUS_SLAVE = 1 };
constexpr uint32_t PROFIBUS_BCAST_ADDR = 127;

class Prot_Par_PROFIBUS_C : public Prot_Par_C {
public:
    Prot_Par_PROFIBUS_C();
    void SetDefaults() override;
    void Clear() override;
    int ReadCnf(CnfStore_C &store) override;

    uint8_t ComProtMode = PROFIBUS_SLAVE;
    uint8_t ComProtBcast = 0;
    ComProt_C Com;
};

class Prot_PROFIBUS : public KitModule<Prot_Par_PROFIBUS_C, PROT_TYPE_PROFIBUS> {
public:
    void m_inp() override;
    void ch_inp(DBuf *frame) override;

    // An SD1 telegram of exactly 6 bytes with a right FCS.
    static bool Sd1Ok(const DBuf &t);
    // An SD2 telegram with LE = LEr, exactly LE + 6 bytes and a right FCS.
    static bool Sd2Ok(const DBuf &t);

private:
    ModuleRole role() const override { return master() ? ModuleRole::Master : ModuleRole::Slave; }
    bool master() const { return cnf_ != nullptr && cnf_->ComProtMode == PROFIBUS_MASTER; }
    void handOn(DBuf telegram);
};

} // namespace kxsp
