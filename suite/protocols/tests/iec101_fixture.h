// The IEC 60870-5-101 module on the module fixture, for the module's own tests and the
// tshark check: a unit in the given role and address mode, network number and slave
// destination checks as the tests need them.
#pragma once
#include "module_fixture.h"
#include "prot_iec101.h"
#include "test_frames.h"

#include <string>
#include <vector>

class Iec101 : public ModuleFixture {
protected:
    kxsp::Prot_IEC101 *buildIec(int mode, int addrMode, std::vector<std::string> extra = {})
    {
        extra.insert(extra.begin(), {"ComP_IEC101.0.COM_PROT_MODE=" + std::to_string(mode),
                                     "ComP_IEC101.0.COM_PROT_IEC_MODE=" + std::to_string(addrMode),
                                     "ComTtMasking.0.COM_PROT_CHECK_NETNO=0",
                                     "ComTtMasking.0.COM_PROT_SLAVE_DST=1"});
        return dynamic_cast<kxsp::Prot_IEC101 *>(build(kxsp::PROT_TYPE_IEC101, extra));
    }
};
