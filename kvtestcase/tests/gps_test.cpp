// GNSS test pieces driven directly: the satellite sentence parser over its bounded buffer,
// and the Telnet receive state machine with its answers.
#include "tc_fixture.h"
#include "tc_gps.h"

#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// G and the sentence buffer are shared and persist across calls and tests, so every test starts
// here.
void resetGps()
{
    std::memset(&G, 0, sizeof G);
    G.sock = -1;
    std::memset(gpsMsgBuffer, 0, sizeof gpsMsgBuffer);
    gpsMsgLen = 0;
}

// The Output object captures what is printed for as long as it lives, so only this gps_parse
// call's text is returned.
std::string parse(const std::string &chunk)
{
    tctest::Output o;
    gps_parse(chunk.data(), static_cast<int>(chunk.size()));
    return o.text();
}

// Three sentences, nine satellites, six with a signal (one 0, one empty, one 00).
const std::string kGroup =
    "$GPGSV,3,1,09,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45*75\r\n"
    "$GPGSV,3,2,09,15,05,062,00,18,54,203,,20,15,085,32,22,60,142,38*7A\r\n"
    "$GPGSV,3,3,09,24,23,312,00*4F\r\n";
// Satellites whose strength is 0, empty or 00 are left out. Numbers lose their leading zeros, so
// 083 prints as 83 and 07 prints as 7.
const std::string kGroupOut =
    "strength: <46> <41> <39> <45> <32> <38> \n"
    "location: <40, 83> <17, 308> <7, 344> <22, 228> <15, 85> <60, 142> \n";

} // namespace

TEST(GpsParse, GroupOfThreeSentences)
{
    resetGps();
    // After the last sentence, "*4F\r\n" is what remains buffered.
    EXPECT_EQ(kGroupOut + "searching...\n", parse(kGroup));
    // The last five characters stay.
    EXPECT_EQ("*4F\r\n", std::string(gpsMsgBuffer, static_cast<size_t>(gpsMsgLen)));
    // A group without any signal.
    EXPECT_EQ("searching...\nsearching...\n", parse("$GPGSV,1,1,02,05,10,100,00,06,20,200,*70\r\n"));
}

TEST(GpsParse, SentencesSplitAcrossChunks)
{
    // Every split point of the group gives the same lines in the end.
    for (size_t cut = 1; cut < kGroup.size(); cut += 7) {
        resetGps();
        const std::string first = parse(kGroup.substr(0, cut));
        const std::string second = parse(kGroup.substr(cut));
        EXPECT_EQ(std::string::npos, first.find("strength")) << cut;
        EXPECT_EQ(kGroupOut + "searching...\n", second) << cut;
    }
    // Random chunk sizes over several groups.
    resetGps();
    std::mt19937 rng(7);
    std::string stream;
    // GGA sentences between the groups must not disturb them; all five groups are still printed
    // whole.
    for (int k = 0; k < 5; ++k)
        stream += "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n" + kGroup;
    std::string all;
    for (size_t at = 0; at < stream.size();) {
        size_t n = 1 + rng() % 40;
        all += parse(stream.substr(at, n));
        at += n;
    }
    size_t groups = 0;
    for (size_t p = 0; (p = all.find(kGroupOut, p)) != std::string::npos; p += kGroupOut.size())
        ++groups;
    EXPECT_EQ(5u, groups);
}

TEST(GpsParse, TableHoldsTwentySatellites)
{
    resetGps();
    std::string group;
    // Six sentences of four satellites each give 24 satellites; satellite n has elevation 10,
    // azimuth n and strength 20+n. Only the first 20 are printed. The expected output is produced
    // despite the *00 checksum, so a wrong checksum does not stop the group.
    for (int s = 1; s <= 6; ++s) {
        group += "$GPGSV,6," + std::to_string(s) + ",24";
        for (int k = 0; k < 4; ++k) {
            const int n = (s - 1) * 4 + k + 1;
            group += "," + std::to_string(n) + ",10," + std::to_string(n) + "," + std::to_string(20 + n);
        }
        group += "*00\r\n";
    }
    const std::string out = parse(group);
    std::string strength = "strength: ";
    std::string location = "\nlocation: ";
    for (int n = 1; n <= 20; ++n) {
        strength += "<" + std::to_string(20 + n) + "> ";
        location += "<10, " + std::to_string(n) + "> ";
    }
    EXPECT_EQ(strength + location + "\nsearching...\n", out);
}

