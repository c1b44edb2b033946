// The scan answer's group walk and the payload over arbitrary answers: within its bound,
// and one line of printable text per network whatever the names hold.
#include "at_engine.h"
#include "modemd.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string answer(reinterpret_cast<const char *>(data), size);
    answer = answer.substr(0, answer.find('\0'));
    static wwan_card card;
    static at_request block;
    if (card.networks.next == nullptr)
        card.networks.next = card.networks.prev = &card.networks;
    list_node fresh;
    fresh.next = fresh.prev = &fresh;
    if (scan_answer_parse(answer.c_str(), &fresh) == 0) {
        if (scan_list_format(&card, &fresh, &block) == 0 && block.length != std::strlen(block.text))
            __builtin_trap();
        if (block.length > 4094)
            __builtin_trap();
        // One line per network: the names hold no control character.
        for (size_t i = 0; i < block.length; ++i) {
            const unsigned char c = static_cast<unsigned char>(block.text[i]);
            if ((c < 0x20 && c != '\n') || c == 0x7f ||
                (c == 0xc2 && i + 1 < block.length && (block.text[i + 1] & 0xe0) == 0x80))
                __builtin_trap();
        }
    }
    scanned_networks_free(&fresh);
    scanned_networks_free(&card.networks);
    return 0;
}
