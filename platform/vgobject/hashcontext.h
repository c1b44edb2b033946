// MD5 (RFC 1321) and HMAC-MD5 (RFC 2104) contexts: a thin layer over nettle.
//
// Use: init, (HMAC: setKey once, before or after init), update any number of times, final.
// final writes getDigestLength() (16) bytes and leaves the context to be initialised
// again. Operations out of order return false.
#pragma once

#include <cstdint>

class HashContext {
public:
    virtual ~HashContext();
    // Starts a new digest. digestLength is 0 or the full digest length (16); anything else
    // is refused.
    virtual bool init(uint32_t digestLength) = 0;
    virtual bool setKey(const uint8_t *key, uint32_t length) = 0;
    virtual bool update(const uint8_t *data, uint32_t length) = 0;
    virtual bool final(uint8_t *digest) = 0;
    virtual uint32_t getDigestLength() const = 0;
};

class Md5HashContext : public HashContext {
public:
    Md5HashContext();
    ~Md5HashContext() override;
    Md5HashContext(const Md5HashContext &) = delete;
    Md5HashContext &operator=(const Md5HashContext &) = delete;

    bool init(uint32_t digestLength) override;
    // MD5 takes no key: always false.
    bool setKey(const uint8_t *key, uint32_t length) override;
    bool update(const uint8_t *data, uint32_t length) override;
    bool final(uint8_t *digest) override;
    uint32_t getDigestLength() const override { return 16; }

    struct State;

private:
    State *state_;
};

// HMAC over an MD5 context. The key must be set before the first init: an HMAC context
// without a key refuses init (an empty key is a key and may be set explicitly).
class HmacContext : public HashContext {
public:
    explicit HmacContext(Md5HashContext &hash);
    ~HmacContext() override;
    HmacContext(const HmacContext &) = delete;
    HmacContext &operator=(const HmacContext &) = delete;

    bool init(uint32_t digestLength) override;
    bool setKey(const uint8_t *key, uint32_t length) override;
    bool update(const uint8_t *data, uint32_t length) override;
    bool final(uint8_t *digest) override;
    uint32_t getDigestLength() const override { return 16; }

    struct State;

private:
    Md5HashContext &hash_;
    State *state_;
};
