// The SLIP module on the real framework with the routing fixture's fake serial side.
// SlipStuffing puts a datagram socket pair in place of the TUN device, so that every packet
// the module writes is seen as it is; SlipInterface brings up a real TUN interface with the
// real ip program in a network namespace of the test's own and routes datagrams through it.
#include "routing_fixture.h"

#include "app_state.h"
#include "kx_log.h"
#include "kx_loop.h"
#include "kx_tun.h"
#include "prot_slip.h"
#include "temp_root.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using kxsp::Prot_Par_Slip_C;
using kxsp::Prot_Slip;

Bytes readPacket(int fd)
{
    uint8_t buf[70000];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0)
        return {};
    return Bytes(buf, buf + n);
}

class SlipStuffing : public RoutingFixture {
protected:
    Prot_Slip prot;
    int far = -1;       // the stand-in device's other end
    KxLogCapture log;

    void SetUp() override
    {
        RoutingFixture::SetUp();
        App().cnf.line.frameSize = 1600;
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, sv), 0);
        kxsp::Slip_tun().Init("/dev/net/tun", "sl1", 1);
        kxsp::Slip_tun().fd = sv[0];
        far = sv[1];
        prot.Setup();
        kxCtx().curProt = &prot;
    }
    void TearDown() override
    {
        prot.OPIDeSetup();
        prot.~Prot_Slip();
        new (&prot) Prot_Slip();
        close(kxsp::Slip_tun().fd);
        kxsp::Slip_tun().fd = -1;
        if (far >= 0)
            close(far);
        RoutingFixture::TearDown();
    }

    void serial(const Bytes &b)
    {
        SccRxEntry_S e{};
        e.frame = poolBuf(b);
        e.status = SCC_RX_IDLE;
        prot.RecvFromPort(&e);
    }

    std::vector<Bytes> tunPackets()
    {
        std::vector<Bytes> out;
        for (Bytes b = readPacket(far); !b.empty(); b = readPacket(far))
            out.push_back(b);
        return out;
    }

    void toTun(const Bytes &b) { ASSERT_EQ(send(far, b.data(), b.size(), 0), static_cast<ssize_t>(b.size())); }
};

TEST_F(SlipStuffing, SerialFramesAreUnstuffedIntoTheDevice)
{
    struct Case {
        const char *name;
        std::vector<Bytes> frames;
        std::vector<Bytes> packets;
    };
    const Case cases[] = {
        {"escapes", {{0xC0, 0x45, 0x00, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0}}, {{0x45, 0x00, 0xC0, 0xDB}}},
        {"over three frames", {{0xC0, 0x45}, {0x01, 0xDB}, {0xDD, 0x02, 0xC0}}, {{0x45, 0x01, 0xDB, 0x02}}},
        {"end end", {{0xC0, 0xC0}, {0xC0}}, {}},
        {"two in one frame", {{0x01, 0x02, 0xC0, 0x03, 0xC0, 0x04}, {0xC0}}, {{0x01, 0x02}, {0x03}, {0x04}}},
        {"no leading end", {{0x11, 0x22, 0xC0}}, {{0x11, 0x22}}},
        {"all escaped", {{0xC0, 0xDB, 0xDC, 0xDB, 0xDD, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0}}, {{0xC0, 0xDB, 0xC0, 0xDB}}},
    };
    for (const Case &c : cases) {
        for (const Bytes &f : c.frames)
            serial(f);
        EXPECT_EQ(tunPackets(), c.packets) << c.name;
        EXPECT_EQ(log.text, "") << c.name;
    }
    EXPECT_TRUE(io.serial.empty());
}

