// tshark's dnp3 dissector as an outside check: every frame the DNP3 module sends to the
// network or writes to the device side carries the header and block CRCs tshark expects.
#include "module_fixture.h"

#include "prot_dnp3.h"
#include "test_frames.h"
#include "tshark.h"

using namespace kxsp;
using kxtestframes::dnp3;

namespace {

class Dnp3Tshark : public ModuleFixture {
protected:
    Prot_DNP3 *buildDnp3() { return dynamic_cast<Prot_DNP3 *>(build(PROT_TYPE_DNP3, {})); }
};

} // namespace

TEST_F(Dnp3Tshark, FramesLeavingEitherSidePassTsharksCrcChecks)
{
    if (kxtshark::program().empty())
        GTEST_SKIP() << "no tshark";
    Prot_DNP3 *p = buildDnp3();
    ASSERT_NE(p, nullptr);
    std::vector<Bytes> frames;
    for (size_t n : {0, 1, 15, 16, 17, 32, 100, 250}) {
        Bytes data(n);
        for (size_t i = 0; i < n; i++)
            data[i] = static_cast<uint8_t>(n + i * 13);
        frames.push_back(dnp3(0xC4, static_cast<uint16_t>(n + 1), 0x0400, data));
    }
    // Device side in uneven pieces, network side whole.
    Bytes stream;
    for (const Bytes &f : frames)
        stream.insert(stream.end(), f.begin(), f.end());
    for (size_t i = 0; i < stream.size(); i += 7)
        fromDevice(Bytes(stream.begin() + static_cast<long>(i),
                         stream.begin() + static_cast<long>(std::min(stream.size(), i + 7))));
    for (const Bytes &f : frames)
        fromNet(f);
    std::vector<Bytes> out;
    for (const SentFrame &s : sent())
        out.push_back(s.bytes);
    ASSERT_EQ(out.size(), frames.size());
    ASSERT_EQ(device().size(), frames.size());
    out.insert(out.end(), device().begin(), device().end());
    // A damaged copy shows that tshark does check.
    Bytes damaged = frames.back();
    damaged[20] ^= 0x01;
    out.push_back(damaged);

    const std::string pcap = root.at("/dnp3.pcap");
    ASSERT_TRUE(kxtshark::writeUdpPcap(pcap, 20000, out));
    EXPECT_EQ(kxtshark::fields(pcap, "dnp3", {"frame.number"}).size(), out.size());
    EXPECT_EQ(kxtshark::fields(pcap, "dnp3.hdr.CRC.incorrect || dnp3.data_chunk.CRC.incorrect", {"frame.number"}),
              std::vector<std::string>{std::to_string(out.size())});
}
