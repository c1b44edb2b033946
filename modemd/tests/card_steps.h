// What a simulated card saw of a reset: the board's power/PERST/SIM slot writes and the AT
// reset commands, from transcript event `from` on, as "power=inactive power=active ".
#pragma once

#include "modem_sim.h"

#include <string>
#include <vector>

namespace mdtest {

inline std::string resetSteps(modemsim::ModemSim &sim, size_t from)
{
    using modemsim::Kind;
    std::string out;
    std::vector<modemsim::Event> ev = sim.transcript();
    for (size_t i = from; i < ev.size(); ++i) {
        const modemsim::Event &e = ev[i];
        std::string text = e.text.substr(0, e.text.find('\n'));
        if (e.kind == Kind::Power || e.kind == Kind::Perst || e.kind == Kind::SimSlot)
            out += std::string(modemsim::kindName(e.kind)) + "=" + text + " ";
        else if (e.kind == Kind::Command && text.find("RESET") != std::string::npos)
            out += text + " ";
    }
    return out;
}

} // namespace mdtest
