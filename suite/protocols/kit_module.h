// The module kit's base for modules whose life cycle is the standard one: Init checks the
// parameter object's class and fills the standard set-up block for the role the module
// reads from its parameters; DeInit undoes the set-up; FreePar releases the parameter
// object; Spare has nothing to do; addresses translate through the common part's table.
// ParT is the module's parameter class (with a ComProt_C Com), TypeId its protocol type.
#pragma once
#include "app_state.h"
#include "com_prot.h"
#include "module_kit.h"
#include "prot_base.h"

#include <cstdint>

namespace kxsp {

template <class ParT, uint16_t TypeId>
class KitModule : public OldProtInterface {
public:
    int Setup() override
    {
        par_ = nullptr;
        cnf_ = nullptr;
        return 0;
    }

    int FreePar() override
    {
        ReleasePar(par_, cnf_);
        return 0;
    }

    int Init(Prot_Par_C *par) override
    {
        par_ = par;
        cnf_ = CheckParClass<ParT>(TypeId, par_);
        if (cnf_ == nullptr)
            return -1;
        OpiSetup_S s;
        FillStandardSetup(s, cnf_->Com, App().cnf.eth, role());
        return OPISetup(&s);
    }

    int DeInit() override
    {
        OPIDeSetup();
        return 0;
    }

    int Spare() override { return 0; }

    int TranslAddr(uint16_t protAddr, uint32_t *ip, uint16_t *port) override
    {
        if (cnf_ == nullptr)
            return -1;
        return cnf_->Com.Translate(protAddr, ip, port);
    }

    const ParT *Params() const { return cnf_; }

protected:
    // The role the standard set-up is filled for; called by Init with cnf_ set.
    virtual ModuleRole role() const = 0;

    Prot_Par_C *par_ = nullptr;
    ParT *cnf_ = nullptr;
};

} // namespace kxsp
