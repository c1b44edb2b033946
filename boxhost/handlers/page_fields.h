// The texts a script writes to "/host/page/register" and "/host/page/unregister": fields
// such as "id: 0000002A", "title: Status", "submenu: Tools", each ended by a line feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace box {

// The value of a field: the text is searched for name followed by ":"; the value starts
// one character after the colon and runs to the next line feed, which must be present;
// cut to max characters. False when the field or its line feed is missing.
bool pageField(const std::string &text, const char *name, size_t max, std::string *value);

// A page id: hexadecimal digits only (1 to 8 of them). False otherwise.
bool pageId(const std::string &text, uint32_t *id);

} // namespace box