TEST_F(SlipStuffing, BadEscapeDropsThePacketAndTheNextFrameStartsClean)
{
    serial({0xC0, 0x45, 0x46, 0xDB, 0x41, 0x47, 0xC0});
    EXPECT_EQ(log.text, "ERR: SLIP: Error received bad esc sequence. 0xDB 0x41 at offset 0x05\n");
    EXPECT_TRUE(tunPackets().empty());
    EXPECT_FALSE(prot.EscPending());
    EXPECT_EQ(prot.UploadPacket(), nullptr);

    // An escape that ends a frame and a bad byte opening the next.
    log.clear();
    serial({0x01, 0xDB});
    serial({0xC0, 0x02, 0xC0});
    EXPECT_EQ(log.text, "ERR: SLIP: Error received bad esc sequence. 0xDB 0xC0 at offset 0x01\n");
    // The rest of that frame went with it; the next frame is read from its first byte.
    serial({0x45, 0xC0});
    EXPECT_EQ(tunPackets(), std::vector<Bytes>{{0x45}});

    // With application verbosity 2 the frame follows as a dump.
    log.clear();
    kxCtx().verbApp = 2;
    serial({0xDB, 0x00, 0xC0});
    EXPECT_EQ(log.text, "ERR: SLIP: Error received bad esc sequence. 0xDB 0x00 at offset 0x02\nDB 00 C0 \n");
}

TEST_F(SlipStuffing, PacketsUpToTheFrameSizeLimit)
{
    App().cnf.line.frameSize = 100;
    Bytes full(100, 0x5A);
    full.push_back(0xC0);
    serial(full);
    ASSERT_EQ(tunPackets().size(), 1u);

    // One byte more: the END is the byte after a full packet.
    Bytes over(101, 0x5A);
    over.push_back(0xC0);
    serial(over);
    EXPECT_TRUE(tunPackets().empty());
    EXPECT_EQ(log.text, "ERR: kxChRecv: Error frame exceed maxMTU 100\n");
    EXPECT_EQ(prot.UploadPacket(), nullptr);

    // Split over frames the limit holds the same way.
    log.clear();
    serial(Bytes(60, 0x01));
    serial(Bytes(41, 0x02));
    serial({0xC0});
    EXPECT_TRUE(tunPackets().empty());
    EXPECT_EQ(log.text, "ERR: kxChRecv: Error frame exceed maxMTU 100\n");
    serial({0x07, 0xC0});
    EXPECT_EQ(tunPackets(), std::vector<Bytes>{{0x07}});
}

TEST_F(SlipStuffing, DevicePacketsAreStuffedForTheSerialPort)
{
    toTun({0x45, 0xC0, 0xDB});
    toTun({0x01});
    Bytes all;
    for (int i = 0; i < 50; ++i)
        all.push_back(i % 2 ? 0xC0 : 0xDB);
    toTun(all);
    EXPECT_EQ(prot.TunToSerial(), 0);
    ASSERT_EQ(io.serial.size(), 3u);
    EXPECT_EQ(io.serial[0], (Bytes{0xC0, 0x45, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0}));
    EXPECT_EQ(io.serial[1], (Bytes{0xC0, 0x01, 0xC0}));
    ASSERT_EQ(io.serial[2].size(), 102u);
    EXPECT_EQ(io.serial[2][1], 0xDB);
    EXPECT_EQ(io.serial[2][2], 0xDD);
    EXPECT_EQ(io.serial[2][3], 0xDB);
    EXPECT_EQ(io.serial[2][4], 0xDC);
    EXPECT_EQ(log.text, "");

    // Round trip: what went out un-stuffs to the same packet.
    serial(io.serial[2]);
    EXPECT_EQ(tunPackets(), std::vector<Bytes>{all});

    // A packet over the limit is dropped; the rest waits for the next readable event.
    App().cnf.line.frameSize = 100;
    io.serial.clear();
    toTun(Bytes(101, 0x33));
    toTun(Bytes(100, 0x34));
    EXPECT_EQ(prot.TunToSerial(), -1);
    EXPECT_EQ(log.text,
              "ERR: Upload packet has exceeded MTU size (100 B)! Tunnel device may be set incorrectly.\n");
    EXPECT_TRUE(io.serial.empty());
    EXPECT_EQ(prot.TunToSerial(), 0);
    ASSERT_EQ(io.serial.size(), 1u);
    EXPECT_EQ(io.serial[0].size(), 102u);

    // A failing serial transmit still frees the buffer.
    io.serialResult = -1;
    toTun({0x09});
    EXPECT_EQ(prot.TunToSerial(), 0);
}

