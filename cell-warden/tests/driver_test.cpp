// The generic 3GPP driver: commands per operation, answer rules per tag, the network
// status chain, and the link's refusals, reconnects and masking (over a scripted
// transport, so no pacing and no modemd).
#include "driver_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

namespace {

// Fixture whose members are built in declaration order, so transport and observer exist before the
// driver is handed the transport and then opened on slot 0 with the observer.
struct Driver {
    ScriptedTransport transport;
    RecordingObserver observer;
    TestDriver driver{&transport};
    Driver() { driver.open(&observer, "/var/run/modemd0/server", 0); }
};

} // namespace

// Each row runs one driver operation and expects exactly one transport request, framed as "hayes
// '<command>\r'", with its own timeout. Most SIM and SMS commands get 10, network selection 90,
// and registration, signal, number, CLIP and the meid "AT" get 5. An empty network code switches
// to automatic selection, "AT+COPS=0,2".
TEST(HayesDriver, OperationsSendTheirCommands)
{
    Driver d;
    struct Case {
        std::function<bool(TestDriver &)> op;
        const char *request;
        int timeout;
    };
    const Case cases[] = {
        {[](TestDriver &x) { return x.querySimStatus(); }, "hayes 'AT+CPIN?\r'", 10},
        {[](TestDriver &x) { return x.unlockPin("1234"); }, "hayes 'AT+CPIN=\"1234\"\r'", 10},
        {[](TestDriver &x) { return x.unlockPuk("12345678", "4321"); },
         "hayes 'AT+CPIN=\"12345678\",\"4321\"\r'", 10},
        {[](TestDriver &x) { return x.queryPinProtection(); }, "hayes 'AT+CLCK=\"SC\",2\r'", 10},
        {[](TestDriver &x) { return x.setPinProtection(true, "1234"); },
         "hayes 'AT+CLCK=\"SC\",1,\"1234\"\r'", 10},
        {[](TestDriver &x) { return x.setPinProtection(false, "1234"); },
         "hayes 'AT+CLCK=\"SC\",0,\"1234\"\r'", 10},
        {[](TestDriver &x) { return x.querySmsCenter(); }, "hayes 'AT+CSCA?\r'", 10},
        {[](TestDriver &x) { return x.setSmsCenter("+4917"); }, "hayes 'AT+CSCA=\"+4917\",145\r'", 10},
        {[](TestDriver &x) { return x.selectNetwork("26201"); }, "hayes 'AT+COPS=1,2,26201\r'", 90},
        {[](TestDriver &x) { return x.selectNetwork(""); }, "hayes 'AT+COPS=0,2\r'", 90},
        {[](TestDriver &x) { return x.modemInfo(); }, "hayes 'ATI\r'", 10},
        {[](TestDriver &x) { return x.imei(); }, "hayes 'AT+CGSN\r'", 10},
        {[](TestDriver &x) { return x.imsi(); }, "hayes 'AT+CIMI\r'", 10},
        {[](TestDriver &x) { return x.meid(); }, "hayes 'AT\r'", 5},
        {[](TestDriver &x) { return x.iccid(); }, "hayes 'AT+CRSM=176,12258,0,0,10\r'", 10},
        {[](TestDriver &x) { return x.registrationState(); }, "hayes 'AT+CREG?\r'", 5},
        {[](TestDriver &x) { return x.signalStrength(); }, "hayes 'AT+CSQ\r'", 5},
        {[](TestDriver &x) { return x.msisdn(); }, "hayes 'AT+CNUM\r'", 5},
        {[](TestDriver &x) { return x.enableClip(); }, "hayes 'AT+CLIP=1\r'", 5},
    };
    // The logs are cleared before each row, so index 0 is always that row's own request, and
    // ASSERT_EQ stops the row before indexing an empty or longer log.
    for (const Case &c : cases) {
        d.transport.requests.clear();
        d.transport.timeouts.clear();
        EXPECT_TRUE(c.op(d.driver)) << c.request;
        ASSERT_EQ(1u, d.transport.requests.size()) << c.request;
        EXPECT_EQ(c.request, d.transport.requests[0]);
        // The timeout log runs parallel to the request log, so its first entry belongs to the same
        // request.
        EXPECT_EQ(c.timeout, d.transport.timeouts[0]) << c.request;
    }
    // No command: initModem, and setRegistrationMode, which reports success at once.
    d.transport.requests.clear();
    EXPECT_TRUE(d.driver.initModem());
    EXPECT_TRUE(d.driver.setRegistrationMode(2));
    // Both calls must leave the request log empty, yet setRegistrationMode still reports to the
    // observer.
    EXPECT_TRUE(d.transport.requests.empty());
    EXPECT_EQ("registrationModeSet 1", d.observer.last());
    // The meid answer is an empty MEID with result 1 whatever the module said.
    d.driver.meid();
    EXPECT_EQ("meid 1 []", d.observer.last());
}

