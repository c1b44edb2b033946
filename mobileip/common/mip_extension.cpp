/*
 * Encodes, decodes and prints the Mobile IP registration extensions, picks an extension class from
 * a type byte, and parses shared-secret text. Every encode and decode first checks that the fixed
 * wire length fits. It then writes or checks the type, length and sub-type bytes and moves the
 * offset by getLength. The authentication extension holds an MD5 context, and for HMAC-MD5 an HMAC
 * context built on it. Its authenticator covers the message from its start through the SPI. On
 * receipt, decode records where the message and the authenticator lie, and verify recomputes the
 * digest later.
 */
#include "mip_extension.h"

#include <cstring>
#include <new>

using mipwire::get16;
using mipwire::get32;
using mipwire::put16;
using mipwire::put32;

MobileIpExtension::~MobileIpExtension() = default;

MobileIpExtension *MobileIpExtension::create(uint8_t type, bool isReply, uint32_t position)
{
    // Types 44 and 144 are accepted in one direction only, and 148 builds a different class for
    // each direction; any other type gives null, as does a failed allocation.
    switch (type) {
    case 32:
        return new (std::nothrow) MobileHomeAuthenticationExtension(position);
    case 44:
        return isReply ? new (std::nothrow) UdpTunnelReplyExtension(position) : nullptr;
    case 144:
        return isReply ? nullptr : new (std::nothrow) UdpTunnelRequestExtension(position);
    case 148:
        if (isReply)
            return new (std::nothrow) MobileNetworkAcknowledgementExtension(position);
        return new (std::nothrow) MobileNetworkRequestExtension(position);
    default:
        return nullptr;
    }
}

static void printPrefix(String &out, uint32_t prefix, uint8_t length)
{
    out.concatf("  Prefix: %ld.%ld.%ld.%ld/%d\n", (long)((prefix >> 24) & 255), (long)((prefix >> 16) & 255),
                (long)((prefix >> 8) & 255), (long)(prefix & 255), (int)length);
}

// ---- Mobile-Home authentication --------------------------------------------------------

MobileHomeAuthenticationExtension::MobileHomeAuthenticationExtension(uint32_t position)
    : MobileIpSimpleExtension(position)
{
    // Builds the MD5 context at construction, so the object works with the default algorithm
    // before any setAuthType call.
    setAuthType(AUTH_PREFIX_SUFFIX_MD5);
}

MobileHomeAuthenticationExtension::~MobileHomeAuthenticationExtension()
{
    if (key_) {
        // Writes through a volatile pointer so the compiler keeps the zeroing of the key bytes
        // before they are freed.
        volatile uint8_t *p = key_;
        for (uint32_t i = 0; i < keyLength_; ++i)
            p[i] = 0;
    }
    delete[] key_;
    dropContexts();
}

void MobileHomeAuthenticationExtension::dropContexts()
{
    delete hmac_;
    hmac_ = nullptr;
    delete md5_;
    md5_ = nullptr;
}

bool MobileHomeAuthenticationExtension::setAuthType(uint32_t type)
{
    // The old contexts go first; the HMAC context is built on the MD5 one, so both are rebuilt
    // together.
    dropContexts();
    // authType_ is set even when building the contexts fails; md5_ then stays null and encode,
    // decode and verify return false.
    authType_ = type;
    md5_ = new (std::nothrow) Md5HashContext;
    if (!md5_)
        return false;
    bool ok;
    if (type == AUTH_HMAC_MD5) {
        ok = md5_->init(0);
        if (ok) {
            hmac_ = new (std::nothrow) HmacContext(*md5_);
            ok = hmac_ != nullptr;
        }
    } else {
        ok = md5_->init(md5_->getDigestLength());
    }
    if (!ok)
        dropContexts();
    return ok;
}

