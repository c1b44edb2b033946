// The modem-model drivers over a scripted transport: the requested-service-type settings,
// which operations each model answers at once, refuses or sends, the reply rules of each
// model, the em770 fallback chain on a fake clock, the registration fallback to the
// packet-switched state and the models' network status chains.
#include "model_support.h"
#include "syslog_capture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// For every row and each of the three models, a fresh driver sets the type and must send exactly
// one command with a 10 s timeout and report "requestedServiceTypeSet 1". The scripted query reply
// then echoes that same setting, so the read-back shows which type a shared setting maps to. For
// example, em770 types 3 to 8 all send "2,2" and read back as 3, and Sierra types 6 and 7 both
// send "0" and read back as 6.
TEST(ModelSettings, RequestedServiceTypesAreSentAndReadBack)
{
    // Per requested service type (0 to 7, then any other value): the setting each model
    // sends, and the type that setting reads back as (-2: refused, nothing sent).
    struct Row {
        int type;
        const char *em770;
        int em770Back;
        const char *me909;
        int me909Back;
        // A null Sierra setting marks a type that model refuses, so sierraBack is -2 and no
        // command or reply text exists for it.
        const char *sierra;
        int sierraBack;
    } rows[] = {
        {0, "13,0", 0, "01", 0, "2", 0},
        {1, "14,0", 1, "02", 1, "1", 1},
        {2, "2,1", 2, "010203", 2, "4", 2},
        {3, "2,2", 3, "020301", 3, "3", 3},
        {4, "2,2", 3, "0201", 4, "5", 4},
        {5, "2,2", 3, "03", 5, "6", 5},
        {6, "2,2", 3, "00", 6, "0", 6},
        {7, "2,2", 3, "030201", 7, "0", 6},
        {8, "2,2", 3, "00", 6, nullptr, -2},
    };
    for (const Row &r : rows) {
        // Each scripted query reply ends with this OK block, after the echoed query and the
        // model's setting line.
        const std::string ok = "\r\nOK\r\n";
        // One column per model: the set command built from the row's setting, the query string,
        // and a reply that starts with the echoed query and carries the same setting back.
        struct Column {
            Model model;
            std::string command, query, reply;
            int back;
        } columns[] = {
            {EM770, std::string("AT^SYSCFG=") + r.em770 + ",3FFFFFFF,1,2\r", "AT^SYSCFG?\r",
             std::string("AT^SYSCFG?\r\r\n^SYSCFG:") + r.em770 + ",1,2,4\r\n" + ok, r.em770Back},
            {ME909,
             std::string("AT^SYSCFGEX=\"") + r.me909 + "\",3fffffff,1,2,800c5,\"\",\"\"\r",
             "AT^SYSCFGEX?\r",
             std::string("AT^SYSCFGEX?\r\r\n^SYSCFGEX: \"") + r.me909 +
                 "\",3FFFFFFF,1,2,7FFFFFFFFFFFFFFF\r\n" + ok,
             r.me909Back},
            {SIERRA, r.sierra ? std::string("AT!SELRAT=0") + r.sierra + "\r" : "",
             "AT!SELRAT?\r",
             std::string("AT!SELRAT?\r\r\n!SELRAT: 0") + (r.sierra ? r.sierra : "") +
                 ", Some Mode\r\n" + ok,
             r.sierraBack},
        };
        // Each column gets its own ModelDriver, so no requests or callbacks carry over from
        // another model or another row.
        for (const Column &c : columns) {
            SCOPED_TRACE(std::string(kModelNames[c.model]) + " type " + std::to_string(r.type));
            ModelDriver d(c.model);
            bool sent = d.driver->setRequestedServiceType(r.type);
            // A refusal must be silent: setRequestedServiceType returns false, nothing goes to the
            // transport and the observer gets no call.
            if (c.back == -2) {
                EXPECT_FALSE(sent);
                EXPECT_TRUE(d.transport.requests.empty());
                EXPECT_TRUE(d.observer.calls.empty());
                continue;
            }
            EXPECT_TRUE(sent);
            // ASSERT rather than EXPECT, because the next line reads timeouts[0], which would not
            // exist if nothing had been sent.
            ASSERT_EQ(std::vector<std::string>{c.command}, d.sent());
            EXPECT_EQ(10, d.transport.timeouts[0]);
            EXPECT_EQ("requestedServiceTypeSet 1", d.observer.last());
            // Clearing here keeps the set command and its callback out of the query checks below.
            d.clear();
            // The reply is tied to the exact query string, so only that query gets the scripted
            // setting back.
            d.answer(c.query, c.reply);
            EXPECT_TRUE(d.driver->getRequestedServiceType());
            EXPECT_EQ(std::vector<std::string>{c.query}, d.sent());
            // The type read back arrives as the number in the last observer call, for example
            // "requestedServiceTypeQueried 3" for em770 type 4.
            EXPECT_EQ("requestedServiceTypeQueried " + std::to_string(c.back), d.observer.last());
        }
    }
}

// Query replies go straight to the driver under the query tag, without a send, so each case checks
// only the parser. The cases show how strict each model is. em770 wants the setting right after
// the colon. ME909 wants exactly one blank, then the quoted setting with its closing quote. Sierra
// wants the number followed by a comma. Anything else gives -1.
TEST(ModelSettings, SettingRepliesReadBackOrGiveMinusOne)
{
    struct Case {
        Model model;
        const char *reply;
        int type;
    } cases[] = {
        {EM770, "\r\n^SYSCFG:2,2,3FFFFFFF,1,2\r\n\r\nOK\r\n", 3},
        {EM770, "\r\n^SYSCFG: 2,2,3FFFFFFF,1,2\r\n\r\nOK\r\n", -1}, // a blank: no match
        {EM770, "\r\n^SYSCFG:16,3,3FFFFFFF,1,2\r\n", -1},
        {EM770, "\r\n^SYSCFG:13", -1},
        {EM770, "\r\n^SYSCFG:", -1},
        {EM770, "ERROR", -1},
        {ME909, "\r\n^SYSCFGEX: \"0201\",3FFFFFFF,1,2\r\n", 4},
        {ME909, "\r\n^SYSCFGEX: \"02\"", 1},
        {ME909, "\r\n^SYSCFGEX: \"02", -1}, // "02" without its closing quote
        {ME909, "\r\n^SYSCFGEX:\"00\",3FFFFFFF\r\n", -1}, // one character too early
        {ME909, "\r\n^SYSCFGEX: \"0302\",3FFFFFFF\r\n", -1},
        {ME909, "\r\n^syscfgex: \"00\"\r\n", -1},
        {ME909, "ERROR", -1},
        {SIERRA, "\r\n!SELRAT: 06, LTE Only\r\n\r\nOK\r\n", 5},
        {SIERRA, "\r\n!SELRAT: 00, Automatic\r\n", 6},
        {SIERRA, "\r\n!SELRAT: 06\r\n\r\nOK\r\n", -1}, // no comma behind the number
        {SIERRA, "\r\n!SELRAT: 07, Other\r\n", -1},
        {SIERRA, "\r\n!SELRAT:", -1},
        {SIERRA, "ERROR", -1},
    };
    for (const Case &c : cases) {
        ModelDriver d(c.model);
        // reply hands the text to the driver's response handling under that tag; the transport
        // plays no part.
        d.reply(model::TAG_REQUESTED_SERVICE_TYPE_QUERY, c.reply);
        // Each reply, good or bad, must give exactly one callback. The ASSERT keeps calls[0] on
        // the next line in range.
        ASSERT_EQ(1u, d.observer.calls.size()) << c.reply;
        EXPECT_EQ("requestedServiceTypeQueried " + std::to_string(c.type), d.observer.calls[0])
            << kModelNames[c.model] << " " << c.reply;
    }
    // Set replies: OK in any case, else 0 (also after a failed exchange).
    for (Model m : {EM770, ME909, SIERRA}) {
        // The same driver takes both set replies in turn, so the order of the two callbacks shows
        // that a failure after a success still reports 0.
        ModelDriver d(m);
        // A lower-case "ok" counts as success for all three models.
        d.reply(model::TAG_REQUESTED_SERVICE_TYPE_SET, "\r\nok\r\n");
        d.reply(model::TAG_REQUESTED_SERVICE_TYPE_SET, "ERROR");
        EXPECT_EQ((std::vector<std::string>{"requestedServiceTypeSet 1",
                                            "requestedServiceTypeSet 0"}),
                  d.observer.calls)
            << kModelNames[m];
    }
}

