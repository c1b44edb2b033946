/*
 * Builds, parses and prints Mobile IP registration requests (type 1) and replies (type 3), and
 * makes identification values and checks time stamps against a replaceable clock. A message owns a
 * growable array of extension pointers. decode fills the header fields, then walks the remaining
 * bytes, asking MobileIpExtension::create for each extension type; it skips unknown types of 128
 * and above and fails on unknown lower types. encode writes the fixed header, then lets each
 * extension append itself at a running offset. The clock, the rand_r state and the per-second
 * counter are file-wide and shared by every message, so tests set the clock and seed before
 * calling newIdentification or checkTimestamp.
 */
#include "mip_message.h"

#include <cstdlib>
#include <new>

using mipwire::get16;
using mipwire::get32;
using mipwire::put16;
using mipwire::put32;

namespace {

// Default clock, the current Unix time; setClock(nullptr) returns to it.
time_t systemClock() { return std::time(nullptr); }

// Process-wide clock read by now, now1900, the constructor's seeding and newIdentification.
MobileIpMessage::Clock g_clock = systemClock;
// rand_r state; 0 means not yet seeded, so the constructor and newIdentification seed it from the
// clock on first use.
unsigned g_randomState = 0;
// The 1900-based second of the last newIdentification call; the counter below is reset when this
// changes.
uint32_t g_lastSecond = 0;
// Identifications already issued in that second; as a uint8_t it wraps from 255 to 0.
uint8_t g_counter = 0;

// Seconds since 1900 modulo 2^32: the Unix time is cut to 32 bits and NTP_OFFSET added with
// unsigned wraparound, so a Unix time of 4294967296 - 2208988800 + 5 gives 5.
uint32_t now1900() { return static_cast<uint32_t>(static_cast<uint64_t>(g_clock())) + MobileIpMessage::NTP_OFFSET; }

// Text for a reply code, or null when the code has none; several reasons appear twice, once in the
// 64-127 range and once from 128 up, matching the foreign-agent and home-agent ranges print uses.
const char *codeText(uint32_t code)
{
    switch (code) {
    case 0: return "Registration accepted";
    case 1: return "Registration accepted but simultaneous mobile bindings unsupported";
    case 64: case 128: return "Reason unspecified";
    case 65: case 129: return "Administratively prohibited";
    case 66: case 130: return "Insufficient ressources";
    case 67: case 131: return "Mobile node failed authentication";
    case 68: return "Home agent failed authentication";
    case 69: return "Requested life time too long";
    case 70: case 134: return "Poorly formed request";
    case 71: return "Poorly formed reply";
    case 72: return "Requested encapsulation unavailable";
    case 73: return "Reserved and unavailable";
    case 77: return "Invalid care-of address";
    case 78: return "Registration timeout";
    case 80: return "Home network unreachable";
    case 81: return "Home agent host unreachable";
    case 82: return "Home agent port unreachable";
    case 88: return "Home agent unreachable";
    case 132: return "Foreign agent failed authentication";
    case 133: return "Registration identification mismatch";
    case 135: return "Too many simultaneous mobility bindings";
    case 136: return "Unknown home agent address";
    default: return nullptr;
    }
}

// Dotted decimal of a host-order address, most significant byte first: 0x0A010002 prints as
// 10.1.0.2.
void printAddress(String &out, const char *label, uint32_t a)
{
    out.concatf("  %s: %d.%d.%d.%d\n", label, (int)((a >> 24) & 255), (int)((a >> 16) & 255), (int)((a >> 8) & 255),
                (int)(a & 255));
}

} // namespace

// A null clock restores the system clock.
void MobileIpMessage::setClock(Clock clock) { g_clock = clock ? clock : systemClock; }
// A nonzero state makes the random bits of later identifications repeatable; 0 lets the next use
// reseed from the clock.
void MobileIpMessage::setRandomState(unsigned state) { g_randomState = state; }
time_t MobileIpMessage::now() { return g_clock(); }

MobileIpMessage::MobileIpMessage()
{
    // Seeds the shared state only while nothing has set it, so an explicit setRandomState survives
    // later constructions.
    if (g_randomState == 0)
        g_randomState = static_cast<unsigned>(g_clock());
    clear();
}

MobileIpMessage::~MobileIpMessage() { clear(); }

// Resets every field to the member-initializer defaults (code 255) and frees the extensions.
// decode calls it first, so a failed decode leaves only the extensions it had already added.
void MobileIpMessage::clear()
{
    type_ = 0;
    s_ = b_ = d_ = m_ = g_ = t_ = 0;
    code_ = 255;
    lifetime_ = 0;
    homeAddress_ = agentAddress_ = careOfAddress_ = 0;
    identificationHigh_ = identificationLow_ = 0;
    // The message owns each extension, so each is deleted before the array that holds the
    // pointers.
    for (uint32_t i = 0; i < count_; ++i)
        delete extensions_[i];
    delete[] extensions_;
    extensions_ = nullptr;
    count_ = capacity_ = 0;
}

