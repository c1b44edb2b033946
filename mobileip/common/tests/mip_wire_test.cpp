// Registration extensions and messages as byte tables: wire layouts, refusals, positions,
// authentication round trips, debug texts and the identification rules.
#include "mip_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Byte strings compared whole by the EXPECT_EQ checks.
typedef std::vector<uint8_t> Bytes;

// Filler for bytes that encode must leave untouched; a byte still equal to it after a failed
// encode shows nothing was written there.
const uint8_t SENTINEL = 0xEE;

// Decodes b from offset 0 into a fresh T at position 0. ok and the advanced offset come back
// through the references, and the object is returned even when decode failed.
template <class T> std::unique_ptr<T> decoded(const Bytes &b, bool &ok, uint32_t &offset)
{
    std::unique_ptr<T> e(new T(0));
    offset = 0;
    ok = e->decode(b.data(), static_cast<uint32_t>(b.size()), offset);
    return e;
}

// A 24-byte request header; FieldsAndPositions checks its decoded fields and EncodeRules encodes
// them back.
Bytes requestHeader()
{
    return {1,    0x82, 0x07, 0x08, 10, 1, 0, 2, 10, 1, 0, 1, 192, 0, 2, 5,
            0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
}

// A 20-byte reply header whose code byte is 0.
Bytes replyHeader() { return {3, 0, 0x07, 0x08, 10, 1, 0, 2, 10, 1, 0, 1, 0, 0, 0, 5, 0, 0, 0, 6}; }

// The bytes without their last n.
Bytes cut(Bytes b, size_t n)
{
    // n must not exceed the size.
    b.resize(b.size() - n);
    return b;
}

// Concatenation, so tests can write a message as header + extension + extension.
Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// length starts at 99 so the check proves decode set it: to the full size on success, 0 on
// failure.
bool decodes(MobileIpMessage &m, const Bytes &b)
{
    uint32_t length = 99;
    bool ok = m.decode(b.data(), static_cast<uint32_t>(b.size()), length);
    EXPECT_EQ(ok ? b.size() : 0u, length);
    return ok;
}

// Time returned by fixedClock. Tests install fixedClock with setClock and go back to the system
// clock with setClock(nullptr) at their end.
time_t g_now = 0;
time_t fixedClock() { return g_now; }

} // namespace

// create must pick the class by type and direction. Type 32 works both ways, 44 only in replies,
// 144 only in requests, and 148 gives the request class or the acknowledgement class by direction.
// Other types give null. Each class is recognized by the first line of its print output.
TEST(MobileIpExtension, CreateByTypeAndDirection)
{
    struct Case {
        uint8_t type;
        bool reply;
        const char *kind; // class by its first debug line
    } cases[] = {
        {32, false, " Mobile-Home-Authentication-Extension"}, {32, true, " Mobile-Home-Authentication-Extension"},
        {44, true, " Udp-Tunnel-Reply-Extension"},            {44, false, nullptr},
        {144, false, " Udp-Tunnel-Request-Extension"},        {144, true, nullptr},
        {148, false, " Mobile-Network-Request-Extension"},    {148, true, " Mobile-Network-Acknowledgement-Extension"},
        {0, false, nullptr},                                  {200, true, nullptr},
    };
    for (const Case &c : cases) {
        std::unique_ptr<MobileIpExtension> e(MobileIpExtension::create(c.type, c.reply, 7));
        if (!c.kind) {
            EXPECT_EQ(nullptr, e) << (int)c.type;
            continue;
        }
        ASSERT_NE(nullptr, e) << (int)c.type;
        EXPECT_EQ(7u, e->getPosition());
        EXPECT_EQ(c.type, e->getType());
        String text;
        e->print(text);
        // indexOf returns 0 when the text starts with the expected line.
        EXPECT_EQ(0, text.indexOf(c.kind)) << text.buffer();
    }
    std::unique_ptr<MobileIpExtension> a(MobileIpExtension::create(32, false, 0));
    std::unique_ptr<MobileIpExtension> r(MobileIpExtension::create(144, false, 0));
    // The kinds are pinned as 0 for authentication and 2 for the UDP tunnel request.
    EXPECT_EQ(0u, a->getKind());
    EXPECT_EQ(2u, r->getKind());
}

