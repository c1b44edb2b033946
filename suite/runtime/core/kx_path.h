// The suite's path seam: every fixed board path ("/etc/kxconf/...", "/dev/ttyS%d",
// "/var/run/kxctl", "/var/lock/kxctl", "/usr/bin/ip", ...) goes through kxPath, which puts
// $ROUTER_ROOT in front when it is set and not empty.
#pragma once
#include <string>

std::string kxPath(const std::string &boardPath);
