// Frames the protocol tests and benchmarks build: FT1.2 telegrams (IEC 60870-5-101 and its
// kin) and DNP3 link frames with their CRCs.
#pragma once
#include "module_kit.h"
#include "prot_dnp3.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kxtestframes {

using Bytes = std::vector<uint8_t>;

// A fixed-length FT1.2 telegram: 0x10, control and address, checksum, 0x16.
inline Bytes fixed(const Bytes &ctrlAndAddr)
{
    Bytes f = {0x10};
    f.insert(f.end(), ctrlAndAddr.begin(), ctrlAndAddr.end());
    f.push_back(kxsp::Sum8(ctrlAndAddr.data(), ctrlAndAddr.size()));
    f.push_back(0x16);
    return f;
}

// A variable-length FT1.2 telegram: 0x68, length twice, 0x68, user data, checksum, 0x16.
inline Bytes variable(const Bytes &user)
{
    Bytes f = {0x68, static_cast<uint8_t>(user.size()), static_cast<uint8_t>(user.size()), 0x68};
    f.insert(f.end(), user.begin(), user.end());
    f.push_back(kxsp::Sum8(user.data(), user.size()));
    f.push_back(0x16);
    return f;
}

// A DNP3 link frame with its header and block CRCs.
inline Bytes dnp3(uint8_t ctrl, uint16_t dst, uint16_t src, const Bytes &data)
{
    Bytes f = {0x05, 0x64, static_cast<uint8_t>(data.size() + 5), ctrl, static_cast<uint8_t>(dst),
               static_cast<uint8_t>(dst >> 8), static_cast<uint8_t>(src), static_cast<uint8_t>(src >> 8)};
    uint16_t c = kxsp::Prot_DNP3::Crc(f.data(), f.size());
    f.push_back(static_cast<uint8_t>(c));
    f.push_back(static_cast<uint8_t>(c >> 8));
    for (size_t i = 0; i < data.size(); i += 16) {
        size_t n = std::min<size_t>(16, data.size() - i);
        f.insert(f.end(), data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + n));
        c = kxsp::Prot_DNP3::Crc(data.data() + i, n);
        f.push_back(static_cast<uint8_t>(c));
        f.push_back(static_cast<uint8_t>(c >> 8));
    }
    return f;
}

} // namespace kxtestframes
