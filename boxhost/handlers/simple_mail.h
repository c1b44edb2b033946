// The text a script writes to "/host/mail/outgoing": "To: " and "Subject: " lines, then
// the body between "---BODY---" lines.
#pragma once

#include <cstddef>
#include <string>

namespace box {

struct SimpleMail {
    std::string to;      // at most 255 characters, cut at a carriage return
    std::string subject; // likewise
    std::string body;    // each line followed by "\n", at most 2047 characters
};

// Reads at most 4096 bytes of text; only lines ending in a line feed count. false when
// recipient, subject or body is empty.
bool parseSimpleMail(const char *text, size_t size, SimpleMail *out);

} // namespace box
