// Mobile IP registration extensions: the Mobile-Home authentication extension (type 32),
// the UDP tunnel request (144) and reply (44) extensions and the mobile network request
// and acknowledgement extensions (148).
//
// encode/decode take the whole buffer, its size and the offset where the extension
// starts; on success the offset moves behind the extension. A failed space check leaves
// buffer and offset untouched. Nothing here logs.
#pragma once

#include "vgobject/hashcontext.h"
#include "vgobject/objstring.h"

#include <cstdint>

class MobileIpExtension {
public:
    explicit MobileIpExtension(uint32_t position) : position_(position) {}
    virtual ~MobileIpExtension();
    virtual uint32_t getPosition() const { return position_; }
    virtual uint8_t getType() const = 0;
    virtual uint8_t getSubType() const = 0;
    // Bytes on the wire, type and length bytes included.
    virtual uint32_t getLength() const = 0;
    // 0 simple, 1 long, 2 short.
    virtual uint32_t getKind() const = 0;
    virtual bool encode(uint8_t *buffer, uint32_t bufferSize, uint32_t &offset) = 0;
    virtual bool decode(const uint8_t *buffer, uint32_t bufferSize, uint32_t &offset) = 0;
    virtual void print(String &out) const = 0;

    // The extension object for a type byte (the caller owns it), or null.
    static MobileIpExtension *create(uint8_t type, bool isReply, uint32_t position);

protected:
    // true when at least need bytes lie between offset and bufferSize.
    static bool room(uint32_t bufferSize, uint32_t offset, uint32_t need)
    {
        return offset <= bufferSize && bufferSize - offset >= need;
    }

private:
    uint32_t position_;
};

class MobileIpSimpleExtension : public MobileIpExtension {
public:
    using MobileIpExtension::MobileIpExtension;
    uint32_t getKind() const override { return 0; }
};

class MobileIpLongExtension : public MobileIpExtension {
public:
    using MobileIpExtension::MobileIpExtension;
    uint32_t getKind() const override { return 1; }
};

class MobileIpShortExtension : public MobileIpExtension {
public:
    using MobileIpExtension::MobileIpExtension;
    uint32_t getKind() const override { return 2; }
};

// Authentication algorithms of the Mobile-Home authentication extension ("prefix-suffix-md5"
// and "hmac-md5" in configuration files). Any value other than HMAC-MD5 works as
// prefix-suffix MD5.
enum AuthType : uint32_t { AUTH_PREFIX_SUFFIX_MD5 = 0, AUTH_HMAC_MD5 = 1 };

class MobileHomeAuthenticationExtension : public MobileIpSimpleExtension {
public:
    explicit MobileHomeAuthenticationExtension(uint32_t position);
    ~MobileHomeAuthenticationExtension() override;
    MobileHomeAuthenticationExtension(const MobileHomeAuthenticationExtension &) = delete;
    MobileHomeAuthenticationExtension &operator=(const MobileHomeAuthenticationExtension &) = delete;

    uint8_t getType() const override { return 32; }
    uint8_t getSubType() const override { return 0; }
    uint32_t getLength() const override { return 22; }
    bool encode(uint8_t *buffer, uint32_t bufferSize, uint32_t &offset) override;
    // Keeps pointers into buffer (the message start and the received authenticator) for
    // verify: the caller keeps those bytes unchanged until then.
    bool decode(const uint8_t *buffer, uint32_t bufferSize, uint32_t &offset) override;
    void print(String &out) const override;

    // Builds new hash contexts for the algorithm. A key set before stays in the key copy
    // but does not reach a new HMAC context: call setKey afterwards.
    virtual bool setAuthType(uint32_t type);
    virtual void setSpi(uint32_t spi) { spi_ = spi; }
    virtual uint32_t getSpi() const { return spi_; }
    virtual bool setKey(const uint8_t *key, uint32_t length);
    // true when the received authenticator matches the one computed with this object's
    // key over the received message (only a decoded extension verifies).
    virtual bool verify();

    static const uint32_t DIGEST_LENGTH = 16;

private:
    bool digest(const uint8_t *from, uint32_t length, uint8_t *out);
    void dropContexts();

    uint32_t spi_ = 0;
    uint8_t *key_ = nullptr;
    uint32_t keyLength_ = 0;
    const uint8_t *messageStart_ = nullptr;
    const uint8_t *authenticatorAt_ = nullptr;
    uint32_t authType_ = 0;
    Md5HashContext *md5_ = nullptr;
    HmacContext *hmac_ = nullptr;
};

class UdpTunnelRequestExtension : public MobileIpShortExtension {
public:
    using MobileIpShortExtension::MobileIpShortExtension;
    uint8_t getType() const override { return 144; }
    uint8_t getSubType() const override { return 0; }
    uint32_t getLength() const override { return 8; }
    bool encode(uint8_t *buffer, uint32_t bufferSize, uint32_t &offset) override;
    bool decode(const uint8_t *buffer, uint32_t bufferSize, uint32_t &offset) override;
    void print(String &out) const override;

