// Traffic monitor dump of a frame buffer's user data.
#include "kx_monitor.h"
#include "kx_packet.h"

void Mon_dump_packet(const Packet_C *packet, const MonSet_S *mon)
{
    if (packet == nullptr || packet->data == nullptr || packet->frameStart == nullptr || packet->userData == nullptr)
        return;
    int32_t len = packet->UserDataLen();
    // No user data: a count of 0 would stand for "to the end of the block".
    if (len <= 0)
        return;
    uint32_t offset = static_cast<uint32_t>(packet->PreheaderSize() + packet->UserDataOffset());
    Mon_dump(packet, mon, offset, len);
}
