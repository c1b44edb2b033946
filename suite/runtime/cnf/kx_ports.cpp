// Service ports file and terminal application list.
#include "kx_ports.h"
#include "kx_context.h"
#include "kx_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// Each fscanf call reads one name, port and kind, and the rest of that line is then discarded.
// Each entry is pushed onto the front of *list. On any nonzero result, the partial list is freed,
// so the caller gets either a complete list or null.
int32_t Read_ports_file(const char *path, PortEntry_S **list)
{
    *list = nullptr;
    FILE *f = std::fopen(path, "r");
    if (!f)
        return -1;
    // The format becomes " %255s %lu %15s". These widths leave room for the NUL in name[256] and
    // kind[16].
    char fmt[32];
    // The port is read wider than its field: a number beyond 65535 must not wrap into
    // another port.
    std::snprintf(fmt, sizeof fmt, " %%%is %%lu %%%is", 255, 15);

    int32_t result = 0;
    char name[256];
    char kind[16];
    unsigned long port;
    while (!std::feof(f) && !std::ferror(f)) {
        int n = std::fscanf(f, fmt, name, &port, kind);
        if (n < 3) {
            // Nothing more at the end of the file is the normal end; a line with fewer than
            // three fields (a comment, a cut line) is an error.
            if (!(n == EOF && std::feof(f)) && !std::ferror(f))
                result = -3;
            break;
        }
        int c;
        // The rest of the line is dropped. Without this, the trailing words of "echo 7 tcp extra
        // words" would be read as the next entry's name, port and kind.
        while ((c = std::fgetc(f)) != EOF && c != '\n') {
        }
        PortEntry_S *e = static_cast<PortEntry_S *>(std::malloc(sizeof(PortEntry_S)));
        if (!e) {
            result = -2;
            break;
        }
        // fscanf always ends name with a NUL inside its 256 bytes, so copying the whole array
        // keeps the string intact.
        std::memcpy(e->name, name, sizeof e->name);
        // A number outside 1..65535 (or a negative one, read as a huge one) is kept as 0,
        // which is no port: the user of the entry refuses it.
        e->port = port >= 1 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
        // The comparison is case-sensitive: "UDP" or "Tcp" becomes KX_PORT_OTHER.
        e->kind = std::strcmp(kind, "udp") == 0 ? KX_PORT_UDP : std::strcmp(kind, "tcp") == 0 ? KX_PORT_TCP : KX_PORT_OTHER;
        // Because entries are prepended, the last line of the file comes first in the list. So for
        // a repeated name and kind, Find_port returns the file's last line.
        e->next = *list;
        *list = e;
    }
    // A read error that ended the loop without an earlier result is reported here.
    if (result == 0 && std::ferror(f))
        result = -4;
    std::fclose(f);
    if (result != 0) {
        Free_ports_list(*list);
        *list = nullptr;
    }
    return result;
}

void Free_ports_list(PortEntry_S *list)
{
    while (list) {
        PortEntry_S *next = list->next;
        std::free(list);
        list = next;
    }
}

PortEntry_S *Find_port(PortEntry_S *list, const char *name, uint32_t kind)
{
    for (PortEntry_S *e = list; e; e = e->next)
        if (e->kind == kind && std::strcmp(e->name, name) == 0)
            return e;
    return nullptr;
}

PortEntry_S *Find_port_by_name(PortEntry_S *list, const char *name)
{
    for (PortEntry_S *e = list; e; e = e->next)
        if (std::strcmp(e->name, name) == 0)
            return e;
    return nullptr;
}

// An entry whose port was out of range is still found, so this returns 0 with *port set to 0.
int32_t Parse_ports(PortEntry_S *list, const char *name, uint32_t kind, uint16_t *port)
{
    PortEntry_S *e = Find_port(list, name, kind);
    if (!e) {
        *port = 0;
        if (kxCtx().verbApp > 2)
            kxLogLine("INFO: Parse ports: port for \"%s\" not found", name);
        return -1;
    }
    *port = e->port;
    return 0;
}