bool MobileHomeAuthenticationExtension::setKey(const uint8_t *key, uint32_t length)
{
    // A null key is accepted only with length 0.
    if (!key && length)
        return false;
    // At least one byte is allocated so an empty key still gets its own buffer. The copy is made
    // before the old key is wiped, so a failed allocation leaves the previous key in place.
    uint8_t *copy = new (std::nothrow) uint8_t[length ? length : 1];
    if (!copy)
        return false;
    if (length)
        std::memcpy(copy, key, length);
    if (key_) {
        volatile uint8_t *p = key_;
        for (uint32_t i = 0; i < keyLength_; ++i)
            p[i] = 0;
    }
    delete[] key_;
    key_ = copy;
    keyLength_ = length;
    // Only the HMAC context takes the key itself; prefix-suffix MD5 reads key_ at each digest.
    if (authType_ == AUTH_HMAC_MD5)
        return hmac_ != nullptr && hmac_->setKey(key_, keyLength_);
    return true;
}

bool MobileHomeAuthenticationExtension::digest(const uint8_t *from, uint32_t length, uint8_t *out)
{
    if (authType_ == AUTH_HMAC_MD5) {
        return hmac_ && hmac_->init(0) && hmac_->update(from, length) && hmac_->final(out);
    }
    // Prefix-suffix MD5 restarts the context and hashes key, data and key, in that order.
    return md5_->init(md5_->getDigestLength()) && md5_->update(key_, keyLength_) && md5_->update(from, length) &&
           md5_->update(key_, keyLength_) && md5_->final(out);
}

bool MobileHomeAuthenticationExtension::encode(uint8_t *buffer, uint32_t bufferSize, uint32_t &offset)
{
    if (!md5_ || !buffer || !room(bufferSize, offset, getLength()))
        return false;
    uint8_t *p = buffer + offset;
    p[0] = 32;
    // The length byte counts what follows it: 4 SPI bytes plus the 16-byte digest make 20, and
    // getLength adds the type and length bytes for 22.
    p[1] = DIGEST_LENGTH + 4;
    put32(p + 2, spi_);
    // The digest covers every byte from the buffer start through the SPI. With the extension at
    // offset 24 it hashes 30 bytes and writes the authenticator at bytes 30 to 45. Extensions
    // before this one must therefore already be encoded.
    if (!digest(buffer, offset + 6, p + 6))
        return false;
    offset += getLength();
    return true;
}

bool MobileHomeAuthenticationExtension::decode(const uint8_t *buffer, uint32_t bufferSize, uint32_t &offset)
{
    if (!md5_ || !buffer || !room(bufferSize, offset, getLength()))
        return false;
    const uint8_t *p = buffer + offset;
    if (p[0] != 32 || p[1] != DIGEST_LENGTH + 4)
        return false;
    // Only pointers are kept; the received authenticator is not copied.
    messageStart_ = buffer;
    spi_ = get32(p + 2);
    authenticatorAt_ = p + 6;
    offset += getLength();
    return true;
}

bool MobileHomeAuthenticationExtension::verify()
{
    if (!messageStart_ || !authenticatorAt_ || !md5_)
        return false;
    uint8_t *computed = new (std::nothrow) uint8_t[DIGEST_LENGTH];
    if (!computed)
        return false;
    // The hashed span ends where the authenticator begins, the same span encode hashes on the
    // sending side.
    bool ok = digest(messageStart_, static_cast<uint32_t>(authenticatorAt_ - messageStart_), computed);
    if (ok) {
        // Constant time: the comparison does not stop at the first differing byte.
        uint8_t diff = 0;
        for (uint32_t i = 0; i < DIGEST_LENGTH; ++i)
            diff |= static_cast<uint8_t>(computed[i] ^ authenticatorAt_[i]);
        ok = diff == 0;
    }
    delete[] computed;
    return ok;
}

void MobileHomeAuthenticationExtension::print(String &out) const
{
    out += " Mobile-Home-Authentication-Extension\n";
    out.concatf("  SPI: %8.8lX\n", (unsigned long)spi_);
}

// ---- UDP tunnel request ---------------------------------------------------------------------

bool UdpTunnelRequestExtension::encode(uint8_t *buffer, uint32_t bufferSize, uint32_t &offset)
{
    if (!buffer || !room(bufferSize, offset, getLength()))
        return false;
    uint8_t *p = buffer + offset;
    p[0] = getType();
    p[1] = 6;
    p[2] = getSubType();
    p[3] = 0;
    // F is the top bit and the foreign-agent flag the next one; the other flag bits and byte 3 are
    // sent as zero.
    p[4] = static_cast<uint8_t>((forceUdp_ ? 0x80 : 0) | (foreignAgentRequired_ ? 0x40 : 0));
    // Only the low byte of encapsulation_ goes on the wire, so the default 255 is sent as 255.
    p[5] = static_cast<uint8_t>(encapsulation_);
    p[6] = p[7] = 0;
    offset += getLength();
    return true;
}