// Replies are fed straight into response() by tag, bypassing the transport, and each reply must
// produce exactly one observer call whose text holds the decoded result.
TEST(HayesDriver, AnswerRulesByTag)
{
    Driver d;
    struct Case {
        int tag;
        std::string reply;
        std::string call;
    };
    // Four bytes, each above 0x7F, appended to an IMSI to check that the value scan treats them as
    // ordinary characters.
    const std::string hi = "\xC3\x9F\x80\xFF";
    // Worked mappings: CSQ n gives -113+2n dBm (31 gives -51, 0 gives -113), while 99 or an
    // unparsable or lowercase reply gives -999. CREG stat 0,1,2,3,4,5 map to 1,3,2,4,5,6 and
    // anything else to 0. ICCID digits swap pairwise ("9894" becomes "8949"; odd "989" becomes
    // "899"). CPIN is matched case-insensitively but CLCK is not. IMEI and IMSI need the command
    // echo first, skip repeated echoes, and stop at a comma.
    const Case cases[] = {
        // SIM status
        {4, "\r\n+CPIN: READY\r\n\r\nOK\r\n", "simStatus 3"},
        {4, "\r\n+CME ERROR: SIM busy\r\n", "simStatus 4"},
        {4, "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n", "simStatus 1"},
        {4, "\r\n+CPIN: SIM PUK\r\n\r\nOK\r\n", "simStatus 2"},
        {4, "\r\n+cpin: ready\r\n", "simStatus 3"},
        {4, "ERROR", "simStatus 0"},
        // PIN results (tags 5 and 3)
        {5, "\r\nOK\r\n", "pinUnlocked 1"},
        {5, "\r\n+CME ERROR: incorrect password\r\n", "pinUnlocked 2"},
        {5, "\r\n+CME ERROR: SIM PUK required\r\n", "pinUnlocked 3"},
        {5, "ERROR", "pinUnlocked 0"},
        {3, "\r\n+CME ERROR: Incorrect Password\r\n", "pinProtectionSet 2"},
        // PIN protection query
        {2, "\r\n+CLCK: 1\r\n\r\nOK\r\n", "pinProtectionQueried 1"},
        {2, "\r\n+CLCK: 0\r\n\r\nOK\r\n", "pinProtectionQueried 2"},
        {2, "\r\n+CLCK: 2\r\n\r\nOK\r\n", "pinProtectionQueried 0"},
        {2, "\r\n+CLCK:", "pinProtectionQueried 0"},
        {2, "\r\n+CLCK: x\r\n", "pinProtectionQueried 0"},
        {2, "\r\n+clck: 1\r\n", "pinProtectionQueried 0"},
        // OK results
        {6, "\r\nOK\r\n", "pukUnlocked 1"},
        {6, "\r\n+CME ERROR: 16\r\n", "pukUnlocked 0"},
        {8, "\r\nok\r\n", "smsCenterSet 1"},
        {10, "ERROR", "networkSelected 0"},
        {25, "\r\nOK\r\n", "clipSet 1"},
        // SMS centre
        {7, "\r\n+CSCA: \"+491722270333\",145\r\n\r\nOK\r\n", "smsCenterQueried 1 [+491722270333]"},
        {7, "\r\n+CME ERROR: SIM busy\r\n", "smsCenterQueried 2 []"},
        {7, "\r\n+CMS ERROR: 500\r\n", "smsCenterQueried 0 []"},
        {7, "\r\n+CSCA: \"+4917", "smsCenterQueried 0 []"},
        {7, "\r\n+CSCA: 145\r\n\r\nOK\r\n", "smsCenterQueried 0 []"},
        // Module information
        {14, "ATI\r\r\nManufacturer: Sierra\r\nModel: MC7710\r\n\r\nOK\r\n",
         "modemInfo 1 [Manufacturer: Sierra\r\nModel: MC7710\n]"},
        {14, "\r\nManufacturer\r\n\r\nOK\r\n", "modemInfo 0 []"},
        {14, "ATI", "modemInfo 0 []"},
        {14, "OKATI", "modemInfo 0 []"},
        // IMEI and IMSI with echo, repeated echo, comma, truncation
        {15, "AT+CGSN\r\r\n356789012345678\r\n\r\nOK\r\n", "imei 1 [356789012345678]"},
        {15, "AT+CGSN\r\r\nAT+CGSN\r\r\n35678,9\r\n\r\nOK\r\n", "imei 1 [35678]"},
        {15, "\r\n356789012345678\r\n\r\nOK\r\n", "imei 0 []"},
        {15, "AT+CGSN\r\r\n356789", "imei 0 []"},
        {15, "AT+CGSN", "imei 0 []"},
        {16, "AT+CIMI\r\r\n262011234567890\r\nOK", "imsi 1 [262011234567890]"},
        // Bytes above 0x7F are no control codes; the value stops one before the "OK".
        {16, "AT+CIMI\r\r\n2620" + hi + "OK", "imsi 1 [2620\xC3\x9F\x80]"},
        // ICCID
        {17, "\r\n+CRSM: 144,0,\"98940010325476981032\"\r\n\r\nOK\r\n",
         "iccid 1 [89490001234567890123]"},
        {17, "\r\n+CRSM: 144,0,\"989\"\r\n", "iccid 1 [899]"},
        {17, "\r\n+CRSM: 144,0,\"9894", "iccid 1 [8949]"},
        {17, "\r\n+CRSM: 144,0", "iccid 1 []"},
        {17, "ERROR", "iccid 0 []"},
        // Registration
        {18, "\r\n+CREG: 0,5\r\n\r\nOK\r\n", "registrationState 6"},
        {18, "\r\n+CREG: 0,1\r\n\r\nOK\r\n", "registrationState 3"},
        {18, "\r\n+CREG: 0,0\r\n", "registrationState 1"},
        {18, "\r\n+CREG: 2,2,\"00C3\",\"1234\"\r\n", "registrationState 2"},
        {18, "\r\n+CREG: 0,3\r\n", "registrationState 4"},
        {18, "\r\n+CREG: 0,4\r\n", "registrationState 5"},
        {18, "\r\n+CREG: 0,9\r\n", "registrationState 0"},
        {18, "\r\n+CREG: 0,", "registrationState 0"},
        {18, "\r\n+CREG: 0\r\n", "registrationState 0"},
        {18, "ERROR", "registrationState 0"},
        // Signal
        {19, "\r\n+CSQ: 31,99\r\n\r\nOK\r\n", "signalStrength -51"},
        {19, "\r\n+CSQ: 99,99\r\n", "signalStrength -999"},
        {19, "\r\n+CSQ: 0,0\r\n", "signalStrength -113"},
        {19, "\r\n+CSQ:", "signalStrength -999"},
        {19, "\r\n+CSQ: ,\r\n", "signalStrength -999"},
        {19, "+csq: 20,99", "signalStrength -999"},
        // Own number
        {21, "\r\n+CNUM: \"\",\"+491701234567\",145\r\n\r\nOK\r\n", "msisdn 1 [+491701234567]"},
        {21, "\r\n+CNUM: ,+491701234567,145\r\nOK\r\n", "msisdn 1 [+491701234567]"},
        {21, "\r\n+CNUM: \"\",\"+4917\"\r\n\r\nOK\r\n", "msisdn 0 []"},
        {21, "\r\n+CNUM: \"\",\"+4917\",145\r\n", "msisdn 0 []"},
        {21, "\r\nOK\r\n", "msisdn 0 []"},
        // Service type update (models) and MEID
        {23, "anything", "serviceTypeUpdated 1"},
        {24, "ERROR", "meid 1 []"},
    };
    // The reply is built with its explicit length so the high bytes reach the driver unchanged.
    for (const Case &c : cases) {
        d.observer.calls.clear();
        d.driver.response(c.tag, String(c.reply.c_str(), c.reply.size()));
        // Exactly one call per reply, so a rule that reports twice or not at all fails here before
        // the text comparison.
        ASSERT_EQ(1u, d.observer.calls.size()) << c.tag << " " << c.reply;
        EXPECT_EQ(c.call, d.observer.calls[0]) << c.tag << " " << c.reply;
    }
    // Other tags are ignored.
    d.observer.calls.clear();
    // Tags 99 and 1 have no rule, and response() must stay silent for them.
    d.driver.response(99, "OK");
    d.driver.response(1, "OK");
    EXPECT_TRUE(d.observer.calls.empty());
}