// settingFor maps a type to a column's setting text. typeNumbered maps a numeric setting back to a
// type. typeBeginning finds the type whose setting begins a reply text, optionally after a
// required opening string. For the Option column, types past the table (8 and -1) get "3", the
// same as types 3 to 7.
TEST(ModelSettings, ColumnsOwnTheirSettings)
{
    // The Option column, and the rows that borrow another row's setting.
    const char *const option[] = {"0", "1", "2", "3", "3", "3", "3", "3"};
    for (int type = 0; type < 8; ++type)
        EXPECT_STREQ(option[type], model::settingFor(model::kOptionSettings, type)) << type;
    EXPECT_STREQ("3", model::settingFor(model::kOptionSettings, 8));
    EXPECT_STREQ("3", model::settingFor(model::kOptionSettings, -1));
    // Each entry gives a column, a numeric setting and the type it must map back to; -1 means no
    // type uses that number.
    struct Back {
        const model::ServiceTypeColumn *column;
        int number;
        int type;
    } backs[] = {
        {&model::kOptionSettings, 0, 0}, {&model::kOptionSettings, 3, 3},
        {&model::kOptionSettings, 4, -1}, {&model::kSierraSettings, 0, 6},
        {&model::kSierraSettings, 6, 5}, {&model::kSierraSettings, 7, -1},
        {&model::kSierraSettings, -1, -1},
    };
    // For Sierra, number 0 maps back to 6, not 7, although both types send "0"; number 7 is not in
    // the column and -1 maps to nothing.
    for (const Back &b : backs)
        EXPECT_EQ(b.type, model::typeNumbered(*b.column, b.number)) << b.number;
    // The Sierra column has no setting for type 8, which is why setRequestedServiceType(8) is
    // refused in the first case table.
    EXPECT_EQ(nullptr, model::settingFor(model::kSierraSettings, 8));
    // "2,2,3FFFFFFF" begins with the "2,2" setting, whose first type is 3. "2,3" begins with no
    // setting in the column.
    EXPECT_EQ(3, model::typeBeginning(model::kEm770Settings, "2,2,3FFFFFFF"));
    EXPECT_EQ(-1, model::typeBeginning(model::kEm770Settings, "2,3"));
    // With the opening quote required, "\"030201\",1" matches type 7's setting right after the
    // quote. Without the quote in the text, nothing matches.
    EXPECT_EQ(7, model::typeBeginning(model::kMe909Settings, "\"030201\",1", "\""));
    EXPECT_EQ(-1, model::typeBeginning(model::kMe909Settings, "030201", "\""));
}

// For each model and operation, the table gives the return value, the one command sent with its
// timeout (or none), and the single observer call (or none). Some operations are answered at once
// with a fixed callback, some are refused, and some send a model-specific command.
TEST(ModelOverrides, AtOnceRefusedOrSent)
{
    using Op = std::function<bool(WwanInterface &)>;
    struct Case {
        Model model;
        const char *what;
        Op op;
        bool result;
        // An empty command means nothing may reach the transport; the timeout column is then
        // unused.
        const char *command; // "" : none sent
        int timeout;
        // initModem rows expect no callback at all, whether the model sends a command or not.
        const char *call;    // "" : no callback
    } cases[] = {
        {EM770, "updateServiceType(1)", [](WwanInterface &w) { return w.updateServiceType(1); },
         true, "", 0, "serviceTypeUpdated 1"},
        {EM770, "queryTemperature", [](WwanInterface &w) { return w.queryTemperature(); }, true,
         "", 0, "temperature []"},
        {EM770, "setRegistrationMode", [](WwanInterface &w) { return w.setRegistrationMode(2); },
         true, "", 0, "registrationModeSet 1"},
        {EM770, "queryServiceType", [](WwanInterface &w) { return w.queryServiceType(); }, true,
         "AT^SYSINFO\r", 10, "serviceType 0"},
        {EM770, "registrationState", [](WwanInterface &w) { return w.registrationState(); },
         true, "AT+CREG?\r", 5, "registrationState 3"},
        {EM770, "selectNetwork", [](WwanInterface &w) { return w.selectNetwork("26201"); },
         true, "AT+COPS=1,2,26201\r", 90, "networkSelected 1"},
        {EM770, "initModem", [](WwanInterface &w) { return w.initModem(); }, true, "", 0, ""},
        {ME909, "initModem", [](WwanInterface &w) { return w.initModem(); }, true,
         "AT^CURC=0\r", 10, ""},
        {ME909, "selectNetwork", [](WwanInterface &w) { return w.selectNetwork("26201"); },
         true, "AT+COPS=1,2,\"26201\",0\r", 90, "networkSelected 1"},
        {ME909, "selectNetwork(empty)", [](WwanInterface &w) { return w.selectNetwork(""); },
         true, "AT+COPS=0\r", 90, "networkSelected 1"},
        {ME909, "updateServiceType(6)", [](WwanInterface &w) { return w.updateServiceType(6); },
         true, "", 0, "serviceTypeUpdated 1"},
        {ME909, "queryServiceType", [](WwanInterface &w) { return w.queryServiceType(); }, true,
         "AT^SYSINFOEX\r", 10, "serviceType 0"},
        {ME909, "queryTemperature", [](WwanInterface &w) { return w.queryTemperature(); }, true,
         "AT^CHIPTEMP?\r", 10, "temperature []"},
        {ME909, "setRegistrationMode", [](WwanInterface &w) { return w.setRegistrationMode(1); },
         true, "", 0, "registrationModeSet 1"},
        {ME909, "registrationState", [](WwanInterface &w) { return w.registrationState(); },
         true, "AT+CREG?\r", 5, "registrationState 3"},
        {SIERRA, "setRegistrationMode", [](WwanInterface &w) { return w.setRegistrationMode(2); },
         true, "AT!SELMODE=2\r", 5, "registrationModeSet 1"},
        {SIERRA, "setRequestedServiceType(8)",
         [](WwanInterface &w) { return w.setRequestedServiceType(8); }, false, "", 0, ""},
        {SIERRA, "setRequestedServiceType(-1)",
         [](WwanInterface &w) { return w.setRequestedServiceType(-1); }, false, "", 0, ""},
        {SIERRA, "updateServiceType(6)", [](WwanInterface &w) { return w.updateServiceType(6); },
         true, "", 0, "serviceTypeUpdated 1"},
        {SIERRA, "queryTemperature", [](WwanInterface &w) { return w.queryTemperature(); }, true,
         "", 0, "temperature []"},
        {SIERRA, "queryServiceType", [](WwanInterface &w) { return w.queryServiceType(); }, true,
         "AT*CNTI=0\r", 10, "serviceType 0"},
        {SIERRA, "registrationState", [](WwanInterface &w) { return w.registrationState(); },
         true, "AT+CREG?\r", 5, "registrationState 3"},
        {SIERRA, "selectNetwork", [](WwanInterface &w) { return w.selectNetwork(""); }, true,
         "AT+COPS=0,2\r", 90, "networkSelected 1"},
        {SIERRA, "imei", [](WwanInterface &w) { return w.imei(); }, true, "AT+CGSN\r", 10,
         "imei 0 []"},
    };
    // Each case gets a fresh driver, so the request and callback lists hold only that operation's
    // traffic.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(kModelNames[c.model]) + " " + c.what);
        ModelDriver d(c.model);
        // Scripted for every case because the registrationState rows need a reply. Stat 1 in it is
        // reported as "registrationState 3".
        d.answer("AT+CREG?\r", "\r\n+CREG: 0,1\r\n\r\nOK\r\n");
        // The observer sees the callback while the operation runs, before it returns.
        EXPECT_EQ(c.result, c.op(*d.driver));
        // No command: the model answered the operation itself or refused it, and the transport
        // must stay untouched.
        if (*c.command == '\0') {
            EXPECT_TRUE(d.transport.requests.empty());
        } else {
            // ASSERT so that timeouts[0] on the next line exists.
            ASSERT_EQ(std::vector<std::string>{c.command}, d.sent());
            EXPECT_EQ(c.timeout, d.transport.timeouts[0]);
        }
        if (*c.call == '\0')
            EXPECT_TRUE(d.observer.calls.empty()) << d.observer.last();
        else
            EXPECT_EQ(std::vector<std::string>{c.call}, d.observer.calls);
    }
}

