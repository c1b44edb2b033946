/*
 * Implements the hash contexts on nettle. Each object owns a heap State holding the nettle context
 * and flags for whether a key is set and a digest is running. The flags keep the order init,
 * update, final. final clears started, so a second final, or an update after it, returns false
 * until init runs again.
 */
#include "vgobject/hashcontext.h"

#include <nettle/hmac.h>
#include <nettle/md5.h>

#include <cstring>
#include <new>

HashContext::~HashContext() = default;

struct Md5HashContext::State {
    md5_ctx ctx;
    bool started = false;
};

Md5HashContext::Md5HashContext() : state_(new State) {}
Md5HashContext::~Md5HashContext() { delete state_; }

bool Md5HashContext::init(uint32_t digestLength)
{
    // 0 is taken as the full length; any other value must be 16.
    if (digestLength != 0 && digestLength != MD5_DIGEST_SIZE)
        return false;
    md5_init(&state_->ctx);
    state_->started = true;
    return true;
}

bool Md5HashContext::setKey(const uint8_t *, uint32_t) { return false; }

bool Md5HashContext::update(const uint8_t *data, uint32_t length)
{
    // A null pointer with length zero is allowed and adds nothing.
    if (!state_->started || (!data && length))
        return false;
    md5_update(&state_->ctx, length, data);
    return true;
}

bool Md5HashContext::final(uint8_t *digest)
{
    if (!state_->started || !digest)
        return false;
    md5_digest(&state_->ctx, MD5_DIGEST_SIZE, digest);
    state_->started = false;
    return true;
}

struct HmacContext::State {
    hmac_md5_ctx keyed;   // the state right after the key was set
    hmac_md5_ctx working; // the digest in progress
    bool hasKey = false;
    bool started = false;
};

HmacContext::HmacContext(Md5HashContext &hash) : hash_(hash), state_(new State) {}

HmacContext::~HmacContext()
{
    // The keyed state is derived from the secret: do not leave it in freed memory.
    volatile unsigned char *p = reinterpret_cast<volatile unsigned char *>(state_);
    for (size_t i = 0; i < sizeof(State); ++i)
        p[i] = 0;
    delete state_;
}

bool HmacContext::setKey(const uint8_t *key, uint32_t length)
{
    if (!key && length)
        return false;
    // For an empty key a null pointer is allowed, so a pointer to a static byte is passed to
    // nettle instead.
    static const uint8_t none = 0;
    hmac_md5_set_key(&state_->keyed, length, key ? key : &none);
    state_->hasKey = true;
    // Setting a key ends any digest in progress, so init must run again before update.
    state_->started = false;
    return true;
}

bool HmacContext::init(uint32_t digestLength)
{
    if (!state_->hasKey || (digestLength != 0 && digestLength != MD5_DIGEST_SIZE))
        return false;
    // Each init copies the keyed state, so the key is processed once and reused for any number of
    // digests.
    std::memcpy(&state_->working, &state_->keyed, sizeof state_->working);
    state_->started = true;
    return true;
}

bool HmacContext::update(const uint8_t *data, uint32_t length)
{
    if (!state_->started || (!data && length))
        return false;
    hmac_md5_update(&state_->working, length, data);
    return true;
}

bool HmacContext::final(uint8_t *digest)
{
    if (!state_->started || !digest)
        return false;
    hmac_md5_digest(&state_->working, MD5_DIGEST_SIZE, digest);
    state_->started = false;
    return true;
}
