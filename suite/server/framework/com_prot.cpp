/*
 * Holds the COM protocol's address-translation settings and table, read from the configuration
 * store, and turns a protocol address into a destination IP and UDP port. SetDefaults empties the
 * table, then ReadTable16 appends the manual-port, standard-port and interval rows and reads the
 * masking group. Translate either masks the address into a base network or looks it up with Find.
 * The table is a realloc'd array grown eight entries at a time.
 */
#include "com_prot.h"

#include "app_state.h"
#include "kx_cnf_items.h"
#include "kx_cnf_store.h"
#include "kx_context.h"
#include "srv_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Reads an item into a field of any width; a missing item leaves the field as it was.
template <typename T>
int readItem(CnfStore_C &store, uint16_t id, T *field)
{
    // The item is read as 32 bits and narrowed by the cast, so a value too wide for the field
    // keeps only its low bits; for example, 300 stored into a uint8_t becomes 44.
    uint32_t v = 0;
    if (Cnf_get_value(store, id, &v) != 0)
        return -1;
    *field = static_cast<T>(v);
    return 0;
}

constexpr uint16_t kGrowStep = 8;

} // namespace

ComProt_C::~ComProt_C() { FreeTable(); }

void ComProt_C::SetDefaults()
{
    // A table read before is released rather than dropped.
    FreeTable();
    TtAddrVis = 0;
    AtrMethod = ATM_MASK;
    AtrmIpBase = 0x0A000001;
    AtrmIpMask = 0xFFFFFF00;
    AtrmUdpPort = 50000;
    SlaveDst = 0;
    AtrmPortStd = STDPORT_COM1;
    GuardTimeout = 500;
    CheckNetNo = 1;
    CheckSrcIpF = 0;
    CheckSrcIp = 1;
}

void ComProt_C::FreeTable()
{
    std::free(entries_);
    entries_ = nullptr;
    count_ = 0;
    capacity_ = 0;
}

int ComProt_C::Grow(uint16_t n)
{
    // Summing in 32 bits catches a capacity past 65535 instead of wrapping the 16-bit counter. In
    // that case, or when realloc fails, the old block and capacity stay as they were.
    uint32_t want = static_cast<uint32_t>(capacity_) + n;
    if (want > 0xFFFF)
        return -1;
    void *p = std::realloc(entries_, want * sizeof(MttEntry_S));
    if (p == nullptr)
        return -1;
    entries_ = static_cast<MttEntry_S *>(p);
    capacity_ = static_cast<uint16_t>(want);
    return 0;
}

int ComProt_C::AddEntry(const MttEntry_S &e)
{
    if (count_ >= capacity_)
        Grow(kGrowStep);
    // Grow's result is not checked; this second test decides, so a failed growth logs the error
    // and drops the entry.
    if (count_ < capacity_) {
        entries_[count_++] = e;
        return 0;
    }
    Srv_log("ERR: Cannot realloc space for MTT table!!");
    return -1;
}

