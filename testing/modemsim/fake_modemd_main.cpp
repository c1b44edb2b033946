// fake-modemd: the fake control-socket server of one card for process tests.
//
//   fake-modemd --root R --card N [--model M] [--rules F] [--records PATH]
//
// F holds one rule a line (see fake_modemd.h; "#" starts a comment). The records (one
// line per command: milliseconds since start, connection, client, command, answer, with
// control characters shown as \xNN) are rewritten into PATH (default
// "<root>/.fake-modemd/card<N>.records") whenever they change. Prints "ready" once the
// socket listens; SIGTERM ends it.
#include "fake_modemd.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

namespace {
volatile sig_atomic_t stopFlag = 0;
void onSignal(int) { stopFlag = 1; }

std::string visible(const std::string &s)
{
    std::string out;
    char esc[8];
    for (unsigned char c : s) {
        if (c < 0x20 || c > 0x7e || c == '|') {
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int usage()
{
    std::cerr << "usage: fake-modemd --root R --card N [--model M] [--rules F] [--records PATH]\n";
    return 2;
}
} // namespace

int main(int argc, char **argv)
{
    std::string root, rules, records, model = "mc7710";
    int card = -1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc)
            return usage();
        std::string v = argv[++i];
        if (a == "--root") root = v;
        else if (a == "--card") card = std::stoi(v);
        else if (a == "--model") model = v;
        else if (a == "--rules") rules = v;
        else if (a == "--records") records = v;
        else return usage();
    }
    if (root.empty() || card < 0 || card > 5)
        return usage();
    if (records.empty())
        records = root + "/.fake-modemd/card" + std::to_string(card) + ".records";
    mkdirsAbs(records.substr(0, records.rfind('/')));
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGPIPE, SIG_IGN);
    TempRoot tr(root);
    try {
        modemsim::FakeModemd fake(tr, card, model);
        if (!rules.empty()) {
            std::ifstream f(rules);
            if (!f) {
                std::cerr << "fake-modemd: cannot read " << rules << "\n";
                return 1;
            }
            std::string line;
            while (std::getline(f, line)) {
                size_t b = line.find_first_not_of(" \t");
                if (b == std::string::npos || line[b] == '#')
                    continue;
                fake.addRule(line);
            }
        }
        std::cout << "ready" << std::endl;
        size_t written = 0;
        auto t0 = std::chrono::steady_clock::now();
        while (!stopFlag) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::vector<modemsim::FakeRecord> recs = fake.records();
            if (recs.size() == written)
                continue;
            std::ofstream out(records + ".new");
            for (const auto &r : recs)
                out << std::chrono::duration_cast<std::chrono::milliseconds>(r.when - t0).count()
                    << "|" << r.connection << "|" << r.client << "|" << visible(r.text) << "|"
                    << visible(r.answer) << "\n";
            out.close();
            std::rename((records + ".new").c_str(), records.c_str());
            written = recs.size();
        }
    } catch (const std::exception &e) {
        std::cerr << "fake-modemd: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
