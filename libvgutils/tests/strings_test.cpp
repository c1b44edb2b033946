// Strings, intrusive lists and socket addresses.
#include "vgutils.h"
#include "vgutils_modemd.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/un.h>
#include <vector>

TEST(Strings, SkipStripAndUpperCase)
{
    EXPECT_STREQ("abc ", skipchars("  \tabc ", " \t"));
    EXPECT_STREQ("", skipchars("xxx", "x"));
    EXPECT_EQ(nullptr, skipchars(nullptr, " "));
    const char *t = "text";
    EXPECT_EQ(t, skipchars(t, nullptr));

    const struct {
        const char *in;
        const char *set;
        const char *out;
    } strips[] = {
        {"  a b \r\n", " \r\n", "a b"},
        {"   ", " ", ""},
        {"--x--", "-", "x"},
        {"x", "", "x"},
    };
    for (const auto &s : strips) {
        std::vector<char> buf(s.in, s.in + std::strlen(s.in) + 1);
        EXPECT_STREQ(s.out, stripchars(buf.data(), s.set)) << s.in;
    }
    char white[] = " \t\r\n";
    EXPECT_STREQ("", stripwhite(white));
    char line[] = "\t value \n";
    EXPECT_STREQ("value", stripwhite(line));
    EXPECT_EQ(nullptr, stripchars(nullptr, " "));
    EXPECT_EQ(nullptr, stripwhite(nullptr));
    char mixed[] = "lte-Ä1x";
    EXPECT_STREQ("LTE-Ä1X", strtoupper(mixed));
    EXPECT_EQ(nullptr, strtoupper(nullptr));
}

TEST(Strings, FormatCutsAtItsBuffer)
{
    EXPECT_STREQ("/tmp/status/uplink-warden/wanlink3/state",
                 strformat("/tmp/status/uplink-warden/wanlink%d/%s", 3, "state"));
    EXPECT_STREQ("", strformat(nullptr));
    std::string big(3000, 'z');
    EXPECT_EQ(std::string(2047, 'z'), strformat("%s", big.c_str()));
    // Each function has its own buffer.
    const char *a = strformat("%s", "one");
    char src[] = "two";
    char dst[8];
    escape(src, 3, dst, sizeof dst);
    EXPECT_STREQ("one", a);
}

TEST(Strings, EscapeShowsControlsAndNeverOverruns)
{
    const std::string in("\ta\x01\n", 4);
    const struct {
        std::string src;
        size_t srclen;
        size_t dstsize;
        std::string out;
    } cases[] = {
        {in, 4, 16, "\\ta^A\\n"},
        {in, 4, 5, "\\ta"},
        {in, 4, 3, "\\t"},
        {in, 4, 2, ""},
        {in, 4, 1, ""},
        {in, 2, 16, "\\ta"},
        {std::string("ab\0cd", 5), 5, 16, "ab"},
        {"\r\x1f\x7f", 3, 16, "\\r^_\x7f"},
        {"\xc3\xa4\xff", 3, 16, "\xc3\xa4\xff"},
        {"", 0, 16, ""},
    };
    for (const auto &c : cases) {
        char buf[32];
        std::memset(buf, 'Z', sizeof buf);
        EXPECT_EQ(buf, escape(c.src.c_str(), c.srclen, buf, c.dstsize));
        EXPECT_EQ(c.out, std::string(buf)) << "size " << c.dstsize;
        EXPECT_LE(c.out.size() + 1, c.dstsize);
        for (size_t i = c.dstsize; i < sizeof buf; ++i)
            ASSERT_EQ('Z', buf[i]) << "wrote past the destination of size " << c.dstsize;
    }
    char buf[4] = {'Z', 'Z', 'Z', 'Z'};
    escape("abc", 3, buf, 0);
    EXPECT_EQ('Z', buf[0]);
    escape(nullptr, 3, buf, sizeof buf);
    EXPECT_STREQ("", buf);
    EXPECT_EQ(nullptr, escape("abc", 3, nullptr, 8));
}

