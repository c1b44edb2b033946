/*
 * Converts IPv4 addresses and masks between dotted text and host-order integers, and checks that
 * masks are contiguous. The setters parse first and store only on success, so a refused value
 * leaves the old one in place.
 */
#include "vgobject/ipaddress.h"

IpAddress::IpAddress(uint32_t address, uint32_t netMask) : address_(address), netMask_(netMask) {}

bool IpAddress::parseDotted(const char *text, uint32_t &value)
{
    if (!text)
        return false;
    uint32_t result = 0;
    const char *p = text;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (*p != '.')
                return false;
            ++p;
        }
        int digits = 0;
        uint32_t n = 0;
        while (*p >= '0' && *p <= '9') {
            // A fourth digit fails at once, so "0001" is refused even though its value fits.
            if (++digits > 3)
                return false;
            n = n * 10 + static_cast<uint32_t>(*p - '0');
            ++p;
        }
        if (digits == 0 || n > 255)
            return false;
        result = (result << 8) | n;
    }
    if (*p != '\0')
        return false;
    value = result;
    return true;
}

String IpAddress::toDotted(uint32_t v)
{
    String s;
    s.format("%u.%u.%u.%u", (unsigned)(v >> 24) & 255u, (unsigned)(v >> 16) & 255u, (unsigned)(v >> 8) & 255u,
             (unsigned)v & 255u);
    return s;
}

bool IpAddress::isNetMask(uint32_t mask)
{
    // Contiguous: the inverted mask plus one is a power of two (or zero for all ones).
    uint32_t inverted = ~mask;
    return (inverted & (inverted + 1u)) == 0;
}

int IpAddress::prefixLength(uint32_t mask)
{
    int n = 0;
    // One bits are counted from the top, stopping at the first zero, so a mask that is not
    // contiguous counts only its leading run.
    while (n < 32 && (mask & (0x80000000u >> n)))
        ++n;
    return n;
}

uint32_t IpAddress::maskOfLength(int length)
{
    if (length <= 0)
        return 0;
    if (length >= 32)
        return 0xFFFFFFFFu;
    // Both ends are handled above because shifting a 32-bit value by 32 is undefined. Length 24
    // gives 0xFFFFFF00.
    return 0xFFFFFFFFu << (32 - length);
}

int IpAddress::setAddress(const char *dotted)
{
    uint32_t v;
    if (!parseDotted(dotted, v))
        return -1;
    address_ = v;
    return 0;
}

int IpAddress::setNetMask(const char *dotted)
{
    uint32_t v;
    if (!parseDotted(dotted, v))
        return -1;
    return setNetMask(v);
}

int IpAddress::setNetMask(uint32_t netMask)
{
    if (!isNetMask(netMask))
        return -1;
    netMask_ = netMask;
    return 0;
}
