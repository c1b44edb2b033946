// Request blocks of the AT engine and answer completion (no outside libraries).
#include "at_engine.h"

#include <string.h>

extern "C" {

// Copying stops at the first terminator or after size - 1 characters, and dst is always
// NUL-terminated. For example, AT+CPIN=1234\r gives AT+CPIN and returns 7. A null text gives an
// empty name.
size_t at_command_name(const char *text, char *dst, size_t size)
{
    if (dst == nullptr || size == 0)
        return 0;
    size_t n = 0;
    if (text != nullptr) {
        while (n + 1 < size) {
            char c = text[n];
            if (c == '\0' || c == '\r' || c == '\n' || c == '=' || c == '?')
                break;
            dst[n] = c;
            ++n;
        }
    }
    dst[n] = '\0';
    return n;
}

int at_append(at_request *block, const char *command)
{
    if (block == nullptr || command == nullptr || command[0] == '\0')
        return -1;
    size_t add = strlen(command);
    size_t used = block->length;
    // A recorded length beyond the last usable byte marks a block that can take no more text.
    if (used > AT_TEXT_SIZE - 1)
        return -1;
    // The room is checked by subtraction, so a very long command cannot wrap the sum.
    if (add > AT_TEXT_SIZE - 1 - used)
        return -1;
    for (size_t i = 0; i < add; ++i)
        if (static_cast<unsigned char>(command[i]) > 127)
            return -1;
    size_t length = used + add;
    // A command already ending in CR or CRLF is kept as given; otherwise a CR is added. For
    // example, AT on an empty block gives AT\r with length 3.
    bool ends_cr = command[add - 1] == '\r' ||
                   (add >= 2 && command[add - 2] == '\r' && command[add - 1] == '\n');
    // Without its own CR the command needs two more bytes: one for the added CR and one for the
    // NUL.
    if (!ends_cr && length > AT_TEXT_SIZE - 3)
        return -1;
    memcpy(block->text + used, command, add);
    if (!ends_cr)
        block->text[length++] = '\r';
    block->text[length] = '\0';
    block->length = static_cast<uint32_t>(length);
    return 0;
}

int at_request_build(at_request *block, const char *command)
{
    if (block == nullptr)
        return -1;
    // The block is cleared first, so a refused command leaves an empty text and name rather than
    // those of an earlier request.
    block->length = 0;
    block->text[0] = '\0';
    block->command[0] = '\0';
    if (at_append(block, command) != 0) {
        block->length = 0;
        block->text[0] = '\0';
        return -1;
    }
    // The name is taken from the text just built; at_complete compares it with the echo at the
    // start of the answer.
    at_command_name(block->text, block->command, sizeof block->command);
    return 0;
}

namespace {

// The final result lines, searched anywhere in the answer in this order.
const char *const final_results[] = {"\nERROR", "\nOK", "\nCONNECT", "\nNO DIAL TONE", "\nBUSY",
                                     "\nNO ANSWER", "\nRINGING", "CME ERROR", "CMS ERROR"};

} // namespace

int at_complete(const at_request *block)
{
    if (block == nullptr || block->length == 0 || block->text[0] == '\0' ||
        block->command[0] == '\0')
        return 0;
    bool complete = false;
    // A USSD request is complete on ERROR anywhere, or once some CR follows the first +CUSD: in
    // the text.
    if (strstr(block->command, "AT+CUSD") != nullptr) {
        const char *cusd = strstr(block->text, "+CUSD:");
        complete = strstr(block->text, "ERROR") != nullptr ||
                   (cusd != nullptr && strchr(cusd, '\r') != nullptr);
    } else {
        for (const char *result : final_results)
            if (strstr(block->text, result) != nullptr) {
                complete = true;
                break;
            }
    }
    if (!complete)
        return 0;
    // The answer must begin with the modem's echo of the command.
    char name[AT_NAME_SIZE];
    // Example: command AT+CSQ with text AT+CSQ\r\r\n+CSQ: 17,99\r\n\r\nOK\r\n gives name AT+CSQ
    // and so 1. An answer without that echo gives 0, however complete.
    at_command_name(block->text, name, sizeof name);
    return strcmp(name, block->command) == 0 ? 1 : 0;
}

} // extern "C"
