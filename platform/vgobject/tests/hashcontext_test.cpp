// MD5 and HMAC-MD5 contexts against the published test suites.
#include "vgobject/hashcontext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each byte becomes two lowercase hex digits, high nibble first: 0xab gives "ab".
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

// Runs one full init, update, final cycle and returns the 16-byte digest as hex; the data is fed
// in pieces of ceil(size / pieces) bytes, so "message digest" (14 bytes) in 7 pieces is seven
// updates of 2, and "a" in 7 pieces is one update of 1.
std::string digestOf(HashContext &ctx, const std::string &data, size_t pieces = 1)
{
    EXPECT_TRUE(ctx.init(0));
    // pieces 0 feeds everything in one update; empty data makes no update at all, so final runs
    // straight after init.
    size_t step = pieces ? (data.size() + pieces - 1) / pieces : data.size();
    if (step == 0)
        step = 1;
    for (size_t at = 0; at < data.size(); at += step) {
        size_t n = std::min(step, data.size() - at);
        EXPECT_TRUE(ctx.update(reinterpret_cast<const uint8_t *>(data.data() + at), static_cast<uint32_t>(n)));
    }
    // 16 bytes is the digest length that getDigestLength reports for MD5.
    uint8_t out[16];
    EXPECT_TRUE(ctx.final(out));
    return hex(out, 16);
}

} // namespace

TEST(Md5HashContext, Rfc1321Suite)
{
    struct Case {
        std::string data;
        const char *digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    Md5HashContext md5;
    EXPECT_EQ(16u, md5.getDigestLength());
    for (const Case &c : cases) {
        EXPECT_EQ(c.digest, digestOf(md5, c.data)) << c.data;
        // Splitting must not change the result: the 80-digit case goes in as six updates of 12
        // bytes and one of 8.
        EXPECT_EQ(c.digest, digestOf(md5, c.data, 7)) << "in pieces: " << c.data;
    }
}

TEST(Md5HashContext, RefusesOutOfOrderUseAndOtherLengths)
{
    Md5HashContext md5;
    uint8_t out[16];
    const uint8_t byte = 1;
    EXPECT_FALSE(md5.update(&byte, 1)); // before init
    EXPECT_FALSE(md5.final(out));
    // Only the lengths 16 and 0 are accepted by init (0 is what digestOf passes); 15 and 17 are
    // refused.
    EXPECT_FALSE(md5.init(15));
    EXPECT_FALSE(md5.init(17));
    EXPECT_TRUE(md5.init(16));
    // A plain MD5 context takes no key.
    EXPECT_FALSE(md5.setKey(&byte, 1));
    EXPECT_TRUE(md5.final(out));
    EXPECT_FALSE(md5.final(out)); // needs a new init
}

TEST(HmacContext, Rfc2202Cases)
{
    struct Case {
        std::string key, data;
        const char *digest;
    } cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
         std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
        {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    for (const Case &c : cases) {
        Md5HashContext md5;
        // The HMAC context works through the MD5 context it is given.
        HmacContext hmac(md5);
        ASSERT_TRUE(hmac.setKey(reinterpret_cast<const uint8_t *>(c.key.data()), c.key.size()));
        // digestOf calls init(0) on the HMAC context, and the result is again 16 bytes.
        EXPECT_EQ(c.digest, digestOf(hmac, c.data)) << c.data;
        // The key stays: a second digest over pieces gives the same result.
        EXPECT_EQ(c.digest, digestOf(hmac, c.data, 3)) << c.data;
    }
}

TEST(HmacContext, InitRestartsAndNeedsAKey)
{
    Md5HashContext md5;
    HmacContext hmac(md5);
    // Without a key, init is refused.
    EXPECT_FALSE(hmac.init(0)); // no key yet
    const uint8_t key[4] = {'J', 'e', 'f', 'e'};
    ASSERT_TRUE(hmac.setKey(key, 4));
    ASSERT_TRUE(hmac.init(0));
    const uint8_t junk[3] = {1, 2, 3};
    // These bytes are fed after a successful init, and digestOf then calls init again.
    ASSERT_TRUE(hmac.update(junk, 3));
    // A new init drops what was fed before.
    EXPECT_EQ("750c783e6ab0b503eaa86e310a5db738", digestOf(hmac, "what do ya want for nothing?"));
    // An explicitly empty key is a key.
    ASSERT_TRUE(hmac.setKey(nullptr, 0));
    EXPECT_EQ("74e6f7298a9c2d168935f58c001bad88", digestOf(hmac, ""));
}