bool MobileIpMessage::addExtension(MobileIpExtension *extension)
{
    if (!extension)
        return false;
    // Grows 4 slots at a time and copies the pointers across. With nothrow a failed allocation
    // gives null instead of throwing, and the new extension is deleted so the caller never has to
    // free it.
    if (count_ == capacity_) {
        MobileIpExtension **grown = new (std::nothrow) MobileIpExtension *[capacity_ + 4];
        if (!grown) {
            delete extension;
            return false;
        }
        for (uint32_t i = 0; i < count_; ++i)
            grown[i] = extensions_[i];
        delete[] extensions_;
        extensions_ = grown;
        capacity_ += 4;
    }
    extensions_[count_++] = extension;
    return true;
}

MobileIpExtension *MobileIpMessage::findExtension(uint8_t type, uint8_t subType, uint32_t n) const
{
    for (uint32_t i = 0; i < count_; ++i) {
        MobileIpExtension *e = extensions_[i];
        if (e->getType() == type && e->getSubType() == subType) {
            // n counts down once per match, so n = 1 returns the second matching extension.
            if (n == 0)
                return e;
            --n;
        }
    }
    return nullptr;
}

// A reply takes a 20-byte header and a request 24 (the care-of address is extra), followed by each
// extension. length stays 0 unless everything fit; any other type fails after writing only the
// type byte.
bool MobileIpMessage::encode(uint8_t *buffer, uint32_t size, uint32_t &length)
{
    length = 0;
    if (!buffer || size < 20)
        return false;
    buffer[0] = static_cast<uint8_t>(type_);
    if (type_ == 1) {
        if (size < 24)
            return false;
        // Flag bits from the top: S 0x80, B 0x40, D 0x20, M 0x10, G 0x08, T 0x02; bits 0x04 and
        // 0x01 stay zero.
        buffer[1] = static_cast<uint8_t>((s_ ? 0x80 : 0) | (b_ ? 0x40 : 0) | (d_ ? 0x20 : 0) | (m_ ? 0x10 : 0) |
                                         (g_ ? 0x08 : 0) | (t_ ? 0x02 : 0));
    } else if (type_ == 3) {
        // Only the low byte of the code goes on the wire, so 0x1FF is sent as 0xFF.
        buffer[1] = static_cast<uint8_t>(code_);
    } else {
        return false;
    }
    uint32_t offset = 2;
    put16(buffer + offset, lifetime_);
    offset += 2;
    put32(buffer + offset, homeAddress_);
    offset += 4;
    put32(buffer + offset, agentAddress_);
    offset += 4;
    if (type_ == 1) {
        put32(buffer + offset, careOfAddress_);
        offset += 4;
    }
    put32(buffer + offset, identificationHigh_);
    offset += 4;
    put32(buffer + offset, identificationLow_);
    offset += 4;
    for (uint32_t i = 0; i < count_; ++i) {
        MobileIpExtension *e = extensions_[i];
        // Room is checked before each extension writes; size < offset keeps the unsigned
        // subtraction from wrapping. The extension's encode then advances offset past its own
        // bytes.
        if (size < offset || size - offset < e->getLength())
            return false;
        if (!e->encode(buffer, size, offset))
            return false;
    }
    length = offset;
    return true;
}

// Parses one message that fills exactly size bytes: the header, then extensions until offset
// reaches size. length is set only on success and then equals the bytes consumed.
bool MobileIpMessage::decode(const uint8_t *bytes, uint32_t size, uint32_t &length)
{
    length = 0;
    clear();
    if (!bytes || size < 20)
        return false;
    type_ = bytes[0];
    if (type_ == 1) {
        uint8_t f = bytes[1];
        s_ = (f >> 7) & 1;
        b_ = (f >> 6) & 1;
        d_ = (f >> 5) & 1;
        m_ = (f >> 4) & 1;
        g_ = (f >> 3) & 1;
        t_ = (f >> 1) & 1;
        // The flags lie inside the 20 bytes already known present; a request also needs 4 more for
        // the care-of address.
        if (size < 24)
            return false;
    } else if (type_ == 3) {
        code_ = bytes[1];
    } else {
        return false;
    }
    uint32_t offset = 2;
    lifetime_ = static_cast<uint16_t>(get16(bytes + offset));
    offset += 2;
    homeAddress_ = get32(bytes + offset);
    offset += 4;
    agentAddress_ = get32(bytes + offset);
    offset += 4;
    if (type_ == 1) {
        careOfAddress_ = get32(bytes + offset);
        offset += 4;
    }
    identificationHigh_ = get32(bytes + offset);
    offset += 4;
    identificationLow_ = get32(bytes + offset);
    offset += 4;
    // position counts every extension in message order, skipped ones included, and create stores
    // it in the extension.
    for (uint32_t position = 0; offset < size; ++position) {
        uint8_t t = bytes[offset];
        // type_ == 3 selects the reply-side classes; null means no class for this type in this
        // direction.
        MobileIpExtension *e = MobileIpExtension::create(t, type_ == 3, position);
        if (e) {
            if (!e->decode(bytes, size, offset)) {
                delete e;
                return false;
            }
            // addExtension deletes e itself when it fails, so no delete here.
            if (!addExtension(e))
                return false;
        } else if (t < 128) {
            return false;
        } else {
            // A skippable extension needs its length byte, and its body must lie inside
            // the datagram.
            if (size - offset < 2 || size - offset - 2 < bytes[offset + 1])
                return false;
            offset += 2u + bytes[offset + 1];
        }
    }
    length = offset;
    return true;
}

