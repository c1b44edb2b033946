// Protocol type 18: a serial line carrying IP packets in SLIP framing, bridged to the
// router's IP stack through a TUN interface named after the channel (sl1 on COM1). Serial
// frames are un-stuffed into the interface (one packet may span several serial frames);
// packets the stack routes into the interface are stuffed and sent on the serial port.
// Nothing goes to or comes from the remote units: network frames are dropped.
#pragma once
#include "prot_base.h"

#include <cstdint>

struct Packet_C;
struct Tun_C;

namespace kxsp {

// SLIP bytes.
enum : uint8_t {
    SLIP_END = 0xC0,
    SLIP_ESC = 0xDB,
    SLIP_ESC_END = 0xDC,
    SLIP_ESC_ESC = 0xDD,
};

class Prot_Par_Slip_C : public Prot_Par_C {
public:
    Prot_Par_Slip_C();
    void SetDefaults() override;
    void Clear() override;
    int ReadCnf(CnfStore_C &store) override;

    uint32_t localIp;       // the router's address on the link (host order)
    uint32_t peerIp;        // the device's address
    uint8_t prefix;         // prefix length given with the peer address
    char ifName[16];        // "sl<channel number>"
};

class Prot_Slip : public OldProtInterface {
public:
    ~Prot_Slip() override;
    void m_inp() override;
    void ch_inp(DBuf *frame) override;
    int Setup() override;
    int FreePar() override;
    int Init(Prot_Par_C *par) override;
    int DeInit() override;

    // Un-stuffs one serial frame into the TUN device. 0, or -1 after a bad escape, an
    // oversized packet or no packet buffer (the packet being collected is dropped).
    int Unstuff(const DBuf &frame);
    // Reads every packet waiting on the TUN device and sends each, stuffed, on the serial
    // port. 0 when the device is drained, -1 on an error.
    int TunToSerial();

    const Prot_Par_Slip_C *Params() const { return cnf_; }
    bool EscPending() const { return escPending_ != 0; }
    const Packet_C *UploadPacket() const { return upload_; }

private:
    int RunScript(const char *cmd);
    void DropUpload();

    Prot_Par_C *par_ = nullptr;
    Prot_Par_Slip_C *cnf_ = nullptr;
    uint32_t escPending_ = 0;
    Packet_C *upload_ = nullptr;
};

// The process's SLIP interface.
Tun_C &Slip_tun();

} // namespace kxsp
