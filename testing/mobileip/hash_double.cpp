// Test double of the MD5 and HMAC-MD5 contexts for the PowerPC build, which has no target
// nettle. It keeps the contexts' rules (init before update, HMAC needs a key, final ends a
// digest) and gives a 16-byte value that depends on the key and on every byte fed, which
// is all the wire tables need. Real digests are checked in the native build.
#include "vgobject/hashcontext.h"

#include <cstring>
#include <vector>

HashContext::~HashContext() = default;

namespace {
struct Mix {
    uint32_t h[4];
    void reset(uint32_t seed)
    {
        h[0] = 0x811c9dc5u ^ seed;
        h[1] = 0x01000193u + seed;
        h[2] = 0x9e3779b9u;
        h[3] = 0x7f4a7c15u;
    }
    void feed(const uint8_t *d, uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i)
            for (int k = 0; k < 4; ++k)
                h[k] = (h[k] ^ d[i]) * (0x01000193u + 2u * static_cast<uint32_t>(k));
    }
    void out(uint8_t *digest) const
    {
        for (int k = 0; k < 4; ++k)
            for (int b = 0; b < 4; ++b)
                digest[4 * k + b] = static_cast<uint8_t>(h[k] >> (24 - 8 * b));
    }
};
} // namespace

struct Md5HashContext::State {
    Mix mix;
    bool started = false;
};

Md5HashContext::Md5HashContext() : state_(new State) {}
Md5HashContext::~Md5HashContext() { delete state_; }

bool Md5HashContext::init(uint32_t digestLength)
{
    if (digestLength != 0 && digestLength != 16)
        return false;
    state_->mix.reset(0);
    state_->started = true;
    return true;
}

bool Md5HashContext::setKey(const uint8_t *, uint32_t) { return false; }

bool Md5HashContext::update(const uint8_t *data, uint32_t length)
{
    if (!state_->started || (!data && length))
        return false;
    state_->mix.feed(data, length);
    return true;
}

bool Md5HashContext::final(uint8_t *digest)
{
    if (!state_->started || !digest)
        return false;
    state_->mix.out(digest);
    state_->started = false;
    return true;
}

struct HmacContext::State {
    std::vector<uint8_t> key;
    Mix mix;
    bool hasKey = false;
    bool started = false;
};

HmacContext::HmacContext(Md5HashContext &hash) : hash_(hash), state_(new State) {}
HmacContext::~HmacContext() { delete state_; }

bool HmacContext::setKey(const uint8_t *key, uint32_t length)
{
    if (!key && length)
        return false;
    state_->key.assign(key, key + length);
    state_->hasKey = true;
    state_->started = false;
    return true;
}

bool HmacContext::init(uint32_t digestLength)
{
    if (!state_->hasKey || (digestLength != 0 && digestLength != 16))
        return false;
    state_->mix.reset(0x484d4143u);
    state_->mix.feed(state_->key.data(), static_cast<uint32_t>(state_->key.size()));
    state_->started = true;
    return true;
}

bool HmacContext::update(const uint8_t *data, uint32_t length)
{
    if (!state_->started || (!data && length))
        return false;
    state_->mix.feed(data, length);
    return true;
}

bool HmacContext::final(uint8_t *digest)
{
    if (!state_->started || !digest)
        return false;
    state_->mix.out(digest);
    state_->started = false;
    return true;
}