// networkStatus runs a chain of seven commands. It sets numeric COPS format, queries, sets name
// format, queries again, enables CREG location, queries, and disables it. It then reports code,
// name, LAC and cell once.
TEST(HayesDriver, NetworkStatusChain)
{
    // "AT+COPS?" answers in the format the chain set before it.
    class Formats : public ScriptedTransport {
    public:
        // The last "AT+COPS=3,x" decides the answer format, so the second query returns a name
        // only because "3,0" was sent just before it.
        bool numeric = true;
        bool command(const String &request, int t, String &payload) override
        {
            std::string r = request.std();
            if (r.find("AT+COPS=3,2") != std::string::npos)
                numeric = true;
            if (r.find("AT+COPS=3,0") != std::string::npos)
                numeric = false;
            // COPS queries are answered and logged here. Every other request goes to the base
            // transport, which logs it and serves the answers map.
            if (r.find("AT+COPS?") != std::string::npos) {
                requests.push_back(r);
                const char *a = numeric ? "\r\n+COPS: 0,2,\"00101\",7\r\n\r\nOK\r\n"
                                        : "\r\n+COPS: 0,0,\"Alpha Alpha\",7\r\n\r\nOK\r\n";
                payload = a;
                return true;
            }
            return ScriptedTransport::command(request, t, payload);
        }
    };
    Formats f;
    // Only the CREG query needs a scripted answer carrying LAC and cell. The chain's other set
    // commands are left to the base transport.
    f.answers["AT+CREG?\r"] = {true, "\r\n+CREG: 2,1,\"00C3\",\"0012ABCD\"\r\n\r\nOK\r\n"};
    RecordingObserver o;
    TestDriver drv(&f);
    drv.open(&o, "", 0);
    EXPECT_TRUE(drv.networkStatus(0, ""));
    std::vector<std::string> expect = {
        "hayes 'AT+COPS=3,2\r'", "hayes 'AT+COPS?\r'", "hayes 'AT+COPS=3,0\r'",
        "hayes 'AT+COPS?\r'",    "hayes 'AT+CREG=2\r'", "hayes 'AT+CREG?\r'",
        "hayes 'AT+CREG=0\r'"};
    EXPECT_EQ(expect, f.requests);
    ASSERT_EQ(1u, o.calls.size());
    // The reply name "Alpha Alpha" is reported as "Alpha". The three trailing fields stay empty in
    // this chain.
    EXPECT_EQ("networkStatus 1 [00101|Alpha|00C3|0012ABCD|||]", o.calls[0]);
    // After the report the chain is back at step 0, ready for the next networkStatus call.
    EXPECT_EQ(0, drv.networkStatusStep());

    // The third command fails at modemd: one report, with the code and nothing else.
    f.requests.clear();
    o.calls.clear();
    // A false answer means the exchange itself failed. The chain then stops after three requests
    // and reports code 0 with only the numeric code gathered so far.
    f.answers["AT+COPS=3,0\r"] = {false, ""};
    EXPECT_TRUE(drv.networkStatus(0, ""));
    ASSERT_EQ(1u, o.calls.size()) << o.calls.back();
    EXPECT_EQ("networkStatus 0 [00101||||||]", o.calls[0]);
    EXPECT_EQ(3u, f.requests.size());
    EXPECT_EQ(0, drv.networkStatusStep());

    // An answer without OK stops the chain the same way.
    f.answers.erase("AT+COPS=3,0\r");
    // An error reply at the fifth command keeps the code and name already collected but fills no
    // location.
    f.answers["AT+CREG=2\r"] = {true, "\r\n+CME ERROR: 3\r\n"};
    o.calls.clear();
    EXPECT_TRUE(drv.networkStatus(0, ""));
    ASSERT_EQ(1u, o.calls.size());
    EXPECT_EQ("networkStatus 0 [00101|Alpha|||||]", o.calls[0]);

    // The very first command fails: one report and false to the caller.
    f.answers["AT+COPS=3,2\r"] = {false, ""};
    o.calls.clear();
    EXPECT_FALSE(drv.networkStatus(0, ""));
    ASSERT_EQ(1u, o.calls.size());
    EXPECT_EQ("networkStatus 0 [||||||]", o.calls[0]);
}

