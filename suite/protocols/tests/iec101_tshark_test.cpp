// tshark's iec60870_101 dissector as an outside check of what the IEC 60870-5-101 module
// writes to the serial side: start, length and end bytes and the link address, in both
// address lengths.
#include "iec101_fixture.h"
#include "tshark.h"

using namespace kxsp;
using kxtestframes::fixed;
using kxtestframes::variable;

TEST_F(Iec101, TsharkReadsWhatLeavesOnTheSerialSide)
{
    // Without a tshark binary there is no outside reader, so the test is skipped rather than
    // failed.
    if (kxtshark::program().empty())
        GTEST_SKIP() << "no tshark";
    for (int addrMode : {IEC_MODE_IEC101, IEC_MODE_2B}) {
        SCOPED_TRACE(addrMode);
        Prot_IEC101 *p = buildIec(IEC101_SLAVE, addrMode);
        ASSERT_NE(p, nullptr);
        clearOut();
        // Link address 5 in one-byte mode; in two-byte mode 0x34, 0x02 taken low byte first is
        // 0x0234 = 564, the value expected below.
        const Bytes fix = addrMode == IEC_MODE_2B ? fixed({0x49, 0x34, 0x02}) : fixed({0x49, 0x05});
        const Bytes var = addrMode == IEC_MODE_2B ? variable({0x53, 0x34, 0x02, 0x64, 0x01, 0x06})
                                                  : variable({0x53, 0x05, 0x64, 0x01, 0x06});
        fromNet(fix, 1);
        fromNet(var, 1);
        // Each frame from the net must leave as exactly one device-side frame, so each pcap packet
        // is one frame.
        ASSERT_EQ(device().size(), 2u);
        const std::string pcap = root.at("/iec101.pcap");
        ASSERT_TRUE(kxtshark::writeRtacPcap(pcap, device()));
        std::vector<std::string> extra = {"-d", "rtacser.data,iec60870_101"};
        if (addrMode == IEC_MODE_2B) {
            extra.push_back("-o");
            // Tells the dissector the link address is two bytes wide, so both address bytes are
            // read as 564.
            extra.push_back("iec60870_101.linkaddr_len:2");
        }
        const std::vector<std::string> lines =
            kxtshark::fields(pcap, "iec60870_101", {"iec60870_101.header", "iec60870_101.linkaddr"}, extra);
        const std::string addr = addrMode == IEC_MODE_2B ? "564" : "5";
        // One line per frame, in order: the fixed frame's single start byte, then the variable
        // frame's two start bytes.
        EXPECT_EQ(lines, (std::vector<std::string>{"0x10\t" + addr, "0x68,0x68\t" + addr}));
        // Cleanup and returning the pool each pass let the second address mode start from an empty
        // module.
        ASSERT_EQ(Protocol_cleanup(), 0);
        poolBack();
    }
}
