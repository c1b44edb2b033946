// C24 (protocol type 12): the computer link protocol of C24 serial communication units,
// ASCII formats 1 to 4 and binary format 5, frame types 1C to 4C.
//
// A device-side frame goes out when its sum check is right; its station number (two
// hexadecimal characters, one binary byte in format 5, at a fixed position) is the protocol
// address it is routed by. Frames from the network are written to the device side when a
// station number can be read from them. With local acknowledgements (frame type 1C only)
// the master's side drops the master's ACK frames and the PLC's side answers the PLC's ACK
// frames itself. No timers, no frame is held across calls.
#pragma once
#include "com_prot.h"
#include "kit_module.h"
#include "prot_base.h"

#include <cstdint>

namespace kxsp {

constexpr uint16_t PROT_TYPE_C24 = 12;
enum : uint8_t { C24_MASTER = 0, C24_SLAVE = 1 };
// Frame types (C24FrameType) and formats (C24FrameFormat), counted from 0.
enum : uint8_t { C24_TYPE_1C = 0, C24_TYPE_2C = 1, C24_TYPE_3C = 2, C24_TYPE_4C = 3 };
enum : uint8_t { C24_FORMAT1 = 0, C24_FORMAT2 = 1, C24_FORMAT3 = 2, C24_FORMAT4 = 3, C24_FORMAT5 = 4 };

class Prot_Par_C24_C : public Prot_Par_C {
public:
    Prot_Par_C24_C();
    void SetDefaults() override;
    void Clear() override;
    // The items, then the derived AddrPoz and TailLen (and LocalAcks forced off outside 1C).
    int ReadCnf(CnfStore_C &store) override;

    uint8_t ComProtMode = C24_MASTER;
    uint8_t C24FrameType = C24_TYPE_1C;
    uint8_t C24FrameFormat = C24_FORMAT1;
    uint8_t TailLen = 0;        // end bytes the sum leaves out besides the sum characters
    uint16_t AddrPoz = 0;       // offset of the station number
    uint16_t LocalAcks = 0;
    uint8_t SumCheck = 1;
    ComProt_C Com;
};

class Prot_C24 : public KitModule<Prot_Par_C24_C, PROT_TYPE_C24> {
public:
    void m_inp() override;
    void ch_inp(DBuf *frame) override;

    // The station number of a frame, or -1 (invalid digit, frame too short).
    static int StationNo(const Prot_Par_C24_C &par, const DBuf &frame);
    // The sum check of a device-side frame.
    static bool SumOk(const Prot_Par_C24_C &par, const DBuf &frame);
    // Whether the frame is an ACK of the parameters' format (logs for Format5).
    static bool IsAck(const Prot_Par_C24_C &par, const DBuf &frame);
    // The local ACK answering an ACK frame: its length (0 for none), bytes in out[8].
    static uint16_t BuildAck(const Prot_Par_C24_C &par, const DBuf &ack, uint8_t out[8]);

private:
    ModuleRole role() const override
    {
        return cnf_->ComProtMode == C24_SLAVE ? ModuleRole::Slave : ModuleRole::Master;
    }
    void handleDeviceFrame(DBuf b);
};

} // namespace kxsp