TEST_F(SlipStuffing, AFailingDeviceIsNoLongerWatched)
{
    int fd = kxsp::Slip_tun().fd;
    ASSERT_EQ(kxFdRegister(fd, [](void *) { return 0; }, nullptr, KX_FD_INPUT), 0);
    ASSERT_EQ(kxFdUnregister(fd, KX_FD_INPUT), 1);
    ASSERT_EQ(kxFdRegister(fd, [](void *) { return 0; }, nullptr, KX_FD_INPUT), 0);
    // The other end goes away: every read now ends at once, as a deleted interface's does.
    close(far);
    far = -1;
    EXPECT_EQ(prot.TunToSerial(), -1);
    EXPECT_EQ(log.text, "ERR: Error while reading from TUN device.\n");
    EXPECT_EQ(kxFdUnregister(fd, KX_FD_ALL), -1);
    EXPECT_TRUE(io.serial.empty());
}

TEST_F(SlipStuffing, NetworkFramesAreDroppedAndForeignParametersRefused)
{
    kxsp::OpiSetup_S s;
    s.Clear();
    ASSERT_EQ(prot.OPISetup(&s), 0);
    EXPECT_EQ(fromNetwork(prot, {0x01, 0x02}, 0x0A010001, 50005), 0);
    EXPECT_TRUE(io.serial.empty());
    EXPECT_EQ(prot.MQ.Count(), 0);

    Prot_Par_Slip_C *wrong = new Prot_Par_Slip_C();
    wrong->ProtTypeId = 4;
    EXPECT_EQ(prot.Init(wrong), -1);
    EXPECT_EQ(log.text, "ERR: Protocol configuration mismatch (p:18 cnf:4).\n");
    EXPECT_EQ(prot.Params(), nullptr);

    // Defaults and the interface name by channel.
    App().cnf.appNo = 2;
    Prot_Par_Slip_C par;
    EXPECT_EQ(par.ProtTypeId, 18);
    EXPECT_EQ(par.localIp, 0xC0A80101u);
    EXPECT_EQ(par.peerIp, 0xC0A80102u);
    EXPECT_EQ(par.prefix, 24);
    EXPECT_STREQ(par.ifName, "sl2");
}

// ---- A real interface ----------------------------------------------------------------------

constexpr uint32_t LOCAL = 0x0A090001;   // 10.9.0.1
constexpr uint32_t PEER = 0x0A090002;    // 10.9.0.2

bool ownNetwork()
{
    static int state = -1;
    if (state < 0)
        state = (geteuid() == 0 && unshare(CLONE_NEWNET) == 0 && access("/dev/net/tun", R_OK | W_OK) == 0) ? 1 : 0;
    return state == 1;
}

uint16_t ipSum(const uint8_t *p, size_t n)
{
    uint32_t s = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        s += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    while (s >> 16)
        s = (s & 0xFFFF) + (s >> 16);
    return static_cast<uint16_t>(~s);
}

Bytes udpPacket(uint32_t src, uint16_t sport, uint32_t dst, uint16_t dport, const std::string &data)
{
    size_t total = 28 + data.size();
    Bytes p(total, 0);
    p[0] = 0x45;
    p[2] = static_cast<uint8_t>(total >> 8);
    p[3] = static_cast<uint8_t>(total);
    p[8] = 64;
    p[9] = 17;
    for (int i = 0; i < 4; ++i) {
        p[12 + i] = static_cast<uint8_t>(src >> (24 - 8 * i));
        p[16 + i] = static_cast<uint8_t>(dst >> (24 - 8 * i));
    }
    uint16_t cs = ipSum(p.data(), 20);
    p[10] = static_cast<uint8_t>(cs >> 8);
    p[11] = static_cast<uint8_t>(cs);
    p[20] = static_cast<uint8_t>(sport >> 8);
    p[21] = static_cast<uint8_t>(sport);
    p[22] = static_cast<uint8_t>(dport >> 8);
    p[23] = static_cast<uint8_t>(dport);
    p[24] = static_cast<uint8_t>((total - 20) >> 8);
    p[25] = static_cast<uint8_t>(total - 20);
    std::memcpy(p.data() + 28, data.data(), data.size());
    return p;
}

Bytes unstuff(const Bytes &in)
{
    Bytes out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == 0xC0)
            continue;
        if (in[i] == 0xDB && i + 1 < in.size())
            out.push_back(in[++i] == 0xDC ? 0xC0 : 0xDB);
        else
            out.push_back(in[i]);
    }
    return out;
}

