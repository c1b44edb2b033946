// tshark's iec60870_101 dissector as an outside check of what the IEC 60870-5-101 module
// writes to the serial side: start, length and end bytes and the link address, in both
// address lengths.
#include "module_fixture.h"

#include "module_kit.h"
#include "prot_iec101.h"
#include "tshark.h"

using namespace kxsp;

namespace {

Bytes fixed(const Bytes &ctrlAndAddr)
{
    Bytes f = {0x10};
    f.insert(f.end(), ctrlAndAddr.begin(), ctrlAndAddr.end());
    f.push_back(Sum8(ctrlAndAddr.data(), ctrlAndAddr.size()));
    f.push_back(0x16);
    return f;
}

Bytes variable(const Bytes &user)
{
    Bytes f = {0x68, static_cast<uint8_t>(user.size()), static_cast<uint8_t>(user.size()), 0x68};
    f.insert(f.end(), user.begin(), user.end());
    f.push_back(Sum8(user.data(), user.size()));
    f.push_back(0x16);
    return f;
}

class Iec101 : public ModuleFixture {
protected:
    Prot_IEC101 *buildIec(int mode, int addrMode, std::vector<std::string> extra = {})
    {
        extra.insert(extra.begin(), {"ComP_IEC101.0.COM_PROT_MODE=" + std::to_string(mode),
                                     "ComP_IEC101.0.COM_PROT_IEC_MODE=" + std::to_string(addrMode),
                                     "ComTtMasking.0.COM_PROT_CHECK_NETNO=0",
                                     "ComTtMasking.0.COM_PROT_SLAVE_DST=1"});
        return dynamic_cast<Prot_IEC101 *>(build(PROT_TYPE_IEC101, extra));
    }
};

} // namespace

TEST_F(Iec101, TsharkReadsWhatLeavesOnTheSerialSide)
{
    if (kxtshark::program().empty())
        GTEST_SKIP() << "no tshark";
    for (int addrMode : {IEC_MODE_IEC101, IEC_MODE_2B}) {
        SCOPED_TRACE(addrMode);
        Prot_IEC101 *p = buildIec(IEC101_SLAVE, addrMode);
        ASSERT_NE(p, nullptr);
        clearOut();
        const Bytes fix = addrMode == IEC_MODE_2B ? fixed({0x49, 0x34, 0x02}) : fixed({0x49, 0x05});
        const Bytes var = addrMode == IEC_MODE_2B ? variable({0x53, 0x34, 0x02, 0x64, 0x01, 0x06})
                                                  : variable({0x53, 0x05, 0x64, 0x01, 0x06});
        fromNet(fix, 1);
        fromNet(var, 1);
        ASSERT_EQ(device().size(), 2u);
        const std::string pcap = root.at("/iec101.pcap");
        ASSERT_TRUE(kxtshark::writeRtacPcap(pcap, device()));
        std::vector<std::string> extra = {"-d", "rtacser.data,iec60870_101"};
        if (addrMode == IEC_MODE_2B) {
            extra.push_back("-o");
            extra.push_back("iec60870_101.linkaddr_len:2");
        }
        const std::vector<std::string> lines =
            kxtshark::fields(pcap, "iec60870_101", {"iec60870_101.header", "iec60870_101.linkaddr"}, extra);
        const std::string addr = addrMode == IEC_MODE_2B ? "564" : "5";
        EXPECT_EQ(lines, (std::vector<std::string>{"0x10\t" + addr, "0x68,0x68\t" + addr}));
        ASSERT_EQ(Protocol_cleanup(), 0);
        poolBack();
    }
}
