// Protocol type 3: a transparent asynchronous link. Every chunk the device side delivers
// goes unchanged as one UDP datagram to one configured peer, and every datagram from the
// network goes unchanged to the device side. Nothing is parsed, addressed or reassembled.
#pragma once
#include "com_prot.h"
#include "prot_base.h"

namespace kxsp {

class Prot_Par_Async_C : public Prot_Par_C {
public:
    Prot_Par_Async_C();
    void SetDefaults() override;
    void Clear() override;
    int ReadCnf(CnfStore_C &store) override;

    uint32_t DstIp = 0;         // "COM_PAS_IP": the peer's address
    uint16_t PortMan = 0;       // "COM_PAS_PORTMAN": the peer's port in port mode 0
    uint8_t PortStd = 0;        // "COM_PAS_PORTSTD": standard channel whose port is the destination
    ComProt_C Com;              // defaults only; none of it is read
};

class Prot_Async : public OldProtInterface {
public:
    void m_inp() override;
    void ch_inp(DBuf *frame) override;
    int TranslAddr(uint16_t protAddr, uint32_t *ip, uint16_t *port) override;
    int Setup() override;
    int FreePar() override;
    int Init(Prot_Par_C *par) override;
    int DeInit() override;

    const Prot_Par_Async_C *Params() const { return cnf_; }

private:
    Prot_Par_C *par_ = nullptr;
    Prot_Par_Async_C *cnf_ = nullptr;
};

} // namespace kxsp
