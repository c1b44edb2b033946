// modem-sim: one simulated modem card for process tests.
//
//   modem-sim --root R --card N:MODEL [--scenario F] [--control PATH] [--echo off]
//
// Start it inside the test's private mount namespace (it makes its pty nodes there and does
// not enter a namespace of its own). Scenario lines and control lines are ModemSim control
// commands ("rule ...", "urc ...", "drop", "back", "sim 0 pin=0000", "transcript", ...).
// The control socket (default "<root>/.modem-sim/card<N>.sock") takes one line per
// connection and answers the reply text; "quit" ends the program. The program prints
// "ready" on standard output once the card is on the board.
#include "modem_sim.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
volatile sig_atomic_t stopFlag = 0;
void onSignal(int) { stopFlag = 1; }

int usage()
{
    std::cerr << "usage: modem-sim --root R --card N:MODEL [--scenario F] [--control PATH] [--echo off]\n";
    return 2;
}
} // namespace

int main(int argc, char **argv)
{
    std::string root, card, scenario, control;
    bool echo = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc)
            return usage();
        std::string v = argv[++i];
        if (a == "--root") root = v;
        else if (a == "--card") card = v;
        else if (a == "--scenario") scenario = v;
        else if (a == "--control") control = v;
        else if (a == "--echo") echo = v != "off";
        else return usage();
    }
    size_t colon = card.find(':');
    if (root.empty() || colon == std::string::npos)
        return usage();
    modemsim::SimOptions o;
    o.card = std::stoi(card.substr(0, colon));
    o.model = card.substr(colon + 1);
    o.echo = echo;
    o.ownMounts = false;
    TempRoot tr(root);
    if (control.empty())
        control = root + "/.modem-sim/card" + std::to_string(o.card) + ".sock";
    mkdirsAbs(control.substr(0, control.rfind('/')));

    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGPIPE, SIG_IGN);
    try {
        modemsim::ModemSim sim(tr, o);
        if (!scenario.empty()) {
            std::ifstream f(scenario);
            if (!f) {
                std::cerr << "modem-sim: cannot read " << scenario << "\n";
                return 1;
            }
            std::string line;
            while (std::getline(f, line)) {
                std::string r = sim.control(line);
                if (r.compare(0, 5, "ERROR") == 0) {
                    std::cerr << "modem-sim: " << scenario << ": " << r << "\n";
                    return 1;
                }
            }
        }
        int ls = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un a;
        std::memset(&a, 0, sizeof a);
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, control.c_str(), sizeof a.sun_path - 1);
        ::unlink(control.c_str());
        if (ls < 0 || ::bind(ls, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0 ||
            ::listen(ls, 4) != 0) {
            std::cerr << "modem-sim: cannot listen on " << control << "\n";
            return 1;
        }
        std::cout << "ready" << std::endl;
        while (!stopFlag) {
            struct pollfd p = {ls, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0)
                continue;
            int c = ::accept(ls, nullptr, nullptr);
            if (c < 0)
                continue;
            std::string line;
            char ch;
            while (::read(c, &ch, 1) == 1 && ch != '\n')
                line += ch;
            std::string reply = line == "quit" ? "OK" : sim.control(line);
            reply += "\n";
            ssize_t n = ::write(c, reply.data(), reply.size());
            (void)n;
            ::close(c);
            if (line == "quit")
                break;
        }
        ::close(ls);
        ::unlink(control.c_str());
    } catch (const std::exception &e) {
        std::cerr << "modem-sim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
