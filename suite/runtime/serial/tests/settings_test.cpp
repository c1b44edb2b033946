// Line settings, conversions, character times and the port-number guard of the port table.
#include "serial_env.h"

#include <functional>

namespace {

using Settings = SerialEnv;

TEST_F(Settings, DefaultsAndValidation)
{
    SccSettings_S s;
    // Filling the struct with 0xA5 first means each expectation below shows that kxSccSetDefaults
    // wrote that field, devName included, rather than finding it already zero.
    std::memset(&s, 0xA5, sizeof s);
    kxSccSetDefaults(&s);
    EXPECT_EQ(s.bitRate, 19200u);
    EXPECT_EQ(s.dataBits, 8);
    EXPECT_EQ(s.parity, 0u);
    EXPECT_EQ(s.stopBits, 0);
    EXPECT_EQ(s.flow, 0);
    EXPECT_EQ(s.devName, nullptr);
    EXPECT_EQ(s.devIndex, 0);
    EXPECT_EQ(s.idleChars, 20);
    EXPECT_EQ(s.frameSize, 1600);
    EXPECT_EQ(s.breakChars, 4);
    EXPECT_EQ(s.portType, 0);

    // Each case changes one field of a defaulted struct and states what must remain after the
    // check. The boundary pairs show the accepted ranges: 250 bit/s falls back to 19200 while 300
    // is kept, 2000000 falls back while 1500000 is kept, 6 and 9 data bits become 8 while 7 stays,
    // and a frameSize of 4000 becomes 1600 while 0 is accepted.
    struct Case {
        const char *what;
        std::function<void(SccSettings_S &)> set;
        std::function<bool(const SccSettings_S &)> ok;
    } cases[] = {
        {"rate 250", [](SccSettings_S &x) { x.bitRate = 250; }, [](const SccSettings_S &x) { return x.bitRate == 19200; }},
        {"rate 300", [](SccSettings_S &x) { x.bitRate = 300; }, [](const SccSettings_S &x) { return x.bitRate == 300; }},
        {"rate 1500000", [](SccSettings_S &x) { x.bitRate = 1500000; }, [](const SccSettings_S &x) { return x.bitRate == 1500000; }},
        {"rate 2000000", [](SccSettings_S &x) { x.bitRate = 2000000; }, [](const SccSettings_S &x) { return x.bitRate == 19200; }},
        {"9 data bits", [](SccSettings_S &x) { x.dataBits = 9; }, [](const SccSettings_S &x) { return x.dataBits == 8; }},
        {"6 data bits", [](SccSettings_S &x) { x.dataBits = 6; }, [](const SccSettings_S &x) { return x.dataBits == 8; }},
        {"7 data bits", [](SccSettings_S &x) { x.dataBits = 7; }, [](const SccSettings_S &x) { return x.dataBits == 7; }},
        {"parity 3", [](SccSettings_S &x) { x.parity = 3; }, [](const SccSettings_S &x) { return x.parity == 0; }},
        {"parity 2", [](SccSettings_S &x) { x.parity = 2; }, [](const SccSettings_S &x) { return x.parity == 2; }},
        {"stop 2", [](SccSettings_S &x) { x.stopBits = 2; }, [](const SccSettings_S &x) { return x.stopBits == 0; }},
        {"flow 3", [](SccSettings_S &x) { x.flow = 3; }, [](const SccSettings_S &x) { return x.flow == 0; }},
        {"flow 2", [](SccSettings_S &x) { x.flow = 2; }, [](const SccSettings_S &x) { return x.flow == 2; }},
        {"frame 4000", [](SccSettings_S &x) { x.frameSize = 4000; }, [](const SccSettings_S &x) { return x.frameSize == 1600; }},
        {"frame 0", [](SccSettings_S &x) { x.frameSize = 0; }, [](const SccSettings_S &x) { return x.frameSize == 0; }},
        {"idle 0", [](SccSettings_S &x) { x.idleChars = 0; }, [](const SccSettings_S &x) { return x.idleChars == 0; }},
    };
    for (auto &c : cases) {
        SccSettings_S x;
        kxSccSetDefaults(&x);
        c.set(x);
        // Every case expects 0 here, so an out-of-range field shows only as its replacement by the
        // default, never in the result.
        EXPECT_EQ(kxSccCheckSettings(&x), 0);
        EXPECT_TRUE(c.ok(x)) << c.what;
    }
}

TEST_F(Settings, DeviceNameIsAnOwnedCopy)
{
    SccSettings_S s;
    kxSccSetDefaults(&s);
    char name[] = "/dev/ttyS1";
    kxSccSetDevName(&s, name);
    // name[9] is the final '1'. Changing it after the call must leave devName as it was, which
    // shows the setter stored its own copy.
    name[9] = '3';
    EXPECT_STREQ(s.devName, "/dev/ttyS1");
    kxSccSetDevName(&s, "/dev/other");
    EXPECT_STREQ(s.devName, "/dev/other");
    kxSccFreeDevName(&s);
    EXPECT_EQ(s.devName, nullptr);
    kxSccFreeDevName(&s);
}

TEST_F(Settings, RateAndDataBitCodes)
{
    // The 30 rates in index order, with index 13 being 19200. So the fallbacks below agree: an
    // index past 29 yields 19200, and an unknown rate such as 12345 or 0 yields 13.
    const uint32_t rates[] = {50,     75,     110,    134,     150,     200,     300,     600,
                              1200,   1800,   2400,   4800,    9600,    19200,   38400,   57600,
                              115200, 230400, 460800, 500000,  576000,  921600,  1000000, 1152000,
                              1500000, 2000000, 2500000, 3000000, 3500000, 4000000};
    for (uint32_t i = 0; i < 30; i++) {
        EXPECT_EQ(kxSccRateOfIndex(i), rates[i]) << i;
        EXPECT_EQ(kxSccIndexOfRate(rates[i]), i) << rates[i];
    }
    EXPECT_EQ(kxSccRateOfIndex(30), 19200u);
    EXPECT_EQ(kxSccRateOfIndex(99), 19200u);
    EXPECT_EQ(kxSccIndexOfRate(12345), 13u);
    EXPECT_EQ(kxSccIndexOfRate(0), 13u);

    // Codes 1 to 4 stand for 5 to 8 data bits and 0 for 0, while any higher code reads as 8. In
    // the reverse table, any count outside 5 to 8 other than 0 gives code 4.
    struct {
        uint32_t code;
        uint8_t bits;
    } codes[] = {{0, 0}, {1, 5}, {2, 6}, {3, 7}, {4, 8}, {5, 8}, {200, 8}};
    for (auto &c : codes)
        EXPECT_EQ(kxSccDataBitsOfCode(c.code), c.bits) << c.code;
    struct {
        uint32_t bits;
        uint8_t code;
    } back[] = {{0, 0}, {5, 1}, {6, 2}, {7, 3}, {8, 4}, {9, 4}, {1, 4}};
    for (auto &c : back)
        EXPECT_EQ(kxSccCodeOfDataBits(c.bits), c.code) << c.bits;
}

TEST_F(Settings, CharacterTimes)
{
    // The expected bit counts fit one start bit, the data bits, one parity bit when parity is
    // nonzero and stopBits + 1 stop bits. So {300, 8, 2, 1} gives 12 bits, and 30000 characters
    // are 360000 bits, exactly 1200 s at 300 bit/s.
    struct Case {
        uint32_t rate;
        uint8_t dataBits, parity, stopBits;
        uint16_t chars;
        uint32_t bits, sec, nsec;
    } cases[] = {
        {19200, 8, 0, 0, 20, 10, 0, 10416000},      // 200 bits: 10 ms and 416 us
        {19200, 8, 0, 0, 4, 10, 0, 2104000},        // 40 bits, each step truncating
        {19200, 8, 0, 0, 0, 10, 0, 0},
        {9600, 7, 1, 0, 10, 10, 0, 10416000},       // 7O1: 10 bits a character
        {300, 8, 2, 1, 30000, 12, 1200, 0},         // 8E2: 12 bits, 360000 bits
        {115200, 8, 0, 0, 3, 10, 0, 260000},
    };
    for (auto &c : cases) {
        // The framing goes into port 1's entry, the port named by the last argument of
        // kxSccCharTime below.
        SccSettings_S *s = kxSccSettings(1);
        s->bitRate = c.rate;
        s->dataBits = c.dataBits;
        s->parity = c.parity;
        s->stopBits = c.stopBits;
        EXPECT_EQ(kxSccCharBits(s), c.bits);
        SccCharTime_S t = {99, 99};
        EXPECT_EQ(kxSccCharTime(&t, c.chars, 1), 0);
        EXPECT_EQ(t.seconds, c.sec) << c.rate << " " << c.chars;
        EXPECT_EQ(t.nanoseconds, c.nsec) << c.rate << " " << c.chars;
    }
}

// Every function checks the port number; only kxSccClose writes nothing.
TEST_F(Settings, PortNumberGuard)
{
    uint32_t counts[14];
    SccCharTime_S ct;
    MonSet_S mon;
    Mon_init(&mon);
    // Port 2 is past the last port (SendBreak uses 5). The MTU and FIFO-level calls and
    // FifoTrigger return 0 rather than -1, so for them the log line is the only sign of the
    // refusal.
    struct Case {
        const char *what;
        std::function<long()> call;
        long result;
    } cases[] = {
        {"Open", [] { return kxSccOpen(2, 0); }, -1},
        {"Init", [] { return kxSccInit(2); }, -1},
        {"Flush", [] { return kxSccFlush(2); }, -1},
        {"SetTxBlocking", [] { return kxSccSetTxBlocking(2, 1); }, -1},
        {"SetRts", [] { return kxSccSetRts(2); }, -1},
        {"ClrRts", [] { return kxSccClrRts(2); }, -1},
        {"SetDtr", [] { return kxSccSetDtr(2); }, -1},
        {"ClrDtr", [] { return kxSccClrDtr(2); }, -1},
        {"GetDcd", [] { return kxSccGetDcd(2); }, -1},
        {"GetDsr", [] { return kxSccGetDsr(2); }, -1},
        {"SetMtu", [] { return kxSccSetMtu(2, 10); }, -1},
        {"GetMtu", [] { return kxSccGetMtu(2); }, 0},
        {"SetRxFifoLevel", [] { return kxSccSetRxFifoLevel(2, 4); }, 0},
        {"GetRxFifoLevel", [] { return kxSccGetRxFifoLevel(2); }, 0},
        {"FifoTrigger", [] { return kxSccFifoTrigger(2, 4); }, 0},
        {"OutQueueLen", [] { return kxSccOutQueueLen(2); }, -1},
        {"InQueueLen", [] { return kxSccInQueueLen(2); }, -1},
        {"GetCounts", [&] { return kxSccGetCounts(2, counts); }, -1},
        {"SetMon", [&] { return kxSccSetMon(2, &mon); }, -1},
        {"CharTime", [&] { return kxSccCharTime(&ct, 4, 2); }, -1},
        {"SendBreak", [] { return kxSccSendBreak(5, 0); }, -1},
        {"Tx",
         [] {
             // The frame is taken from the pool and handed to kxSccTx. The count check after the
             // loop requires the refused frame to be released by that call.
             DBuf f;
             f.Alloc(8);
             return kxSccTx(2, &f);
         },
         -1},
    };
    for (auto &c : cases) {
        KxLogCapture cap;
        EXPECT_EQ(c.call(), c.result) << c.what;
        EXPECT_EQ(cap.text, "Error: Port id out of range!\n") << c.what;
    }
    EXPECT_EQ(kxDBufCount(), 0u) << "kxSccTx must free the frame it refuses";

    KxLogCapture cap;
    // kxSccClose refuses port 2 with -1 but logs nothing. Closing valid port 1, which was never
    // opened, returns 0 and is silent too.
    EXPECT_EQ(kxSccClose(2), -1);
    EXPECT_EQ(kxSccClose(1), 0);    // closed port
    EXPECT_EQ(cap.text, "");

    MonSet_S out;
    // The 0x55 fill makes the reset visible: for an out-of-range port, kxSccGetMon returns its
    // argument filled with the default monitor values instead of leaving it alone.
    std::memset(&out, 0x55, sizeof out);
    kxSccSettings(0)->frameSize = 3;
    MonSet_S on = {'h', 10, 2, 7};
    kxSccSetMon(0, &on);
    EXPECT_EQ(kxSccGetMon(&out, 2), &out);
    EXPECT_EQ(out.mode, 0);
    EXPECT_EQ(out.length, 0x7FFFFFFF);
    EXPECT_EQ(out.start, 0);
    EXPECT_EQ(out.descriptor, 1);
    kxSccGetMon(&out, 0);
    EXPECT_EQ(out.mode, 'h');
    EXPECT_EQ(out.descriptor, 7);

    cap.clear();
    // kxSccRxQueue does not refuse a bad id. It falls back to port 0's queue and logs a message
    // ending in "Using '0'."
    EXPECT_EQ(kxSccRxQueue(7), kxSccRxQueue(0));
    EXPECT_EQ(cap.text, "Error: Port id out of range! Using '0'.\n");
}

// A closed port answers without touching a device.
TEST_F(Settings, ClosedPortResults)
{
    DBuf f;
    f.Alloc(10);
    // Port 0 is never opened here. Init reports -3, the line-status reads -2, and Tx and
    // FifoTrigger -1, while Flush, the modem-line setters, SendBreak and the descriptor handler
    // return 0.
    struct Case {
        const char *what;
        std::function<long()> call;
        long result;
    } cases[] = {
        {"Init", [] { return kxSccInit(0); }, -3},
        {"Flush", [] { return kxSccFlush(0); }, 0},
        {"SetRts", [] { return kxSccSetRts(0); }, 0},
        {"ClrDtr", [] { return kxSccClrDtr(0); }, 0},
        {"GetDcd", [] { return kxSccGetDcd(0); }, -2},
        {"GetDsr", [] { return kxSccGetDsr(0); }, -2},
        {"SendBreak", [] { return kxSccSendBreak(0, 0); }, 0},
        {"FifoTrigger", [] { return kxSccFifoTrigger(0, 4); }, -1},
        {"Tx", [&] { return kxSccTx(0, &f); }, -1},
        {"FdHandler", [] { return kxSccFdHandler(0); }, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.call(), c.result) << c.what;
    // The MTU is kept in the port table, so it can be set and read back while the port is closed.
    EXPECT_EQ(kxSccSetMtu(0, 77), 0);
    EXPECT_EQ(kxSccGetMtu(0), 77);
    EXPECT_EQ(kxSccRxQueue(0)->Front(), nullptr);
}

} // namespace