void ComProt_C::readRows(CnfStore_C &store, const char *group, uint16_t type)
{
    // The store keeps a pointer to the instance text: it must outlive this call.
    static char instance[12];
    for (uint32_t row = 0;; ++row) {
        // The one buffer is rewritten for each row, so the store sees the current row number
        // through the same pointer.
        std::snprintf(instance, sizeof instance, "%u", static_cast<unsigned>(row));
        store.SetInstance(instance);
        store.SetGroup(group);
        uint8_t active = 0;
        // The first row without the item ends the table.
        if (readItem(store, CNF_ID_COMTT_ITACT, &active) != 0)
            return;
        // A row whose item is present but not 1 is skipped, and the scan goes on with the next
        // row.
        if (active != 1)
            continue;
        // Items an active row lacks stay 0.
        MttEntry_S e;
        std::memset(&e, 0, sizeof e);
        e.Type = type;
        if (type == MTT_INTERVAL)
            readItem(store, CNF_ID_COMTT_IP_INT, &e.DestIpAddrInt);
        readItem(store, CNF_ID_COMTT_PORTSTD, &e.StdPort);
        if (type != MTT_STD_PORT)
            readItem(store, CNF_ID_COMTT_PORTMAN, &e.DestPort);
        readItem(store, CNF_ID_COMTT_DADDR_16, &e.ProtAddr);
        if (type == MTT_INTERVAL) {
            uint8_t n = 0;
            readItem(store, CNF_ID_COMTT_DADDR_INT, &n);
            // n counts the addresses, so 0 and 1 both give a one-address interval. For example,
            // ProtAddr 65530 with n 10 would end at 65539, and is cut to 65535.
            uint32_t end = n != 0 ? static_cast<uint32_t>(e.ProtAddr) + n - 1 : e.ProtAddr;
            if (end > 0xFFFF) {
                Srv_log("ERR: Translation interval %u (%u addresses) passes address 65535; it ends there.",
                        static_cast<unsigned>(e.ProtAddr), static_cast<unsigned>(n));
                end = 0xFFFF;
            }
            e.ProtAddrEnd = static_cast<uint16_t>(end);
        }
        readItem(store, CNF_ID_COMTT_IPADDR, &e.DestIpAddr);
        if (type == MTT_INTERVAL) {
            // The row's manual port becomes the manual port of the whole table, so that a
            // row with standard-port id 0 keeps its own port.
            AtrmUdpPort = e.DestPort;
            e.DestPort = StdPort(e.StdPort);
        } else if (type == MTT_STD_PORT) {
            e.DestPort = StdPort(e.StdPort);
        }
        AddEntry(e);
    }
}

int ComProt_C::ReadTable16(CnfStore_C &store)
{
    Srv_log("INFO: Reading TABLE16");
    // Rows are appended to what the table already holds, and Find returns the first match, so
    // manual-port rows win for a shared address. The masking group comes last, so its port item,
    // when present, replaces the port left by interval rows.
    readRows(store, "ComTtPortMan_16", MTT_MANUAL_PORT);
    readRows(store, "ComTtPortStd_16", MTT_STD_PORT);
    readRows(store, "ComTtInt_16", MTT_INTERVAL);
    return ReadMasking(store);
}

int ComProt_C::ReadMasking(CnfStore_C &store)
{
    store.SetInstance("0");
    store.SetGroup("ComTtMasking");
    readItem(store, CNF_ID_COM_PROT_BCAST_GRP, &BcastGrp);
    readItem(store, CNF_ID_COM_PROT_ATM, &AtrMethod);
    readItem(store, CNF_ID_COM_PROT_TTAVIS, &TtAddrVis);
    readItem(store, CNF_ID_COM_PROT_CHECK_SRCIP_F, &CheckSrcIpF);
    readItem(store, CNF_ID_COM_PROT_CHECK_SRCIP, &CheckSrcIp);
    readItem(store, CNF_ID_COM_PROT_MIPBASE, &AtrmIpBase);
    readItem(store, CNF_ID_COM_PROT_MIPPORT, &AtrmUdpPort);
    // The mask is given as a prefix length; a missing item clears it.
    uint8_t prefix = 0;
    readItem(store, CNF_ID_COM_PROT_MIPMASK, &prefix);
    // A prefix of 24 gives 0xFFFFFF00. The range check keeps the shift between 0 and 31, and 0 or
    // anything above 32 clears the mask.
    AtrmIpMask = prefix >= 1 && prefix <= 32 ? 0xFFFFFFFFu << (32 - prefix) : 0;
    readItem(store, CNF_ID_COM_PROT_CHECK_NETNO, &CheckNetNo);
    readItem(store, CNF_ID_COM_PROT_FRAME_FORMAT, &FrameFormat);
    readItem(store, CNF_ID_COM_PROT_SLAVE_DST, &SlaveDst);
    readItem(store, CNF_ID_COM_PROT_MIPPORTSTD, &AtrmPortStd);
    // Only this read decides the result; earlier missing items just keep their values.
    return readItem(store, CNF_ID_COM_PROT_GUARD_TIMEOUT, &GuardTimeout);
}

