// An IPv4 address and netmask, set and read as dotted text or as a host-order 32-bit
// value (192.168.1.2 is 0xC0A80102 on every machine).
//
// Dotted text is exactly four decimal parts of one to three digits, each 0..255, with
// nothing before, between or after them ("1.2.3", "1.2.3.256", "1.2.3.4x" and " 1.2.3.4"
// are refused). A netmask is contiguous: leading one bits, then zero bits only.
#pragma once

#include "vgobject/objstring.h"

#include <cstdint>

class IpAddress {
public:
    IpAddress() = default;
    explicit IpAddress(uint32_t address, uint32_t netMask = 0xFFFFFFFFu);

    // Setting returns 0 when the value is valid, -1 (nothing changed) when not.
    int setAddress(const char *dotted);
    int setAddress(const String &dotted) { return setAddress(dotted.buffer()); }
    void setAddress(uint32_t address) { address_ = address; }
    int setNetMask(const char *dotted);
    int setNetMask(const String &dotted) { return setNetMask(dotted.buffer()); }
    int setNetMask(uint32_t netMask);

    uint32_t getAddress() const { return address_; }
    uint32_t getNetMask() const { return netMask_; }
    String getAddressString() const { return toDotted(address_); }
    String getNetMaskString() const { return toDotted(netMask_); }
    // The prefix length of the netmask (0..32).
    int getNetMaskSize() const { return prefixLength(netMask_); }

    // Helpers shared by the programs.
    static bool parseDotted(const char *text, uint32_t &value);
    static String toDotted(uint32_t value);
    static bool isNetMask(uint32_t mask);
    // Number of leading one bits.
    static int prefixLength(uint32_t mask);
    // The mask of a prefix length; 32 or more gives all bits, 0 or less none.
    static uint32_t maskOfLength(int length);

private:
    uint32_t address_ = 0;
    uint32_t netMask_ = 0xFFFFFFFFu;
};
