// The network scan's answer walk, its list and payload, and the table words (portable).
#include "at_engine.h"
#include "modemd.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct ScanList : ::testing::Test {
    void SetUp() override
    {
        std::memset(&card, 0, sizeof card);
        std::snprintf(card.name, sizeof card.name, "wwan0");
        card.networks.next = card.networks.prev = &card.networks;
        card.ports.next = card.ports.prev = &card.ports;
    }
    void TearDown() override { scanned_networks_free(&card.networks); }

    // The payload of one answer parsed into a new list and formatted; "ERROR" for an
    // answer without group list.
    std::string payload(const std::string &answer)
    {
        list_node fresh;
        fresh.next = fresh.prev = &fresh;
        if (scan_answer_parse(answer.c_str(), &fresh) != 0) {
            scanned_networks_free(&fresh);
            return "ERROR";
        }
        if (scan_list_format(&card, &fresh, &block) != 0)
            return "TOO LONG";
        EXPECT_EQ(std::strlen(block.text), block.length);
        return std::string(block.text, block.length);
    }

    wwan_card card;
    at_request block;
};

TEST_F(ScanList, AnswersBecomeSortedPayloadLines)
{
    struct Case { std::string answer; std::string payload; };
    const Case cases[] = {
        // Three networks and the modem's lists of modes and formats; sorted by short name
        // in byte order.
        {"\r\n+COPS: (2,\"Vodafone DE\",\"VF DE\",\"26202\",2),(1,\"Telekom.de\",\"T-Mobile D\",\"26201\",7),"
         "(3,\"o2 - de\",\"o2-de\",\"26203\",0),,(0,1,2,3,4),(0,1,2)\r\n\r\nOK\r\n",
         "Available,T-Mobile D,Telekom.de,26201,LTE,4\n"
         "Current,VF DE,Vodafone DE,26202,UTRAN,3\n"
         "Forbidden,o2-de,o2 - de,26203,GSM,2\n"},
        // Status 0 and 4 are "Unknown"; every technology number; unknown ones.
        {"+COPS: (0,\"A\",\"a1\",\"1\",1),(4,\"B\",\"a2\",\"2\",3),(1,\"C\",\"a3\",\"3\",4),"
         "(1,\"D\",\"a4\",\"4\",5),(1,\"E\",\"a5\",\"5\",6),(1,\"F\",\"a6\",\"6\",8),(1,\"G\",\"a7\",\"7\",x)\r\nOK\r\n",
         "Unknown,a1,A,1,Compact GSM,2\n"
         "Unknown,a2,B,2,GSM with EGPRS,2\n"
         "Available,a3,C,3,UTRAN with HSDPA,3\n"
         "Available,a4,D,4,UTRAN with HSUPA,3\n"
         "Available,a5,E,5,UTRAN with HSDPA and HSUPA,3\n"
         "Available,a6,F,6,unknown,-1\n"
         "Available,a7,G,7,unknown,-1\n"},
        // A comma inside a quoted name is kept; a ")" cuts the group, so that network is
        // lost (the walk cuts at every ")").
        {"+COPS: (2,\"Net, Inc\",\"NI\",\"26299\",7),(1,\"Par)en\",\"PE\",\"26298\",2),(1,\"Ok\",\"OK\",\"26297\",0)\r\n",
         "Current,NI,Net, Inc,26299,LTE,4\nAvailable,OK,Ok,26297,GSM,2\n"},
        // The last group without ")" ends at the CR.
        {"+COPS: (1,\"Last\",\"L\",\"001\",7\r\nOK\r\n", "Available,L,Last,001,LTE,4\n"},
        // Names cut to their fields; equal short names keep their order of arrival.
        {"+COPS: (1,\"" + std::string(80, 'x') + "\",\"" + std::string(40, 'y') + "\",\"12345678901234567890\",7),"
         "(2,\"second\",\"" + std::string(40, 'y') + "\",\"2\",7)\r\n",
         ("Available," + std::string(31, 'y') + "," + std::string(63, 'x') + ",123456789012345,LTE,4\n" +
          "Current," + std::string(31, 'y') + ",second,2,LTE,4\n")},
        // Names come from the radio network: control characters are left out (a line
        // feed would forge a network line), invalid UTF-8 shows as "?", a UTF-8 name stays
        // as it is and the field cuts between characters.
        {"+COPS: (2,\"Op\x1b[2J\x1b]0;owned\x07\x0bline2\",\"Evil\nCurrent,Fake\",\"262\x7f" "01\",7),"
         "(1,\"Net\xc2\x9b" "2J\x9b\",\"N\tC1\",\"26202\",2),"
         "(1,\"T\xc3\xa9l\xc3\xa9 S\xc3\xbc" "d\",\"T\xc3\xa9l\xc3\xa9\",\"26203\",0),"
         "(1,\"" + std::string(62, 'L') + "\xc3\xa9\",\"" + std::string(30, 's') + "\xc3\xa9\",\"26204\",7)\r\nOK\r\n",
         "Current,Evil,Op[2J]0;ownedline2,26201,LTE,4\n"
         "Available,N C1,Net2J?,26202,UTRAN,3\n"
         "Available,T\xc3\xa9l\xc3\xa9,T\xc3\xa9l\xc3\xa9 S\xc3\xbc" "d,26203,GSM,2\n"
         "Available," + std::string(30, 's') + "," + std::string(62, 'L') + ",26204,LTE,4\n"},
        // No "+COPS: (", or too little after it.
        {"+COPS: 0,0,\"Telekom.de\",7\r\nOK\r\n", "ERROR"},
        {"\r\nERROR\r\n", "ERROR"},
        {"OK\r\n+COPS: (", "ERROR"},
        {"+COPS: (\r", ""}, // long enough, but no group
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        scanned_networks_free(&card.networks);
        EXPECT_EQ(c.payload, payload(c.answer));
    }
}

