// Rule tables for FakeModemd, one per module family the WWAN manager drives: every AT
// command the family's driver sends is answered as that module would answer it, the echo
// of the command first, then the module's lines and the final "OK". The replies are chosen
// so that a configuration of a SIM without PIN finishes and the first status poll reads
// registered in the home network, a signal and a service type.
//
//   modemsim::FakeModemd fake(root, 0, modemsim::moduleType("mc509"));
//   for (const std::string &rule : modemsim::moduleRules("mc509"))
//       fake.addRule(rule);
//
// Families: "em770", "me909", "mu609", "sierra", "option", "mc509", "cellient". The
// answers do not depend on earlier commands; in particular "AT+COPS?" always answers in
// the numeric format.
#pragma once

#include <string>
#include <vector>

namespace modemsim {

// The family's rules (FakeModemd::addRule syntax); throws std::invalid_argument for an
// unknown family.
std::vector<std::string> moduleRules(const std::string &family);
// A module type of the family, as "/proc/sysinfo/wwan<n>/type" shows it.
std::string moduleType(const std::string &family);
// One "hayes" rule: the command (without CR, matched literally) answered with its echo,
// the lines (each as "\r\n<line>\r\n") and "OK".
std::string echoRule(const std::string &command, const std::vector<std::string> &lines);

} // namespace modemsim