// networkCode accepts a quoted, space-padded or unquoted third field. It rejects non-digit text, a
// missing field and an unclosed quote, but a present empty field is found and empty.
// locationAndCell drops the cell on an unclosed quote, and drops both values on an unclosed LAC
// quote or an empty field.
TEST(HayesDriver, NetworkStatusFields)
{
    struct Code {
        const char *reply;
        bool found;
        const char *code;
    } codes[] = {
        {"+COPS: 0,2,\"26201\",7\r\nOK", true, "26201"},
        {"+COPS: 0,2, 26201 ,7\r\nOK", true, "26201"},
        {"+COPS: 0,2,26201\r\nOK", true, "26201"},
        {"+COPS: 0,2,\"Limited Service\",7", false, ""},
        {"+COPS: 0", false, ""},
        {"+COPS: 0,2,\"2620", false, ""},
        {"+COPS: 0,2,", true, ""},
    };
    for (const Code &c : codes) {
        String out;
        EXPECT_EQ(c.found, hayes::networkCode(c.reply, out)) << c.reply;
        EXPECT_EQ(std::string(c.code), out.std()) << c.reply;
    }
    struct Name {
        const char *reply;
        const char *name;
    } names[] = {
        {"+COPS: 0,0,\"Alpha Alpha\",7", "Alpha"},
        {"+COPS: 0,0,\"Beta Mobile\",2", "Beta Mobile"},
        {"+COPS: 0,0,\"Gamma  Net\",2", "Gamma  Net"},
        {"+COPS: 0,0,\"Unclosed", ""},
        {"+COPS:", ""},
    };
    for (const Name &n : names) {
        String out;
        hayes::networkName(n.reply, out);
        EXPECT_EQ(std::string(n.name), out.std()) << n.reply;
    }
    struct Cell {
        const char *reply;
        const char *lac, *cid;
    } cells[] = {
        {"+CREG: 2,1,\"00C3\",\"0012ABCD\"\r\nOK", "00C3", "0012ABCD"},
        {"+CREG: 2,1, 00C3, 0012ABCD\r\nOK", "00C3", "0012ABCD"},
        {"+CREG: 2,1,\"00C3\"\r\nOK", "00C3", ""},
        {"+CREG: 2,1,\"00C3\",\"0012", "00C3", ""},
        {"+CREG: 2,1,\"00C3", "", ""},
        {"+CREG: 2,1", "", ""},
        {"+CREG: 2,1,", "", ""},
    };
    for (const Cell &c : cells) {
        String lac, cid;
        hayes::locationAndCell(c.reply, lac, cid);
        EXPECT_EQ(std::string(c.lac), lac.std()) << c.reply;
        EXPECT_EQ(std::string(c.cid), cid.std()) << c.reply;
    }
}