Bytes stuff(const Bytes &in)
{
    Bytes out{0xC0};
    for (uint8_t c : in) {
        if (c == 0xC0)
            out.insert(out.end(), {0xDB, 0xDC});
        else if (c == 0xDB)
            out.insert(out.end(), {0xDB, 0xDD});
        else
            out.push_back(c);
    }
    out.push_back(0xC0);
    return out;
}

class SlipInterface : public RoutingFixture {
protected:
    TempRoot root;
    KxLogCapture log;
    Prot_Slip *prot = nullptr;

    void SetUp() override
    {
        if (!ownNetwork())
            GTEST_SKIP() << "needs root and /dev/net/tun for a network namespace of its own";
        RoutingFixture::SetUp();
        App().cnf.line.frameSize = 1500;
        for (const char *s : {"up", "down"})
            root.write(std::string("/etc/kxnetworking/slip.") + s + ".evt.sh",
                       std::string("#!/bin/sh\necho \"$@\" >> \"$ROUTER_ROOT/") + s + ".log\"\n", 0755);
        // The real ip, with every call recorded and one kind of call made to fail on demand.
        root.write("/usr/bin/ip", "#!/bin/sh\necho \"$@\" >> \"$ROUTER_ROOT/ip.log\"\n"
                                  "[ -n \"$IP_FAIL\" ] && [ \"$1 $2 $3 $4\" = \"$IP_FAIL\" ] && exit 1\n"
                                  "exec /usr/bin/ip \"$@\"\n",
                   0755);
        // The TUN control device is a board path: the root links the real one.
        root.mkdirs("/dev/net");
        ASSERT_EQ(symlink("/dev/net/tun", root.at("/dev/net/tun").c_str()), 0);
        prot = new Prot_Slip();
        prot->Setup();
        kxCtx().curProt = prot;
    }
    void TearDown() override
    {
        if (prot == nullptr)
            return;
        prot->FreePar();
        delete prot;
        unsetenv("IP_FAIL");
        RoutingFixture::TearDown();
    }

    int init()
    {
        Prot_Par_Slip_C *par = new Prot_Par_Slip_C();
        par->localIp = LOCAL;
        par->peerIp = PEER;
        par->prefix = 32;
        return prot->Init(par);
    }
};

TEST_F(SlipInterface, UpCarryDown)
{
    kxCtx().verbApp = 4;
    ASSERT_EQ(init(), 0) << log.text;
    EXPECT_EQ(root.read("/up.log"), "sl1 10.9.0.1 10.9.0.2 32\n");
    EXPECT_NE(log.text.find("DBG: Running command: " + root.at("/etc/kxnetworking/slip.up.evt.sh") +
                            " sl1 10.9.0.1 10.9.0.2 32\n"),
              std::string::npos)
        << log.text;
    EXPECT_EQ(root.read("/ip.log"),
              "addr add 10.9.0.1 peer 10.9.0.2/32 scope global dev sl1\nlink set sl1 mtu 1500 up\n");
    ASSERT_NE(if_nametoindex("sl1"), 0u);

    // Serial to the stack: a stuffed datagram from the device reaches a local socket.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(LOCAL);
    a.sin_port = htons(5000);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    Bytes pkt = udpPacket(PEER, 4000, LOCAL, 5000, std::string("\xC0 in \xDB", 6));
    Bytes line = stuff(pkt);
    SccRxEntry_S e{};
    e.frame = poolBuf(Bytes(line.begin(), line.begin() + 10));
    prot->RecvFromPort(&e);
    e.frame = poolBuf(Bytes(line.begin() + 10, line.end()));
    prot->RecvFromPort(&e);
    pollfd pf{s, POLLIN, 0};
    ASSERT_EQ(poll(&pf, 1, 2000), 1);
    char buf[2048];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    ssize_t n = recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n > 0 ? n : 0)), std::string("\xC0 in \xDB", 6));

    // The stack to serial: a datagram routed into sl1 leaves stuffed on the serial side.
    ASSERT_EQ(sendto(s, "out\xC0", 4, 0, reinterpret_cast<sockaddr *>(&from), fl), 4);
    pollfd tf{kxsp::Slip_tun().fd, POLLIN, 0};
    Bytes want = udpPacket(LOCAL, 5000, PEER, 4000, "out\xC0");
    bool seen = false;
    for (int i = 0; i < 20 && !seen; ++i) {
        ASSERT_EQ(poll(&tf, 1, 2000), 1);
        io.serial.clear();
        ASSERT_EQ(prot->TunToSerial(), 0);
        for (const Bytes &b : io.serial) {
            ASSERT_GE(b.size(), 2u);
            EXPECT_EQ(b.front(), 0xC0);
            EXPECT_EQ(b.back(), 0xC0);
            Bytes got = unstuff(b);
            // The kernel fills in identification and checksums: compare addresses, ports, data.
            if (got.size() == want.size() && got[9] == 17) {
                EXPECT_EQ(Bytes(got.begin() + 12, got.begin() + 24), Bytes(want.begin() + 12, want.begin() + 24));
                EXPECT_EQ(Bytes(got.end() - 4, got.end()), Bytes(want.end() - 4, want.end()));
                EXPECT_EQ(stuff(got), b);
                seen = true;
            }
        }
    }
    EXPECT_TRUE(seen);
    close(s);

    log.clear();
    EXPECT_EQ(prot->DeInit(), 0) << log.text;
    EXPECT_EQ(root.read("/down.log"), "sl1\n");
    EXPECT_EQ(kxsp::Slip_tun().fd, -1);
    EXPECT_EQ(if_nametoindex("sl1"), 0u);
}

