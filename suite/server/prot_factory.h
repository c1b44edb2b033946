// The protocol factory: builds the channel's one protocol object by protocol type, with its
// parameters from the configuration store, and the receive pump that carries frames from the
// serial receive queue into it.
#pragma once
#include <cstdint>
#include <new>

class CnfStore_C;

namespace kxsp {
class OldProtInterface;
class Prot_Par_C;
} // namespace kxsp

// One row of the type-to-class table.
struct ProtClass_S {
    uint16_t type;                          // protocol type id
    const char *group;                      // configuration group of the parameters
    uint16_t headerId;                      // its group header id
    kxsp::OldProtInterface *(*makeProt)();  // a new protocol object, null without memory
    kxsp::Prot_Par_C *(*makePar)();         // a new parameter object (its defaults applied)
    // The parameter reader; null reads through the parameter object's ReadCnf.
    int (*readPar)(kxsp::Prot_Par_C *par, CnfStore_C &store);
};

// The table of the protocol modules, ended by a row whose makeProt is null. It is defined
// with the modules: a new module adds one row.
extern const ProtClass_S Prot_class_table[];

template <typename P>
kxsp::OldProtInterface *Prot_make()
{
    return new (std::nothrow) P();
}

template <typename P>
kxsp::Prot_Par_C *Par_make()
{
    return new (std::nothrow) P();
}

// The table's row of a type that the factory builds, or null (types 1, 2, 11, 17, 18 and
// those above 19 are never built).
const ProtClass_S *Prot_class_of(uint16_t protType);

// 0 when the protocol object is built and set up, otherwise the failing step's result. The
// file name appears only in messages.
int Protocol_setup(const char *cnfFileName, uint16_t protType);
// 0 and a new parameter object in *result; 3 when the store refuses the group; -1 when the
// reader fails or the type has no parameters.
int Protocol_Cnf(const char *cnfFileName, uint16_t protType, kxsp::Prot_Par_C **result);
// 0, or -1 when the channel's protocol type has no class.
int Protocol_cleanup();
// Receive handler of the serial port: every queued frame to the protocol object.
void Recv_pack_from_scc(uint32_t port);