const MttEntry_S *ComProt_C::Find(uint16_t a) const
{
    for (uint16_t i = 0; i < count_; ++i) {
        const MttEntry_S &e = entries_[i];
        bool interval = e.Type == MTT_INTERVAL || e.Type == MTT_INTERVAL_OLD;
        if (interval ? (e.ProtAddr <= a && a <= e.ProtAddrEnd) : e.ProtAddr == a)
            return &e;
    }
    return nullptr;
}

int ComProt_C::Translate(uint32_t a, uint32_t *ip, uint16_t *port)
{
    // This masks the address into the base network: base 0x0A000001, mask 0xFFFFFF00 and address
    // 0x1234 give 0x0A000034.
    if (AtrMethod != ATM_TABLE) {
        *ip = (AtrmIpBase & AtrmIpMask) | (a & ~AtrmIpMask);
        *port = StdPort(AtrmPortStd);
        return 0;
    }
    uint16_t a16 = static_cast<uint16_t>(a & 0xFFFF);
    const MttEntry_S *e = Find(a16);
    if (e == nullptr)
        return -1;
    *ip = e->DestIpAddrInt != 0 ? e->DestIpAddr + (a16 - e->ProtAddr) : e->DestIpAddr;
    *port = e->DestPort;
    return 0;
}

uint16_t ComProt_C::StdPort(uint8_t id)
{
    // Offsets of the standard channels' own ports from the UDP port base.
    static const uint8_t kOffset[] = {5, 6, 16, 17, 18, 19, 20, 26};   // ids 3..10
    if (id == STDPORT_MANUAL)
        return AtrmUdpPort;
    if (id >= STDPORT_COM1 && id <= STDPORT_MBTCP)
        return static_cast<uint16_t>(App().cnf.udpPortBase + kOffset[id - STDPORT_COM1]);
    // An unknown id sets the context's stop flag yet still returns 0, so the caller stores port 0.
    Srv_log("ERR: Cannot determine standard port %d to send data. Try com1 or com2 instead.", id);
    Srv_log("ERR: Trying to terminate kxsp app!");
    kxCtx().stopFlag = 1;
    return 0;
}

void ComProt_C::Print() const
{
    // Nothing is logged below application verbosity 3, and each line is flushed at once.
    if (App_verb() < 3)
        return;
    const struct {
        const char *name;
        uint32_t value;
    } fields[] = {
        {"BcastGrp", BcastGrp},     {"AtrMethod", AtrMethod},     {"TtAddrVis", TtAddrVis},
        {"AtrmIpBase", AtrmIpBase}, {"AtrmUdpPort", AtrmUdpPort}, {"AtrmIpMask", AtrmIpMask},
        {"AtrmPortStd", AtrmPortStd}, {"CheckNetNo", CheckNetNo}, {"FrameFormat", FrameFormat},
        {"SlaveDst", SlaveDst},
    };
    for (const auto &f : fields) {
        Srv_log("INFO: KX_CNFIT_ComProt%s %x", f.name, static_cast<unsigned>(f.value));
        Srv_log_flush();
    }
    for (uint16_t i = 0; i < count_; ++i) {
        const MttEntry_S &e = entries_[i];
        Srv_log("INFO: Type:%02X ProtAddr:%04X ProtAddrEnd:%04X DestIpAddr:%08X DestIpAddrInt:%04X DestPort:%04X "
                "StdPort:%02X",
                e.Type, e.ProtAddr, e.ProtAddrEnd, static_cast<unsigned>(e.DestIpAddr), e.DestIpAddrInt, e.DestPort,
                e.StdPort);
        Srv_log_flush();
    }
}
