/*
 * Bridges local TCP connections to UDP. ch_in turns each buffer received on a connection into one
 * datagram sent from the connection's peer to its local endpoint. m_inp passes network messages
 * whole to ch_out, and serial-side frames in CHQ are released unread. Init sets up TCP input on
 * the local proxy address and port, with Upak output.
 */
#include "prot_pipe.h"

#include "app_state.h"
#include "ip_engine.h"
#include "kx_addr.h"
#include "module_kit.h"
#include "srv_log.h"

#include <string>

namespace kxsp {

namespace {
constexpr uint16_t PIPE_TYPE = 17;
}

Prot_Par_Pipe_C::Prot_Par_Pipe_C()
{
    Prot_Par_Pipe_C::SetDefaults();
    Com.SetDefaults();
}

void Prot_Par_Pipe_C::SetDefaults() { ProtTypeId = PIPE_TYPE; }

void Prot_Par_Pipe_C::Clear() { Com.FreeTable(); }

int Prot_Par_Pipe_C::ReadCnf(CnfStore_C &)
{
    SetDefaults();
    return 0;
}

void Prot_Pipe::m_inp()
{
    while (Upak *u = m_get()) {
        // The whole Upak is passed on, matching OUT_UPAK in Init, so its own destination fields
        // decide where the data goes.
        ch_out(u);
        MqPop();
    }
}

void Prot_Pipe::ch_inp(DBuf *)
{
    while (DBuf *b = ChqFront()) {
        Buf_release(b);
        ChqPop();
    }
}

int Prot_Pipe::ch_in(DBuf *frame, TcpCon *con)
{
    Srv_log("DBG: IpFrame");
    if (con == nullptr) {
        Srv_log("ERR: PIPE:ch_in: Unknown error. Need TCPconnection pointer.");
        Buf_release(frame);
        return -1;
    }
    Upak u;
    Upak_clear(&u);
    // Ownership of the buffer moves into the Upak, and clearing frame leaves the caller's copy no
    // longer pointing at it.
    u.Data = *frame;
    frame->Clear();
    // The destination is the local end the peer connected to and the source is the peer, so the
    // datagram keeps the connection's direction.
    u.DstIp = con->LocalIp;
    u.DstPort = con->LocalPort;
    u.SrcIp = con->PeerIp;
    u.SrcPort = con->PeerPort;
    if (App().cnf.appNo > 48 && App_verb() >= 4) {
        // Addr_to_text keeps one text: copy the first before making the second.
        std::string dst = Addr_to_text(u.DstIp);
        Srv_log("DBG: PIPE: SendUDP DST:%s SRC:%s", dst.c_str(), Addr_to_text(u.SrcIp));
    }
    // The Upak still owns the data after a failed send, so only on failure is the data released
    // here.
    if (SendUdp(&u) < 0) {
        Srv_log("ERR: PIPE: Can't sendUdp frame S:%d", u.Data.size);
        Buf_release(&u.Data);
        return -1;
    }
    return 0;
}

int Prot_Pipe::Setup()
{
    par_ = nullptr;
    cnf_ = nullptr;
    return 0;
}

int Prot_Pipe::FreePar()
{
    ReleasePar(par_, cnf_);
    return 0;
}

int Prot_Pipe::Init(Prot_Par_C *par)
{
    par_ = par;
    cnf_ = CheckParClass<Prot_Par_Pipe_C>(PIPE_TYPE, par_);
    if (cnf_ == nullptr)
        return -1;
    const EthCnf_S &eth = App().cnf.eth;
    OpiSetup_S s;
    s.Clear();
    s.InMode = 1;
    s.OutMode = OUT_UPAK;
    s.FrameFormat = 0;
    s.CheckNetNo = 0;
    s.CheckSrcIp = 0;
    s.IsUdp = 0;
    s.LocIp = eth.localProxyIp;
    s.LocPort = eth.ownSockPort;
    s.TcpTimeout = eth.sockTimeout;
    s.TcpMaxCN = eth.TcpCnMax;
    s.TcpDCloseMax = eth.TcpDCloseMax;
    return OPISetup(&s);
}

int Prot_Pipe::DeInit()
{
    OPIDeSetup();
    return 0;
}

int Prot_Pipe::Spare() { return 0; }

} // namespace kxsp
