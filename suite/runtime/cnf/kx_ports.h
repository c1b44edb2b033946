// The service ports file and the terminal application list.
//
// Ports file: one entry per line, "<name> <port> <kind>" separated by white space (name at
// most 255 characters, port decimal 1..65535, kind "udp", "tcp" or any other word; a port
// outside 1..65535 is kept as 0);
// the rest of the line is ignored, blank lines are skipped, any other line is an error.
#pragma once
#include <cstdint>

constexpr const char *KX_PORTS_SERVICES_FILE = "/etc/kxconf/ports/ports_services.cnf";

enum : uint32_t { KX_PORT_OTHER = 0, KX_PORT_UDP = 1, KX_PORT_TCP = 2 };

struct PortEntry_S {
    char name[256];
    uint16_t port;
    uint32_t kind;          // KX_PORT_UDP, KX_PORT_TCP or KX_PORT_OTHER
    PortEntry_S *next;
};

// Reads the file at path (used as given) into a list in reverse line order. 0 success;
// -1 cannot open; -2 no memory; -3 a line that is not three fields; -4 read error. On a
// failure the list is left empty.
int32_t Read_ports_file(const char *path, PortEntry_S **list);
void Free_ports_list(PortEntry_S *list);
// First entry in list order with that kind and exactly that name, or null.
PortEntry_S *Find_port(PortEntry_S *list, const char *name, uint32_t kind);
// First entry with that name, any kind, or null.
PortEntry_S *Find_port_by_name(PortEntry_S *list, const char *name);
// 0 with the port, or -1 with port 0 (logs "INFO: Parse ports: port for ..." at application
// verbosity above 2).
int32_t Parse_ports(PortEntry_S *list, const char *name, uint32_t kind, uint16_t *port);

// Counter that the terminal application list adds failed allocations to (the application's
// failed-allocation counter). Null restores the library's own counter.
void kxSetAllocFailCounter(uint16_t *counter);
uint16_t *kxAllocFailCounter();

struct utsvcapps_dyn_list_S {
    uint16_t id;
    char name[16];
    utsvcapps_dyn_list_S *next;
};

struct kx_utsvc_term_apps_S {
    uint16_t id;
    char name[16];
};

// Maps the service port of each partner application to a short name.
class UtSvc_TermApps_C {
public:
    UtSvc_TermApps_C() = default;
    ~UtSvc_TermApps_C() { FreeAll(); }
    UtSvc_TermApps_C(const UtSvc_TermApps_C &) = delete;
    UtSvc_TermApps_C &operator=(const UtSvc_TermApps_C &) = delete;

    // 0 added, 1 out of memory. The name keeps at most 15 characters and a NUL.
    int DynListEatItem(uint16_t id, const char *name);
    // 0 converted (or nothing to convert), 1 out of memory.
    int ConvertListDynToStat();
    int Cleanup();
    // Name of id in the static array, or null when outside it.
    const char *NameOf(uint16_t id) const;
    // Frees nodes and array without a trace.
    void FreeAll();

    utsvcapps_dyn_list_S *dynList = nullptr;
    kx_utsvc_term_apps_S *statList = nullptr;
    uint16_t minId = 0;
    uint16_t maxId = 0;
};