// For each model, every tag its own handling does not list is fed the same replies as a plain
// generic TestDriver. The two observers must see the same callbacks. The reply set mixes several
// answer kinds and an error, so different generic parsers all get input they accept and input they
// reject.
TEST(ModelOverrides, TagsAModelDoesNotListAreHandledAsTheGenericDriverDoes)
{
    const std::string replies[] = {
        "\r\n+CPIN: READY\r\n\r\nOK\r\n",
        "\r\n+CNUM: \"\",\"+491701234567\",145\r\n\r\nOK\r\n",
        "AT+CGSN\r\r\n356789012345678\r\n\r\nOK\r\n",
        "\r\n+CLCK: 1\r\n\r\nOK\r\n",
        "\r\n+CSQ: 17,99\r\n\r\nOK\r\n",
        "ERROR",
    };
    // The array is indexed by the Model value (kUnlisted[m]), so its rows must stay in the order
    // of the Model enum that the loop below walks.
    const std::vector<int> kUnlisted[] = {
        /* em770  */ {2, 3, 4, 5, 6, 7, 8, 10, 14, 15, 16, 17, 19, 21, 24, 25, 99},
        /* me909  */ {2, 3, 4, 5, 6, 7, 8, 14, 15, 16, 17, 19, 21, 23, 24, 25, 99},
        /* mu609  */ {2, 3, 4, 5, 6, 7, 8, 14, 15, 16, 17, 19, 21, 23, 24, 25, 99},
        /* sierra */ {1, 2, 3, 4, 5, 6, 7, 8, 10, 14, 15, 16, 17, 19, 21, 22, 23, 24, 25, 99},
        /* option */ {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 14, 15, 16, 17, 18, 19, 21, 23, 24, 25, 99},
        /* mc509  */ {0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 14, 15, 16, 17, 21, 22, 23, 25, 99},
        /* cellient */ {0, 1, 2, 3, 7, 8, 10, 14, 16, 17, 21, 22, 23, 24, 25, 99},
    };
    for (Model m : {EM770, ME909, MU609, SIERRA, OPTION, MC509, CELLIENT}) {
        ModelDriver d(m);
        // A separate transport and observer keep the generic driver's traffic apart from the model
        // driver's.
        ScriptedTransport t;
        RecordingObserver generic;
        TestDriver plain(&t);
        // open attaches the observer. The empty name and index 0 match what the model driver's
        // helper is compared against.
        plain.open(&generic, "", 0);
        for (int tag : kUnlisted[m]) {
            for (const std::string &r : replies) {
                // Both call lists are cleared before each pair, so only the callbacks from this
                // one tag and reply are compared.
                d.observer.calls.clear();
                generic.calls.clear();
                d.reply(tag, r);
                // The generic driver takes a String built with an explicit length, the same text
                // the model driver gets.
                plain.response(tag, String(r.c_str(), r.size()));
                EXPECT_EQ(generic.calls, d.observer.calls)
                    << kModelNames[m] << " tag " << tag << " " << r;
            }
        }
        // Replies alone must never make the model driver send anything.
        EXPECT_TRUE(d.transport.requests.empty());
    }
}

// The em770 steps the requested automatic type through UMTS only, GSM only and back to automatic
// while it is not registered. It waits 90 s after construction before the first change and 60 s
// between changes. From construction at 1000: 1089 is too early, 1090 sets UMTS only, 1149 is 59 s
// on and too early, 1150 sets GSM only, 1210 sets automatic, and 1270 starts the cycle again.
TEST(HuaweiEm770, FallbackChainOnTheClock)
{
    // The fake clock reads 1000 when the driver is built, which is where the first 90 s wait
    // starts.
    g_now = 1000;
    ModelDriver d(EM770);
    // The cast reaches currentServiceType and registered, which only the em770 class offers.
    auto &em = static_cast<WwanInterfaceHuaweiEm770 &>(*d.driver);
    // Stat 2 is not a registration, so each registrationState call below leaves the driver
    // unregistered.
    d.answer("AT+CREG?\r", "\r\n+CREG: 0,2\r\n\r\nOK\r\n");
    struct Step {
        int32_t at;          // uptime of the call
        const char *command; // "" : nothing sent
        int current;         // currentServiceType afterwards
    } steps[] = {
        {1089, "", 6},                               // not more than 89 s since construction
        {1090, "AT^SYSCFG=14,0,3FFFFFFF,1,2\r", 1},  // UMTS only
        {1149, "", 1},                               // 59 s: too early
        {1150, "AT^SYSCFG=13,0,3FFFFFFF,1,2\r", 0},  // GSM only
        {1200, "", 0},
        {1210, "AT^SYSCFG=2,2,3FFFFFFF,1,2\r", 6},   // automatic
        {1270, "AT^SYSCFG=14,0,3FFFFFFF,1,2\r", 1},  // UMTS only again
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.at);
        g_now = s.at;
        d.clear();
        // The registration query comes before each update, so the update decides on a freshly
        // unregistered state.
        EXPECT_TRUE(em.registrationState()); // not registered: nothing changes
        d.clear();
        EXPECT_TRUE(em.updateServiceType(wwan::REQ_AUTOMATIC));
        if (*s.command == '\0') {
            EXPECT_TRUE(d.transport.requests.empty());
        } else {
            ASSERT_EQ(std::vector<std::string>{s.command}, d.sent());
            EXPECT_EQ(10, d.transport.timeouts[0]);
        }
        // Each update reports success to the observer, whether a setting was sent or the chain was
        // still waiting.
        EXPECT_EQ(std::vector<std::string>{"serviceTypeUpdated 1"}, d.observer.calls);
        EXPECT_EQ(s.current, em.currentServiceType());
    }

    // Registered roaming (stat 5): back to automatic at the next call, the module's answer
    // reported; then nothing more to do.
    d.answer("AT+CREG?\r", "\r\n+CREG: 0,5\r\n\r\nOK\r\n");
    // Stat 5 counts as registered; the test expects it to be reported as 6.
    g_now = 1275;
    em.registrationState();
    EXPECT_TRUE(em.registered());
    EXPECT_EQ("registrationState 6", d.observer.last());
    // The module rejects the automatic setting, yet the driver's current type below is 6: the
    // switch back is recorded even though the answer, reported as 0, failed.
    d.answer("AT^SYSCFG=2,2,3FFFFFFF,1,2\r", "\r\n+CME ERROR: 3\r\n");
    d.clear();
    EXPECT_TRUE(em.updateServiceType(wwan::REQ_AUTOMATIC));
    EXPECT_EQ(std::vector<std::string>{"AT^SYSCFG=2,2,3FFFFFFF,1,2\r"}, d.sent());
    EXPECT_EQ(std::vector<std::string>{"serviceTypeUpdated 0"}, d.observer.calls);
    EXPECT_EQ(6, em.currentServiceType());
    d.clear();
    // Registered and already automatic, there is nothing to send at 2000.
    g_now = 2000;
    EXPECT_TRUE(em.updateServiceType(wwan::REQ_AUTOMATIC));
    EXPECT_TRUE(d.transport.requests.empty());

    // Losing the registration restarts the 90 s wait (the last change is long past).
    d.answer("AT+CREG?\r", "\r\n+CREG: 0,0\r\n\r\nOK\r\n");
    // The stat 0 query at 2000 ends the registration, and the 90 s wait restarts from this moment.
    em.registrationState();
    EXPECT_FALSE(em.registered());
    d.clear();
    // 2089 is 89 s after the registration was lost, one second too early.
    g_now = 2089;
    EXPECT_TRUE(em.updateServiceType(wwan::REQ_AUTOMATIC));
    EXPECT_TRUE(d.transport.requests.empty());
    // The send fails at modemd: the new setting and its time stay, so the next step is
    // again at least 60 s away.
    d.answer("AT^SYSCFG=14,0,3FFFFFFF,1,2\r", "", false);
    g_now = 2090;
    d.clear();
    // A failed send returns false and reports 0, but current type 1 and the change time are kept.
    EXPECT_FALSE(em.updateServiceType(wwan::REQ_AUTOMATIC));
    EXPECT_EQ(std::vector<std::string>{"serviceTypeUpdated 0"}, d.observer.calls);
    EXPECT_EQ(1, em.currentServiceType());
    d.clear();
    // 2149 is 59 s after the failed change at 2090, so the chain still waits. At 2150 it moves on
    // to GSM only.
    g_now = 2149;
    EXPECT_TRUE(em.updateServiceType(wwan::REQ_AUTOMATIC));
    EXPECT_TRUE(d.transport.requests.empty());
    g_now = 2150;
    EXPECT_TRUE(em.updateServiceType(wwan::REQ_AUTOMATIC));
    EXPECT_EQ(std::vector<std::string>{"AT^SYSCFG=13,0,3FFFFFFF,1,2\r"}, d.sent());

    // setRequestedServiceType leaves the chain alone.
    d.clear();
    // Changing the requested type does not reset the fallback chain's current setting, which stays
    // at GSM only.
    em.setRequestedServiceType(wwan::REQ_LTE_ONLY);
    EXPECT_EQ(0, em.currentServiceType());
}

// Only the automatic request drives the fallback chain. For UMTS only, GSM only, LTE first and an
// indeterminate request, updates at any time report success and send nothing.
TEST(HuaweiEm770, OtherRequestedTypesNeverSend)
{
    g_now = 50;
    ModelDriver d(EM770);
    d.answer("AT+CREG?\r", "\r\n+CREG: 0,0\r\n\r\nOK\r\n");
    for (int t : {1, 0, 7, -1}) { // UMTS only, GSM only, LTE first, indeterminate
        // The 61 s steps run from 50 to 989, past the 90 s start delay and more than 60 s apart,
        // so an automatic request would have sent at many of these times.
        for (int32_t now = 50; now < 1000; now += 61) {
            g_now = now;
            // Stat 0 keeps the driver unregistered, the state in which the chain would act.
            d.driver->registrationState();
            d.clear();
            EXPECT_TRUE(d.driver->updateServiceType(t));
            EXPECT_TRUE(d.transport.requests.empty()) << t << " at " << now;
            EXPECT_EQ(std::vector<std::string>{"serviceTypeUpdated 1"}, d.observer.calls);
        }
    }
    // The registration is tracked all the same.
    d.answer("AT+CREG?\r", "\r\n+CREG: 0,1\r\n\r\nOK\r\n");
    d.driver->registrationState();
    EXPECT_TRUE(static_cast<WwanInterfaceHuaweiEm770 &>(*d.driver).registered());
}

