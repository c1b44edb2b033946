// Fuzz target: commands written to "/host/snmp/control" and the checks of their fields.
#include "snmp_command.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    box::SnmpCommand cmd;
    // Only the fields of an accepted command are checked.
    if (!box::parseSnmpCommand(text, &cmd))
        return 0;
    for (size_t i = 0; i < cmd.fields.items.size(); ++i) {
        const std::string &f = cmd.fields.items[i];
        if (f.find('|') != std::string::npos)
            std::abort();
        // A field taken as a MIB name may hold no slash or dot; one taken as an OID may hold no
        // slash or "..", may not be "." alone and may not start with '-'.
        if (box::snmpMibName(f) && f.find_first_of("/.") != std::string::npos)
            std::abort();
        if (box::snmpOid(f) && (f.find('/') != std::string::npos || f.find("..") != std::string::npos ||
                                f == "." || f[0] == '-'))
            std::abort();
        long v;
        // Its result is not checked.
        box::snmpNumber(f, &v, true);
        uint32_t type;
        std::string value;
        // A line accepted as a get answer must carry type 1 or 2.
        if (box::parseSnmpGetLine(f, &type, &value) && type != 1 && type != 2)
            std::abort();
    }
    return 0;
}