bool UdpTunnelRequestExtension::decode(const uint8_t *buffer, uint32_t bufferSize, uint32_t &offset)
{
    if (!buffer || !room(bufferSize, offset, getLength()))
        return false;
    const uint8_t *p = buffer + offset;
    // The reserved bytes 3, 6 and 7 are not checked.
    if (p[0] != getType() || p[1] != 6 || p[2] != getSubType())
        return false;
    forceUdp_ = (p[4] & 0x80) ? 1 : 0;
    foreignAgentRequired_ = (p[4] & 0x40) ? 1 : 0;
    encapsulation_ = p[5];
    offset += getLength();
    return true;
}

void UdpTunnelRequestExtension::print(String &out) const
{
    out += " Udp-Tunnel-Request-Extension\n";
    if (forceUdp_)
        out += "  Force UDP tunneling\n";
    if (foreignAgentRequired_)
        out += "  Registration through foreign agent required\n";
    // Values 4, 47 and 55 have names; any other value prints as unknown with its number.
    switch (encapsulation_) {
    case 4:
        out += "  Encapsulation: IP-in-UDP [RFC 2003]\n";
        break;
    case 47:
        out += "  Encapsulation: GRE-in-UDP [RFC 2784]\n";
        break;
    case 55:
        out += "  Encapsulation: Minimal IP encapsulation [RFC 2004]\n";
        break;
    default:
        out.concatf("  Encapsulation: UNKNOWN (%d)\n", (int)encapsulation_);
    }
}

// ---- UDP tunnel reply -----------------------------------------------------------------------

bool UdpTunnelReplyExtension::encode(uint8_t *buffer, uint32_t bufferSize, uint32_t &offset)
{
    if (!buffer || !room(bufferSize, offset, getLength()))
        return false;
    uint8_t *p = buffer + offset;
    p[0] = getType();
    p[1] = 6;
    p[2] = getSubType();
    // Only the low byte of the reply code goes on the wire.
    p[3] = static_cast<uint8_t>(replyCode_);
    // F goes in the top bit of the 16-bit field at bytes 4 and 5; the rest of that field is zero.
    put16(p + 4, forceUdp_ ? 0x8000 : 0);
    put16(p + 6, keepaliveInterval_);
    offset += getLength();
    return true;
}

bool UdpTunnelReplyExtension::decode(const uint8_t *buffer, uint32_t bufferSize, uint32_t &offset)
{
    if (!buffer || !room(bufferSize, offset, getLength()))
        return false;
    const uint8_t *p = buffer + offset;
    if (p[0] != getType() || p[1] != 6 || p[2] != getSubType())
        return false;
    replyCode_ = p[3];
    forceUdp_ = 0;
    // The keepalive interval is read big-endian from bytes 6 and 7.
    keepaliveInterval_ = static_cast<uint16_t>(get16(p + 6));
    offset += getLength();
    return true;
}

void UdpTunnelReplyExtension::print(String &out) const
{
    out += " Udp-Tunnel-Reply-Extension\n";
    if (forceUdp_)
        out += "  Force UDP tunneling\n";
    switch (replyCode_) {
    case 0:
        out += "  Reply code: Will do tunneling\n";
        break;
    case 64:
        out += "  Reply code: Tunneling declined, reason unspecified\n";
        break;
    default:
        out.concatf("  Reply code: UNKNOWN (%d)\n", (int)replyCode_);
    }
    out.concatf("  Keepalive interval: %d s\n", (int)keepaliveInterval_);
}

// ---- Mobile network request -------------------------------------------------------------------

bool MobileNetworkRequestExtension::encode(uint8_t *buffer, uint32_t bufferSize, uint32_t &offset)
{
    if (!buffer || !room(bufferSize, offset, getLength()))
        return false;
    uint8_t *p = buffer + offset;
    p[0] = getType();
    p[1] = 6;
    p[2] = getSubType();
    // Byte 3 carries the prefix length and bytes 4 to 7 carry the prefix, big-endian.
    p[3] = prefixLength_;
    put32(p + 4, prefix_);
    offset += getLength();
    return true;
}

