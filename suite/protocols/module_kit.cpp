/*
 * Implements the shared checks and Init helpers declared in the header: the 8-bit sum and XOR, the
 * FT 1.2 length rule, the three hexadecimal digit rules, refusing a parameter object of the wrong
 * protocol, and filling the set-up block.
 */
#include "module_kit.h"

#include "app_state.h"
#include "com_prot.h"
#include "prot_base.h"
#include "srv_log.h"

namespace kxsp {

uint8_t Sum8(const uint8_t *data, size_t len)
{
    uint8_t s = 0;
    for (size_t i = 0; i < len; i++)
        s = static_cast<uint8_t>(s + data[i]);
    return s;
}

uint8_t Xor8(const uint8_t *data, size_t len)
{
    uint8_t x = 0;
    for (size_t i = 0; i < len; i++)
        x = static_cast<uint8_t>(x ^ data[i]);
    return x;
}

int Ft12VarLength(const uint8_t *p, size_t n)
{
    if (p == nullptr || n < 4 || p[0] != 0x68 || p[3] != 0x68 || p[1] != p[2])
        return -1;
    // For L = 16 the telegram takes 22 bytes: 4 header bytes, 16 bytes, the sum and the end byte.
    return p[1] + 6;
}

uint8_t HexDigitLenient(uint8_t c)
{
    // Example: '7' (0x37) gives 7, while 'A' (0x41) and 'a' (0x61) both give 0x41 = 65, which less
    // 55 is 10.
    uint8_t v = static_cast<uint8_t>(c & 0x4F);
    return v >= 17 ? static_cast<uint8_t>(v - 55) : v;
}

int HexDigitStrict(uint8_t c)
{
    // Lower case is handled here, and everything else falls through to the upper-case rule.
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return HexDigitUpper(c);
}

int HexDigitUpper(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void RefusePar(uint16_t ownId, Prot_Par_C *&ref)
{
    Srv_log("ERR: Protocol configuration mismatch (p:%hu cnf:%d).", ownId,
            ref != nullptr ? static_cast<int>(ref->ProtTypeId) : -1);
    // The reference is cleared right after the delete, so the module keeps no pointer to the freed
    // object.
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
    // The socket type is narrowed to 8 bits.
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
        // A slave gets OutMode 1 only when SlaveDst is 0.
        s.OutMode = cp.SlaveDst == 0 ? 1 : 0;
        s.CheckNetNo = 2;
        s.CheckSrcIp = cp.CheckSrcIpF;
    }
    // This runs after both role branches, so a common-part CheckNetNo of 0 wins for master and
    // slave alike.
    if (cp.CheckNetNo == 0)
        s.CheckNetNo = 0;
}

} // namespace kxsp