TEST_F(SlipInterface, DeInitRunsEveryStepAndReportsTheFailure)
{
    ASSERT_EQ(init(), 0) << log.text;
    setenv("IP_FAIL", "link set sl1 down", 1);
    root.write("/etc/kxnetworking/slip.down.evt.sh", "not a script", 0644);
    log.clear();
    EXPECT_EQ(prot->DeInit(), -1);
    EXPECT_NE(log.text.find("ERR: Cannot set down TUN interface.\n"), std::string::npos) << log.text;
    // The device went away all the same, and the pool is back (checked by the fixture).
    EXPECT_EQ(kxsp::Slip_tun().fd, -1);
    EXPECT_EQ(if_nametoindex("sl1"), 0u);
}

TEST_F(SlipInterface, AnInterfaceDeletedUnderTheModuleStopsBeingWatched)
{
    ASSERT_EQ(init(), 0) << log.text;
    int fd = kxsp::Slip_tun().fd;
    ASSERT_EQ(std::system("/usr/bin/ip link del sl1"), 0);
    pollfd pf{fd, POLLIN, 0};
    ASSERT_EQ(poll(&pf, 1, 2000), 1);
    log.clear();
    EXPECT_EQ(prot->TunToSerial(), -1);
    EXPECT_NE(log.text.find("ERR: Error while reading from TUN device.\n"), std::string::npos) << log.text;
    EXPECT_EQ(kxFdUnregister(fd, KX_FD_ALL), -1);
    // Tear-down still gives the device back.
    EXPECT_EQ(prot->DeInit(), -1);
    EXPECT_EQ(kxsp::Slip_tun().fd, -1);
}

TEST_F(SlipInterface, InitFailures)
{
    // ip refuses the address: the device is destroyed again.
    setenv("IP_FAIL", "addr add 10.9.0.1 peer", 1);
    EXPECT_EQ(init(), -1);
    EXPECT_NE(log.text.find("ERR: Cannot set up TUN interface.\n"), std::string::npos) << log.text;
    EXPECT_EQ(kxsp::Slip_tun().fd, -1);
    EXPECT_EQ(if_nametoindex("sl1"), 0u);
    EXPECT_FALSE(root.exists("/up.log"));
    prot->OPIDeSetup();
    prot->FreePar();

    // The device cannot be made (a name the driver refuses).
    unsetenv("IP_FAIL");
    log.clear();
    Prot_Par_Slip_C *par = new Prot_Par_Slip_C();
    std::strcpy(par->ifName, "bad/name");
    EXPECT_EQ(prot->Init(par), -1);
    EXPECT_NE(log.text.find("ERR: Cannot create TUN device bad/name.\n"), std::string::npos) << log.text;
    prot->OPIDeSetup();
}

} // namespace
