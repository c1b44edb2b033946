#include "module_kit.h"

#include "app_state.h"
#include "com_prot.h"
#include "prot_base.h"
#include "srv_log.h"

namespace kxsp {

void RefusePar(uint16_t ownId, Prot_Par_C *&ref)
{
    Srv_log("ERR: Protocol configuration mismatch (p:%hu cnf:%d).", ownId,
            ref != nullptr ? static_cast<int>(ref->ProtTypeId) : -1);
    delete ref;
    ref = nullptr;
}

int CheckParMismatch(uint16_t ownId, Prot_Par_C *&ref)
{
    if (ref != nullptr && ref->ProtTypeId == ownId)
        return 0;
    RefusePar(ownId, ref);
    return -1;
}

void FillBaseSetup(OpiSetup_S &s, const ComProt_C &cp, const EthCnf_S &eth)
{
    s.Clear();
    s.InMode = 0;
    s.FrameFormat = cp.FrameFormat;
    s.GuardTimeout = cp.GuardTimeout;
    s.LocIp = 0;
    s.IsUdp = static_cast<uint8_t>(eth.sockType);
    s.LocPort = eth.ownSockPort;
    s.TcpTimeout = eth.sockTimeout;
    s.TcpMaxCN = eth.TcpCnMax;
    s.TcpDCloseMax = eth.TcpDCloseMax;
}

void FillStandardSetup(OpiSetup_S &s, ComProt_C &cp, const EthCnf_S &eth, ModuleRole role)
{
    FillBaseSetup(s, cp, eth);
    s.DstIp = cp.AtrmIpBase;
    // The standard port is looked up on the common part (an id without a port is fatal
    // there, as everywhere else it is used).
    s.DstPort = cp.AtrmStdPort();
    if (role == ModuleRole::Master) {
        s.OutMode = 2;
        s.CheckNetNo = 1;
        s.CheckSrcIp = cp.CheckSrcIp;
    } else {
        s.OutMode = cp.SlaveDst == 0 ? 1 : 0;
        s.CheckNetNo = 2;
        s.CheckSrcIp = cp.CheckSrcIpF;
    }
    if (cp.CheckNetNo == 0)
        s.CheckNetNo = 0;
}

} // namespace kxsp