// The em770 reads the number behind the sixth comma of a "^SYSINFO:" reply, after blanks. The
// cases fix the mapping: 4, 7 and 1 stay as they are, 8 becomes 0 and 9 becomes 8. The comma
// search runs past the end of the line, and a reply without the keyword gives 0. Registration stat
// 5 is reported as 6, and for the set replies OK gives 1 and ERROR gives 0.
TEST(HuaweiEm770, ReplyRules)
{
    struct Case {
        int tag;
        const char *reply;
        const char *call;
    } cases[] = {
        {20, "AT^SYSINFO\r\r\n^SYSINFO:2,3,0,5,1,,4\r\n\r\nOK\r\n", "serviceType 4"},
        {20, "\r\n^SYSINFO:2,3,0,5,1,,8\r\n\r\nOK\r\n", "serviceType 0"},
        {20, "\r\n^SYSINFO:2,3,0,5,1,,9\r\n\r\nOK\r\n", "serviceType 8"},
        {20, "\r\n^SYSINFO: 2,3,0,5,1,, 7 \r\n", "serviceType 7"},
        {20, "\r\n^SYSINFO:2,3,0,5,1,,1", "serviceType 1"},
        {20, "\r\n^SYSINFO:2,3,0,5,1,,0\r\n", "serviceType 0"},
        {20, "\r\n^SYSINFO:2,3,0,5,1\r\n\r\nOK,\r\n", "serviceType 0"}, // comma past the line
        {20, "\r\n^SYSINFO:2,3,0,5,1,", "serviceType 0"},
        {20, "2,3,0,5,1,,4\r\n", "serviceType 0"},
        {20, "ERROR", "serviceType 0"},
        {18, "\r\n+CREG: 0,5\r\n\r\nOK\r\n", "registrationState 6"},
        {18, "ERROR", "registrationState 0"},
        {23, "\r\nOK\r\n", "serviceTypeUpdated 1"},
        {23, "ERROR", "serviceTypeUpdated 0"},
    };
    // Each case uses a fresh driver and expects exactly one callback.
    for (const Case &c : cases) {
        ModelDriver d(EM770);
        d.reply(c.tag, c.reply);
        EXPECT_EQ(std::vector<std::string>{c.call}, d.observer.calls) << c.reply;
    }
}

// ME909 and Sierra fall back to "AT+CGREG?" when the circuit-switched answer is not a
// registration. The cases send it for stat 0, stat 7 and a failed exchange, but not for stats 1, 2
// and 3. The packet-switched state is then reported, mapped the same way: 1 as 3, 0 as 1, 5 as 6.
// A "+CREG:" line in that reply is ignored, giving 0.
TEST(RegistrationFallback, PacketSwitchedStateWhenNotRegistered)
{
    struct Case {
        const char *creg;  // answer to "AT+CREG?"
        bool cregOk;
        const char *cgreg; // answer to "AT+CGREG?"
        bool cgregOk;
        std::vector<std::string> sent;
        const char *call;
    } cases[] = {
        {"\r\n+CREG: 0,0\r\n\r\nOK\r\n", true, "\r\n+CGREG: 0,1\r\n\r\nOK\r\n", true,
         {"AT+CREG?\r", "AT+CGREG?\r"}, "registrationState 3"},
        {"\r\n+CREG: 0,0\r\n\r\nOK\r\n", true, "\r\n+CGREG: 0,0\r\n\r\nOK\r\n", true,
         {"AT+CREG?\r", "AT+CGREG?\r"}, "registrationState 1"},
        {"\r\n+CREG: 0,7\r\n\r\nOK\r\n", true, "\r\n+CGREG: 0,5\r\n\r\nOK\r\n", true,
         {"AT+CREG?\r", "AT+CGREG?\r"}, "registrationState 6"},
        // A "+CREG:" line in the packet-switched reply is not its state.
        {"\r\n+CREG: 0,0\r\n", true, "\r\n+CREG: 0,1\r\n\r\nOK\r\n", true,
         {"AT+CREG?\r", "AT+CGREG?\r"}, "registrationState 0"},
        {"", false, "", false, {"AT+CREG?\r", "AT+CGREG?\r"}, "registrationState 0"},
        {"\r\n+CREG: 0,1\r\n\r\nOK\r\n", true, "", true, {"AT+CREG?\r"}, "registrationState 3"},
        {"\r\n+CREG: 0,2\r\n\r\nOK\r\n", true, "", true, {"AT+CREG?\r"}, "registrationState 2"},
        {"\r\n+CREG: 0,3\r\n\r\nOK\r\n", true, "", true, {"AT+CREG?\r"}, "registrationState 4"},
    };
    // Both models must behave alike for every case.
    for (Model m : {ME909, SIERRA}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(kModelNames[m]) + " " + c.creg);
            ModelDriver d(m);
            d.answer("AT+CREG?\r", c.creg, c.cregOk);
            d.answer("AT+CGREG?\r", c.cgreg, c.cgregOk);
            // The first query's own send result goes back to the caller.
            EXPECT_EQ(c.cregOk, d.driver->registrationState());
            EXPECT_EQ(c.sent, d.sent());
            EXPECT_EQ(std::vector<std::string>{c.call}, d.observer.calls);
            // The last query, whichever of the two it was, uses a 5 s timeout.
            EXPECT_EQ(5, d.transport.timeouts.back());
            // The next query starts circuit-switched again.
            d.clear();
            d.answer("AT+CREG?\r", "\r\n+CREG: 0,5\r\n\r\nOK\r\n");
            EXPECT_TRUE(d.driver->registrationState());
            EXPECT_EQ(std::vector<std::string>{"AT+CREG?\r"}, d.sent());
            EXPECT_EQ("registrationState 6", d.observer.last());
        }
    }
}

// ME909 reply handling: some tags give no callback at all, and a network selection reports success
// even on ERROR. The service type comes from the number behind the seventh comma of "^SYSINFOEX:",
// mapped as the cases list, with 0 for unknown or missing values. The chip temperature is the
// sixth value, printed in tenths.
TEST(HuaweiMe909, ReplyRules)
{
    struct Case {
        int tag;
        std::string reply;
        const char *call; // "" : no callback
    } cases[] = {
        {1, "\r\nOK\r\n", ""},
        {1, "ERROR", ""},
        {10, "\r\nOK\r\n", "networkSelected 1"},
        {10, "ERROR", "networkSelected 1"},
        // Sub-modes of "^SYSINFOEX:" behind its seventh comma.
        {20, "AT^SYSINFOEX\r\r\n^SYSINFOEX:2,3,0,1,,6,\"LTE\",101,\"LTE\"\r\n\r\nOK\r\n",
         "serviceType 9"},
        {20, "\r\n^SYSINFOEX:2,3,0,1,,3,\"WCDMA\",41,\"WCDMA\"\r\n", "serviceType 4"},
        {20, "\r\n^SYSINFOEX:2,3,0,1,,3,\"WCDMA\",46,\"DC-HSPA+\"\r\n", "serviceType 8"},
        {20, "\r\n^SYSINFOEX:2,3,0,1,,3,\"WCDMA\", 62 ,\"HSDPA\"\r\n", "serviceType 5"},
        {20, "\r\n^SYSINFOEX:2,3,0,1,,3,\"TD\",63", "serviceType 6"},
        {20, "\r\n^SYSINFOEX:2,3,0,1,,3,\"TD\",64,\"HSPA\"\r\n", "serviceType 7"},
        {20, "\r\n^SYSINFOEX:2,3,0,1,,3,\"TD\",65,\"x\"\r\n", "serviceType 8"},
        {20, "\r\n^SYSINFOEX:2,3,0,1,,1,\"GSM\",3,\"EDGE\"\r\n", "serviceType 3"},
        {20, "\r\n^SYSINFOEX:2,3,0,1,,1,\"GSM\",2,\"GPRS\"\r\n", "serviceType 2"},
        {20, "\r\n^SYSINFOEX:2,3,0,1,,1,\"GSM\",1,\"GSM\"\r\n", "serviceType 1"},
        {20, "\r\n^SYSINFOEX:2,3,0,1,,1,\"GSM\",47,\"x\"\r\n", "serviceType 0"},
        {20, "\r\n^SYSINFOEX:2,3,0,1,,6,\"LTE\"\r\n\r\nOK\r\n", "serviceType 0"},
        {20, "\r\n^SYSINFOEX:2,3,0,1,,6,", "serviceType 0"},
        {20, "ERROR", "serviceType 0"},
        // Chip temperature: the sixth value in tenths.
        {22, "AT^CHIPTEMP?\r\r\n^CHIPTEMP: 365,360,65535,27,0,385\r\n\r\nOK\r\n",
         "temperature [38.5]"},
        {22, "\r\n^CHIPTEMP: 1,2,3,4,5,-85\r\n", "temperature [-8.5]"},
        {22, "\r\n^CHIPTEMP: 1,2,3,4,5,-5\r\n", "temperature [-0.5]"},
        {22, "\r\n^CHIPTEMP: 1,2,3,4,5,400", "temperature [40.0]"},
        {22, "\r\n^CHIPTEMP: 1,2,3,4,5, 7,8\r\n", "temperature [0.7]"}, // its leading number
        // The searches run on past the line: a fifth comma further down counts.
        {22, "\r\n^CHIPTEMP: 365,360,65535,27,0\r\n\r\nOK,\r\n", "temperature [0.0]"},
        {22, "\r\n^CHIPTEMP: 365,360,65535,27\r\n\r\nOK\r\n", "temperature []"},
        {22, "\r\n^CHIPTEMP: 365,360,65535,27,0", "temperature []"},
        {22, "ERROR", "temperature []"},
    };
    // Each reply uses a fresh driver; an empty expected call means the observer must stay silent.
    for (const Case &c : cases) {
        ModelDriver d(ME909);
        d.reply(c.tag, c.reply);
        if (*c.call == '\0')
            EXPECT_TRUE(d.observer.calls.empty()) << c.reply;
        else
            EXPECT_EQ(std::vector<std::string>{c.call}, d.observer.calls) << c.reply;
        // Reply handling never sends a further command.
        EXPECT_TRUE(d.transport.requests.empty());
    }
    // A failed selection still reports success, while the operation returns false.
    ModelDriver d(ME909);
    d.answer("AT+COPS=0\r", "", false);
    EXPECT_FALSE(d.driver->selectNetwork(""));
    EXPECT_EQ(std::vector<std::string>{"networkSelected 1"}, d.observer.calls);
}

