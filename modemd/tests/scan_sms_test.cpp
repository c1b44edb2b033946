// Network scan, registration query and short messages against a simulated card.
#include "at_engine.h"
#include "modemd.h"
#include "hawk_fixture.h"
#include "modemd_test_util.h"
#include "modem_sim.h"

#include "vgfixture/board_root.h"
#include "vgfixture/namespaces.h"
#include "vgfixture/syslog_capture.h"
#include "held_calls.h"
#include "other_user.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// 46 hexadecimal characters: no SMSC field ("00"), a 22-octet TPDU.
const std::string kPdu = "0001000B919471234567F8000009C8F71D14969741F921";

struct ScanSms : mdtest::HawkFixture {
    void SetUp() override
    {
        mdtest::HawkFixture::SetUp();
        if (IsSkipped())
            return;
        modemsim::SimOptions o;
        o.model = "em820";
        sim.reset(new modemsim::ModemSim(root, o));
        sim->with([](modemsim::ModemEngine &e) {
            for (auto &s : e.sims)
                s.second.pinEnabled = false;
        });
        root.mkdirs("/etc/nvstatus/modemd/card0");
        root.mkdirs("/tmp/status/modemd/card0");
        ASSERT_EQ(0, card_init(0, &card));
        ASSERT_EQ(0, card_defaults(card));
        ASSERT_EQ(0, card_open(card));
        std::memset(&block, 0, sizeof block);
    }
    void TearDown() override
    {
        if (sim && std::getenv("DUMP_LOG") != nullptr)
            for (auto &c : sim->commands())
                std::fprintf(stderr, "CMD [%s]\n", c.c_str());
        if (cap && std::getenv("DUMP_LOG") != nullptr)
            for (auto &l : cap->lines())
                std::fprintf(stderr, "LOG %s\n", l.message.c_str());
        if (card != nullptr) {
            card_close(card);
            card_free(card);
        }
        sim.reset();
        ::closelog();
        cap.reset();
    }
    size_t sent(const std::string &prefix)
    {
        std::vector<std::string> c = sim->commands();
        return static_cast<size_t>(std::count_if(c.begin(), c.end(), [&](const std::string &s) {
            return s.compare(0, prefix.size(), prefix) == 0;
        }));
    }
    // Runs "sms" with the words given; the payload, or "ERROR".
    std::string sms(std::vector<std::string> words)
    {
        std::vector<char *> args;
        for (std::string &w : words)
            args.push_back(&w[0]);
        args.push_back(nullptr);
        std::memset(&block, 0, sizeof block);
        if (at_sms(card, args.data(), &block) != 0)
            return "ERROR";
        return std::string(block.text, block.length);
    }
    // Sends with a line put ahead of the CMGS prompt (after the echo of the command).
    std::string sendWithUrcBeforePrompt(const std::string &path, const std::string &line)
    {
        size_t mark = sim->eventCount();
        std::thread arm([this, mark, line] {
            sim->waitFor(modemsim::Kind::Command, "AT+CMGF=0", 10000, mark);
            sim->urcInNextAnswer(line);
        });
        std::string out = sms({"send", path});
        arm.join();
        return out;
    }
    // Everything the card received from event `from` on.
    std::string received(size_t from)
    {
        std::string all;
        std::vector<modemsim::Event> ev = sim->transcript();
        for (size_t i = from; i < ev.size(); ++i)
            if (ev[i].kind == modemsim::Kind::Received)
                all += ev[i].text;
        return all;
    }
    std::string file(const std::string &name, const std::string &content)
    {
        std::string path = root.at("/tmp/" + name);
        root.write("/tmp/" + name, content);
        return path;
    }

    vgfix::BoardRoot root;
    std::unique_ptr<modemsim::ModemSim> sim;
    wwan_card *card = nullptr;
    at_request block;
};