TEST_F(ScanList, AnswerWithoutNetworksKeepsTheLastList)
{
    const std::string first = "Current,VF,Vodafone,26202,LTE,4\n";
    EXPECT_EQ(first, payload("+COPS: (2,\"Vodafone\",\"VF\",\"26202\",7),,(0,1,2,3,4),(0,1,2)\r\nOK\r\n"));
    EXPECT_EQ(first, payload("+COPS: (),,(0,1,2,3,4),(0,1,2)\r\nOK\r\n")); // an empty group ends the walk
    EXPECT_EQ(first, payload("+COPS: (0,1,2,3,4),(0,1,2)\r\nOK\r\n"));
    // A new list replaces the old one as a whole.
    EXPECT_EQ("Available,A,Anet,1,GSM,2\n", payload("+COPS: (1,\"Anet\",\"A\",\"1\",0)\r\nOK\r\n"));
}

TEST_F(ScanList, PayloadLongerThan4094BytesFails)
{
    // Lines of 67 bytes: 61 networks (4087 bytes) fit, 62 (4154) do not.
    auto answer = [](int count) {
        std::string a = "+COPS: ";
        for (int i = 0; i < count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "%03d", i);
            a += "(1,\"" + std::string(40, 'L') + "\",\"" + name + "\",\"26201\",7),";
        }
        return a + "\r\nOK\r\n";
    };
    std::string fits = payload(answer(61));
    EXPECT_EQ(4087u, fits.size());
    EXPECT_EQ("TOO LONG", payload(answer(62)));
    EXPECT_LE(block.length, 4094u);
    EXPECT_EQ(std::strlen(block.text), block.length);
}

TEST(ScanWords, StatusServiceTypeAndRegistrationWords)
{
    EXPECT_STREQ("Available", scan_status_name(1));
    EXPECT_STREQ("Current", scan_status_name(2));
    EXPECT_STREQ("Forbidden", scan_status_name(3));
    EXPECT_STREQ("Unknown", scan_status_name(4));
    EXPECT_STREQ("Unknown", scan_status_name(0));
    const char *types[] = {"unknown", "CSD", "GPRS", "EDGE", "UMTS", "HSDPA", "HSUPA", "HSPA", "HSPA+", "LTE", "unknown"};
    for (int v = 0; v <= 10; ++v)
        EXPECT_STREQ(types[v], service_type_name(v)) << v;
    EXPECT_STREQ("unknown", service_type_name(255));
    const char *states[] = {"notRegistered", "registeredInHomeNetwork", "searchingNetwork",
                            "registrationDenied", "registrationNotUsed", "registeredRoaming", "unknown"};
    for (int v = 0; v <= 6; ++v)
        EXPECT_STREQ(states[v], regstate_word(v)) << v;
    EXPECT_STREQ("unknown", regstate_word(-1));
}

} // namespace
