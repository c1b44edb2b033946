// Helpers the protocol modules share.
#pragma once
#include "app_state.h"
#include "prot_base.h"

namespace kxsp {

// The Ethernet part of a set-up block, from the channel's Ethernet settings.
inline void Opi_fill_eth(OpiSetup_S *s)
{
    const EthCnf_S &eth = App().cnf.eth;
    s->LocIp = 0;
    s->IsUdp = static_cast<uint8_t>(eth.sockType);
    s->LocPort = eth.ownSockPort;
    s->TcpTimeout = eth.sockTimeout;
    s->TcpMaxCN = eth.TcpCnMax;
    s->TcpDCloseMax = eth.TcpDCloseMax;
}

inline void Buf_release(DBuf *b)
{
    b->Free();
    b->Clear();
}

} // namespace kxsp
