// The tunnel interface of the home agent and of the mobile node: opening a TUN device
// under a chosen name and giving the interface its address, MTU and the up flag.
#pragma once

#include <cstdint>
#include <string>

namespace mip {

// O_NONBLOCK on a descriptor; false when it cannot be set.
bool setNonBlocking(int fd);

// Opens the TUN device at `mapped` (a board path already put through the path seam;
// `shown` is the name the log line gives) as a non-blocking TUN interface named `name`,
// which becomes the name the kernel chose. The descriptor, or -1.
int tunOpen(const char *mapped, const char *shown, std::string &name);

// Each returns false on failure; errno tells why.
bool tunSetAddress(const std::string &name, uint32_t hostOrderAddress);
bool tunSetMtu(const std::string &name, int mtu);
// Sets IFF_UP and IFF_RUNNING; logs "Activating tunnel interface failed!" on failure.
bool tunSetUp(const std::string &name);

} // namespace mip