// ---------------------------------------------------------------- terminal applications

static uint16_t g_ownAllocFail = 0;
// Failed allocations are counted through this pointer. By default it points at the file's own
// counter; kxSetAllocFailCounter redirects it.
static uint16_t *g_allocFail = &g_ownAllocFail;

void kxSetAllocFailCounter(uint16_t *counter) { g_allocFail = counter ? counter : &g_ownAllocFail; }
uint16_t *kxAllocFailCounter() { return g_allocFail; }

int UtSvc_TermApps_C::DynListEatItem(uint16_t id, const char *name)
{
    utsvcapps_dyn_list_S *node = new (std::nothrow) utsvcapps_dyn_list_S;
    if (!node) {
        ++*g_allocFail;
        kxLogLine("ERR: UtSvc_TermApps_C:DynListEatItem:Cannot allocate (utsvcapps_dyn_list_S) object!");
        return 1;
    }
    node->id = id;
    // At most 15 characters and a NUL.
    std::strncpy(node->name, name, sizeof node->name - 1);
    // strncpy leaves no NUL when name has 15 or more characters, so the last byte is set
    // explicitly.
    node->name[sizeof node->name - 1] = 0;
    node->next = dynList;
    dynList = node;
    if (id < minId)
        minId = id;
    if (id > maxId)
        maxId = id;
    return 0;
}

int UtSvc_TermApps_C::ConvertListDynToStat()
{
    if (kxCtx().verbApp >= 5)
        kxLogLine("TRACE: UtSvc_TermApps_C:Convert dynamic list to static");
    if (!dynList)
        return 0;
    // The array has one slot per id from minId to maxId. With minId 0 and maxId 9 there are 10
    // slots, even if only ids 5 and 9 were added.
    size_t n = static_cast<size_t>(maxId - minId) + 1;
    kx_utsvc_term_apps_S *arr = new (std::nothrow) kx_utsvc_term_apps_S[n];
    if (!arr) {
        ++*g_allocFail;
        kxLogLine("ERR: UtSvc_TermApps_C:ConvertListDynToStat:Cannot allocate (kx_utsvc_term_apps_S) object!");
        return 1;
    }
    // Slots that no item fills keep id 0 and "UNKNOWN". Copying 8 bytes includes its NUL.
    for (size_t i = 0; i < n; ++i) {
        arr[i].id = 0;
        std::memcpy(arr[i].name, "UNKNOWN", 8);
    }
    // Nodes are taken newest first. When an id was added twice, the earliest added name is written
    // last and stays in the array.
    while (dynList) {
        utsvcapps_dyn_list_S *node = dynList;
        dynList = node->next;
        kx_utsvc_term_apps_S &e = arr[node->id - minId];
        e.id = node->id;
        std::memcpy(e.name, node->name, sizeof e.name);
        delete node;
    }
    // The earlier array is discarded. A second conversion therefore shows only items added since
    // the first one; all other slots read "UNKNOWN".
    delete[] statList;
    statList = arr;
    return 0;
}

const char *UtSvc_TermApps_C::NameOf(uint16_t id) const
{
    if (!statList || id < minId || id > maxId)
        return nullptr;
    return statList[id - minId].name;
}

int UtSvc_TermApps_C::Cleanup()
{
    if (kxCtx().verbApp >= 5)
        kxLogLine("TRACE: Cleanup UtSvc_TermApps_C");
    FreeAll();
    return 0;
}

// minId and maxId are left as they are. NameOf still returns null afterwards because statList is
// null.
void UtSvc_TermApps_C::FreeAll()
{
    while (dynList) {
        utsvcapps_dyn_list_S *node = dynList;
        dynList = node->next;
        delete node;
    }
    delete[] statList;
    statList = nullptr;
}
