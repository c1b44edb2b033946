/*
 * Computes a 16-bit CRC over a byte range from the polynomial, initial value, reflection flag and
 * final XOR in Crc16Params, shifting bitwise with no lookup table.
 */
#include "module_kit.h"

namespace kxsp {

uint16_t Crc16(const Crc16Params &p, const uint8_t *data, size_t len)
{
    uint16_t crc = p.init;
    if (p.reflected) {
        // The reflected register runs bit-reversed: so does its initial value.
        crc = Crc16Reflect(p.init);
        const uint16_t poly = Crc16Reflect(p.poly);
        for (size_t i = 0; i < len; i++) {
            crc = static_cast<uint16_t>(crc ^ data[i]);
            for (int k = 0; k < 8; k++)
                crc = static_cast<uint16_t>((crc & 1u) ? (crc >> 1) ^ poly : (crc >> 1));
        }
    } else {
        for (size_t i = 0; i < len; i++) {
            // Normal mode feeds each byte into the high byte and tests bit 15 while shifting left;
            // reflected mode above shifts right with the bit-reversed polynomial instead.
            crc = static_cast<uint16_t>(crc ^ (static_cast<uint16_t>(data[i]) << 8));
            for (int k = 0; k < 8; k++)
                crc = static_cast<uint16_t>((crc & 0x8000u) ? (crc << 1) ^ p.poly : (crc << 1));
        }
    }
    // The final XOR applies in both modes.
    return static_cast<uint16_t>(crc ^ p.xorOut);
}

} // namespace kxsp
