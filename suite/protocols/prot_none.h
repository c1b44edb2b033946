// Protocol type 0: the channel is switched off. Every frame that reaches it from either side
// is discarded.
#pragma once
#include "com_prot.h"
#include "prot_base.h"

namespace kxsp {

class Prot_Par_None_C : public Prot_Par_C {
public:
    Prot_Par_None_C();
    void SetDefaults() override;
    void Clear() override;
    int ReadCnf(CnfStore_C &store) override;

    ComProt_C Com;
};

class Prot_None : public OldProtInterface {
public:
    void m_inp() override;
    void ch_inp(DBuf *frame) override;
    int Setup() override;
    int FreePar() override;
    int Init(Prot_Par_C *par) override;
    int DeInit() override;
    int Spare() override;

    const Prot_Par_None_C *Params() const { return cnf_; }

private:
    Prot_Par_C *par_ = nullptr;
    Prot_Par_None_C *cnf_ = nullptr;
};

} // namespace kxsp