namespace {

// Records every tagged reply in arrival order, and ignores unsolicited text.
struct LinkObserver : HayesDeviceObserver {
    std::vector<std::pair<int, std::string>> got;
    void response(int tag, const String &reply) override { got.push_back({tag, reply.std()}); }
    void unsolicited(const String &) override {}
};

} // namespace

// send needs an observer from initialize, and initialize opens the transport once. A command must
// end in a single CR. It is refused, with nothing sent or reported, when it lacks that CR, is
// empty, or holds a single quote, an inner CR, an LF or a NUL.
TEST(HayesLink, RefusalsFailuresAndReconnects)
{
    ScriptedTransport t;
    LinkObserver o;
    HayesCommandHandler link(&t);
    EXPECT_FALSE(link.send("AT\r", 5, 1)); // no observer yet
    EXPECT_TRUE(link.initialize("/var/run/modemd2/server", 2, &o));
    EXPECT_EQ(1, t.opens);

    // Refused without a report and without sending.
    const std::string refused[] = {"AT+CSQ", "", "AT+COPS=1,2,'26201'\r", "AT\rAT+CFUN=0\r",
                                   "AT\nATZ\r", std::string("AT\0X\r", 5)};
    for (const std::string &c : refused)
        EXPECT_FALSE(link.send(String(c.c_str(), c.size()), 5, 4)) << c;
    EXPECT_TRUE(t.requests.empty());
    EXPECT_TRUE(o.got.empty());

    // Success: the payload reaches the observer with the tag.
    t.answers["AT+CSQ\r"] = {true, "\r\n+CSQ: 20,99\r\n\r\nOK\r\n"};
    EXPECT_TRUE(link.send("AT+CSQ\r", 5, 19));
    ASSERT_EQ(1u, o.got.size());
    EXPECT_EQ(19, o.got[0].first);
    EXPECT_EQ("\r\n+CSQ: 20,99\r\n\r\nOK\r\n", o.got[0].second);
    // lastReply keeps the payload of the latest successful exchange.
    EXPECT_EQ("\r\n+CSQ: 20,99\r\n\r\nOK\r\n", link.lastReply().std());

    // A failed exchange: reconnect, "ERROR" with the tag, false.
    t.answers["AT+CPIN?\r"] = {false, ""};
    // A failed exchange closes and reopens the connection (opens goes from 1 to 2, closes to 1).
    // The observer still gets "ERROR" with the caller's tag.
    EXPECT_FALSE(link.send("AT+CPIN?\r", 10, 4));
    EXPECT_EQ(2, t.opens);
    EXPECT_EQ(1, t.closes);
    EXPECT_EQ(std::make_pair(4, std::string("ERROR")), o.got.back());

    // 4088 characters or more: refused by the failure path; 4087 go out.
    size_t before = t.requests.size();
    // "AT" plus 4085 X plus CR is 4088 characters. Unlike the refusals above, this length goes
    // through the failure path: nothing is sent, but "ERROR" is reported with tag 7. One character
    // fewer, 4087, is sent.
    std::string big = "AT" + std::string(4085, 'X') + "\r";
    EXPECT_FALSE(link.send(String(big.c_str(), big.size()), 5, 7));
    EXPECT_EQ(before, t.requests.size());
    EXPECT_EQ(std::make_pair(7, std::string("ERROR")), o.got.back());
    big = "AT" + std::string(4084, 'X') + "\r";
    EXPECT_TRUE(link.send(String(big.c_str(), big.size()), 5, 7));
    EXPECT_EQ(before + 1, t.requests.size());

    // No connection obtainable: false, nothing reported, opened again on every send.
    t.openWorks = false;
    // With the connection closed and opening failing, send returns false and reports nothing. Once
    // opening works again, the next send reopens the connection by itself.
    link.close();
    size_t reports = o.got.size();
    EXPECT_FALSE(link.send("AT\r", 5, 24));
    EXPECT_EQ(reports, o.got.size());
    t.openWorks = true;
    EXPECT_TRUE(link.send("AT\r", 5, 24));
}