TEST(GpsParse, OtherTalkersAndNoiseStayBounded)
{
    resetGps();
    std::mt19937 rng(11);
    // Other talkers, an RMC sentence, text without a dollar sign, a cut-off prefix and, one time
    // in seven, a run of 1 to 300 equal letters.
    const std::string kinds[] = {
        "$GNGSV,3,1,09,01,40,083,46,02,17,308,41*70\r\n",
        "$GLGSV,1,1,01,65,40,083,46*70\r\n",
        "$GNRMC,123519,A,4807.038,N*70\r\n",
        "noise without a dollar sign ",
        "$GPGS",
    };
    for (int k = 0; k < 4000; ++k) {
        std::string chunk = kinds[rng() % 5];
        if (rng() % 7 == 0)
            chunk = std::string(1 + rng() % 300, static_cast<char>('a' + rng() % 26));
        parse(chunk);
        // After every chunk, the length stays below GPS_MSG_SIZE and the byte at the length is the
        // terminator.
        ASSERT_LT(gpsMsgLen, GPS_MSG_SIZE);
        ASSERT_EQ('\0', gpsMsgBuffer[gpsMsgLen]);
    }
    // A full buffer of other text still lets the next group through.
    EXPECT_EQ(kGroupOut + "searching...\n", parse(kGroup));
    // One chunk larger than the buffer keeps its tail.
    parse(std::string(3 * GPS_MSG_SIZE, 'x') + kGroup);
    // A chunk of three buffer sizes still leaves the length within bounds.
    EXPECT_LT(gpsMsgLen, GPS_MSG_SIZE);
}

TEST(GpsParse, OtherGpsSentencesAreConsumed)
{
    resetGps();
    // Text before the dollar sign is dropped, and the GSA sentence is left at the start of the
    // buffer.
    EXPECT_EQ("searching...\n", parse("junk junk $GPGSA,A,3,04,05,,09*1D\r\n"));
    EXPECT_EQ(0, std::strncmp(gpsMsgBuffer, "$GPGSA", 6));
    EXPECT_EQ("searching...\n", parse("$GPGSV,2,1,08,01,40,083,46*70\r\n"));
    // The first sentence of the group stays until its last one arrives.
    EXPECT_NE(nullptr, std::strstr(gpsMsgBuffer, "$GPGSV,2,1"));
    // The group's satellites 01 and 07 are printed together only once sentence 2 of 2 has arrived.
    EXPECT_EQ("strength: <46> <30> \nlocation: <40, 83> <5, 6> \nsearching...\n",
              parse("$GPGSV,2,2,08,07,05,006,30*70\r\n"));
}

namespace {

// Each Telnet object resets the shared state and marks that there is no terminal.
struct Telnet {
    Telnet()
    {
        resetGps();
        G.haveTerminal = 0;
    }
    // Feeds bytes; returns the data bytes and moves the answers into replies.
    std::string feed(const std::vector<int> &bytes)
    {
        std::vector<unsigned char> in(bytes.begin(), bytes.end());
        // One extra byte lets out.data() stay valid even for empty input. The data bytes never
        // outnumber the input bytes.
        std::vector<unsigned char> out(in.size() + 1);
        int n = gps_telnet_rx(in.data(), static_cast<int>(in.size()), out.data());
        // The answers are copied out and replylen is zeroed, so each feed shows only the answers
        // to its own bytes.
        replies.assign(G.reply, G.reply + G.replylen);
        G.replylen = 0;
        return std::string(out.begin(), out.begin() + n);
    }
    std::vector<unsigned char> replies;
    tctest::Output out;
};

const int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
using Bytes = std::vector<unsigned char>;

const std::string kCharMode = "\r\nEntering character mode\r\nEscape character is '^]'.\r\n\r\n";
const std::string kLineMode = "\r\nEntering line mode\r\nEscape character is '^C'.\r\n\r\n";

} // namespace

TEST(GpsTelnet, EchoOption)
{
    Telnet t;
    // A DO for echo is refused with WONT 1. DONT 1 and WONT 1 agree with the cleared flag and get
    // no answer.
    EXPECT_EQ("", t.feed({IAC, DO, 1}));
    EXPECT_EQ((Bytes{IAC, WONT, 1}), t.replies);
    t.feed({IAC, DONT, 1});
    EXPECT_TRUE(t.replies.empty());
    t.feed({IAC, WONT, 1}); // agrees with the flag (off)
    EXPECT_TRUE(t.replies.empty());
    EXPECT_EQ("", t.out.text());

    // WILL 1 sets the echo flag, sets mode 1 and prints the character-mode banner. WONT 1
    // afterwards sets mode 2 and prints the line-mode banner.
    t.feed({IAC, WILL, 1});
    EXPECT_EQ((Bytes{IAC, DO, 1}), t.replies);
    EXPECT_EQ(GPS_FLAG_ECHO, G.flags & GPS_FLAG_ECHO);
    EXPECT_EQ(1, G.mode);
    EXPECT_EQ(kCharMode, t.out.text());
    t.feed({IAC, WILL, 1}); // agrees
    EXPECT_TRUE(t.replies.empty());

    t.out.clear();
    t.feed({IAC, WONT, 1});
    EXPECT_EQ((Bytes{IAC, DONT, 1}), t.replies);
    EXPECT_EQ(2, G.mode);
    EXPECT_EQ(kLineMode, t.out.text());

    // In line mode the flag no longer changes; the answer follows the flag.
    t.out.clear();
    // In line mode, WILL 1 is answered with DONT 1 and prints only CR LF.
    t.feed({IAC, WILL, 1});
    EXPECT_EQ((Bytes{IAC, DONT, 1}), t.replies);
    EXPECT_EQ(0, G.flags & GPS_FLAG_ECHO);
    EXPECT_EQ("\r\n", t.out.text());
}

