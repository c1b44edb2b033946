/*
 * Parses the outgoing mail text into recipient, subject and body. It reads only the first 4096
 * bytes and only lines ended by a line feed.
 */
#include "simple_mail.h"

namespace box {

namespace {

// Values of header lines end at a carriage return: one header line stays one line.
std::string headerValue(const std::string &line, size_t skip)
{
    std::string v = line.substr(skip);
    size_t cr = v.find('\r');
    if (cr != std::string::npos)
        v.resize(cr);
    // Headers are capped at 255 characters.
    if (v.size() > 255)
        v.resize(255);
    return v;
}

} // namespace

bool parseSimpleMail(const char *buf, size_t size, SimpleMail *out)
{
    std::string text(buf, size > 4096 ? 4096 : size);
    *out = SimpleMail();
    int part = 0; // 0 header, 1 body, 2 after the body
    size_t start = 0;
    for (size_t nl; part < 2 && (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = text.substr(start, nl - start);
        // The first "---BODY---" line ends the header. The second ends the body and the loop.
        if (line == "---BODY---") {
            ++part;
            continue;
        }
        if (part == 0) {
            if (line.compare(0, 4, "To: ") == 0)
                out->to = headerValue(line, 4);
            else if (line.compare(0, 9, "Subject: ") == 0)
                out->subject = headerValue(line, 9);
        } else if (out->body.size() + line.size() + 1 <= 2047) {
            out->body += line + "\n";
        }
    }
    return !out->to.empty() && !out->subject.empty() && !out->body.empty();
}

} // namespace box