    virtual void setForceUdp(bool on) { forceUdp_ = on ? 1 : 0; }
    virtual uint8_t getForceUdp() const { return forceUdp_; }
    virtual void setForeignAgentRequired(bool on) { foreignAgentRequired_ = on ? 1 : 0; }
    virtual uint8_t getForeignAgentRequired() const { return foreignAgentRequired_; }
    virtual void setEncapsulation(uint32_t e) { encapsulation_ = e; }
    virtual uint32_t getEncapsulation() const { return encapsulation_; }

private:
    uint8_t forceUdp_ = 0;
    uint8_t foreignAgentRequired_ = 0;
    uint32_t encapsulation_ = 255;
};

class UdpTunnelReplyExtension : public MobileIpShortExtension {
public:
    using MobileIpShortExtension::MobileIpShortExtension;
    uint8_t getType() const override { return 44; }
    uint8_t getSubType() const override { return 0; }
    uint32_t getLength() const override { return 8; }
    bool encode(uint8_t *buffer, uint32_t bufferSize, uint32_t &offset) override;
    // The F bit is not taken from the wire: forceUdp reads 0 after decoding.
    bool decode(const uint8_t *buffer, uint32_t bufferSize, uint32_t &offset) override;
    void print(String &out) const override;

    virtual void setReplyCode(uint32_t code) { replyCode_ = code; }
    virtual uint32_t getReplyCode() const { return replyCode_; }
    virtual void setForceUdp(bool on) { forceUdp_ = on ? 1 : 0; }
    virtual uint8_t getForceUdp() const { return forceUdp_; }
    virtual void setKeepaliveInterval(uint16_t seconds) { keepaliveInterval_ = seconds; }
    virtual uint16_t getKeepaliveInterval() const { return keepaliveInterval_; }

private:
    uint32_t replyCode_ = 255;
    uint8_t forceUdp_ = 0;
    uint16_t keepaliveInterval_ = 0;
};

class MobileNetworkRequestExtension : public MobileIpShortExtension {
public:
    using MobileIpShortExtension::MobileIpShortExtension;
    uint8_t getType() const override { return 148; }
    uint8_t getSubType() const override { return 0; }
    uint32_t getLength() const override { return 8; }
    bool encode(uint8_t *buffer, uint32_t bufferSize, uint32_t &offset) override;
    bool decode(const uint8_t *buffer, uint32_t bufferSize, uint32_t &offset) override;
    void print(String &out) const override;

    virtual void setPrefixLength(uint8_t length) { prefixLength_ = length; }
    virtual uint8_t getPrefixLength() const { return prefixLength_; }
    // Host-order address value.
    virtual void setPrefix(uint32_t prefix) { prefix_ = prefix; }
    virtual uint32_t getPrefix() const { return prefix_; }

private:
    uint8_t prefixLength_ = 0;
    uint32_t prefix_ = 0;
};

class MobileNetworkAcknowledgementExtension : public MobileIpShortExtension {
public:
    using MobileIpShortExtension::MobileIpShortExtension;
    uint8_t getType() const override { return 148; }
    // The stored sub-type (the home agent sends 1; any received value is kept).
    uint8_t getSubType() const override { return subType_; }
    uint32_t getLength() const override { return 10; }
    bool encode(uint8_t *buffer, uint32_t bufferSize, uint32_t &offset) override;
    bool decode(const uint8_t *buffer, uint32_t bufferSize, uint32_t &offset) override;
    void print(String &out) const override;

    virtual void setSubType(uint8_t subType) { subType_ = subType; }
    virtual void setCode(uint32_t code) { code_ = code; }
    virtual uint32_t getCode() const { return code_; }
    virtual void setPrefixLength(uint8_t length) { prefixLength_ = length; }
    virtual uint8_t getPrefixLength() const { return prefixLength_; }
    virtual void setPrefix(uint32_t prefix) { prefix_ = prefix; }
    virtual uint32_t getPrefix() const { return prefix_; }

private:
    uint8_t subType_ = 0;
    uint32_t code_ = 255;
    uint8_t prefixLength_ = 0;
    uint32_t prefix_ = 0;
};

// Converts a shared secret from its configuration text into key bytes. isAscii: the text's
// characters are the key (at most capacity - 1 of them; empty gives an empty key). Else
// hexadecimal: a non-empty, even number of digits (either case), at most 2 x capacity;
// any other character refuses the text and sets length 0. On entry length is the
// capacity of destination; on success it is the key length.
bool parseSharedSecret(bool isAscii, const char *text, uint8_t *destination, uint32_t &length);

// Big-endian field access shared by the wire code.
namespace mipwire {
inline void put16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void put32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
inline uint32_t get16(const uint8_t *p) { return (static_cast<uint32_t>(p[0]) << 8) | p[1]; }
inline uint32_t get32(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
} // namespace mipwire