TEST_F(ScanSms, ScanAsksTheModemAtMostOnceInFiveSeconds)
{
    sim->with([](modemsim::ModemEngine &e) {
        e.visible = {{2, "Vodafone DE", "VF DE", "26202", 2}, {1, "Telekom.de", "T-Mobile D", "26201", 7},
                     {0, "o2 - de", "o2-de", "26203", 3}};
    });
    // Right after the open the old (empty) list answers.
    EXPECT_EQ(0, at_scan(card, nullptr, &block));
    EXPECT_EQ(0u, block.length);
    EXPECT_EQ(0u, sent("AT+COPS=?"));

    const std::string want = "Available,T-Mobile D,Telekom.de,26201,LTE,4\n"
                             "Current,VF DE,Vodafone DE,26202,UTRAN,3\n"
                             "Unknown,o2-de,o2 - de,26203,GSM with EGPRS,2\n";
    card->last_scan -= 10;
    EXPECT_EQ(0, at_scan(card, nullptr, &block));
    EXPECT_EQ(want, std::string(block.text, block.length));
    EXPECT_EQ(1u, sent("AT+COPS=?"));
    // Three seconds later: the same answer from the list.
    card->last_scan -= 3;
    std::memset(&block, 0, sizeof block);
    EXPECT_EQ(0, at_scan(card, nullptr, &block));
    EXPECT_EQ(want, std::string(block.text, block.length));
    EXPECT_EQ(1u, sent("AT+COPS=?"));
    // Five seconds: asked again. A modem that sees no network answers without a group
    // list ("+COPS: ,(0,...)"): that scan fails, and the list stays.
    sim->with([](modemsim::ModemEngine &e) { e.visible.clear(); });
    card->last_scan -= 5;
    EXPECT_EQ(-1, at_scan(card, nullptr, &block));
    EXPECT_EQ(2u, sent("AT+COPS=?"));
    card->last_scan -= 3;
    EXPECT_EQ(0, at_scan(card, nullptr, &block));
    EXPECT_EQ(want, std::string(block.text, block.length));

    // An answer without a group list fails and leaves the list alone.
    sim->addRule("AT\\+COPS=\\? => +COPS: 0,0,\"Telekom.de\",7");
    card->last_scan -= 5;
    EXPECT_EQ(-1, at_scan(card, nullptr, &block));
    EXPECT_TRUE(cap->waitFor("wwan0: invalid scan response", 1000));
    card->last_scan -= 3;
    EXPECT_EQ(0, at_scan(card, nullptr, &block));
    EXPECT_EQ(want, std::string(block.text, block.length));
}

TEST_F(ScanSms, RegistrationStateWords)
{
    const char *words[] = {"notRegistered", "registeredInHomeNetwork", "searchingNetwork",
                           "registrationDenied", "registrationNotUsed", "registeredRoaming"};
    for (int state = 0; state <= 5; ++state) {
        sim->with([state](modemsim::ModemEngine &e) { e.regStat = state; });
        std::memset(&block, 0, sizeof block);
        ASSERT_EQ(0, at_regstate(card, &block)) << state;
        EXPECT_EQ(words[state], std::string(block.text, block.length));
    }
    EXPECT_EQ(6u, sent("AT+CREG=0"));
    sim->addRule("AT\\+CREG\\? => +CREG: 7");
    EXPECT_EQ(-1, at_regstate(card, &block));
    EXPECT_TRUE(cap->waitFor("wwan0: invalid regstate response", 1000));
}

