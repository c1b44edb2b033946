// The engine's one virtual operation; the rest of the engine is in eth_engine.cpp.
#include "ip_engine.h"

namespace kxsp {

int IpEngine::IpReceive(DBuf *, TcpCon *) { return -1; }

} // namespace kxsp
