// IEC 60870-5-101 (protocol type 5): link-layer frames of format FT 1.2 between the device
// side and the network. Each chunk of the serial receiver is cut into frames by start byte
// and length (an incomplete tail is discarded, chunks are never joined), each frame's sum
// and end byte are checked, and the link address is taken by one of four address modes.
// Master role: frames go to the unit their address translates to; slave role: back to the
// last sender. Frames from the network go to the device side unchanged.
#pragma once
#include "com_prot.h"
#include "kit_module.h"
#include "prot_base.h"

#include <cstdint>

namespace kxsp {

constexpr uint16_t PROT_TYPE_IEC101 = 5;
enum : uint8_t { IEC101_MASTER = 0, IEC101_SLAVE = 1 };
// Address modes (ComProtIECMode).
enum : uint8_t { IEC_MODE_IEC101 = 0, IEC_MODE_2B = 1, IEC_MODE_TELEGYR = 2, IEC_MODE_SINAUT = 3 };

class Prot_Par_IEC101_C : public Prot_Par_C {
public:
    Prot_Par_IEC101_C();
    void SetDefaults() override;
    void Clear() override;
    int ReadCnf(CnfStore_C &store) override;

    uint8_t ComProtMode = IEC101_MASTER;
    uint8_t ComProtIECMode = IEC_MODE_IEC101;
    uint8_t ComProtBcast = 0;
    ComProt_C Com;
};

class Prot_IEC101 : public KitModule<Prot_Par_IEC101_C, PROT_TYPE_IEC101> {
public:
    void m_inp() override;
    void ch_inp(DBuf *frame) override;

    // One cut frame; takes it.
    void IecFrame(DBuf frame);
    void IecSend(DBuf frame, uint32_t addr, bool bcast);

private:
    ModuleRole role() const override { return slave() ? ModuleRole::Slave : ModuleRole::Master; }
    bool slave() const { return cnf_ != nullptr && cnf_->ComProtMode != IEC101_MASTER; }
    uint16_t fixedLength() const { return cnf_->ComProtIECMode == IEC_MODE_2B ? 6 : 5; }
};

} // namespace kxsp