TEST_F(ScanSms, StatusRecvAndDeleteChecks)
{
    sim->with([](modemsim::ModemEngine &e) {
        e.smsStore[0].pdu = kPdu;
        e.smsStore[4].pdu = "07911326040000F0" + kPdu.substr(2);
        e.smsStore[29].pdu = kPdu;
    });
    EXPECT_EQ("3 30", sms({"status"}));
    EXPECT_TRUE(cap->waitFor("wwan0: modem is registered in home network", 1000));
    EXPECT_TRUE(cap->waitFor("wwan0: 3 of 30 messages available", 1000));

    std::string out = root.at("/tmp/msg");
    struct Case { std::vector<std::string> words; const char *message; };
    const Case cases[] = {
        {{}, "wwan0: invalid sms command"},
        {{"list"}, "wwan0: invalid sms command"},
        {{"recv", "1"}, "wwan0: invalid sms recv command (only 2 of 3 args)"},
        {{"delete"}, "wwan0: invalid sms delete command (only 1 of 2 args)"},
        {{"send"}, "wwan0: invalid sms send command (only 1 of 2 args)"},
        {{"recv", "30", out}, "wwan0: invalid message index 30 given (min is 0, max is 29)"},
        {{"recv", "x1", out}, "wwan0: invalid message index 'x1' given"},
        {{"delete", "-1"}, "wwan0: invalid message index '-1' given"},
        {{"delete", "99999999999"}, "max is 29)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        cap->clear();
        EXPECT_EQ("ERROR", sms(c.words));
        EXPECT_TRUE(cap->waitFor(c.message, 1000));
    }
    EXPECT_FALSE(root.exists("/tmp/msg"));

    // Received into a new file (owner only) and into an existing one (truncated).
    EXPECT_EQ("", sms({"recv", "4", out}));
    EXPECT_EQ("07911326040000F0" + kPdu.substr(2), root.read("/tmp/msg"));
    struct stat st;
    ASSERT_EQ(0, ::stat(out.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    root.write("/tmp/old", std::string(200, 'z'));
    EXPECT_EQ("", sms({"recv", "0", root.at("/tmp/old")}));
    EXPECT_EQ(kPdu, root.read("/tmp/old"));
    EXPECT_TRUE(cap->waitFor("wwan0: message 0 has been received", 1000));

    // Deleted; an empty place has nothing to read.
    EXPECT_EQ("", sms({"delete", "4"}));
    EXPECT_TRUE(cap->waitFor("wwan0: message 4 has been deleted", 1000));
    EXPECT_EQ("2 30", sms({"status"}));
    EXPECT_EQ("ERROR", sms({"recv", "4", root.at("/tmp/gone")}));
    EXPECT_FALSE(root.exists("/tmp/gone"));

    // Only messages in storage can be read or deleted.
    sim->with([](modemsim::ModemEngine &e) {
        for (auto &m : e.smsStore)
            m.pdu.clear();
    });
    cap->clear();
    EXPECT_EQ("ERROR", sms({"delete", "0"}));
    EXPECT_TRUE(cap->waitFor("wwan0: no message available", 1000));
}

TEST_F(ScanSms, EverySubCommandNeedsARegisteredModem)
{
    sim->with([](modemsim::ModemEngine &e) { e.regStat = 5; });
    EXPECT_EQ("0 30", sms({"status"}));
    EXPECT_TRUE(cap->waitFor("wwan0: modem is registered roaming", 1000));
    sim->with([](modemsim::ModemEngine &e) { e.regStat = 2; });
    std::string pdu = file("pdu", kPdu);
    size_t storageQueries = sent("AT+CPMS");
    for (const std::vector<std::string> &words : std::vector<std::vector<std::string>>{
             {"status"}, {"send", pdu}, {"recv", "0", root.at("/tmp/x")}, {"delete", "0"}}) {
        cap->clear();
        EXPECT_EQ("ERROR", sms(words)) << words[0];
        EXPECT_TRUE(cap->waitFor("wwan0: modem is not registered", 1000)) << words[0];
    }
    EXPECT_EQ(storageQueries, sent("AT+CPMS"));
    EXPECT_EQ(0u, sent("AT+CMG"));
}

// The result file's directory is the SMS daemon's spool, which other users may write.
// Whatever one of them plants at the name, before the read or while it goes on (held at
// each of its system calls), root's file is never opened for writing: the message lands in
// a new file of modemd's own.
TEST_F(ScanSms, RecvNeverWritesThroughAPlantedLinkAndRemovesAHalfWrittenFile)
{
    sim->with([](modemsim::ModemEngine &e) { e.smsStore[0].pdu = kPdu; });
    const std::string spool = root.at("/var/spool/sms/incoming");
    root.mkdirs("/var/spool/sms/incoming");
    ASSERT_EQ(0, ::chmod(spool.c_str(), 0777));
    kxtest::letOtherUserReach(spool);
    const std::string target = root.at("/etc/precious");
    const std::string link = spool + "/msg";
    for (kxtest::LinkAttack row : kxtest::kLinkAttacks) {
        SCOPED_TRACE(kxtest::linkAttackName(row));
        ::unlink(link.c_str());
        root.write("/etc/precious", "precious\n", 0600);
        const kxtest::AttackReport r = kxtest::attackName(row, target, link, [&] {
            return sms({"recv", "0", link}) == "ERROR" ? 1 : 0;
        });
        if (!r.run.traced)
            GTEST_SKIP() << "no process can be traced here";
        EXPECT_EQ("", r.fault());
        EXPECT_EQ(0, r.run.status);
        EXPECT_EQ("precious\n", root.read("/etc/precious"));
        EXPECT_EQ(1u, r.writeOpens.size());
        if (r.writeOpens.size() != 1u)
            continue;
        EXPECT_EQ(S_IFREG | 0600u, r.writeOpens[0].st_mode);
        if (row == kxtest::LinkAttack::HardLinkSwapped)
            continue; // the other user took the new file away again
        struct stat st;
        EXPECT_EQ(0, ::lstat(link.c_str(), &st));
        EXPECT_EQ(r.writeOpens[0].st_ino, st.st_ino);
        EXPECT_EQ(kPdu, root.read("/var/spool/sms/incoming/msg"));
    }

    // A full file system: the part written is removed.
    std::string dir = root.at("/tmp/small");
    ::mkdir(dir.c_str(), 0700);
    vgfix::mountTmpfs(dir, 4096);
    std::string filler = dir + "/filler";
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
    std::string block4k(4096, 'f');
    while (::write(fd, block4k.data(), block4k.size()) > 0) {
    }
    ::close(fd);
    ::truncate(filler.c_str(), 4096 - 10); // room for 10 bytes, less than the PDU
    cap->clear();
    EXPECT_EQ("ERROR", sms({"recv", "0", dir + "/msg"}));
    EXPECT_TRUE(cap->waitFor("wwan0: unable to write " + dir + "/msg", 1000));
    EXPECT_NE(0, ::access((dir + "/msg").c_str(), F_OK));
    ::umount(dir.c_str());
}

TEST_F(ScanSms, SendAnnouncesTheTpduLengthAndAnswersTheReference)
{
    std::string pdu = file("pdu", kPdu);
    size_t mark = sim->eventCount();
    EXPECT_EQ("1", sms({"send", pdu}));
    EXPECT_EQ(1u, sent("AT+CMGS=22"));
    EXPECT_TRUE(cap->waitFor("wwan0: message has been sent", 1000));
    EXPECT_NE(std::string::npos, received(mark).find("AT+CMGS=22\r" + kPdu + "\x1a"));
    // A final line end is no part of the PDU.
    pdu = file("pdu2", kPdu + "\r\n");
    EXPECT_EQ("2", sms({"send", pdu}));
    EXPECT_EQ(2u, sent("AT+CMGS=22"));
    // URCs ahead of the prompt are passed over.
    EXPECT_EQ("3", sendWithUrcBeforePrompt(pdu, "+CREG: 1"));
    // The modem refuses the PDU (its length does not match).
    pdu = file("pdu3", "07911326040000F0" + kPdu.substr(2));
    cap->clear();
    EXPECT_EQ("ERROR", sms({"send", pdu}));
    EXPECT_TRUE(cap->waitFor("wwan0: CMGS command returns '", 1000));
    EXPECT_TRUE(cap->waitFor("+CMS ERROR: 304", 1000));
}

TEST_F(ScanSms, SendRefusesUnsafeFilesBeforeAnythingIsSent)
{
    std::string dir = root.at("/tmp");
    std::string link = dir + "/link";
    file("good", kPdu);
    ::symlink((dir + "/good").c_str(), link.c_str());
    ::mkfifo((dir + "/fifo").c_str(), 0600);
    struct Case { std::string path; std::string message; };
    const Case cases[] = {
        {"", "wwan0: no path given"},
        {dir + "/missing", "does not exist"},
        {link, "wwan0: " + link + " does not exist"},
        {dir, "does not exist"},
        {dir + "/fifo", "does not exist"},
        {file("big", std::string(4094, 'A')), "big is too big"},
        {file("ctrlz", kPdu.substr(0, 20) + "\x1a" "AT+CFUN=0\r"), "holds no hexadecimal pdu"},
        {file("esc", kPdu + "\x1b"), "holds no hexadecimal pdu"},
        {file("nonhex", kPdu.substr(0, 20) + "g" + kPdu.substr(21)), "holds no hexadecimal pdu"},
        {file("empty", ""), "holds no hexadecimal pdu"},
        {file("twolines", kPdu + "\n\n"), "holds no hexadecimal pdu"},
    };
    size_t before = sim->commands().size();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        cap->clear();
        if (c.path.empty()) {
            int ref = -5;
            EXPECT_EQ(-1, sms_send(card, "", &ref));
        } else {
            EXPECT_EQ("ERROR", sms({"send", c.path}));
        }
        EXPECT_TRUE(cap->waitFor(c.message, 1000));
    }
    // Only the registration queries reached the modem.
    std::vector<std::string> after = sim->commands();
    for (size_t i = before; i < after.size(); ++i)
        EXPECT_EQ(0u, after[i].find("AT+CREG")) << after[i];
    // 4093 bytes is not too big (then refused by the modem's length check, not here).
    cap->clear();
    sms({"send", file("edge", std::string(4092, 'A') + "\n")});
    EXPECT_TRUE(cap->waitFor("wwan0: sending pdu length (tpdu is 2045 octets)", 1000));
}

TEST_F(ScanSms, SendWithoutPromptTimesOut)
{
    std::string pdu = file("pdu", kPdu);
    // More than 100 bytes of echo and URCs ahead of the prompt: it is missed.
    EXPECT_EQ("ERROR", sendWithUrcBeforePrompt(pdu, "+CUSD: 0,\"" + std::string(110, 'n') + "\",15"));
    EXPECT_TRUE(cap->waitFor("wwan0: timeout waiting for CMGS prompt", 1000));
    EXPECT_TRUE(cap->waitFor("wwan0: sending short message failed", 1000));
    // End the message entry that was left open (ESC), as a client would by a reset.
    ASSERT_EQ(1, ::write(card->fd, "\x1b", 1));
    ::usleep(300000);
    // No prompt at all.
    sim->addRule("AT\\+CMGS=.* => ; silent times=1");
    cap->clear();
    EXPECT_EQ("ERROR", sms({"send", pdu}));
    EXPECT_TRUE(cap->waitFor("wwan0: timeout waiting for CMGS prompt", 1000));
}

} // namespace