// me909::lteQuality reads four integers after a quoted or bare LTE keyword in "^HCSQ:". The cases
// fit RSRP = second value - 140, SINR = third / 5 - 20 and RSRQ = fourth / 2 - 19.5; the first
// case gives 70 - 140 = -70, 150 / 5 - 20 = 10.0 and 20 / 2 - 19.5 = -9.5. Fewer than four values,
// or no LTE keyword, leave all three outputs unchanged.
TEST(HuaweiMe909, LteQuality)
{
    struct Case {
        std::string reply;
        const char *rsrp, *rsrq, *sinr; // nullptr: left as it was
    } cases[] = {
        {"AT^HCSQ?\r\r\n^HCSQ: \"LTE\",60,70,150,20\r\n\r\nOK\r\n", "-70", "-9.5", "10.0"},
        {"\r\n^HCSQ: \"LTE\",60,70,96,20\r\n", "-70", "-9.5", "-0.8"},
        {"\r\n^HCSQ: \"LTE\",0,0,0,0\r\n", "-140", "-19.5", "-20.0"},
        {"\r\n^HCSQ: \"LTE\",60,97,251,34\r\n", "-43", "-2.5", "30.2"},
        {"\r\n^HCSQ: \"LTE\",60,70,100,39\r\n", "-70", "0.0", "0.0"},
        {"\r\n^HCSQ: \"LTE\",60,70,150,20\n", "-70", "-9.5", "10.0"},
        {"\r\n^HCSQ: \"LTE\",60,70,150,20", "-70", "-9.5", "10.0"},
        {"\r\n^HCSQ:LTE,60,70,150,20\r\n", "-70", "-9.5", "10.0"},
        // Values past int clamp; no overflow in the arithmetic.
        {"\r\n^HCSQ: \"LTE\",1,-99999999999,99999999999,-99999999999\r\n", "-2147483788",
         "-1073741843.5", "429496709.4"},
        // Not LTE, fewer than four values, or no keyword: nothing read.
        {"\r\n^HCSQ: \"WCDMA\",60,70,150\r\n\r\nOK\r\n", nullptr, nullptr, nullptr},
        {"\r\n^HCSQ: \"LTE\",60,70,150\r\n\r\nOK,1\r\n", nullptr, nullptr, nullptr},
        {"\r\n^HCSQ: \"LTE\",60, 70,x,20\r\n", nullptr, nullptr, nullptr},
        {"\r\n^HCSQ: \"NOSERVICE\"\r\n", nullptr, nullptr, nullptr},
        {"\r\n^HCSQ: \"LTE", nullptr, nullptr, nullptr},
        {"\r\n^HCSQ:", nullptr, nullptr, nullptr},
        {"\r\n\"LTE\",60,70,150,20\r\n", nullptr, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        // Filling the outputs with "old" shows which outputs a case leaves untouched.
        String rsrp("old"), rsrq("old"), sinr("old");
        me909::lteQuality(String(c.reply.c_str(), c.reply.size()), rsrp, rsrq, sinr);
        EXPECT_EQ(c.rsrp ? c.rsrp : "old", rsrp.std()) << c.reply;
        EXPECT_EQ(c.rsrq ? c.rsrq : "old", rsrq.std()) << c.reply;
        EXPECT_EQ(c.sinr ? c.sinr : "old", sinr.std()) << c.reply;
    }
}

namespace {

// A module whose "AT+COPS?" answers in the format the chain set before it.
class Cops : public ScriptedTransport {
public:
    // Tracks which format the chain last asked for with "AT+COPS=3,2" (numeric) or "AT+COPS=3,0"
    // (name). It starts numeric.
    bool numeric = true;
    bool command(const String &request, int t, String &payload) override
    {
        std::string r = request.std();
        // The format commands are only watched here; they still go on to the scripted transport
        // below.
        if (r.find("AT+COPS=3,2\r") != std::string::npos)
            numeric = true;
        if (r.find("AT+COPS=3,0\r") != std::string::npos)
            numeric = false;
        // The answer to "AT+COPS?" follows the tracked format unless the test scripted one. The
        // request and timeout are recorded here because this branch returns without calling the
        // base class.
        if (r.find("AT+COPS?\r") != std::string::npos && answers.count("AT+COPS?\r") == 0) {
            requests.push_back(r);
            timeouts.push_back(t);
            payload = numeric ? "AT+COPS?\r\r\n+COPS: 0,2,\"26201\",7\r\n\r\nOK\r\n"
                              : "AT+COPS?\r\r\n+COPS: 0,0,\"Beta Mobile\",7\r\n\r\nOK\r\n";
            return true;
        }
        // Every other request, including the format commands, is handled by the scripted
        // transport.
        return ScriptedTransport::command(request, t, payload);
    }
};

// Keeps what lies between the first seven characters and the last one of each recorded request, so
// the chain's requests compare against plain command strings.
std::vector<std::string> atOf(const std::vector<std::string> &requests)
{
    std::vector<std::string> at;
    for (const std::string &r : requests)
        at.push_back(r.substr(7, r.size() - 8));
    return at;
}

} // namespace

// The ME909 chain runs the seven generic steps: numeric operator, operator name, then the location
// query between two "AT+CREG" mode changes. Only the me909s type adds "AT^HCSQ?" as an eighth
// step. The result is 1 only when that answer holds "OK" followed by a CR. A failed or non-LTE
// answer leaves the RSRP, RSRQ and SINR fields empty, while the earlier fields stay filled.
TEST(HuaweiMe909, NetworkStatusChain)
{
    const std::vector<std::string> generic = {"AT+COPS=3,2\r", "AT+COPS?\r", "AT+COPS=3,0\r",
                                              "AT+COPS?\r",    "AT+CREG=2\r", "AT+CREG?\r",
                                              "AT+CREG=0\r"};
    struct Case {
        const char *type;
        const char *hcsq; // answer to "AT^HCSQ?"
        bool hcsqOk;
        bool hcsqSent;
        const char *call;
    } cases[] = {
        {"me909s-120\n", "AT^HCSQ?\r\r\n^HCSQ: \"LTE\",60,70,150,20\r\n\r\nOK\r\n", true, true,
         "networkStatus 1 [26201|Beta Mobile|00C3|0012ABCD|-70|-9.5|10.0]"},
        {"me909s-120\n", "\r\n^HCSQ: \"WCDMA\",60,70,150\r\n\r\nOK\r\n", true, true,
         "networkStatus 1 [26201|Beta Mobile|00C3|0012ABCD|||]"},
        // "OK" is not enough: the chain wants "OK" and a CR.
        {"me909s-120\n", "\r\n^HCSQ: \"LTE\",60,70,150,20\r\nOK", true, true,
         "networkStatus 0 [26201|Beta Mobile|00C3|0012ABCD|||]"},
        {"me909s-120\n", "", false, true, "networkStatus 0 [26201|Beta Mobile|00C3|0012ABCD|||]"},
        {"mu609\n", "\r\n^HCSQ: \"LTE\",60,70,150,20\r\n\r\nOK\r\n", true, false,
         "networkStatus 1 [26201|Beta Mobile|00C3|0012ABCD|||]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + c.hcsq);
        Cops t;
        // The location reply in mode 2 supplies the LAC and cell ID fields, 00C3 and 0012ABCD, of
        // the status line.
        t.answers["AT+CREG?\r"] = {true, "\r\n+CREG: 2,1,\"00C3\",\"0012ABCD\"\r\n\r\nOK\r\n"};
        t.answers["AT^HCSQ?\r"] = {c.hcsqOk, c.hcsq};
        RecordingObserver o;
        WwanInterfaceHuaweiMe909 drv(c.type, &t);
        drv.open(&o, "", 0);
        // networkStatus returns true once the chain has started; the chain's own result is the
        // number in the observer call.
        EXPECT_TRUE(drv.networkStatus(0, ""));
        std::vector<std::string> expect = generic;
        if (c.hcsqSent)
            expect.push_back("AT^HCSQ?\r");
        EXPECT_EQ(expect, atOf(t.requests));
        EXPECT_EQ(std::vector<std::string>{c.call}, o.calls);
        // After the report the chain's step is back at 0, ready for the next request.
        EXPECT_EQ(0, drv.networkStatusStep());
    }
    // A generic step's answer needs "OK\r" too.
    Cops t;
    // "ok" without "OK\r" ends the chain at its fifth command, "AT+CREG=2", so only the two
    // operator fields are filled and the result is 0.
    t.answers["AT+CREG=2\r"] = {true, "\r\nok"};
    RecordingObserver o;
    WwanInterfaceHuaweiMe909 drv("me909\n", &t);
    drv.open(&o, "", 0);
    EXPECT_TRUE(drv.networkStatus(0, ""));
    EXPECT_EQ(5u, t.requests.size());
    EXPECT_EQ(std::vector<std::string>{"networkStatus 0 [26201|Beta Mobile|||||]"}, o.calls);
}

// Sierra reply rules. A registration-mode set reply reports 1 only for OK. The "*CNTI:" technology
// name after the comma is trimmed of blanks and must match a known name exactly and in upper case:
// "HSPA", "lte" and "LTE CA" give 0, and so does a reply without the keyword or without a name.
TEST(SierraWireless, ReplyRules)
{
    struct Case {
        int tag;
        const char *reply;
        const char *call;
    } cases[] = {
        {9, "\r\nOK\r\n", "registrationModeSet 1"},
        {9, "\r\n+CME ERROR: 3\r\n", "registrationModeSet 0"},
        {9, "ERROR", "registrationModeSet 0"},
        {20, "AT*CNTI=0\r\r\n*CNTI: 0,GSM\r\n\r\nOK\r\n", "serviceType 1"},
        {20, "\r\n*CNTI: 0,GPRS\r\n", "serviceType 2"},
        {20, "\r\n*CNTI: 0,EDGE\r\n", "serviceType 3"},
        {20, "\r\n*CNTI: 0,UMTS\r\n", "serviceType 4"},
        {20, "\r\n*CNTI: 0,HSDPA\r\n", "serviceType 5"},
        {20, "\r\n*CNTI: 0,DC-HSDPA\r\n", "serviceType 5"},
        {20, "\r\n*CNTI: 0,HSUPA\r\n", "serviceType 6"},
        {20, "\r\n*CNTI: 0,DC-HSUPA\r\n", "serviceType 6"},
        {20, "\r\n*CNTI: 0,HSDPA/HSUPA\r\n", "serviceType 7"},
        {20, "\r\n*CNTI: 0,DC-HSDPA/HSUPA\r\n", "serviceType 7"},
        {20, "\r\n*CNTI: 0,HSPA+\r\n", "serviceType 8"},
        {20, "\r\n*CNTI: 0, DC-HSPA+ \r\n", "serviceType 8"},
        {20, "\r\n*CNTI: 0,LTE", "serviceType 9"},
        {20, "\r\n*CNTI: 0,HSPA\r\n", "serviceType 0"},
        {20, "\r\n*CNTI: 0,lte\r\n", "serviceType 0"},
        {20, "\r\n*CNTI: 0,LTE CA\r\n", "serviceType 0"},
        {20, "\r\n*CNTI: 0\r\n", "serviceType 0"},
        {20, "\r\n0,LTE\r\n", "serviceType 0"},
        {20, "ERROR", "serviceType 0"},
    };
    // One fresh driver and exactly one callback per reply.
    for (const Case &c : cases) {
        ModelDriver d(SIERRA);
        d.reply(c.tag, c.reply);
        EXPECT_EQ(std::vector<std::string>{c.call}, d.observer.calls) << c.reply;
    }
}

namespace {

// Status reports as a module prints them: values with their decimal repetition in
// parentheses, two columns per line.
const char kGstatusLte[] =
    "AT!GSTATUS?\r\r\n!GSTATUS: \r\n"
    "Current Time:  4417\t\tTemperature: 38\r\n"
    "Bootup Time:   0\t\tMode:        ONLINE\r\n"
    "System mode:   LTE\t\tPS state:    Attached\r\n"
    "LTE band:      B3\t\tLTE bw:      20 MHz\r\n"
    "LTE Rx chan:   1300\t\tLTE Tx chan: 19300\r\n"
    "EMM state:     Registered\tNormal Service\r\n"
    "RRC state:     RRC Idle\r\n"
    "PCC RxM RSSI:  -67\t\tRSRP (dBm):  -96\t\tTAC:         2F5A (12122)\r\n"
    "PCC RxD RSSI:  -70\t\tRSRQ (dB):   -11\t\tCell ID:     01A2D10B (27447563)\r\n"
    "SINR (dB):      8.4\r\n"
    "\r\nOK\r\n";
// A UMTS report without the LTE lines, so the location has to come from the GSMINFO report.
const char kGstatusUmts[] =
    "AT!GSTATUS?\r\r\n!GSTATUS: \r\n"
    "Current Time:  4417\t\tTemperature: 37\r\n"
    "System mode:   WCDMA\t\tPS state:    Attached\r\n"
    "WCDMA band:    WCDMA 2100\r\n"
    "WCDMA channel: 10737\r\n"
    "GMM (PS) state:REGISTERED\tNORMAL SERVICE\r\n"
    "MM (CS) state: IDLE\t\tNORMAL SERVICE\r\n"
    "\r\nOK\r\n";
// The PLMN, LAC and cell ID lines end in a decimal repetition in parentheses. The fields expected
// from it are the hexadecimal or numeric text before that.
const char kGsminfo[] =
    "AT!GSMINFO?\r\r\n!GSMINFO: \r\n"
    "PLMN: 26201 (Beta)\r\n"
    "LAC:  00C3 (195)\r\n"
    "Cell ID:  0012ABCD (1223629)\r\n"
    "BSIC: 0x2B\r\n"
    "\r\nOK\r\n";

} // namespace

// The Sierra chain sends four commands with a 10 s timeout each: name format, operator, GSTATUS
// and GSMINFO. An LTE report fills LAC, cell ID, RSRP, RSRQ and SINR itself; otherwise LAC and
// cell ID come from GSMINFO. The operator code always comes from GSMINFO's PLMN, so it stays empty
// when that report has none.
TEST(SierraWireless, NetworkStatusChain)
{
    const std::vector<std::string> commands = {"AT+COPS=3,0\r", "AT+COPS?\r", "AT!GSTATUS?\r",
                                               "AT!GSMINFO?\r"};
    struct Case {
        const char *what;
        std::string gstatus, gsminfo;
        const char *call;
    } cases[] = {
        {"LTE", kGstatusLte, kGsminfo,
         "networkStatus 1 [26201|Beta Mobile|2F5A|01A2D10B|-96|-11|8.4]"},
        {"UMTS", kGstatusUmts, kGsminfo,
         "networkStatus 1 [26201|Beta Mobile|00C3|0012ABCD|||]"},
        {"no GSMINFO", kGstatusUmts, "AT!GSMINFO?\r\r\nOK\r\n",
         "networkStatus 1 [|Beta Mobile|||||]"},
        {"LTE, no GSMINFO", kGstatusLte, "AT!GSMINFO?\r\r\nOK\r\n",
         "networkStatus 1 [|Beta Mobile|2F5A|01A2D10B|-96|-11|8.4]"},
        // The chain goes on while each answer holds "AT" in any case, here without "OK".
        {"lower-case echo", kGstatusUmts, "at!gsminfo?\r\r\n!GSMINFO: \r\nPLMN: 26202\r\n",
         "networkStatus 1 [26202|Beta Mobile|||||]"},
        {"error", kGstatusUmts, "ERROR", "networkStatus 0 [|Beta Mobile|||||]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Cops t;
        // The name-format answer is scripted, so Cops answers the following "AT+COPS?" with the
        // operator name.
        t.answers["AT+COPS=3,0\r"] = {true, "AT+COPS=3,0\r\r\nOK\r\n"};
        t.answers["AT!GSTATUS?\r"] = {true, c.gstatus};
        t.answers["AT!GSMINFO?\r"] = {true, c.gsminfo};
        RecordingObserver o;
        WwanInterfaceSierraWirelessMcxxxx drv(&t);
        drv.open(&o, "", 0);
        EXPECT_TRUE(drv.networkStatus(0, ""));
        EXPECT_EQ(commands, atOf(t.requests));
        EXPECT_EQ(std::vector<std::string>{c.call}, o.calls);
        for (int timeout : t.timeouts)
            EXPECT_EQ(10, timeout);
    }
    // A failed exchange ends the chain with result 0, reported once.
    Cops t;
    t.answers["AT+COPS=3,0\r"] = {true, "AT+COPS=3,0\r\r\nOK\r\n"};
    t.answers["AT!GSTATUS?\r"] = {false, ""};
    RecordingObserver o;
    WwanInterfaceSierraWirelessMcxxxx drv(&t);
    drv.open(&o, "", 0);
    EXPECT_TRUE(drv.networkStatus(0, ""));
    EXPECT_EQ(3u, t.requests.size());
    EXPECT_EQ(std::vector<std::string>{"networkStatus 0 [|Beta Mobile|||||]"}, o.calls);
    // A failed chain also ends with its step back at 0.
    EXPECT_EQ(0, drv.networkStatusStep());
    // The very first command is not exchanged: false to the caller, one report.
    t.answers["AT+COPS=3,0\r"] = {false, ""};
    o.calls.clear();
    EXPECT_FALSE(drv.networkStatus(0, ""));
    EXPECT_EQ(std::vector<std::string>{"networkStatus 0 [||||||]"}, o.calls);
}

// networkName takes the quoted operator name, trimmed, and needs both quotes. lteStatus only reads
// anything when "LTE band", in any case, appears after the start of the text. gsmInfo fills the
// PLMN, LAC and cell ID fields only while they are empty, and a value without its closing CR is
// not taken.
TEST(SierraWireless, StatusReportFields)
{
    struct Name {
        const char *reply;
        bool found;
        const char *name;
    } names[] = {
        {"\r\n+COPS: 0,0,\"Beta Mobile\",7\r\n", true, "Beta Mobile"},
        {"\r\n+COPS: 0,0,\" Beta \",7\r\n", true, "Beta"},
        {"\r\n+COPS: 0\r\n", false, ""},
        {"\r\n+COPS: 0,0,\"Beta", false, ""},
        {"\r\n+COPS:\"", false, ""},
    };
    for (const Name &n : names) {
        String out;
        // When no name is found, out must stay empty as well as the call returning false.
        EXPECT_EQ(n.found, sierra::networkName(n.reply, out)) << n.reply;
        EXPECT_EQ(std::string(n.name), out.std()) << n.reply;
    }
    struct Lte {
        const char *reply;
        const char *lac, *cid, *rsrp, *rsrq, *sinr;
    } ltes[] = {
        {"\r\nlte BAND: B20\r\nTAC: 1A2B (6699)\r\nCell ID: 0AB (171)\r\n", "1A2B", "0AB", "", "", ""},
        // Each item needs the end of its value: a CR (or a "(" before it), or for RSRP and
        // RSRQ the name of the next column.
        {"\r\nLTE band: B3\r\nRSRP (dBm): -96 (x) TAC: 1\r\nRSRQ (dB): -9\tCell ID: 7",
         "1", "", "-96", "-9", ""},
        {"\r\nLTE band: B3\r\nRSRP (dBm): -96\r\nSINR (dB): 3", "", "", "", "", ""},
        {"\r\nLTE band: B3\r\nSINR (dB):", "", "", "", "", ""},
        {"LTE band: B3\r\nTAC: 1\r\n", "", "", "", "", ""}, // "LTE band" at position 0
        {"\r\nTAC: 1\r\nCell ID: 2\r\n", "", "", "", "", ""},
    };
    for (const Lte &l : ltes) {
        String lac, cid, rsrp, rsrq, sinr;
        sierra::lteStatus(l.reply, lac, cid, rsrp, rsrq, sinr);
        EXPECT_EQ(l.lac, lac.std()) << l.reply;
        EXPECT_EQ(l.cid, cid.std()) << l.reply;
        EXPECT_EQ(l.rsrp, rsrp.std()) << l.reply;
        EXPECT_EQ(l.rsrq, rsrq.std()) << l.reply;
        EXPECT_EQ(l.sinr, sinr.std()) << l.reply;
    }
    // GSMINFO fills only what is still empty.
    String lai, lac("2F5A"), cid;
    sierra::gsmInfo(kGsminfo, lai, lac, cid);
    EXPECT_EQ("26201", lai.std());
    EXPECT_EQ("2F5A", lac.std());
    EXPECT_EQ("0012ABCD", cid.std());
    String a, b, c;
    // The PLMN line here has no CR after its value, so lai stays empty.
    sierra::gsmInfo("!GSMINFO: \r\nPLMN: 26201", a, b, c);
    EXPECT_EQ("", a.std());
}

// In r, indexes 5 and 9 hold the two commas, 11 the CR and 13 the final "d", for a length of 14.
// nthComma counts commas from a start index and gives -1 when there are too few or the start lies
// past the end. field takes the text from a position up to a delimiter, trimmed of blanks. Without
// the required flag it runs to the end of r; with the flag a missing delimiter gives false.
TEST(ModelWords, ParseHelpers)
{
    const String r("^K: a, b ,c\r\nd");
    EXPECT_EQ(4, model::behind(r, "K:", 3));
    EXPECT_EQ(r.length(), model::behind(r, "d", 5));
    EXPECT_EQ(-1, model::behind(r, "Z", 1));
    EXPECT_EQ(-1, model::behind(r, "^K", 0, 1));
    EXPECT_EQ(1, model::behindIgnoreCase(r, "k:", 0));
    EXPECT_EQ(5, model::nthComma(r, 0, 1));
    EXPECT_EQ(9, model::nthComma(r, 0, 2));
    EXPECT_EQ(9, model::nthComma(r, 6, 1));
    EXPECT_EQ(-1, model::nthComma(r, 0, 3));
    EXPECT_EQ(-1, model::nthComma(r, r.length() + 5, 1));
    String f;
    EXPECT_TRUE(model::field(r, 6, ",", f));
    EXPECT_EQ("b", f.std());
    EXPECT_TRUE(model::field(r, 10, "\r", f));
    EXPECT_EQ("c", f.std());
    EXPECT_TRUE(model::field(r, 13, ",", f)); // to the end when not required
    EXPECT_EQ("d", f.std());
    EXPECT_FALSE(model::field(r, 13, ",", f, true));
    EXPECT_EQ("", f.std());
    EXPECT_FALSE(model::field(r, -1, ",", f));
    EXPECT_TRUE(model::field(r, r.length() + 3, ",", f));
    EXPECT_EQ("", f.std());
    // number reads a leading signed integer after blanks and stops at the first other character;
    // text that starts with no digit gives 0.
    EXPECT_EQ(-12, model::number(" -12x "));
    EXPECT_EQ(0, model::number("x12"));

    // scanIntegers reads at most the given count of comma-separated integers and returns how many
    // it read. A blank before a comma, an empty field or a bare sign stops the scan. Values beyond
    // int clamp to INT_MAX or INT_MIN.
    struct Scan {
        const char *text;
        int count;
        std::vector<int> values;
    } scans[] = {
        {"60,70,150,20", 4, {60, 70, 150, 20}},
        {" 60, -70,+150,20 junk", 4, {60, -70, 150, 20}},
        {"60 ,70,150,20", 1, {60}},
        {"60,70,,20", 2, {60, 70}},
        {"60,70,150", 3, {60, 70, 150}},
        {"99999999999,-99999999999", 2, {INT_MAX, INT_MIN}},
        {"", 0, {}},
        {"-", 0, {}},
    };
    for (const Scan &s : scans) {
        // v is zeroed and 4 bounds the scan, so no case can write past the array.
        int v[4] = {};
        EXPECT_EQ(s.count, model::scanIntegers(s.text, v, 4)) << s.text;
        for (int i = 0; i < s.count; ++i)
            EXPECT_EQ(s.values[i], v[i]) << s.text << " value " << i;
    }
}

// tenths prints a value divided by ten with one decimal. The sign stays on values between -1 and 0
// (-8 gives "-0.8"), and the int64 extremes print without overflowing.
TEST(ModelWords, TenthsPrintAsPrintfWould)
{
    struct Case {
        int64_t value;
        const char *text;
    } cases[] = {
        {385, "38.5"},  {-95, "-9.5"},  {-8, "-0.8"},         {100, "10.0"},
        {0, "0.0"},     {5, "0.5"},     {-1, "-0.1"},         {-10, "-1.0"},
        {-100, "-10.0"}, {9, "0.9"},    {INT_MAX, "214748364.7"}, {INT_MIN, "-214748364.8"},
        {INT64_MIN, "-922337203685477580.8"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.text, model::tenths(c.value).std()) << c.value;
}

// Each module type string is matched against the table's prefixes, and the first matching entry's
// make builds the driver. em820w builds the em770 class, mu609 the ME909 class, and both mc509
// types the MC509 class. The ME909 class keeps the whole type string, newline included.
TEST(ModemFactory, DaemonTableBuildsTheModelDrivers)
{
    struct Case {
        const char *type;
        Model model; // the class expected
    } cases[] = {
        {"em770w\n", EM770}, {"em820w\n", EM770}, {"me909s-120\n", ME909},
        {"mu609\n", MU609},  {"mc7710\n", SIERRA}, {"mc7304\n", SIERRA},
        {"gtm681w\n", OPTION}, {"mc509\n", MC509}, {"mc509-cdma\n", MC509},
        {"mpn200\n", CELLIENT},
    };
    int n = 0;
    // wwanModelTable gives the table and its entry count through n.
    WwanModelEntry *table = wwanModelTable(&n);
    for (const Case &c : cases) {
        WwanInterfaceHayes *w = nullptr;
        for (int i = 0; i < n && w == nullptr; ++i) {
            // The first entry whose prefix begins the type wins, so the table's order decides
            // between prefixes that overlap.
            if (std::string(c.type).compare(0, strlen(table[i].prefix), table[i].prefix) == 0) {
                ASSERT_NE(nullptr, table[i].make) << c.type;
                w = table[i].make(c.type);
            }
        }
        ASSERT_NE(nullptr, w) << c.type;
        switch (c.model) {
        case EM770: EXPECT_NE(nullptr, dynamic_cast<WwanInterfaceHuaweiEm770 *>(w)); break;
        case ME909:
        case MU609: {
            auto *h = dynamic_cast<WwanInterfaceHuaweiMe909 *>(w);
            ASSERT_NE(nullptr, h) << c.type;
            // The ME909 driver stores the full type string passed to make, trailing newline
            // included.
            EXPECT_EQ(c.type, h->moduleType().std());
            break;
        }
        case SIERRA:
            EXPECT_NE(nullptr, dynamic_cast<WwanInterfaceSierraWirelessMcxxxx *>(w));
            break;
        case OPTION: EXPECT_NE(nullptr, dynamic_cast<WwanInterfaceOptionGtmxxx *>(w)); break;
        case MC509: EXPECT_NE(nullptr, dynamic_cast<WwanInterfaceHuaweiMc509 *>(w)); break;
        case CELLIENT:
            EXPECT_NE(nullptr, dynamic_cast<WwanInterfaceCellientMPN200 *>(w));
            break;
        }
        // make hands back a new driver that the caller owns and must delete.
        delete w;
    }
}

class ModelLog : public ::testing::Test {
protected:
    // Syslog capture is set up once for the whole suite, before any test in it runs.
    static void SetUpTestSuite() { syslogCaptureInit("cellwarden-model-test"); }
};

TEST_F(ModelLog, FallbackChainAndFailedChainsAreLogged)
{
    // The em770 is built at time 0, so the first change is due from 90 s on.
    g_now = 0;
    ScriptedTransport t;
    RecordingObserver o;
    WwanInterfaceHuaweiEm770 em(&t, fakeUptime);
    // Index 2 gives the "wwan2:" prefix that every expected log line carries.
    em.open(&o, "", 2);
    std::string text;
    {
        SyslogCapture log;
        // Calls at 100, 200 and 300 are each 100 s apart, so each one moves the chain a step: UMTS
        // only, GSM only, then automatic, each with a "no registration" line and an "updating"
        // line.
        for (g_now = 100; g_now <= 300; g_now += 100)
            em.updateServiceType(wwan::REQ_AUTOMATIC);
        t.answers["AT+CREG?\r"] = {true, "\r\n+CREG: 0,1\r\n\r\nOK\r\n"};
        em.registrationState();
        // Registered while already automatic, so no line about setting the type back may appear.
        em.updateServiceType(wwan::REQ_AUTOMATIC);
        text = log.text();
    }
    const char *const lines[] = {
        "wwan2: no registration with type automatic, setting umts-only\n",
        "wwan2: updating service type (1)\n",
        "wwan2: no registration with type umts-only, setting gsm-only\n",
        "wwan2: updating service type (0)\n",
        "wwan2: no registration with type gsm-only, setting automatic\n",
        "wwan2: updating service type (6)\n",
    };
    // Each search starts where the previous line was found, so the lines must appear in this
    // order.
    size_t at = 0;
    for (const char *l : lines) {
        at = text.find(l, at);
        EXPECT_NE(std::string::npos, at) << l << " in\n" << text;
    }
    // Registered while automatic: nothing to set back.
    EXPECT_EQ(std::string::npos, text.find("setting type back")) << text;

    // Losing the registration at 400 lets the update at 500, 100 s later, switch to UMTS only. The
    // roaming registration that follows makes the next update log the switch back.
    g_now = 400;
    t.answers["AT+CREG?\r"] = {true, "\r\n+CREG: 0,0\r\n\r\nOK\r\n"};
    em.registrationState();
    g_now = 500;
    em.updateServiceType(wwan::REQ_AUTOMATIC); // to UMTS only
    t.answers["AT+CREG?\r"] = {true, "\r\n+CREG: 0,5\r\n\r\nOK\r\n"};
    em.registrationState();
    {
        SyslogCapture log;
        em.updateServiceType(wwan::REQ_AUTOMATIC);
        EXPECT_TRUE(log.has("wwan2: we are registered now, setting type back to automatic\n"));
    }

    // The me909 and Sierra Wireless chains log the step they stopped at; the generic one
    // (on the em770) does not.
    struct Chain {
        Model model;
        const char *failing; // command whose exchange fails
        const char *line;    // "" : none
    } chains[] = {
        {ME909, "AT^HCSQ?\r", "returning error at step 8\n"},
        {ME909, "AT+COPS=3,2\r", "returning error at step 1\n"},
        {SIERRA, "AT!GSMINFO?\r", "returning error at step 4\n"},
        {EM770, "AT+CREG?\r", ""},
    };
    for (const Chain &c : chains) {
        ModelDriver d(c.model);
        d.answer(c.failing, "", false);
        // These answers are scripted for every model, so each chain gets as far as the failing
        // command.
        d.answer("AT+COPS=3,0\r", "AT+COPS=3,0\r\r\nOK\r\n");
        d.answer("AT+COPS?\r", "AT+COPS?\r\r\n+COPS: 0,0,\"Beta\",7\r\n\r\nOK\r\n");
        d.answer("AT!GSTATUS?\r", "AT!GSTATUS?\r\r\nOK\r\n");
        SyslogCapture log;
        d.driver->networkStatus(0, "");
        std::string got = log.text();
        // Each chain, failed or not, reports to the observer exactly once.
        EXPECT_EQ(1u, d.observer.calls.size());
        if (*c.line == '\0') {
            EXPECT_EQ(std::string::npos, got.find("returning error")) << got;
        } else {
            EXPECT_NE(std::string::npos, got.find(c.line)) << c.line << " in\n" << got;
            // The first and last "returning error" positions must match, so the line appears
            // exactly once.
            EXPECT_EQ(got.find("returning error"), got.rfind("returning error")) << got;
        }
    }
}

// Every driver operation that sends a SIM code: neither the command nor the module's echo
// of it shows the code in what the link logs.
TEST_F(ModelLog, SimCodesStayOutOfTheLog)
{
    // Each operation passes a SIM code to the driver; the run function takes the generic Hayes
    // interface.
    struct Op {
        const char *name;
        bool (*run)(WwanInterfaceHayes &);
    } ops[] = {
        {"unlockPin", [](WwanInterfaceHayes &w) { return w.unlockPin("2468"); }},
        {"unlockPuk", [](WwanInterfaceHayes &w) { return w.unlockPuk("13572468", "8642"); }},
        {"enable protection",
         [](WwanInterfaceHayes &w) { return w.setPinProtection(true, "9753"); }},
        {"disable protection",
         [](WwanInterfaceHayes &w) { return w.setPinProtection(false, "9753"); }},
    };
    size_t sent = 0;
    for (Model m : {EM770, ME909, MU609, SIERRA, OPTION, MC509, CELLIENT}) {
        for (const Op &op : ops) {
            SCOPED_TRACE(std::string(kModelNames[m]) + " " + op.name);
            ModelDriver d(m);
            // The echo flag has the module's reply repeat the command, so the code would show up
            // in the logged response if it were logged unmasked.
            d.transport.echo = true;
            SyslogCapture log;
            op.run(*d.driver);
            std::string text = log.text();
            // Operations a model answers without sending anything log nothing and are skipped.
            if (d.transport.requests.empty())
                continue; // answered without a command
            ++sent;
            // Both the sent command and the received response must be logged, so that the absence
            // of the codes means something.
            EXPECT_NE(std::string::npos, text.find("sending command")) << text;
            EXPECT_NE(std::string::npos, text.find("Received hayes response")) << text;
            // "1357" is the first half of the PUK, so part of the PUK in the log is caught as well
            // as the PIN and new PIN.
            for (const char *code : {"2468", "1357", "8642", "9753"})
                EXPECT_EQ(std::string::npos, text.find(code)) << text;
        }
    }
    // At least fourteen of the model and operation pairs must actually send a command, so the skip
    // above cannot let the checks pass with nothing tested.
    EXPECT_GE(sent, 7u * 2);
}
