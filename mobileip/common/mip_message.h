// A Mobile IP registration request (type 1) or reply (type 3) with its extensions, its
// wire form (UDP port 434) and its debug text; the identification rules (time stamp since
// 1900 plus random bits) and the receiver's time-stamp check.
//
// Addresses are host-order values (192.168.1.2 is 0xC0A80102).
#pragma once

#include "mip_extension.h"

#include <cstdint>
#include <ctime>

class MobileIpMessage {
public:
    MobileIpMessage();
    ~MobileIpMessage();
    MobileIpMessage(const MobileIpMessage &) = delete;
    MobileIpMessage &operator=(const MobileIpMessage &) = delete;

    void clear();

    uint32_t getType() const { return type_; }
    void setType(uint32_t v) { type_ = v; }
    uint8_t getS() const { return s_; }
    void setS(uint8_t v) { s_ = v; }
    uint8_t getB() const { return b_; }
    void setB(uint8_t v) { b_ = v; }
    uint8_t getD() const { return d_; }
    void setD(uint8_t v) { d_ = v; }
    uint8_t getM() const { return m_; }
    void setM(uint8_t v) { m_ = v; }
    uint8_t getG() const { return g_; }
    void setG(uint8_t v) { g_ = v; }
    uint8_t getT() const { return t_; }
    void setT(uint8_t v) { t_ = v; }
    uint32_t getCode() const { return code_; }
    void setCode(uint32_t v) { code_ = v; }
    uint16_t getLifetime() const { return lifetime_; }
    void setLifetime(uint16_t v) { lifetime_ = v; }
    uint32_t getHomeAddress() const { return homeAddress_; }
    void setHomeAddress(uint32_t v) { homeAddress_ = v; }
    uint32_t getAgentAddress() const { return agentAddress_; }
    void setAgentAddress(uint32_t v) { agentAddress_ = v; }
    uint32_t getCareOfAddress() const { return careOfAddress_; }
    void setCareOfAddress(uint32_t v) { careOfAddress_ = v; }
    uint32_t getIdentificationHigh() const { return identificationHigh_; }
    void setIdentificationHigh(uint32_t v) { identificationHigh_ = v; }
    uint32_t getIdentificationLow() const { return identificationLow_; }
    void setIdentificationLow(uint32_t v) { identificationLow_ = v; }

    // Appends the extension and takes it over; when the list cannot grow the extension is
    // deleted and false returned.
    bool addExtension(MobileIpExtension *extension);
    uint32_t getExtensionCount() const { return count_; }
    MobileIpExtension *getExtension(uint32_t index) const { return index < count_ ? extensions_[index] : nullptr; }
    // The n-th (from 0) extension of that type and sub-type in list order, or null.
    MobileIpExtension *findExtension(uint8_t type, uint8_t subType, uint32_t n) const;

    bool encode(uint8_t *buffer, uint32_t size, uint32_t &length);
    // Extensions of a decoded message may point into bytes (the authenticator): keep them
    // unchanged until verified.
    bool decode(const uint8_t *bytes, uint32_t size, uint32_t &length);
    void print(String &out) const;

    // true when the time stamp lies within |maxDelta| seconds of now; maxDelta is set to
    // the measured distance.
    static bool checkTimestamp(uint32_t timestamp, int32_t &maxDelta);
    static void newIdentification(uint32_t &high, uint32_t &low);

    // Seconds from 1900-01-01 to the Unix epoch.
    static const uint32_t NTP_OFFSET = 2208988800u;

    // Test seam: the clock (Unix seconds) and the process-wide random state.
    typedef time_t (*Clock)();
    static void setClock(Clock clock);
    // The current Unix time from that clock (shared by the Mobile IP programs).
    static time_t now();
    static void setRandomState(unsigned state);

private:
    uint32_t type_ = 0;
    uint8_t s_ = 0, b_ = 0, d_ = 0, m_ = 0, g_ = 0, t_ = 0;
    uint32_t code_ = 255;
    uint16_t lifetime_ = 0;
    uint32_t homeAddress_ = 0;
    uint32_t agentAddress_ = 0;
    uint32_t careOfAddress_ = 0;
    uint32_t identificationHigh_ = 0;
    uint32_t identificationLow_ = 0;
    MobileIpExtension **extensions_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
};