TEST(GpsTelnet, SuppressGoAheadAndOtherOptions)
{
    Telnet t;
    t.feed({IAC, WILL, 3});
    EXPECT_EQ((Bytes{IAC, DO, 3}), t.replies);
    t.feed({IAC, WILL, 3});
    EXPECT_TRUE(t.replies.empty());
    t.feed({IAC, WONT, 3});
    EXPECT_EQ((Bytes{IAC, DONT, 3}), t.replies);
    t.feed({IAC, WONT, 3});
    EXPECT_TRUE(t.replies.empty());
    // DO and DONT do not agree with either flag state: the flag toggles.
    t.feed({IAC, DO, 3});
    EXPECT_EQ((Bytes{IAC, DO, 3}), t.replies);
    t.feed({IAC, DONT, 3});
    EXPECT_EQ((Bytes{IAC, DONT, 3}), t.replies);

    // Unknown options are refused: WILL 24 gets DONT 24, DO 31 gets WONT 31. WONT 5 and DONT 5
    // need no answer.
    t.feed({IAC, WILL, 24, IAC, DO, 31, IAC, WONT, 5, IAC, DONT, 5});
    EXPECT_EQ((Bytes{IAC, DONT, 24, IAC, WONT, 31}), t.replies);
    EXPECT_EQ("", t.out.text());
}

TEST(GpsTelnet, DataSubnegotiationAndSplitCommands)
{
    Telnet t;
    // A doubled IAC gives one 0xff data byte.
    EXPECT_EQ(std::string("a\xff" "b", 3), t.feed({'a', IAC, IAC, 'b'}));
    // The subnegotiation body, including a doubled IAC and the 'q', is dropped up to IAC SE. IAC
    // 241 (NOP) is dropped as well.
    EXPECT_EQ("xy", t.feed({'x', IAC, SB, 24, 1, IAC, IAC, 'q', IAC, SE, 'y'}));
    EXPECT_EQ("cd", t.feed({'c', IAC, 241, 'd'})); // NOP
    // The subnegotiation opened here ends only in the next feed, so the receive state carries over
    // between calls through G.
    EXPECT_EQ("", t.feed({IAC, SB, 31, 0, 80}));
    EXPECT_EQ("z", t.feed({0, 24, IAC, SE, 'z'}));
    // A command split over three reads.
    EXPECT_EQ("1", t.feed({'1', IAC}));
    EXPECT_EQ("", t.feed({WILL}));
    EXPECT_TRUE(t.replies.empty());
    EXPECT_EQ("2", t.feed({3, '2'}));
    EXPECT_EQ((Bytes{IAC, DO, 3}), t.replies);
}

TEST(GpsTelnet, AnswersPastTheBufferAreSentInOrder)
{
    Telnet t;
    int sv[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    // A socket pair stands in for the connection, so flushed answers can be read from the other
    // end.
    G.sock = sv[0];
    std::vector<int> in;
    Bytes expect;
    // The 50 WILL commands for options 100 to 149 need 150 bytes of DONT answers. After the flush,
    // none are left queued, and the peer receives all 150 in input order. MSG_WAITALL blocks until
    // all of them are there.
    for (int opt = 100; opt < 150; ++opt) {
        in.insert(in.end(), {IAC, WILL, opt});
        expect.insert(expect.end(), {static_cast<unsigned char>(IAC), static_cast<unsigned char>(DONT),
                                     static_cast<unsigned char>(opt)});
    }
    std::vector<unsigned char> bytes(in.begin(), in.end()), out(in.size());
    gps_telnet_rx(bytes.data(), static_cast<int>(bytes.size()), out.data());
    gps_flush_reply();
    EXPECT_EQ(0, G.replylen);
    Bytes got(expect.size());
    ASSERT_EQ(static_cast<ssize_t>(got.size()), ::recv(sv[1], got.data(), got.size(), MSG_WAITALL));
    EXPECT_EQ(expect, got);
    ::close(sv[0]);
    ::close(sv[1]);
}
