// DNP3 (protocol type 6): link-layer frames (FT3) rebuilt from the device side's byte chunks
// with every CRC checked, sent by their destination address through the address
// translation; frames from the network pass a header CRC test and go to the device side.
// Both directions work alike: there is no master or slave role.
//
// The rebuild machine keeps its state and the Rebuild buffer from chunk to chunk, so a frame
// may arrive in any number of chunks, split anywhere. A partly rebuilt frame never expires.
#pragma once
#include "com_prot.h"
#include "prot_base.h"

#include <cstdint>

namespace kxsp {

constexpr uint16_t PROT_TYPE_DNP3 = 6;
constexpr uint16_t DNP3_REBUILD_SIZE = 1500;
// Destination addresses above this one are broadcasts (0xFFFD to 0xFFFF).
constexpr uint16_t DNP3_BCAST_ABOVE = 65532;

class Prot_Par_DNP3_C : public Prot_Par_C {
public:
    Prot_Par_DNP3_C();
    void SetDefaults() override;
    void Clear() override;
    int ReadCnf(CnfStore_C &store) override;

    uint8_t ComProtBcast = 0;
    ComProt_C Com;
};

class Prot_DNP3 : public OldProtInterface {
public:
    ~Prot_DNP3() override;

    void m_inp() override;
    void ch_inp(DBuf *frame) override;
    int TranslAddr(uint16_t protAddr, uint32_t *ip, uint16_t *port) override;
    int Setup() override;
    int FreePar() override;
    int Init(Prot_Par_C *par) override;
    int DeInit() override;
    int Spare() override;

    // One payload from the network (after m_get's checks); takes it.
    void m_in(DBuf payload);
    // The DNP3 CRC of len bytes (CRC-16/DNP).
    static uint16_t Crc(const uint8_t *data, size_t len);

    const Prot_Par_DNP3_C *Params() const { return cnf_; }

    uint32_t RebuildState = 0;
    uint16_t BlockStart = 0;    // write position where the current data block began
    uint8_t RemLen = 0;
    uint8_t Ctrl = 0;
    uint16_t DstAddr = 0;
    uint16_t SrcAddr = 0;
    uint16_t RxCrc = 0;
    DBuf Rebuild{};             // DNP3_REBUILD_SIZE bytes from the pool
    uint16_t RebuildPos = 0;    // write position in Rebuild

private:
    void renewRebuild();
    void put(uint8_t b) { Rebuild.data[RebuildPos++] = b; }
    void sendFrame();
    // One chunk through the machine; the chunk stays with the caller.
    void rebuild(const uint8_t *chunk, uint16_t size);

    Prot_Par_C *par_ = nullptr;
    Prot_Par_DNP3_C *cnf_ = nullptr;
};

} // namespace kxsp
