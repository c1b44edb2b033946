// Line-driven front end of the wire code for the Python cross-checks
// (testing/mobileip/mipcodec.py is the independent codec). One command per input line,
// one answer line per command:
//
//   E type=1 flags=N code=N life=N home=HEX agent=HEX coa=HEX idh=HEX idl=HEX
//     [x144=F,R,encap] [x44=code,F,keep] [x148=len,HEXprefix] [x148a=sub,code,len,HEXprefix]
//     [auth=HEXspi,authtype,HEXkey]           extensions in message order
//       -> "OK <hex of the encoded message>" or "FAIL"
//   D <hex> [authtype HEXkey]
//       -> "OK len=N type=N flags=N code=N life=N home=HEX agent=HEX coa=HEX idh=HEX
//          idl=HEX ext=... verify=0|1" or "FAIL"
//   H md5|hmac <HEXkey|-> <HEXdata|->  -> the digest in hex
//
// Numbers are decimal unless named HEX. "-" stands for empty bytes.
#include "mip_message.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each pair of hex digits becomes one byte, and "-" gives no bytes. A trailing odd digit is
// dropped, so "0a1" gives the single byte 0x0a.
std::vector<uint8_t> unhex(const std::string &s)
{
    std::vector<uint8_t> out;
    if (s == "-")
        return out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

// Lower-case hex, two digits per byte, high nibble first.
std::string hex(const uint8_t *d, size_t n)
{
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// Pieces between separators in order; std::getline keeps no empty piece after a final separator.
std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> parts;
    std::stringstream ss(s);
    std::string p;
    while (std::getline(ss, p, sep))
        parts.push_back(p);
    return parts;
}

// Whole unsigned values in hex or decimal, cut to 32 bits.
uint32_t hx(const std::string &s) { return static_cast<uint32_t>(std::stoul(s, nullptr, 16)); }
uint32_t dec(const std::string &s) { return static_cast<uint32_t>(std::stoul(s, nullptr, 10)); }

// Applies key=value tokens in order, so a later header key overrides an earlier one. Extensions
// are appended in token order with positions 0, 1, 2 and so on. The finished message is encoded
// into 300 bytes and returned as hex.
std::string encodeCommand(std::istringstream &in)
{
    MobileIpMessage m;
    std::string tok;
    uint32_t pos = 0;
    while (in >> tok) {
        size_t eq = tok.find('=');
        // A token without '=' gives npos, and npos + 1 wraps to 0, so the whole token becomes both
        // key and value and ends in the unknown-key answer.
        std::string k = tok.substr(0, eq), v = tok.substr(eq + 1);
        if (k == "type") m.setType(dec(v));
        else if (k == "flags") {
            uint32_t f = dec(v);
            // Same bit layout as a request's flags byte: 128 S, 64 B, 32 D, 16 M, 8 G, 2 T.
            m.setS(f >> 7 & 1); m.setB(f >> 6 & 1); m.setD(f >> 5 & 1);
            m.setM(f >> 4 & 1); m.setG(f >> 3 & 1); m.setT(f >> 1 & 1);
        } else if (k == "code") m.setCode(dec(v));
        else if (k == "life") m.setLifetime(static_cast<uint16_t>(dec(v)));
        else if (k == "home") m.setHomeAddress(hx(v));
        else if (k == "agent") m.setAgentAddress(hx(v));
        else if (k == "coa") m.setCareOfAddress(hx(v));
        else if (k == "idh") m.setIdentificationHigh(hx(v));
        else if (k == "idl") m.setIdentificationLow(hx(v));
        else {
            // Comma-separated fields in the order the usage text gives for each extension.
            std::vector<std::string> a = split(v, ',');
            if (k == "x144") {
                auto *e = new UdpTunnelRequestExtension(pos++);
                e->setForceUdp(dec(a[0])); e->setForeignAgentRequired(dec(a[1])); e->setEncapsulation(dec(a[2]));
                m.addExtension(e);
            } else if (k == "x44") {
                auto *e = new UdpTunnelReplyExtension(pos++);
                e->setReplyCode(dec(a[0])); e->setForceUdp(dec(a[1]));
                e->setKeepaliveInterval(static_cast<uint16_t>(dec(a[2])));
                m.addExtension(e);
            } else if (k == "x148") {
                auto *e = new MobileNetworkRequestExtension(pos++);
                e->setPrefixLength(static_cast<uint8_t>(dec(a[0]))); e->setPrefix(hx(a[1]));
                m.addExtension(e);
            } else if (k == "x148a") {
                auto *e = new MobileNetworkAcknowledgementExtension(pos++);
                e->setSubType(static_cast<uint8_t>(dec(a[0]))); e->setCode(dec(a[1]));
                e->setPrefixLength(static_cast<uint8_t>(dec(a[2]))); e->setPrefix(hx(a[3]));
                m.addExtension(e);
            } else if (k == "auth") {
                auto *e = new MobileHomeAuthenticationExtension(pos++);
                std::vector<uint8_t> key = unhex(a[2]);
                // The key is set after the type so that it reaches the context the type creates. A
                // refused type or key frees the extension and fails the whole command.
                if (!e->setAuthType(dec(a[1])) || !e->setKey(key.data(), static_cast<uint32_t>(key.size()))) {
                    delete e;
                    return "FAIL";
                }
                e->setSpi(hx(a[0]));
                m.addExtension(e);
            } else {
                return "FAIL unknown " + k;
            }
        }
    }
    // encode fails rather than truncate when the message does not fit in 300 bytes.
    uint8_t buf[300];
    uint32_t len = 0;
    if (!m.encode(buf, sizeof buf, len))
        return "FAIL";
    return "OK " + hex(buf, len);
}

// Reports the header fields and one ext= item per extension, telling classes apart with
// dynamic_cast. When an auth type is given, each authentication extension is verified with that
// type and key, and verify= shows the result for the last one.
std::string decodeCommand(std::istringstream &in)
{
    std::string h, authType, key;
    in >> h >> authType >> key;
    std::vector<uint8_t> bytes = unhex(h);
    MobileIpMessage m;
    uint32_t len = 0;
    if (!m.decode(bytes.data(), static_cast<uint32_t>(bytes.size()), len))
        return "FAIL";
    char line[512];
    // Rebuilds the flags byte from the decoded bits, so input bits 0x04 and 0x01 never show up in
    // the answer.
    uint32_t flags = (m.getS() << 7) | (m.getB() << 6) | (m.getD() << 5) | (m.getM() << 4) | (m.getG() << 3) |
                     (m.getT() << 1);
    std::snprintf(line, sizeof line, "OK len=%u type=%u flags=%u code=%u life=%u home=%08x agent=%08x coa=%08x "
                  "idh=%08x idl=%08x", len, m.getType(), flags, m.getCode(), m.getLifetime(), m.getHomeAddress(),
                  m.getAgentAddress(), m.getCareOfAddress(), m.getIdentificationHigh(), m.getIdentificationLow());
    std::string out = line;
    int verified = 0;
    for (uint32_t i = 0; i < m.getExtensionCount(); ++i) {
        MobileIpExtension *e = m.getExtension(i);
        uint32_t p = e->getPosition();
        // Type and key are set on the decoded extension before verify, which works on the decoded
        // bytes, so bytes must still be alive at this point.
        if (auto *a = dynamic_cast<MobileHomeAuthenticationExtension *>(e)) {
            std::snprintf(line, sizeof line, " ext=32:%u:%08x", p, a->getSpi());
            if (!authType.empty()) {
                std::vector<uint8_t> k = unhex(key);
                verified = a->setAuthType(dec(authType)) && a->setKey(k.data(), static_cast<uint32_t>(k.size())) &&
                           a->verify();
            }
        } else if (auto *q = dynamic_cast<UdpTunnelRequestExtension *>(e)) {
            std::snprintf(line, sizeof line, " ext=144:%u:%u:%u:%u", p, q->getForceUdp(),
                          q->getForeignAgentRequired(), q->getEncapsulation());
        } else if (auto *r = dynamic_cast<UdpTunnelReplyExtension *>(e)) {
            std::snprintf(line, sizeof line, " ext=44:%u:%u:%u:%u", p, r->getReplyCode(), r->getForceUdp(),
                          r->getKeepaliveInterval());
        } else if (auto *n = dynamic_cast<MobileNetworkRequestExtension *>(e)) {
            std::snprintf(line, sizeof line, " ext=148:%u:%u:%08x", p, n->getPrefixLength(), n->getPrefix());
        } else if (auto *k = dynamic_cast<MobileNetworkAcknowledgementExtension *>(e)) {
            std::snprintf(line, sizeof line, " ext=148a:%u:%u:%u:%u:%08x", p, k->getSubType(), k->getCode(),
                          k->getPrefixLength(), k->getPrefix());
        }
        out += line;
    }
    out += " verify=" + std::to_string(verified);
    return out;
}

// Plain MD5 unless alg is "hmac", which wraps the same MD5 context; any other alg name also means
// plain MD5. The answer is the 16-byte digest in hex.
std::string hashCommand(std::istringstream &in)
{
    std::string alg, key, data;
    in >> alg >> key >> data;
    std::vector<uint8_t> k = unhex(key), d = unhex(data);
    Md5HashContext md5;
    HmacContext hmac(md5);
    HashContext *ctx = &md5;
    if (alg == "hmac") {
        ctx = &hmac;
        if (!hmac.setKey(k.data(), static_cast<uint32_t>(k.size())))
            return "FAIL";
    }
    uint8_t out[16];
    if (!ctx->init(0) || !ctx->update(d.data(), static_cast<uint32_t>(d.size())) || !ctx->final(out))
        return "FAIL";
    return hex(out, 16);
}

} // namespace

// Reads commands until end of input and writes one answer line per input line; endl flushes each
// answer so a caller reading line by line gets it at once.
int main()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        std::string answer;
        if (cmd == "E")
            answer = encodeCommand(in);
        else if (cmd == "D")
            answer = decodeCommand(in);
        else if (cmd == "H")
            answer = hashCommand(in);
        else
            answer = "FAIL unknown command";
        std::cout << answer << std::endl;
    }
    return 0;
}
