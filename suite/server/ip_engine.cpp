// The engine's stand-in until the Ethernet side is built: set-up records the addresses and
// limits of the set-up block and opens nothing, so an Ethernet channel runs with no local
// peers; every frame handed to it for a local peer is released and reported as not sent.
#include "ip_engine.h"

#include "prot_base.h"
#include "srv_log.h"

namespace kxsp {

int IpEngine::IpReceive(DBuf *, TcpCon *) { return -1; }

int IpEngine::IpEnSetup(const OpiSetup_S *s)
{
    ConList = nullptr;
    TcpMaxCN = s->TcpMaxCN;
    TcpDCloseMax = s->TcpDCloseMax;
    TcpTimeout = s->TcpTimeout;
    LocIp = s->LocIp;
    LocPort = s->LocPort;
    LastRcvIp = 0;
    LastRcvPort = 0;
    Srv_log("DBG: IpEnSetup: TcpMaxCN:%d TcpDCloseMax:%d TcpTimeout:%d", static_cast<int>(TcpMaxCN),
            TcpDCloseMax, TcpTimeout);
    return 0;
}

void IpEngine::IpEnDeSetup() { ConList = nullptr; }

int IpEngine::IpSend(Upak *u)
{
    u->Data.Free();
    u->Data.Clear();
    return -1;
}

int IpEngine::IpSend(DBuf *frame, TcpCon *)
{
    frame->Free();
    frame->Clear();
    return -1;
}

} // namespace kxsp