bool MobileNetworkRequestExtension::decode(const uint8_t *buffer, uint32_t bufferSize, uint32_t &offset)
{
    if (!buffer || !room(bufferSize, offset, getLength()))
        return false;
    const uint8_t *p = buffer + offset;
    if (p[0] != getType() || p[1] != 6 || p[2] != getSubType())
        return false;
    prefixLength_ = p[3];
    prefix_ = get32(p + 4);
    offset += getLength();
    return true;
}

void MobileNetworkRequestExtension::print(String &out) const
{
    out += " Mobile-Network-Request-Extension\n";
    printPrefix(out, prefix_, prefixLength_);
}

// ---- Mobile network acknowledgement ------------------------------------------------------------

bool MobileNetworkAcknowledgementExtension::encode(uint8_t *buffer, uint32_t bufferSize, uint32_t &offset)
{
    if (!buffer || !room(bufferSize, offset, getLength()))
        return false;
    uint8_t *p = buffer + offset;
    p[0] = getType();
    // The acknowledgement is two bytes longer than the request. Its length byte is 8, with the
    // code at byte 3, the prefix length at byte 4, a zero byte at 5 and the prefix at bytes 6 to
    // 9.
    p[1] = 8;
    p[2] = subType_;
    p[3] = static_cast<uint8_t>(code_);
    p[4] = prefixLength_;
    p[5] = 0;
    put32(p + 6, prefix_);
    offset += getLength();
    return true;
}

bool MobileNetworkAcknowledgementExtension::decode(const uint8_t *buffer, uint32_t bufferSize, uint32_t &offset)
{
    if (!buffer || !room(bufferSize, offset, getLength()))
        return false;
    const uint8_t *p = buffer + offset;
    // Unlike the request, the sub-type is not checked but stored, so getSubType reports what
    // arrived.
    if (p[0] != getType() || p[1] != 8)
        return false;
    subType_ = p[2];
    code_ = p[3];
    prefixLength_ = p[4];
    prefix_ = get32(p + 6);
    offset += getLength();
    return true;
}

void MobileNetworkAcknowledgementExtension::print(String &out) const
{
    static const char *const texts[] = {"Success", "Invalid prefix", "Router is not authorized for prefix",
                                        "Forwarding setup failed"};
    out += " Mobile-Network-Acknowledgement-Extension\n";
    // Codes 0 to 3 index the text table; larger codes print their number.
    if (code_ < 4)
        out.concatf("  Acknowledgment code: %s\n", texts[code_]);
    else
        out.concatf("  Acknowledgment code: UNKNOWN (%d)\n", (int)code_);
    printPrefix(out, prefix_, prefixLength_);
}

// ---- Shared secret text forms -------------------------------------------------------------------

static int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool parseSharedSecret(bool isAscii, const char *text, uint8_t *destination, uint32_t &length)
{
    // length is both the capacity on entry and the key length on return, so the capacity is saved
    // first; refusals for size leave length unchanged.
    uint32_t capacity = length;
    if (!text || !destination) {
        length = 0;
        return false;
    }
    size_t n = std::strlen(text);
    if (isAscii) {
        // One byte of capacity is held back, so a capacity of 16 takes at most 15 characters; no
        // terminator is written.
        if (capacity == 0 || n > capacity - 1)
            return false;
        std::memcpy(destination, text, n);
        length = static_cast<uint32_t>(n);
        return true;
    }
    // Each pair of digits makes one byte: "0aFF" needs a capacity of 2 and gives 0x0A, 0xFF with
    // length 2.
    if (n == 0 || n % 2 != 0 || n > 2 * static_cast<size_t>(capacity))
        return false;
    for (size_t i = 0; i < n; i += 2) {
        int hi = hexValue(text[i]);
        int lo = hexValue(text[i + 1]);
        // Bytes converted before the bad pair are already written to destination.
        if (hi < 0 || lo < 0) {
            length = 0;
            return false;
        }
        // i / 2 is the index of the byte made from the pair starting at digit i.
        destination[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
    }
    length = static_cast<uint32_t>(n / 2);
    return true;
}
