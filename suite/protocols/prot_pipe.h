// Protocol type 17: the data of intercepted TCP connections as UDP datagrams. Every buffer a
// local TCP connection delivers leaves as one datagram from the connection's peer to the
// address the peer had connected to; frames from the network go to the Ethernet side at the
// destination their record carries.
#pragma once
#include "com_prot.h"
#include "prot_base.h"

namespace kxsp {

class Prot_Par_Pipe_C : public Prot_Par_C {
public:
    Prot_Par_Pipe_C();
    void SetDefaults() override;
    void Clear() override;
    int ReadCnf(CnfStore_C &store) override;

    ComProt_C Com;
};

class Prot_Pipe : public OldProtInterface {
public:
    void m_inp() override;
    void ch_inp(DBuf *frame) override;
    int ch_in(DBuf *frame, TcpCon *con) override;
    int Setup() override;
    int FreePar() override;
    int Init(Prot_Par_C *par) override;
    int DeInit() override;
    int Spare() override;

    const Prot_Par_Pipe_C *Params() const { return cnf_; }

private:
    Prot_Par_C *par_ = nullptr;
    Prot_Par_Pipe_C *cnf_ = nullptr;
};

} // namespace kxsp