// Every extension must encode to exactly getLength() bytes at a nonzero offset, move offset to the
// buffer end and leave the bytes before it alone. With one byte too few, or an offset past the
// end, encode must fail.
TEST(MobileIpExtension, EncodedLayouts)
{
    UdpTunnelRequestExtension req(0);
    req.setForceUdp(true);
    req.setForeignAgentRequired(true);
    req.setEncapsulation(4);
    UdpTunnelReplyExtension rep(0);
    rep.setReplyCode(64);
    rep.setForceUdp(true);
    rep.setKeepaliveInterval(0x1234);
    MobileNetworkRequestExtension net(0);
    net.setPrefixLength(24);
    net.setPrefix(0x0A090800);
    MobileNetworkAcknowledgementExtension ack(0);
    ack.setSubType(1);
    ack.setCode(2);
    ack.setPrefixLength(16);
    ack.setPrefix(0xC0A80000);
    // A freshly built request pins the default field values that go on the wire.
    UdpTunnelRequestExtension defaults(0);
    struct Case {
        MobileIpExtension *e;
        Bytes bytes;
    } cases[] = {
        {&req, {144, 6, 0, 0, 0xC0, 4, 0, 0}},
        {&defaults, {144, 6, 0, 0, 0, 255, 0, 0}},
        {&rep, {44, 6, 0, 64, 0x80, 0, 0x12, 0x34}},
        {&net, {148, 6, 0, 24, 10, 9, 8, 0}},
        {&ack, {148, 8, 1, 2, 16, 0, 192, 168, 0, 0}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(c.bytes.size(), c.e->getLength());
        // At offset 3 of a buffer that ends right behind the extension.
        Bytes buf(3 + c.bytes.size(), SENTINEL);
        uint32_t offset = 3;
        ASSERT_TRUE(c.e->encode(buf.data(), static_cast<uint32_t>(buf.size()), offset));
        EXPECT_EQ(buf.size(), offset);
        EXPECT_EQ(c.bytes, Bytes(buf.begin() + 3, buf.end())) << (int)c.bytes[0];
        EXPECT_EQ(Bytes(3, SENTINEL), Bytes(buf.begin(), buf.begin() + 3));
        // One byte short: nothing written, offset unchanged.
        Bytes small(2 + c.bytes.size(), SENTINEL);
        offset = 3;
        EXPECT_FALSE(c.e->encode(small.data(), static_cast<uint32_t>(small.size()), offset));
        EXPECT_EQ(3u, offset);
        EXPECT_EQ(Bytes(small.size(), SENTINEL), small);
        // An offset past the end is no room either.
        offset = 100;
        EXPECT_FALSE(c.e->encode(small.data(), static_cast<uint32_t>(small.size()), offset));
    }
}

// Each decoder checks its type, length byte and sub-type and refuses input shorter than its
// length. The first loop also checks offset: 8 after success, 0 after failure.
TEST(MobileIpExtension, DecodeRules)
{
    bool ok;
    uint32_t off;
    struct Case {
        const char *what;
        Bytes bytes;
        bool ok;
    };
    // UDP tunnel request.
    for (const Case &c : std::vector<Case>{
             {"good", {144, 6, 0, 9, 0xBF, 47, 7, 7}, true},
             {"wrong type", {44, 6, 0, 0, 0, 4, 0, 0}, false},
             {"wrong length", {144, 7, 0, 0, 0, 4, 0, 0}, false},
             {"wrong sub-type", {144, 6, 1, 0, 0, 4, 0, 0}, false},
             {"short", {144, 6, 0, 0, 0, 4, 0}, false},
         }) {
        auto e = decoded<UdpTunnelRequestExtension>(c.bytes, ok, off);
        EXPECT_EQ(c.ok, ok) << c.what;
        EXPECT_EQ(c.ok ? 8u : 0u, off) << c.what;
        if (ok) {
            EXPECT_EQ(1, e->getForceUdp());
            EXPECT_EQ(0, e->getForeignAgentRequired()); // 0xBF: bit 6 clear
            EXPECT_EQ(47u, e->getEncapsulation());
        }
    }
    // UDP tunnel reply: the F bit on the wire is not taken over.
    for (const Case &c : std::vector<Case>{
             {"good", {44, 6, 0, 64, 0x80, 0, 0, 30}, true},
             {"wrong length", {44, 8, 0, 64, 0x80, 0, 0, 30}, false},
             {"wrong sub-type", {44, 6, 2, 64, 0x80, 0, 0, 30}, false},
         }) {
        auto e = decoded<UdpTunnelReplyExtension>(c.bytes, ok, off);
        EXPECT_EQ(c.ok, ok) << c.what;
        if (ok) {
            EXPECT_EQ(64u, e->getReplyCode());
            EXPECT_EQ(0, e->getForceUdp());
            EXPECT_EQ(30, e->getKeepaliveInterval());
        }
    }
    // Mobile network request and acknowledgement (which keeps any sub-type).
    for (const Case &c : std::vector<Case>{
             {"good", {148, 6, 0, 24, 10, 9, 8, 0}, true},
             {"ack length", {148, 8, 0, 24, 10, 9, 8, 0}, false},
             {"sub-type 1", {148, 6, 1, 24, 10, 9, 8, 0}, false},
         }) {
        auto e = decoded<MobileNetworkRequestExtension>(c.bytes, ok, off);
        EXPECT_EQ(c.ok, ok) << c.what;
        if (ok) {
            EXPECT_EQ(24, e->getPrefixLength());
            EXPECT_EQ(0x0A090800u, e->getPrefix());
        }
    }
    for (const Case &c : std::vector<Case>{
             {"sub-type 7", {148, 8, 7, 3, 16, 0x55, 192, 168, 0, 0}, true},
             {"request length", {148, 6, 1, 3, 16, 0, 192, 168, 0, 0}, false},
             {"short", {148, 8, 1, 3, 16, 0, 192, 168, 0}, false},
         }) {
        auto e = decoded<MobileNetworkAcknowledgementExtension>(c.bytes, ok, off);
        EXPECT_EQ(c.ok, ok) << c.what;
        if (ok) {
            EXPECT_EQ(7, e->getSubType());
            EXPECT_EQ(3u, e->getCode());
            EXPECT_EQ(16, e->getPrefixLength());
            EXPECT_EQ(0xC0A80000u, e->getPrefix());
        }
    }
    // Authentication: length byte 20 only.
    Bytes auth = {32, 20, 0xde, 0xad, 0xbe, 0xef};
    auth.resize(22, 0x11);
    // Only 20 is accepted, the number of bytes after the type and length bytes in this 22-byte
    // extension; 19 and 21 both fail.
    for (uint8_t length : {19, 20, 21}) {
        Bytes b = auth;
        b[1] = length;
        auto e = decoded<MobileHomeAuthenticationExtension>(b, ok, off);
        EXPECT_EQ(length == 20, ok) << (int)length;
        if (ok) {
            EXPECT_EQ(0xdeadbeefu, e->getSpi());
        }
    }
    // One byte short of the 22 the length byte promises.
    Bytes shortAuth(auth.begin(), auth.end() - 1);
    decoded<MobileHomeAuthenticationExtension>(shortAuth, ok, off);
    EXPECT_FALSE(ok);
}

// For auth types 0, 1 and 7, a request with one authentication extension encodes to 24 + 22 = 46
// bytes and must verify only with the same key over unchanged bytes. The flipped bytes are 3
// (lifetime), 29 (the SPI, bytes 26-29 after the header and the type and length bytes) and 45 (the
// last authenticator byte).
TEST(MobileHomeAuthentication, RoundTripsAndRefusals)
{
    // sizeof key - 1 leaves out the terminating NUL; other differs from key only in its last
    // letter.
    const uint8_t key[] = "shared secret";
    const uint8_t other[] = "shared secreT";
    for (uint32_t algorithm : {0u, 1u, 7u}) {
        MobileIpMessage m;
        m.setType(1);
        m.setLifetime(600);
        m.setHomeAddress(0x0A010002);
        auto *a = new MobileHomeAuthenticationExtension(0);
        ASSERT_TRUE(a->setAuthType(algorithm));
        ASSERT_TRUE(a->setKey(key, sizeof key - 1));
        a->setSpi(0x1F);
        ASSERT_TRUE(m.addExtension(a));
        uint8_t buf[300];
        uint32_t length = 0;
        ASSERT_TRUE(m.encode(buf, sizeof buf, length)) << algorithm;
        ASSERT_EQ(46u, length);
        Bytes wire(buf, buf + length);

        struct Case {
            const char *what;
            const uint8_t *key;
            int flip; // byte to change, -1 none
            bool ok;
        } cases[] = {
            {"same key", key, -1, true},
            {"other key", other, -1, false},
            {"changed lifetime", key, 3, false},
            {"changed SPI", key, 29, false},
            {"changed authenticator", key, 45, false},
        };
        for (const Case &c : cases) {
            Bytes b = wire;
            if (c.flip >= 0)
                b[static_cast<size_t>(c.flip)] ^= 1;
            MobileIpMessage r;
            ASSERT_TRUE(decodes(r, b));
            auto *ra = static_cast<MobileHomeAuthenticationExtension *>(r.findExtension(32, 0, 0));
            ASSERT_NE(nullptr, ra);
            ASSERT_TRUE(ra->setAuthType(algorithm));
            ASSERT_TRUE(ra->setKey(c.key, sizeof key - 1));
            EXPECT_EQ(c.ok, ra->verify()) << algorithm << ' ' << c.what;
        }
        // Prefix-suffix and HMAC give different authenticators.
        if (algorithm == 1) {
            MobileIpMessage r;
            ASSERT_TRUE(decodes(r, wire));
            auto *ra = static_cast<MobileHomeAuthenticationExtension *>(r.findExtension(32, 0, 0));
            ASSERT_TRUE(ra->setAuthType(0));
            ASSERT_TRUE(ra->setKey(key, sizeof key - 1));
            EXPECT_FALSE(ra->verify());
        }
    }
}

// verify needs decoded bytes, encode needs room for all 22 bytes, and with HMAC the key must come
// after the type.
TEST(MobileHomeAuthentication, StateRules)
{
    const uint8_t key[] = {1, 2, 3, 4};
    // Never decoded: nothing to verify.
    std::unique_ptr<MobileIpExtension> made(MobileIpExtension::create(32, false, 0));
    auto *auth = static_cast<MobileHomeAuthenticationExtension *>(made.get());
    ASSERT_TRUE(auth->setKey(key, 4));
    EXPECT_FALSE(auth->verify());

    // 21 bytes left: fails, writes nothing.
    Bytes buf(21 + 5, SENTINEL);
    uint32_t offset = 5;
    EXPECT_FALSE(auth->encode(buf.data(), static_cast<uint32_t>(buf.size()), offset));
    EXPECT_EQ(5u, offset);
    EXPECT_EQ(Bytes(buf.size(), SENTINEL), buf);

    // A key given before setAuthType does not reach the new HMAC context: encoding fails
    // rather than authenticating with no key.
    MobileHomeAuthenticationExtension early(0);
    ASSERT_TRUE(early.setKey(key, 4));
    ASSERT_TRUE(early.setAuthType(1));
    Bytes big(64, 0);
    offset = 0;
    EXPECT_FALSE(early.encode(big.data(), 64, offset));
    ASSERT_TRUE(early.setKey(key, 4));
    offset = 0;
    EXPECT_TRUE(early.encode(big.data(), 64, offset));
    // For prefix-suffix MD5 the key copy is what counts, so the order does not matter.
    MobileHomeAuthenticationExtension ps1(0), ps2(0);
    ASSERT_TRUE(ps1.setKey(key, 4));
    ASSERT_TRUE(ps1.setAuthType(0));
    ASSERT_TRUE(ps2.setAuthType(0));
    ASSERT_TRUE(ps2.setKey(key, 4));
    // 22 bytes hold exactly one authentication extension, so the two encodings can be compared
    // whole.
    Bytes b1(22, 0), b2(22, 0);
    uint32_t o1 = 0, o2 = 0;
    ASSERT_TRUE(ps1.encode(b1.data(), 22, o1));
    ASSERT_TRUE(ps2.encode(b2.data(), 22, o2));
    EXPECT_EQ(b1, b2);
}

// ASCII keys of up to 199 characters pass, the empty key included. Hex needs a non-zero even count
// of digits in either case and at most 400 digits (200 bytes), with no blanks. length goes in as
// the room in dest and comes out as the key length.
TEST(ParseSharedSecret, Forms)
{
    struct Case {
        const char *what;
        bool ascii;
        std::string text;
        bool ok;
        Bytes key;
    } cases[] = {
        {"ascii", true, "secret", true, {'s', 'e', 'c', 'r', 'e', 't'}},
        {"ascii empty", true, "", true, {}},
        {"ascii 199", true, std::string(199, 'a'), true, Bytes(199, 'a')},
        {"ascii 200", true, std::string(200, 'a'), false, {}},
        {"hex lower", false, "0a1bff", true, {0x0a, 0x1b, 0xff}},
        {"hex upper", false, "0A1BFF", true, {0x0a, 0x1b, 0xff}},
        {"hex odd", false, "0a1", false, {}},
        {"hex bad digit", false, "0g", false, {}},
        {"hex blank", false, "0a 1", false, {}},
        {"hex empty", false, "", false, {}},
        {"hex 400", false, std::string(400, 'f'), true, Bytes(200, 0xff)},
        {"hex 402", false, std::string(402, 'f'), false, {}},
    };
    for (const Case &c : cases) {
        uint8_t dest[200];
        uint32_t length = 200;
        EXPECT_EQ(c.ok, parseSharedSecret(c.ascii, c.text.c_str(), dest, length)) << c.what;
        if (c.ok) {
            EXPECT_EQ(c.key, Bytes(dest, dest + length)) << c.what;
        }
    }
    uint8_t dest[200];
    uint32_t length = 200;
    // A failed parse leaves length at 0.
    EXPECT_FALSE(parseSharedSecret(false, "00zz", dest, length));
    EXPECT_EQ(0u, length);
}

// Each case pins success, the consumed length and the extension count. Types 44 in a request and
// 100 fail the whole message, while 144 in a reply and 200 are skipped by their length byte, which
// must lie inside the datagram.
TEST(MobileIpMessage, DecodeTable)
{
    Bytes auth = {32, 20, 0, 0, 1, 0};
    auth.resize(22, 0x22);
    Bytes udpReq = {144, 6, 0, 0, 0x80, 4, 0, 0};
    Bytes udpRep = {44, 6, 0, 0, 0x80, 0, 0, 30};
    struct Case {
        const char *what;
        Bytes bytes;
        bool ok;
        uint32_t extensions;
    } cases[] = {
        {"request", requestHeader(), true, 0},
        {"23-byte request", cut(requestHeader(), 1), false, 0},
        {"20-byte reply", replyHeader(), true, 0},
        {"19-byte reply", cut(replyHeader(), 1), false, 0},
        {"type 2", [] { Bytes b = requestHeader(); b[0] = 2; return b; }(), false, 0},
        {"empty", Bytes{}, false, 0},
        {"request with extensions", requestHeader() + udpReq + auth, true, 2},
        {"44 in a request", requestHeader() + udpRep + auth, false, 0},
        {"144 in a reply is skipped", replyHeader() + udpReq + auth, true, 1},
        {"type 100", requestHeader() + Bytes{100, 2, 0, 0} + auth, false, 0},
        {"type 200 skipped", requestHeader() + Bytes{200, 3, 9, 9, 9} + auth, true, 1},
        {"type 200 of length 0", replyHeader() + Bytes{200, 0}, true, 0},
        {"type 200 past the end", replyHeader() + Bytes{200, 4, 1, 2, 3}, false, 0},
        {"type 200 without length", replyHeader() + Bytes{200}, false, 0},
        {"extension cut short", requestHeader() + cut(auth, 1), false, 0},
    };
    for (const Case &c : cases) {
        MobileIpMessage m;
        // Copy into an exact-size heap block so that the sanitizers see any overread.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.bytes.size() + 1]);
        if (!c.bytes.empty())
            std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
        uint32_t length = 0;
        EXPECT_EQ(c.ok, m.decode(exact.get(), static_cast<uint32_t>(c.bytes.size()), length)) << c.what;
        if (c.ok) {
            EXPECT_EQ(c.bytes.size(), length) << c.what;
            EXPECT_EQ(c.extensions, m.getExtensionCount()) << c.what;
        }
    }
}

// The skipped type-200 extension still takes position 0, so the 148 extension gets 1 and the
// authentication 2. findExtension returns null when no extension matches the sub-type or index.
TEST(MobileIpMessage, FieldsAndPositions)
{
    Bytes auth = {32, 20, 0, 0, 1, 0};
    auth.resize(22, 0x22);
    MobileIpMessage m;
    ASSERT_TRUE(decodes(m, requestHeader() + Bytes{200, 1, 0} + Bytes{148, 6, 0, 24, 10, 9, 0, 0} + auth));
    EXPECT_EQ(1u, m.getType());
    EXPECT_EQ(1, m.getS());
    EXPECT_EQ(0, m.getB());
    EXPECT_EQ(1, m.getT());
    EXPECT_EQ(0x0708, m.getLifetime());
    EXPECT_EQ(0x0A010002u, m.getHomeAddress());
    EXPECT_EQ(0x0A010001u, m.getAgentAddress());
    EXPECT_EQ(0xC0000205u, m.getCareOfAddress());
    EXPECT_EQ(0x12345678u, m.getIdentificationHigh());
    EXPECT_EQ(0x9abcdef0u, m.getIdentificationLow());
    ASSERT_EQ(2u, m.getExtensionCount());
    // The skipped extension counts for the positions.
    EXPECT_EQ(1u, m.findExtension(148, 0, 0)->getPosition());
    EXPECT_EQ(2u, m.findExtension(32, 0, 0)->getPosition());
    EXPECT_EQ(nullptr, m.findExtension(148, 1, 0));
    EXPECT_EQ(nullptr, m.findExtension(32, 0, 1));

    MobileIpMessage r;
    ASSERT_TRUE(decodes(r, replyHeader()));
    EXPECT_EQ(0u, r.getCode());
    Bytes withCode = replyHeader();
    // A reply's code byte comes through unchanged, and a reply has no care-of address, so that
    // field stays 0.
    withCode[1] = 136;
    ASSERT_TRUE(decodes(r, withCode));
    EXPECT_EQ(136u, r.getCode());
    EXPECT_EQ(0u, r.getCareOfAddress());
}

// Encoding the fields that FieldsAndPositions decodes must give back the same 24 bytes; with 23
// bytes of room encode fails with length 0.
TEST(MobileIpMessage, EncodeRules)
{
    MobileIpMessage m;
    m.setType(1);
    m.setS(1);
    m.setT(1);
    m.setLifetime(0x0708);
    m.setHomeAddress(0x0A010002);
    m.setAgentAddress(0x0A010001);
    m.setCareOfAddress(0xC0000205);
    m.setIdentificationHigh(0x12345678);
    m.setIdentificationLow(0x9abcdef0);
    uint8_t buf[300];
    uint32_t length = 7;
    ASSERT_TRUE(m.encode(buf, sizeof buf, length));
    EXPECT_EQ(requestHeader(), Bytes(buf, buf + length));
    EXPECT_FALSE(m.encode(buf, 23, length));
    EXPECT_EQ(0u, length);

    // Many extensions: the list grows by 4 and keeps the order.
    for (uint32_t i = 0; i < 10; ++i) {
        auto *n = new MobileNetworkRequestExtension(i);
        n->setPrefixLength(static_cast<uint8_t>(i));
        ASSERT_TRUE(m.addExtension(n));
    }
    ASSERT_TRUE(m.encode(buf, sizeof buf, length));
    EXPECT_EQ(24u + 80u, length);
    EXPECT_EQ(9u, static_cast<MobileNetworkRequestExtension *>(m.findExtension(148, 0, 9))->getPrefixLength());
    // Not enough room for the last extension.
    EXPECT_FALSE(m.encode(buf, 24 + 79, length));
    EXPECT_EQ(0u, length);

    // clear drops the extensions too, so the reply encodes to its bare 20-byte header.
    m.clear();
    m.setType(3);
    m.setCode(0x1FF); // only the low byte goes on the wire
    ASSERT_TRUE(m.encode(buf, 20, length));
    EXPECT_EQ(20u, length);
    EXPECT_EQ(0xFF, buf[1]);
    // Types other than 1 and 3 are refused, and a reply needs 20 bytes of room.
    m.setType(2);
    EXPECT_FALSE(m.encode(buf, sizeof buf, length));
    m.setType(0);
    EXPECT_FALSE(m.encode(buf, sizeof buf, length));
    m.setType(3);
    EXPECT_FALSE(m.encode(buf, 19, length));
}

// Pins the exact debug text: the header line, one line per set flag in S B D M G T order, the
// fields, then each extension's own print in list order.
TEST(MobileIpMessage, DebugTexts)
{
    MobileIpMessage m;
    m.setType(1);
    m.setS(1);
    m.setB(1);
    m.setD(1);
    m.setM(1);
    m.setG(1);
    m.setT(1);
    m.setLifetime(1800);
    m.setHomeAddress(0x0A010002);
    m.setAgentAddress(0x0A010001);
    m.setCareOfAddress(0xC0000205);
    m.setIdentificationHigh(0xE0000001);
    m.setIdentificationLow(0xAB);
    auto *u = new UdpTunnelRequestExtension(0);
    u->setForceUdp(true);
    u->setForeignAgentRequired(true);
    u->setEncapsulation(4);
    m.addExtension(u);
    auto *n = new MobileNetworkRequestExtension(1);
    n->setPrefix(0xC0A80A00);
    n->setPrefixLength(24);
    m.addExtension(n);
    auto *a = new MobileHomeAuthenticationExtension(2);
    a->setSpi(0x1F);
    m.addExtension(a);
    String text;
    m.print(text);
    EXPECT_STREQ("REGISTRATION REQUEST\n"
                 "  Simultaneous bindings\n"
                 "  Brodcast datagrams\n"
                 "  Decapsulation by mobile node\n"
                 "  Minimal encapsulation\n"
                 "  GRE encapsulation\n"
                 "  Reverse tunneling\n"
                 "  Life time: 1800\n"
                 "  Home address: 10.1.0.2\n"
                 "  Home agent address: 10.1.0.1\n"
                 "  Care-of address: 192.0.2.5\n"
                 "  Identification: E0000001-000000AB\n"
                 " Udp-Tunnel-Request-Extension\n"
                 "  Force UDP tunneling\n"
                 "  Registration through foreign agent required\n"
                 "  Encapsulation: IP-in-UDP [RFC 2003]\n"
                 " Mobile-Network-Request-Extension\n"
                 "  Prefix: 192.168.10.0/24\n"
                 " Mobile-Home-Authentication-Extension\n"
                 "  SPI: 0000001F\n",
                 text.buffer());

    // A reply prints no care-of line, and zero addresses print as 0.0.0.0.
    MobileIpMessage r;
    r.setType(3);
    r.setCode(0);
    r.setLifetime(0);
    auto *ur = new UdpTunnelReplyExtension(0);
    ur->setReplyCode(0);
    ur->setForceUdp(true);
    ur->setKeepaliveInterval(30);
    r.addExtension(ur);
    auto *ack = new MobileNetworkAcknowledgementExtension(1);
    ack->setSubType(1);
    ack->setCode(0);
    ack->setPrefix(0x0A090000);
    ack->setPrefixLength(16);
    r.addExtension(ack);
    text = "";
    r.print(text);
    EXPECT_STREQ("REGISTRATION REPLY\n"
                 "  Result (SUCCESS): Registration accepted\n"
                 "  Life time: 0\n"
                 "  Home address: 0.0.0.0\n"
                 "  Home agent address: 0.0.0.0\n"
                 "  Identification: 00000000-00000000\n"
                 " Udp-Tunnel-Reply-Extension\n"
                 "  Force UDP tunneling\n"
                 "  Reply code: Will do tunneling\n"
                 "  Keepalive interval: 30 s\n"
                 " Mobile-Network-Acknowledgement-Extension\n"
                 "  Acknowledgment code: Success\n"
                 "  Prefix: 10.9.0.0/16\n",
                 text.buffer());

    // The class and the reason text are chosen separately. 9 and 193 are unknown in both; 127 and
    // 192 get a class but no text.
    struct Case {
        uint32_t code;
        const char *line;
    } cases[] = {
        {1, "  Result (SUCCESS): Registration accepted but simultaneous mobile bindings unsupported\n"},
        {9, "  Result (UNKNOWN RESULT TYPE (9)): UNKNOWN CODE (9)\n"},
        {66, "  Result (ERROR from foreign agent): Insufficient ressources\n"},
        {127, "  Result (ERROR from foreign agent): UNKNOWN CODE (127)\n"},
        {130, "  Result (ERROR from home agent): Insufficient ressources\n"},
        {133, "  Result (ERROR from home agent): Registration identification mismatch\n"},
        {135, "  Result (ERROR from home agent): Too many simultaneous mobility bindings\n"},
        {136, "  Result (ERROR from home agent): Unknown home agent address\n"},
        {192, "  Result (ERROR from home agent): UNKNOWN CODE (192)\n"},
        {193, "  Result (UNKNOWN RESULT TYPE (193)): UNKNOWN CODE (193)\n"},
    };
    for (const Case &c : cases) {
        MobileIpMessage x;
        x.setType(3);
        x.setCode(c.code);
        String t;
        x.print(t);
        EXPECT_NE(-1, t.indexOf(c.line)) << t.buffer();
    }
    MobileIpMessage unknown;
    unknown.setType(2);
    String t;
    unknown.print(t);
    EXPECT_EQ(0, t.indexOf("UNKNOWN MESSAGE TYPE (&d)\n  Life time: 0\n"));

    // Encapsulation, reply and acknowledgement codes each map known values to text and any other
    // value to UNKNOWN (n).
    struct ExtCase {
        MobileIpExtension *e;
        const char *text;
    };
    UdpTunnelRequestExtension gre(0), other(0);
    gre.setEncapsulation(47);
    other.setEncapsulation(9);
    UdpTunnelRequestExtension minimal(0);
    minimal.setEncapsulation(55);
    UdpTunnelReplyExtension declined(0), strange(0);
    declined.setReplyCode(64);
    strange.setReplyCode(3);
    MobileNetworkAcknowledgementExtension a1(0), a2(0), a3(0), a9(0);
    a1.setCode(1);
    a2.setCode(2);
    a3.setCode(3);
    a9.setCode(9);
    for (const ExtCase &c : std::vector<ExtCase>{
             {&gre, "  Encapsulation: GRE-in-UDP [RFC 2784]\n"},
             {&minimal, "  Encapsulation: Minimal IP encapsulation [RFC 2004]\n"},
             {&other, "  Encapsulation: UNKNOWN (9)\n"},
             {&declined, "  Reply code: Tunneling declined, reason unspecified\n"},
             {&strange, "  Reply code: UNKNOWN (3)\n"},
             {&a1, "  Acknowledgment code: Invalid prefix\n"},
             {&a2, "  Acknowledgment code: Router is not authorized for prefix\n"},
             {&a3, "  Acknowledgment code: Forwarding setup failed\n"},
             {&a9, "  Acknowledgment code: UNKNOWN (9)\n"},
         }) {
        String s;
        c.e->print(s);
        EXPECT_NE(-1, s.indexOf(c.text)) << s.buffer();
    }
}

// With a fixed clock and seed, high is the 1900-based second. The top byte of low counts calls
// within that second from 0, the next second restarts the count, and reseeding repeats the 24
// random bits.
TEST(MobileIpIdentification, NewIdentifications)
{
    MobileIpMessage::setClock(fixedClock);
    MobileIpMessage::setRandomState(12345);
    g_now = 1700000000;
    uint32_t h1, l1, h2, l2, h3, l3;
    MobileIpMessage::newIdentification(h1, l1);
    MobileIpMessage::newIdentification(h2, l2);
    EXPECT_EQ(static_cast<uint32_t>(1700000000u + 2208988800u), h1);
    EXPECT_EQ(h1, h2);
    EXPECT_EQ(0u, l1 >> 24);
    EXPECT_EQ(1u, l2 >> 24);
    EXPECT_NE(l1 & 0xFFFFFF, l2 & 0xFFFFFF);
    g_now += 1;
    MobileIpMessage::newIdentification(h3, l3);
    EXPECT_EQ(h1 + 1, h3);
    EXPECT_EQ(0u, l3 >> 24); // a new second starts the counter again
    // The same random state gives the same low bits.
    MobileIpMessage::setRandomState(12345);
    g_now = 1700000000 + 10;
    uint32_t h4, l4;
    MobileIpMessage::newIdentification(h4, l4);
    EXPECT_EQ(l1 & 0xFFFFFF, l4 & 0xFFFFFF);
    // Past 2036 the 1900-based seconds wrap modulo 2^32.
    g_now = static_cast<time_t>(4294967296LL - 2208988800LL + 5);
    MobileIpMessage::newIdentification(h4, l4);
    EXPECT_EQ(5u, h4);
    // The counter wraps at 256 within one second.
    for (int i = 0; i < 255; ++i)
        MobileIpMessage::newIdentification(h4, l4);
    EXPECT_EQ(255u, l4 >> 24);
    MobileIpMessage::newIdentification(h4, l4);
    EXPECT_EQ(0u, l4 >> 24);
    // Restores the system clock for the tests that follow.
    MobileIpMessage::setClock(nullptr);
}

// The distance is |now - stamp| in 32-bit modular seconds. ±15 passes with maxDelta 15 and ±16
// fails, a negative maxDelta counts by its size, and the measured distance is written back. In the
// wrap case now is 3 after 1900 mod 2^32 and the stamp 2^32 - 4, giving 7.
TEST(MobileIpIdentification, TimestampCheck)
{
    MobileIpMessage::setClock(fixedClock);
    struct Case {
        long long now;     // Unix seconds
        long long stamp;   // 1900-based, taken modulo 2^32
        int32_t maxDelta;
        bool ok;
        int32_t delta;
    } cases[] = {
        {1700000000, 1700000000LL + 2208988800LL, 15, true, 0},
        {1700000000, 1700000000LL + 2208988800LL - 15, 15, true, 15},
        {1700000000, 1700000000LL + 2208988800LL + 15, 15, true, 15},
        {1700000000, 1700000000LL + 2208988800LL - 16, 15, false, 16},
        {1700000000, 1700000000LL + 2208988800LL + 16, 15, false, 16},
        {1700000000, 1700000000LL + 2208988800LL + 5, -5, true, 5},
        {1700000000, 1700000000LL + 2208988800LL + 6, -5, false, 6},
        {1700000000, 0, 15, false, 2147483647}, // far away: the distance saturates
        // Across the 2036 wrap: now is 3 s past it, the stamp 4 s before it.
        {4294967296LL - 2208988800LL + 3, 4294967296LL - 4, 15, true, 7},
        {4294967296LL - 2208988800LL - 4, 3, 15, true, 7},
    };
    for (const Case &c : cases) {
        g_now = static_cast<time_t>(c.now);
        int32_t delta = c.maxDelta;
        EXPECT_EQ(c.ok, MobileIpMessage::checkTimestamp(static_cast<uint32_t>(c.stamp & 0xFFFFFFFF), delta))
            << c.now << ' ' << c.stamp;
        // INT32_MAX marks the far case, whose saturated distance is not compared.
        if (c.delta != 2147483647) {
            EXPECT_EQ(c.delta, delta);
        }
    }
    MobileIpMessage::setClock(nullptr);
}