// Every character after the "=" of a PIN, PUK, lock or password command is masked, up to the first
// CR. For example "\"1234\"" is six characters and becomes six stars. Matching ignores case, while
// queries, a bare "=" and other commands pass unchanged.
TEST(HayesLink, SecretsAreMaskedInLogText)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"AT+CPIN=\"1234\"\r", "AT+CPIN=******\r"},
        {"AT+CPIN=\"12345678\",\"4321\"\r", "AT+CPIN=*****************\r"},
        {"AT+CLCK=\"SC\",1,\"1234\"\r", "AT+CLCK=*************\r"},
        {"at+cpwd=\"SC\",\"1111\",\"2222\"\r", "at+cpwd=******************\r"},
        {"AT$$CHV1=1234\r\r\nOK\r\n", "AT$$CHV1=****\r\r\nOK\r\n"},
        {"AT$$PUKCHV=12345678,1234\r", "AT$$PUKCHV=*************\r"},
        {"AT+CPIN?\r\r\n+CPIN: READY\r\n", "AT+CPIN?\r\r\n+CPIN: READY\r\n"},
        {"AT+CPIN=", "AT+CPIN="},
        {"AT+CSQ\r", "AT+CSQ\r"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(std::string(c.out), maskSecrets(c.in).std()) << c.in;
}