void MobileIpMessage::print(String &out) const
{
    if (type_ == 1) {
        out += "REGISTRATION REQUEST\n";
        if (s_)
            out += "  Simultaneous bindings\n";
        if (b_)
            out += "  Brodcast datagrams\n";
        if (d_)
            out += "  Decapsulation by mobile node\n";
        if (m_)
            out += "  Minimal encapsulation\n";
        if (g_)
            out += "  GRE encapsulation\n";
        if (t_)
            out += "  Reverse tunneling\n";
    } else if (type_ == 3) {
        out += "REGISTRATION REPLY\n";
        // The class comes from the low byte: 0-8 success, 64-127 foreign agent, 128-192 home
        // agent, anything else unknown. The reason text is looked up separately from the full
        // code.
        uint32_t low = code_ & 255;
        String result;
        if (low <= 8)
            result = "SUCCESS";
        else if (low >= 64 && low <= 127)
            result = "ERROR from foreign agent";
        else if (low >= 128 && low <= 192)
            result = "ERROR from home agent";
        else
            result.format("UNKNOWN RESULT TYPE (%d)", (int)low);
        const char *text = codeText(code_);
        String codeString;
        if (text)
            codeString = text;
        else
            codeString.format("UNKNOWN CODE (%d)", (int)code_);
        out.concatf("  Result (%s): %s\n", result.buffer(), codeString.buffer());
    } else {
        out += "UNKNOWN MESSAGE TYPE (&d)\n";
    }
    out.concatf("  Life time: %d\n", (int)lifetime_);
    printAddress(out, "Home address", homeAddress_);
    printAddress(out, "Home agent address", agentAddress_);
    if (type_ == 1)
        printAddress(out, "Care-of address", careOfAddress_);
    out.concatf("  Identification: %8.8lX-%8.8lX\n", (unsigned long)identificationHigh_,
                (unsigned long)identificationLow_);
    for (uint32_t i = 0; i < count_; ++i)
        extensions_[i]->print(out);
}

// now - timestamp is taken modulo 2^32 and read as signed, so a stamp 4 s before the wrap and a
// now 3 s after it give 7, not nearly 2^32. Both magnitudes are widened to 64 bits so negating
// INT32_MIN cannot overflow, and the distance written back saturates at INT32_MAX. A negative
// maxDelta counts by its size: -5 accepts a stamp 5 s ahead.
bool MobileIpMessage::checkTimestamp(uint32_t timestamp, int32_t &maxDelta)
{
    // 32-bit signed difference: holds across the wrap of the 1900-based seconds in 2036.
    int32_t diff = static_cast<int32_t>(now1900() - timestamp);
    int64_t delta = diff < 0 ? -static_cast<int64_t>(diff) : diff;
    int64_t limit = maxDelta < 0 ? -static_cast<int64_t>(maxDelta) : maxDelta;
    maxDelta = delta > INT32_MAX ? INT32_MAX : static_cast<int32_t>(delta);
    return delta <= limit;
}

// high is the 1900-based second. low puts the per-second counter in its top byte and 24 random
// bits below it, so up to 256 identifications in one second differ in the top byte even when the
// random bits repeat.
void MobileIpMessage::newIdentification(uint32_t &high, uint32_t &low)
{
    if (g_randomState == 0)
        g_randomState = static_cast<unsigned>(g_clock());
    uint32_t now = now1900();
    high = now;
    if (now != g_lastSecond) {
        g_counter = 0;
        g_lastSecond = now;
    }
    uint32_t r1 = static_cast<uint32_t>(rand_r(&g_randomState));
    uint32_t r2 = static_cast<uint32_t>(rand_r(&g_randomState));
    // Of (r1 << 8) only r1's low 16 bits survive the mask, in bits 8-23; they are xored with r2's
    // low 24 bits.
    low = (static_cast<uint32_t>(g_counter) << 24) | (((r1 << 8) ^ r2) & 0x00FFFFFFu);
    ++g_counter;
}