// What a module or the radio network sends is stored and shown as one line of printable
// text: legitimate values come through as sent; control characters never; invalid UTF-8
// as "?"; the bound cuts between characters, never inside one.
TEST(ModuleLine, PrintableTextOnOneLineCutBetweenCharacters)
{
    const std::string a63(63, 'A');
    struct Case {
        const char *what;
        std::string in;
        size_t dstsize;
        std::string out;
    } cases[] = {
        // Legitimate values.
        {"name with blanks", "Telekom.de Netz 2", 65, "Telekom.de Netz 2"},
        {"ICCID with F padding", "8949000123456789012F", 65, "8949000123456789012F"},
        {"16-digit IMEI", "3520990017614823", 65, "3520990017614823"},
        {"UTF-8 name", "T\xc3\xa9l\xc3\xa9 S\xc3\xbc" "d \xe2\x82\xac \xf0\x9f\x93\xb6", 65,
         "T\xc3\xa9l\xc3\xa9 S\xc3\xbc" "d \xe2\x82\xac \xf0\x9f\x93\xb6"},
        {"highest characters", "\xef\xbf\xbd\xf4\x8f\xbf\xbf\xc2\xa0", 65,
         "\xef\xbf\xbd\xf4\x8f\xbf\xbf\xc2\xa0"},
        {"empty", "", 65, ""},
        // Control characters: TAB a blank, the others left out.
        {"terminal sequences", "Op\x1b[2J\x1b]0;owned\x07\x0bline2\x0cline3", 65,
         "Op[2J]0;ownedline2line3"},
        {"tab", "Net\tS\xc3\xbc" "d", 65, "Net S\xc3\xbc" "d"},
        {"every C0 but the line ends, and DEL",
         std::string("a\0\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x0f\x10\x11\x12\x13"
                     "\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x7fz",
                     32),
         65, "az"},
        {"C1 in UTF-8", "a\xc2\x80" "b\xc2\x9b" "2Jc\xc2\x9f" "d", 65, "ab2Jcd"},
        // One line: the text ends at the first CR or LF.
        {"line feed", "Evil\nregistrationState = x", 65, "Evil"},
        {"carriage return", "26201\r\nx = y", 65, "26201"},
        {"line end first", "\r\nName", 65, ""},
        // Bytes that begin no valid UTF-8 character become "?".
        {"raw CSI byte", "Op\x9b" "2J", 65, "Op?2J"},
        {"stray continuation", "a\x80\xbf" "b", 65, "a??b"},
        {"lone lead byte", "a\xc3", 65, "a?"},
        {"lead byte before ASCII", "\xc3(", 65, "?("},
        {"cut sequence", "\xe2\x82" "A", 65, "??A"},
        {"overlong", "\xc0\xaf\xc1\xbf\xe0\x80\xaf\xf0\x80\x80\xaf", 65, std::string(11, '?')},
        {"surrogate", "\xed\xa0\x80", 65, "???"},
        {"past U+10FFFF", "\xf4\x90\x80\x80\xf5\xff", 65, "??????"},
        // The bound cuts between characters.
        {"63 x A then a 2-byte character, 65 bytes", a63 + "\xc3\xa9", 66, a63 + "\xc3\xa9"},
        {"63 x A then a 2-byte character, 64 bytes", a63 + "\xc3\xa9", 65, a63},
        {"62 x A then a 4-byte character", std::string(62, 'A') + "\xf0\x9f\x93\xb6", 65,
         std::string(62, 'A')},
        {"60 x A then a 4-byte character", std::string(60, 'A') + "\xf0\x9f\x93\xb6" + "B", 65,
         std::string(60, 'A') + "\xf0\x9f\x93\xb6"},
        {"left-out characters take no room", "\x1b\x1b\x1b" + std::string(64, 'B'), 65,
         std::string(64, 'B')},
        {"size 1", "abc", 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char buf[80];
        std::memset(buf, 'Z', sizeof buf);
        size_t n = module_line(c.in.data(), c.in.size(), buf, c.dstsize);
        EXPECT_EQ(c.out, std::string(buf));
        EXPECT_EQ(c.out.size(), n);
        for (size_t i = c.dstsize; i < sizeof buf; ++i)
            ASSERT_EQ('Z', buf[i]) << "wrote past the destination of size " << c.dstsize;
        // What comes out goes through again unchanged.
        char again[80];
        module_line(buf, n, again, c.dstsize);
        EXPECT_EQ(c.out, std::string(again));
    }
    // Only srclen bytes are read; nothing is written for a size of 0; no source is empty.
    char buf[8] = {'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z'};
    EXPECT_EQ(2u, module_line("abcd", 2, buf, sizeof buf));
    EXPECT_STREQ("ab", buf);
    EXPECT_EQ(1u, module_line("\xc3\xa9", 1, buf, sizeof buf));
    EXPECT_STREQ("?", buf);
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(0u, module_line("abc", 3, buf, 0));
    EXPECT_EQ('Z', buf[0]);
    EXPECT_EQ(0u, module_line(nullptr, 3, buf, sizeof buf));
    EXPECT_STREQ("", buf);
    EXPECT_EQ(0u, module_line("abc", 3, nullptr, 8));
}

namespace {

struct Entry {
    list_node node; // first member: a node pointer is the entry pointer
    int value;
};

std::vector<int> values(list_node *head)
{
    std::vector<int> v;
    for (list_node *n = head->next; n != head; n = n->next)
        v.push_back(reinterpret_cast<Entry *>(n)->value);
    return v;
}

} // namespace

TEST(Lists, OrderRemovalAndSplice)
{
    list_node head = LIST_NODE_INIT(head);
    EXPECT_EQ(1, list_empty(&head));
    Entry e[6];
    for (int i = 0; i < 6; ++i)
        e[i].value = i;
    list_add_tail(&e[1].node, &head);
    list_add_tail(&e[2].node, &head);
    list_add(&e[0].node, &head);
    EXPECT_EQ(0, list_empty(&head));
    EXPECT_EQ((std::vector<int>{0, 1, 2}), values(&head));

    // list_del leaves the node's own links at its former neighbours.
    list_del(&e[1].node);
    EXPECT_EQ(&e[2].node, e[1].node.next);
    EXPECT_EQ(&e[0].node, e[1].node.prev);
    EXPECT_EQ((std::vector<int>{0, 2}), values(&head));
    list_add(&e[1].node, &e[0].node);
    list_del_init(&e[2].node);
    EXPECT_EQ(1, list_empty(&e[2].node));
    EXPECT_EQ((std::vector<int>{0, 1}), values(&head));

    // Splice puts the other list, in order, right after the head; its head stays as it was.
    list_node other = LIST_NODE_INIT(other);
    list_add_tail(&e[3].node, &other);
    list_add_tail(&e[4].node, &other);
    list_splice(&other, &head);
    EXPECT_EQ((std::vector<int>{3, 4, 0, 1}), values(&head));
    EXPECT_EQ(&e[3].node, other.next);
    list_node none = LIST_NODE_INIT(none);
    list_splice(&none, &head);
    EXPECT_EQ((std::vector<int>{3, 4, 0, 1}), values(&head));

    // Deleting the current node while walking, with its next saved.
    for (list_node *n = head.next, *next = n->next; n != &head; n = next, next = n->next) {
        if (reinterpret_cast<Entry *>(n)->value % 2 == 0)
            list_del(n);
    }
    EXPECT_EQ((std::vector<int>{3, 1}), values(&head));
    EXPECT_EQ(&head, head.prev->next);
}

TEST(Addresses, ParseFormatAndCompare)
{
    const struct {
        const char *text;
        int rc;
        int family;
    } parses[] = {
        {"10.0.0.1", 0, AF_INET},     {"10.0.0.300", -1, AF_INET}, {"10.0.0", -1, AF_INET},
        {"fe80::1", 0, AF_INET6},     {"fe80::zz", -1, AF_INET6},  {"", -1, AF_INET},
        {"::ffff:1.2.3.4", 0, AF_INET6},
    };
    for (const auto &p : parses) {
        struct sockaddr_storage ss;
        std::memset(&ss, 0, sizeof ss);
        auto *sa = reinterpret_cast<struct sockaddr *>(&ss);
        EXPECT_EQ(p.rc, str2addr(p.text, sa)) << p.text;
        EXPECT_EQ(p.family, sa->sa_family) << p.text;
        if (p.rc == 0) {
            char buf[INET6_ADDRSTRLEN];
            EXPECT_STREQ(p.text, addr2str(buf, sa));
        }
    }
    struct sockaddr_in in4;
    EXPECT_EQ(-1, str2addr(nullptr, reinterpret_cast<struct sockaddr *>(&in4)));
    EXPECT_EQ(-1, str2addr("1.2.3.4", nullptr));

    // Ports are neither written nor compared.
    struct sockaddr_in a = {}, b = {};
    a.sin_port = htons(1);
    b.sin_port = htons(2);
    str2addr("192.168.1.1", reinterpret_cast<struct sockaddr *>(&a));
    str2addr("255.255.255.0", reinterpret_cast<struct sockaddr *>(&b));
    EXPECT_EQ(htons(1), a.sin_port);
    char buf[2 * INET6_ADDRSTRLEN + 1];
    EXPECT_STREQ("192.168.1.1/255.255.255.0",
                 net2str(buf, reinterpret_cast<struct sockaddr *>(&a),
                         reinterpret_cast<struct sockaddr *>(&b)));
    EXPECT_EQ(nullptr, net2str(buf, nullptr, reinterpret_cast<struct sockaddr *>(&b)));
    struct sockaddr_un un = {};
    un.sun_family = AF_UNIX;
    EXPECT_STREQ("", addr2str(buf, reinterpret_cast<struct sockaddr *>(&un)));
    EXPECT_EQ(nullptr, addr2str(nullptr, reinterpret_cast<struct sockaddr *>(&a)));

    auto v4 = [](const char *t, int port) {
        struct sockaddr_in s = {};
        s.sin_port = htons(static_cast<uint16_t>(port));
        str2addr(t, reinterpret_cast<struct sockaddr *>(&s));
        return s;
    };
    auto v6 = [](const char *t) {
        struct sockaddr_in6 s = {};
        str2addr(t, reinterpret_cast<struct sockaddr *>(&s));
        return s;
    };
    struct sockaddr_in x1 = v4("10.0.0.1", 1), x1p = v4("10.0.0.1", 99), x2 = v4("10.0.0.2", 1);
    struct sockaddr_in6 y1 = v6("fe80::1"), y1b = v6("fe80::1"), y2 = v6("fe80::2");
    struct sockaddr_un u1 = {}, u2 = {};
    u1.sun_family = u2.sun_family = AF_UNIX;
    u2.sun_path[0] = 'x';
    auto sa = [](const void *p) { return static_cast<const struct sockaddr *>(p); };
    const struct {
        const struct sockaddr *a, *b;
        int differs;
    } cmps[] = {
        {nullptr, nullptr, 0}, {sa(&x1), nullptr, 1}, {nullptr, sa(&x1), 1},
        {sa(&x1), sa(&x1p), 0}, {sa(&x1), sa(&x2), 1}, {sa(&x1), sa(&y1), 1},
        {sa(&y1), sa(&y1b), 0}, {sa(&y1), sa(&y2), 1}, {sa(&u1), sa(&u2), 0},
    };
    for (size_t i = 0; i < sizeof cmps / sizeof cmps[0]; ++i)
        EXPECT_EQ(cmps[i].differs, addr_differs(cmps[i].a, cmps[i].b)) << "case " << i;

    vg_route r1 = {}, r2 = {};
    for (vg_route *r : {&r1, &r2}) {
        str2addr("10.0.0.0", &r->destination);
        str2addr("10.0.0.254", &r->gateway);
        str2addr("255.255.255.0", &r->netmask);
    }
    r2.flags = 7; // not an address: not compared
    EXPECT_EQ(0, route_differs(&r1, &r2));
    EXPECT_EQ(0, route_differs(nullptr, nullptr));
    EXPECT_EQ(1, route_differs(&r1, nullptr));
    str2addr("10.0.0.253", &r2.gateway);
    EXPECT_EQ(1, route_differs(&r1, &r2));
    // An IPv6 family in a route's plain record compares only what the record holds.
    vg_route s1 = {}, s2 = {};
    s1.netmask.sa_family = s2.netmask.sa_family = AF_INET6;
    EXPECT_EQ(0, route_differs(&s1, &s2));
    s2.netmask.sa_data[10] = 1;
    EXPECT_EQ(1, route_differs(&s1, &s2));
}

TEST(Memory, ZallocGivesZeroedBlocks)
{
    auto *p = static_cast<unsigned char *>(zalloc(300));
    ASSERT_NE(nullptr, p);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(0, p[i]);
    std::free(p);
    void *z = zalloc(0);
    EXPECT_NE(nullptr, z);
    std::free(z);
}

extern "C" int vg_c_usage(void);

TEST(Header, UsableFromC)
{
    EXPECT_EQ(16, vg_c_usage());
}

// Every command that carries a SIM code or a credential, as a daemon sends it, as modemd's
// control socket receives it and inside an answer that begins with the module's echo: from
// the "=" to the end of the line nothing is left. Any letter case; queries stay as they are.
TEST(AtMask, SecretsHiddenInCommandsRequestsAndEchoes)
{
    struct Case {
        const char *in;
        const char *out;
    };
    const Case cases[] = {
        // SIM codes (generic, Cellient) and the facility passwords
        {"AT+CPIN=\"1234\"\r", "AT+CPIN=******\r"},
        {"AT+CPIN=\"12345678\",\"4321\"\r", "AT+CPIN=*****************\r"},
        {"AT+CLCK=\"SC\",0,\"1234\"\r", "AT+CLCK=*************\r"},
        {"AT+CPWD=\"SC\",\"1111\",\"2222\"\r\n", "AT+CPWD=******************\r\n"},
        {"AT$$CHV1=1234\r", "AT$$CHV1=****\r"},
        {"AT$$PUKCHV=12345678,1234\r", "AT$$PUKCHV=*************\r"},
        // the SIM's second PIN, and the PIN/PUK entry of the Huawei modules
        {"AT+CPIN2=\"1234\"\r", "AT+CPIN2=******\r"},
        {"AT^CPIN=\"12345678\",\"1234\"\r", "AT^CPIN=*****************\r"},
        {"AT+CPIN2?;^CPIN?\r", "AT+CPIN2?;^CPIN?\r"},
        // the command-mode code and the connection commands with user and password
        {"AT!ENTERCND=\"A710\"\r", "AT!ENTERCND=******\r"},
        {"AT$QCPDPP=1,1,\"secret\",\"user\"\r", "AT$QCPDPP=*******************\r"},
        {"AT^NDISDUP=1,1,\"apn\",\"user\",\"secret\",2\r",
         "AT^NDISDUP=***************************\r"},
        // echoes in answers, in any case, and one answer holding two commands
        {"at+cpin=1234\r\r\nOK\r\n", "at+cpin=****\r\r\nOK\r\n"},
        {"AT$$CHV1=1234\r\r\nOK\r\n", "AT$$CHV1=****\r\r\nOK\r\n"},
        {"at$$pukchv=12345678,1234\r\r\nOK\r\n", "at$$pukchv=*************\r\r\nOK\r\n"},
        // a line feed does not end a modem's command line: only its carriage return does
        {"AT+CPIN=1\nAT+CPIN=22\r", "AT+CPIN=************\r"},
        // a request on modemd's control socket
        {"hayes 'AT$$CHV1=1234\r'", "hayes 'AT$$CHV1=****\r'"},
        {"hayes 'AT+CFUN=1;+CPIN=\"1234\"\r' 10", "hayes 'AT+CFUN=1;+CPIN=******\r' 10"},
        {"hayes 'AT +CPIN=\"1234\"'", "hayes 'AT +CPIN=*******"},
        // blanks (and tabs) around "+", inside the name and around "=", as a modem skips them
        {"AT+CPIN =\"1234\"\r", "AT+CPIN =******\r"},
        {"AT +CPIN=\"1234\"\r", "AT +CPIN=******\r"},
        {"AT+CLCK =\"SC\",1,\"1234\"\r", "AT+CLCK =*************\r"},
        {"at\t+ c pin\t= \"1234\"\r", "at\t+ c pin\t=*******\r"},
        {"AT $$CHV1 = 1234\r", "AT $$CHV1 =*****\r"},
        {"at +cpin=\"1234\"\r\r\nOK\r\n", "at +cpin=******\r\r\nOK\r\n"},
        // chained commands: each code hidden up to the ";" that ends its command, with or
        // without "+" after it, after a basic command, a query or a longer name
        {"AT+CFUN=1;+CPIN=\"1234\"\r", "AT+CFUN=1;+CPIN=******\r"},
        {"AT+CPIN=\"1234\";+CSQ;+CLCK=\"SC\",1,\"1234\"\r",
         "AT+CPIN=******;+CSQ;+CLCK=*************\r"},
        {"ATE0$$CHV1=1234;$$PUKCHV=12345678,1234\r", "ATE0$$CHV1=****;$$PUKCHV=*************\r"},
        {"AT+CPIN?;+CLCK =\"SC\",2\r", "AT+CPIN?;+CLCK =******\r"},
        {"AT+CPINR=\"SIM PIN\";+CPIN =\"1234\"\r", "AT+CPINR=\"SIM PIN\";+CPIN =******\r"},
        // a ";" inside quotes does not end the command; an escape other than "\HH" in quotes,
        // an open quote or a line feed hide the rest of the line
        {"AT+CPIN=\"12;34\";+CSQ\r", "AT+CPIN=*******;+CSQ\r"},
        {"AT+CPIN=\"1\\22;4\";+CSQ\r", "AT+CPIN=********;+CSQ\r"},
        {"AT +CPIN=\"1\\\";4\";+CSQ\r", "AT +CPIN=************\r"},
        {"AT +CPIN=\"12;34\r", "AT +CPIN=******\r"},
        {"AT +CPIN=12\n34\r", "AT +CPIN=*****\r"},
        // line editing: a backspace (or DEL) takes back the character before it, echoed as
        // backspace, blank, backspace; a modem that does not edit skips it
        {"AT+CPIX\bN=1234;+CSQ\r", "AT+CPIX\bN=*********\r"},
        {"AT+CPIX\b \bN=1234\r", "AT+CPIX\b \bN=****\r"},
        {"AT+CPIX\x7fN=1234\r", "AT+CPIX\x7fN=****\r"},
        {"AT+CPIN\x7f=1234\r", "AT+CPIN\x7f=****\r"},
        // mixed readings: backspace edits and DEL is skipped, the mirror, DEL skipped without
        // being kept for the next edit; so everything after an edited line's first "=" is
        // hidden, whatever command it belongs to
        {"AT+CPIX\bN\x7f=\"40051\"\r", "AT+CPIX\bN\x7f=*******\r"},
        {"AT+CPIX\x7fN\b=\"40051\"\r", "AT+CPIX\x7fN\b=*******\r"},
        {"AT+CLCX\bK\x7f=\"SC\",1,\"1234\"\r", "AT+CLCX\bK\x7f=*************\r"},
        {"AT+CLCX\x7fK\b =\"SC\",1,\"1234\"\r", "AT+CLCX\x7fK\b =*************\r"},
        {"AT+CPIXY\x7f\b\bN=1234\r", "AT+CPIXY\x7f\b\bN=****\r"},
        {"AT+CFUN=1;+CPIX\bN\x7f=\"1234\"\r\r\nOK\r\n",
         "AT+CFUN=*****************\r\r\nOK\r\n"},
        {"AT+COPS=1\b0\r", "AT+COPS=***\r"},
        {"AT+CSQ\b\x7f\r", "AT+CSQ\b\x7f\r"},
        // queries, other commands and empty arguments
        {"AT+CPIN?\r\r\n+CPIN: SIM PIN\r\n", "AT+CPIN?\r\r\n+CPIN: SIM PIN\r\n"},
        {"AT$$CHV1?\r\r\n$$CHV1:0,0,0,0\r\n", "AT$$CHV1?\r\r\n$$CHV1:0,0,0,0\r\n"},
        {"AT+CSQ\r", "AT+CSQ\r"},
        {"AT+CPIN=1234", "AT+CPIN=****"},
        {"AT+CPIN=", "AT+CPIN="},
    };
    for (const Case &c : cases) {
        std::string s = c.in;
        at_mask_secrets(&s[0], s.size());
        EXPECT_EQ(std::string(c.out), s) << c.in;
        char copy[128];
        EXPECT_STREQ(c.out, at_masked_copy(c.in, std::strlen(c.in), copy, sizeof copy));
    }
    // A copy cut short is masked over what is left; no text gives the empty one.
    char dst[12];
    EXPECT_STREQ("AT+CPIN=***", at_masked_copy("AT+CPIN=123456\r", 15, dst, sizeof dst));
    EXPECT_STREQ("", at_masked_copy(nullptr, 5, dst, sizeof dst));
    at_mask_secrets(nullptr, 5);
}
