// The SNMP handler, "/host/snmp": scripts act as SNMP manager (hosts and trap hosts, get,
// set, traps through the system's SNMP tools) and as agent (scalars of their own MIB kept
// under "/tmp/status/sdk/snmp", an agent process per MIB that notifies sets back through
// "/host/snmp/mib/<mib>"). Commands are "|"-separated texts written to
// "/host/snmp/control".
#include "boxhost.h"
#include "handlers.h"
#include "kit.h"
#include "runner.h"
#include "snmp_command.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Keeps, in process memory, the hosts, MIBs and latest get results that scripts configure by
// writing "|"-separated commands to the control file, and serves them as a small FUSE file tree.
// control() parses each command and dispatches it. Manager commands run snmpget, snmpset or
// send-trap with arguments built from a stored Host. Agent commands write one file per scalar
// under the MIB's state directory and launch one agent process per MIB. Get results and notified
// writable scalars then appear as readable files under "req" and "mib", and each read consumes
// what it returns; scalars must be registered before a MIB is linked.
constexpr const char *kStateBase = "/tmp/status/sdk/snmp";
constexpr const char *kAgent = "/usr/local/sbin/snmp-agent";
constexpr const char *kSnmpGet = "/usr/bin/snmpget";
constexpr const char *kSnmpSet = "/usr/bin/snmpset";
constexpr const char *kSendTrap = "/usr/local/sbin/send-trap";

// setHost keys hosts by name and kind together, so one name can be both a managed host and a trap
// host.
enum Kind : uint32_t { ManagedHost = 1, TrapHost = 2 };

// One configured peer; setHost accepts only version 1, 2 or 3, fills community for 1 and 2 and
// user, password, auth and priv for 3, and truncates each text (name 15, address 255, community,
// user and password 31, auth and priv 7 bytes).
struct Host {
    uint32_t version = 0;
    std::string name;
    uint32_t kind = 0;
    std::string address;
    int port = 0;
    std::string user, password, auth, priv, community;
};

// ext is the number an agent's notification is matched against; pending and value hold a value
// read back from the scalar file after a notification until snmp_read hands it out.
struct Scalar {
    std::string oid;
    int ext = 0;
    uint32_t type = 0; // 1 integer, 2 string
    uint32_t mode = 0; // 0 read-only, 2 read-write
    bool pending = false;
    std::string value;
};

// writable turns true once any read-write scalar is registered; only writable MIBs get a file
// under "/host/snmp/mib" and the agent's "-n" notification path.
struct Mib {
    std::string name;
    std::vector<Scalar> scalars;
    bool writable = false;
};

// The parsed first output line of the latest get for one host; snmp_read renders type 1 as "i" and
// any other type as "s".
struct Result {
    std::string host;
    uint32_t type = 0;
    std::string value;
};

// Tables shared by all the FUSE operations and cleared once by freshState; pointers from findMib,
// findHost and resultOf point into these vectors and go stale after any erase or push_back on
// them.
std::vector<Host> g_hosts;
std::vector<Mib> g_mibs;
std::vector<Result> g_results;

// Root of the per-MIB state: each MIB gets a subdirectory named after it, and each of its scalars
// a file named by its OID inside that.
std::string base()
{
    return vg_path(kStateBase);
}

std::string stateDir(const std::string &mib)
{
    return base() + "/" + mib;
}

// Passed to the agent with "-p"; agentRuns treats any non-blank content as a running agent.
std::string pidFile(const std::string &mib)
{
    return stateDir(mib) + "/.agent.pid";
}

std::string scalarFile(const std::string &mib, const std::string &oid)
{
    return stateDir(mib) + "/" + oid;
}

// nftw callback; returning 0 keeps the walk going even when one removal fails, and with FTW_DEPTH
// children come before their directory, so each directory is already empty when it is removed.
int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    ::remove(path);
    return 0;
}

// Deletes a directory with everything in it, following no link.
void removeTree(const std::string &dir)
{
    ::nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Reads a whole file without following a final symlink; an open failure returns empty text, so a
// missing file and an empty one look alike. Reading stops once 65536 bytes or more have been
// collected.
std::string readText(const std::string &path)
{
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buf[1024];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() < 65536)
        text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

// Trims characters of set from both ends; empty or all-blank input gives an empty string, and "
// 42\n" gives "42".
std::string stripped(const std::string &s, const char *set = " \t\r\n")
{
    size_t b = s.find_first_not_of(set);
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(set);
    return s.substr(b, e - b + 1);
}

// The agent of a MIB runs while its pid file holds text.
bool agentRuns(const std::string &mib)
{
    return !stripped(readText(pidFile(mib))).empty();
}

// Linear search by exact name; nullptr when absent.
Mib *findMib(const std::string &name)
{
    for (Mib &m : g_mibs) {
        if (m.name == name)
            return &m;
    }
    return nullptr;
}

// Name and kind must both match, so a trap host is never found by a get or set.
Host *findHost(const std::string &name, uint32_t kind)
{
    for (Host &h : g_hosts) {
        if (h.name == name && h.kind == kind)
            return &h;
    }
    return nullptr;
}

// Every name is cut to the same length on storage and on lookup, so a longer name given later
// still finds its entry.
std::string cut(const std::string &s, size_t max)
{
    return s.size() > max ? s.substr(0, max) : s;
}

// ---- manager side ----

int setHost(const box::SnmpFields &f, uint32_t kind)
{
    if (!f.has(0))
        return -1;
    const std::string name = cut(f.at(0), 15);
    // The index advances only when nothing was erased, so adjacent matches are all removed.
    for (size_t i = 0; i < g_hosts.size();) {
        if (g_hosts[i].name == name && g_hosts[i].kind == kind)
            g_hosts.erase(g_hosts.begin() + static_cast<long>(i));
        else
            ++i;
    }
    Host h;
    h.name = name;
    h.kind = kind;
    // An address starting with '-' would be read as an option by the tools it is passed to.
    if (!f.has(1) || f.at(1)[0] == '-') {
        host_log(2, "invalid host name");
        return -1;
    }
    h.address = cut(f.at(1), 255);
    if (!f.has(2)) {
        host_log(2, "invalid host port");
        return -1;
    }
    long port;
    // Ports outside 1..65535 are refused.
    if (!box::snmpNumber(f.at(2), &port) || port < 1 || port > 65535) {
        host_log(2, "invalid host port specified");
        return -1;
    }
    h.port = static_cast<int>(port);
    long version;
    if (!f.has(3)) {
        host_log(2, "invalid host version");
        return -1;
    }
    if (!box::snmpNumber(f.at(3), &version) || version < 1 || version > 3) {
        host_log(2, "invalid host version %d specified", static_cast<int>(version));
        return -1;
    }
    h.version = static_cast<uint32_t>(version);
    if (h.version != 3) {
        if (!f.has(4)) {
            host_log(2, "invalid host community");
            return -1;
        }
        h.community = cut(f.at(4), 31);
    } else {
        static const char *const messages[] = {"invalid host user", "invalid host password",
                                               "invalid host auth protocol",
                                               "invalid host encryption protocol"};
        // All four version 3 fields must be present before any is stored; the message names the
        // first one missing.
        for (size_t i = 0; i < 4; ++i) {
            if (!f.has(4 + i)) {
                host_log(2, "%s", messages[i]);
                return -1;
            }
        }
        h.user = cut(f.at(4), 31);
        h.password = cut(f.at(5), 31);
        h.auth = cut(f.at(6), 7);
        h.priv = cut(f.at(7), 7);
    }
    // Appended only after every check passed, so a failed command leaves no entry behind.
    g_hosts.push_back(h);
    host_log(4, "SNMPv%d %shost %s:%d has been set", h.version, kind == TrapHost ? "trap" : "",
             h.address.c_str(), h.port);
    return 0;
}

// While a tool runs with a version 3 host, its password lies in a private configuration
// file that the SNMP tools read (SNMPCONFPATH), never on the command line.
class PrivateConfig {
public:
    explicit PrivateConfig(const Host &h)
    {
        if (h.version != 3)
            return;
        dir_ = box_private_dir();
        if (dir_.empty())
            return;
        file_ = dir_ + "/snmp.conf";
        std::string quoted;
        // Escapes '"' and '\' so the password stays one quoted token: a"b becomes a\"b.
        for (char c : h.password) {
            if (c == '"' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        const std::string text = "defAuthPassphrase \"" + quoted + "\"\n";
        int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // ok_ is set only when the full text was written.
            ok_ = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            ::close(fd);
        }
        // Remembered so the destructor can put the caller's value back.
        const char *old = std::getenv("SNMPCONFPATH");
        hadOld_ = old != nullptr;
        if (hadOld_)
            old_ = old;
        ::setenv("SNMPCONFPATH", dir_.c_str(), 1);
    }
    ~PrivateConfig()
    {
        // An empty file_ means the constructor returned early and never touched the environment.
        if (file_.empty())
            return;
        ::unlink(file_.c_str());
        if (hadOld_)
            ::setenv("SNMPCONFPATH", old_.c_str(), 1);
        else
            ::unsetenv("SNMPCONFPATH");
    }
    // Hosts other than version 3 need no file, so they are always ready.
    bool ok(const Host &h) const { return h.version != 3 || ok_; }

private:
    std::string dir_, file_, old_;
    bool hadOld_ = false;
    bool ok_ = false;
};

// Version 3 always uses security level authNopriv with the stored auth, priv and user, and leaves
// the password to PrivateConfig. Versions 1 and 2 pass "1" or "2c" with the community.
void authPart(const Host &h, box::Argv *argv)
{
    if (h.version == 3) {
        for (const char *w : {"-v", "3", "-l", "authNopriv", "-a"})
            argv->push_back(w);
        argv->push_back(h.auth);
        argv->push_back("-x");
        argv->push_back(h.priv);
        argv->push_back("-u");
        argv->push_back(h.user);
    } else {
        argv->push_back("-v");
        argv->push_back(h.version == 1 ? "1" : "2c");
        argv->push_back("-c");
        argv->push_back(h.community);
    }
}

// Empty or option-like words are refused so an OID or a type letter can never become an option.
bool positionalOk(const std::string &word)
{
    return !word.empty() && word[0] != '-';
}

// Fields are host name, OID, type and, unless the type starts with 'n', a value. Argv gets the
// fixed "-On -n <empty>" prefix, then authPart, "address:port", OID, type and value. Returns 0
// only when snmpset exits with 0.
int remoteSet(const box::SnmpFields &f)
{
    Host *h = f.has(0) ? findHost(cut(f.at(0), 15), ManagedHost) : nullptr;
    if (h == nullptr) {
        host_log(2, "no SNMP host has been set");
        return -1;
    }
    if (!f.has(1) || !f.has(2) || !positionalOk(f.at(1)) || !positionalOk(f.at(2)))
        return -1;
    const std::string type = f.at(2);
    std::string value;
    // A type starting with 'n' takes no value, but an empty value argument is still passed.
    if (type[0] != 'n') {
        if (!f.has(3))
            return -1;
        value = f.at(3);
    }
    box::Argv argv{"snmpset", "-On", "-n", ""};
    authPart(*h, &argv);
    argv.push_back(h->address + ":" + std::to_string(h->port));
    argv.push_back(f.at(1));
    argv.push_back(type);
    argv.push_back(value);
    PrivateConfig conf(*h);
    // When the version 3 password file could not be written, the tool is not run at all.
    int rc = conf.ok(*h) ? box::runWait(kSnmpSet, argv) : -1;
    if (rc != 0) {
        host_log(2, "set command failed with rc %d", rc);
        return -1;
    }
    return 0;
}

// Runs snmpget and keeps only the first output line, cut to 1023 bytes; the callback stores it and
// returns false. On success the parsed result replaces any earlier one for the same host.
int remoteGet(const box::SnmpFields &f)
{
    Host *h = f.has(0) ? findHost(cut(f.at(0), 15), ManagedHost) : nullptr;
    if (h == nullptr) {
        host_log(2, "no SNMP host has been set");
        return -1;
    }
    if (!f.has(1) || !positionalOk(f.at(1)))
        return -1;
    box::Argv argv{"snmpget", "-On", "-n", ""};
    authPart(*h, &argv);
    argv.push_back(h->address + ":" + std::to_string(h->port));
    argv.push_back(f.at(1));
    std::string first;
    bool have = false;
    PrivateConfig conf(*h);
    int rc = -1;
    if (conf.ok(*h)) {
        rc = box::runLines(kSnmpGet, argv, [&](const std::string &line) {
            first = cut(line, 1023);
            have = true;
            return false;
        });
    }
    // Only a negative rc fails here; any other status still goes on to parsing the first line.
    if (rc < 0) {
        host_log(2, "unable to run get command (%d)", rc);
        return -1;
    }
    Result r;
    r.host = h->name;
    // An output line containing "= " that cannot be parsed is logged as a failed get, anything
    // else as an invalid response.
    if (!have || !box::parseSnmpGetLine(first, &r.type, &r.value)) {
        host_log(2, have && first.find("= ") != std::string::npos ? "get command failed"
                                                                   : "invalid response");
        return -1;
    }
    // One result is kept per host.
    for (size_t i = 0; i < g_results.size();) {
        if (g_results[i].host == r.host)
            g_results.erase(g_results.begin() + static_cast<long>(i));
        else
            ++i;
    }
    g_results.push_back(r);
    return 0;
}

// Same fields as remoteSet, but the host must be a trap host. For version 3 the password is passed
// to send-trap as the "-p" argument, without PrivateConfig, and version 2 is given as "2". Returns
// 0 only when send-trap exits with 0.
int sendTrap(const box::SnmpFields &f)
{
    Host *h = f.has(0) ? findHost(cut(f.at(0), 15), TrapHost) : nullptr;
    if (h == nullptr) {
        host_log(2, "no SNMP traphost has been set");
        return -1;
    }
    if (!f.has(1) || !f.has(2) || !positionalOk(f.at(1)) || !positionalOk(f.at(2)))
        return -1;
    const std::string type = f.at(2);
    std::string value;
    if (type[0] != 'n') {
        if (!f.has(3))
            return -1;
        value = f.at(3);
    }
    box::Argv argv{"send-trap", "-r", h->address + ":" + std::to_string(h->port)};
    if (h->version == 3) {
        for (const std::string &w : {std::string("-v"), std::string("3"), std::string("-a"), h->auth,
                                     std::string("-x"), h->priv, std::string("-u"), h->user,
                                     std::string("-p"), h->password})
            argv.push_back(w);
    } else {
        argv.push_back("-v");
        argv.push_back(h->version == 1 ? "1" : "2");
        argv.push_back("-c");
        argv.push_back(h->community);
    }
    // The value word is empty for types starting with 'n'.
    for (const std::string &w : {std::string("-e"), std::string("0"), std::string("-o"), f.at(1),
                                 std::string("-t"), type, value})
        argv.push_back(w);
    int rc = box::runWait(kSendTrap, argv);
    if (rc != 0) {
        host_log(2, "sendtrap command failed with rc %d", rc);
        return -1;
    }
    return 0;
}

// ---- agent side ----

int registerScalar(const box::SnmpFields &f)
{
    if (!f.has(0) || !f.has(1) || !f.has(2) || !f.has(3) || !f.has(4))
        return -1;
    const std::string name = cut(f.at(0), 15);
    const std::string &oid = f.at(1);
    if (!box::snmpMibName(name)) {
        host_log(2, "invalid mib name '%s'", name.c_str());
        return -1;
    }
    Mib *m = findMib(name);
    // A MIB whose agent is running takes no more scalars.
    if (m != nullptr && agentRuns(name)) {
        host_log(2, "[%s] agent is already processing", name.c_str());
        return -1;
    }
    if (!box::snmpOid(oid)) {
        host_log(2, "[%s] invalid object identifier '%s'", name.c_str(), oid.c_str());
        return -1;
    }
    long ext;
    if (!box::snmpNumber(f.at(2), &ext, true)) {
        host_log(2, "[%s] invalid ext for '%s'", name.c_str(), oid.c_str());
        return -1;
    }
    if (m == nullptr) {
        // A MIB's directory takes room for its name, as its scalar files do.
        if (box::fileQuota().check(stateDir(name), 0) != 0) {
            host_log(2, "unable to add mib '%s'", name.c_str());
            return -ENOSPC;
        }
        ::mkdir(stateDir(name).c_str(), 0755);
        struct stat st;
        // The mkdir result is not checked; lstat confirms a real directory, not a symlink, whether
        // it was just made or left from before.
        if (::lstat(stateDir(name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            host_log(2, "unable to add mib '%s'", name.c_str());
            return -1;
        }
        box::fileQuota().update(stateDir(name));
        g_mibs.push_back(Mib());
        g_mibs.back().name = name;
        m = &g_mibs.back();
    }
    const std::string file = scalarFile(name, oid);
    struct stat st;
    // Any existing file at the scalar's path counts as already registered.
    if (::lstat(file.c_str(), &st) == 0) {
        host_log(2, "[%s] '%s' has been already registered", name.c_str(), oid.c_str());
        return -1;
    }
    Scalar s;
    s.oid = oid;
    s.ext = static_cast<int>(ext);
    const std::string &type = f.at(3), &mode = f.at(4);
    // Only the first letter decides: "i" and "int" both mean integer, and the text is stored as
    // given.
    if (type[0] == 'i') {
        s.type = 1;
    } else if (type[0] == 's') {
        s.type = 2;
    } else {
        host_log(2, "[%s] invalid type for '%s'", name.c_str(), oid.c_str());
        return -1;
    }
    // Only the first two letters decide, so "rw" and "rwx" both mean read-write.
    if (mode.compare(0, 2, "ro") == 0) {
        s.mode = 0;
    } else if (mode.compare(0, 2, "rw") == 0) {
        s.mode = 2;
    } else {
        host_log(2, "[%s] invalid mode for '%s'", name.c_str(), oid.c_str());
        return -1;
    }
    // For ext 7, type i and mode rw the text is "ext: 7\ntype: i\nmode: rw\n", 24 bytes.
    const std::string text = "ext: " + f.at(2) + "\ntype: " + type + "\nmode: " + mode + "\n";
    if (box::fileQuota().check(file, text.size()) != 0) {
        host_log(2, "[%s] unable to register '%s'", name.c_str(), oid.c_str());
        return -ENOSPC;
    }
    // O_EXCL makes creation fail rather than overwrite a file that appeared after the lstat check.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0)
        ::close(fd);
    box::fileQuota().update(file);
    if (!ok) {
        host_log(2, "[%s] unable to register '%s'", name.c_str(), oid.c_str());
        ::unlink(file.c_str());
        return -1;
    }
    // One read-write scalar makes the whole MIB writable, which gives it a mib file and its agent
    // a notification path.
    if (s.mode == 2)
        m->writable = true;
    m->scalars.push_back(s);
    host_log(4, "[%s] registered scalar '%s' (ext '%s', mode '%s')", name.c_str(), oid.c_str(),
             f.at(2).c_str(), mode.c_str());
    return 0;
}

// Fields are MIB name, OID and an optional value, empty when missing. The scalar file is rebuilt
// with every "value: " line dropped and one new value line appended, written to a temporary file
// and renamed over the original. Returns -ENOSPC on quota refusal, otherwise -1 on failure.
int updateScalar(const box::SnmpFields &f)
{
    if (!f.has(0) || !f.has(1))
        return -1;
    const std::string name = cut(f.at(0), 15);
    const std::string &oid = f.at(1);
    const std::string value = f.has(2) ? f.at(2) : std::string();
    Mib *m = findMib(name);
    if (m == nullptr) {
        host_log(2, "[%s] unable to find mib", name.c_str());
        return -1;
    }
    Scalar *s = nullptr;
    for (Scalar &x : m->scalars) {
        if (x.oid == oid)
            s = &x;
    }
    if (s == nullptr) {
        host_log(2, "[%s] '%s' is not registered", name.c_str(), oid.c_str());
        return -1;
    }
    const std::string file = scalarFile(name, oid);
    // Opened only to confirm a non-symlink file exists, since readText cannot tell a missing file
    // from an empty one.
    int in = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        host_log(2, "[%s] unable to open '%s'", name.c_str(), file.c_str());
        return -1;
    }
    ::close(in);
    std::string kept;
    const std::string text = readText(file);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        // Each kept line keeps its newline: "ext: 7\ntype: i\nmode: rw\nvalue: 3\n" updated with 5
        // becomes "ext: 7\ntype: i\nmode: rw\nvalue: 5\n".
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos + 1);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        if (line.compare(0, 7, "value: ") != 0)
            kept += line;
    }
    kept += "value: " + value + "\n";
    if (box::fileQuota().check(file, kept.size()) != 0) {
        host_log(2, "[%s] unable to update '%s'", name.c_str(), oid.c_str());
        return -ENOSPC;
    }
    std::string tmpl = std::string(vg_path("/tmp/sdk-snmp.XXXXXX"));
    // mkostemp replaces the trailing XXXXXX in place, so it needs a writable NUL-terminated
    // buffer.
    std::vector<char> name_buf(tmpl.begin(), tmpl.end());
    name_buf.push_back('\0');
    int fd = ::mkostemp(name_buf.data(), O_CLOEXEC);
    if (fd < 0) {
        host_log(2, "[%s] unable to create tmpfile", name.c_str());
        return -1;
    }
    bool ok = ::write(fd, kept.data(), kept.size()) == static_cast<ssize_t>(kept.size());
    ::fchmod(fd, 0644);
    ::close(fd);
    // On a failed write or rename the temporary file is removed and the scalar file keeps its old
    // contents.
    if (!ok || ::rename(name_buf.data(), file.c_str()) != 0) {
        ::unlink(name_buf.data());
        host_log(2, "[%s] unable to update '%s'", name.c_str(), oid.c_str());
        return -1;
    }
    box::fileQuota().update(file);
    host_log(4, "[%s] updated scalar '%s' (value '%s')", name.c_str(), oid.c_str(), value.c_str());
    return 0;
}

// Refuses a MIB without scalars. The old pid file is deleted first, so agentRuns can only be
// satisfied by the new agent. After launching, it polls the pid file up to 5 times, 1 second
// apart, and returns 0 once it holds text.
int startAgent(Mib *m)
{
    if (m->scalars.empty()) {
        host_log(4, "[%s] no scalars yet", m->name.c_str());
        return -1;
    }
    ::unlink(pidFile(m->name).c_str());
    box::Argv argv{"snmp-agent", "-a", "sdk-" + m->name, "-o", "90", "-p", pidFile(m->name),
                   "-s", stateDir(m->name)};
    if (g_box.debug != 0)
        argv.push_back("-d");
    if (m->writable) {
        // The agent reports sets through this file system mounted at "/mnt/sdk".
        argv.push_back("-n");
        argv.push_back("/mnt/sdk/host/snmp/mib/" + m->name);
    }
    // The launcher must exit with 0; whether the agent is up is judged from the pid file
    // afterwards.
    if (box::runWait(kAgent, argv) != 0) {
        host_log(2, "[%s] unable to launch agent", m->name.c_str());
        return -1;
    }
    for (int i = 0; i < 5; ++i) {
        if (agentRuns(m->name))
            return 0;
        ::sleep(1);
    }
    host_log(2, "[%s] unable to ramp up agent", m->name.c_str());
    return -1;
}

// The MIB must exist with no running agent; a missing name is looked up as empty and fails.
int linkMib(const box::SnmpFields &f)
{
    const std::string name = f.has(0) ? cut(f.at(0), 15) : std::string();
    Mib *m = findMib(name);
    if (m == nullptr) {
        host_log(2, "[%s] unable to find mib", name.c_str());
        return -1;
    }
    if (agentRuns(name)) {
        host_log(2, "[%s] agent is already running", name.c_str());
        return -1;
    }
    if (startAgent(m) != 0) {
        host_log(2, "[%s] unable to start agent", name.c_str());
        return -1;
    }
    return 0;
}

// Does nothing for an unknown MIB. Otherwise it sends SIGTERM to the pid from the pid file and
// waits up to 5 seconds for it to exit. It then deletes the scalar files and the whole directory,
// drops their quota and removes the table entry.
void unlinkMib(const std::string &name)
{
    Mib *m = findMib(name);
    if (m == nullptr)
        return;
    long pid;
    // Pids 0 and 1 are skipped: kill on 0 signals the caller's own process group.
    if (box::snmpNumber(stripped(readText(pidFile(name))), &pid) && pid > 1) {
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        // Signal 0 only tests whether the process still exists.
        for (int i = 0; i < 5 && ::kill(static_cast<pid_t>(pid), 0) == 0; ++i)
            ::sleep(1);
    }
    for (const Scalar &s : m->scalars)
        ::unlink(scalarFile(name, s.oid).c_str());
    removeTree(stateDir(name));
    box::fileQuota().dropBelow(stateDir(name));
    g_mibs.erase(g_mibs.begin() + (m - g_mibs.data()));
    host_log(4, "unlinked agent");
}

// The one name removes a MIB, that host's results and hosts of both kinds with that name.
void destroy(const std::string &name)
{
    unlinkMib(name);
    for (size_t i = 0; i < g_results.size();) {
        if (g_results[i].host == name)
            g_results.erase(g_results.begin() + static_cast<long>(i));
        else
            ++i;
    }
    for (size_t i = 0; i < g_hosts.size();) {
        if (g_hosts[i].name == name)
            g_hosts.erase(g_hosts.begin() + static_cast<long>(i));
        else
            ++i;
    }
}

// Dispatches one parsed command. Unlink and Destroy always succeed. Any failure is reported as
// -EINVAL except -ENOSPC, so the writer sees only those two errors.
int control(const std::string &text)
{
    box::SnmpCommand cmd;
    if (!box::parseSnmpCommand(text, &cmd)) {
        host_log(2, "invalid snmp command");
        return -EINVAL;
    }
    int rc = -1;
    const box::SnmpFields &f = cmd.fields;
    if (cmd.hasLineBreak) {
        // A field holding a line break would add lines to the files the agent reads.
        host_log(2, "line break in snmp command");
    } else {
        switch (cmd.keyword) {
        case box::SnmpKeyword::Host: rc = setHost(f, ManagedHost); break;
        case box::SnmpKeyword::TrapHost: rc = setHost(f, TrapHost); break;
        case box::SnmpKeyword::Register: rc = registerScalar(f); break;
        case box::SnmpKeyword::Update: rc = updateScalar(f); break;
        case box::SnmpKeyword::Link: rc = linkMib(f); break;
        case box::SnmpKeyword::Unlink:
            unlinkMib(f.has(0) ? cut(f.at(0), 15) : std::string());
            rc = 0;
            break;
        case box::SnmpKeyword::Set: rc = remoteSet(f); break;
        case box::SnmpKeyword::Get: rc = remoteGet(f); break;
        case box::SnmpKeyword::Trap: rc = sendTrap(f); break;
        case box::SnmpKeyword::Destroy:
            destroy(f.has(0) ? cut(f.at(0), 15) : std::string());
            rc = 0;
            break;
        }
    }
    if (rc != 0) {
        host_log(2, "snmp request failed");
        return rc == -ENOSPC ? rc : -EINVAL;
    }
    return 0;
}

// An agent's notification: ext numbers, one per line.
void notify(Mib *m, const std::string &text)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        // Blank and non-numeric lines are skipped.
        const std::string line = stripped(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        pos = nl == std::string::npos ? text.size() : nl + 1;
        long ext;
        if (!box::snmpNumber(line, &ext, true))
            continue;
        host_log(4, "[%s] ext %d has been notified", m->name.c_str(), static_cast<int>(ext));
        // Every read-write scalar with the notified ext is reloaded from its file. If the agent
        // writes "7\n" and the file of the rw scalar with ext 7 holds "value: on", that scalar
        // becomes pending with "on".
        for (Scalar &s : m->scalars) {
            if (s.mode != 2 || s.ext != ext)
                continue;
            // Cleared first, so a file without a non-empty value line leaves the scalar not
            // pending.
            s.pending = false;
            s.value.clear();
            const std::string content = readText(scalarFile(m->name, s.oid));
            size_t p = 0;
            while (p < content.size()) {
                size_t e = content.find('\n', p);
                std::string l = content.substr(p, e == std::string::npos ? std::string::npos : e - p);
                p = e == std::string::npos ? content.size() : e + 1;
                if (l.compare(0, 7, "value: ") == 0 && l.size() > 7) {
                    s.pending = true;
                    s.value = l.substr(7);
                    host_log(4, "[%s] '%s' holds value '%s'", m->name.c_str(), s.oid.c_str(),
                             s.value.c_str());
                    break;
                }
            }
        }
    }
}

// The size reported for a mib file is the longest pending value of its read-write scalars, or 0
// when none is pending.
uint32_t pendingSize(const Mib &m)
{
    size_t n = 0;
    for (const Scalar &s : m.scalars) {
        if (s.mode == 2 && s.pending && s.value.size() > n)
            n = s.value.size();
    }
    return static_cast<uint32_t>(n);
}

// Results with an empty value have no file.
Result *resultOf(const std::string &host)
{
    for (Result &r : g_results) {
        if (r.host == host && !r.value.empty())
            return &r;
    }
    return nullptr;
}

// The generated files: "/host/snmp/req/<host>" and "/host/snmp/mib/<mib>".
Mib *mibOfPath(const char *path)
{
    const char *prefix = "/host/snmp/mib/";
    if (std::strncmp(path, prefix, std::strlen(prefix)) != 0)
        return nullptr;
    Mib *m = findMib(path + std::strlen(prefix));
    // MIBs without read-write scalars have no file.
    return m != nullptr && m->writable ? m : nullptr;
}

Result *resultOfPath(const char *path)
{
    const char *prefix = "/host/snmp/req/";
    if (std::strncmp(path, prefix, std::strlen(prefix)) != 0)
        return nullptr;
    return resultOf(path + std::strlen(prefix));
}

// Nothing of an earlier run survives: the state directory is made afresh before the
// first operation of this run (agents of an earlier run are left running).
void freshState()
{
    // Function-local flag, so the wipe happens only on the first call in this process.
    static bool done = false;
    if (done)
        return;
    done = true;
    g_hosts.clear();
    g_mibs.clear();
    g_results.clear();
    const std::string b = base();
    removeTree(b);
    box::fileQuota().dropBelow(b);
    // Creates the two ancestors of the base and then the base; for a base ending in
    // "/status/sdk/snmp" that is ".../status", ".../status/sdk", then ".../snmp". Failures such as
    // an existing directory are ignored.
    const std::string parent = b.substr(0, b.rfind('/'));
    ::mkdir(parent.substr(0, parent.rfind('/')).c_str(), 0755);
    ::mkdir(parent.c_str(), 0755);
    ::mkdir(b.c_str(), 0755);
}

// The three directories and the control file are fixed; entries under mib and req are generated
// from the tables.
const box::FixedEntry kRows[] = {
    box::dirEntry("/host/snmp"),
    {"/host/snmp/control", 1, S_IFREG | 0666, 2048},
    box::dirEntry("/host/snmp/mib"),
    box::dirEntry("/host/snmp/req"),
};
// The count must match the number of rows in kRows.
const box::FixedTable kFixed(kRows, 4);

// A path is served when it is a fixed entry, a writable MIB's file or a result with a value; any
// other path is logged.
bool served(const char *path)
{
    if (kFixed.find(path) != nullptr || mibOfPath(path) != nullptr || resultOfPath(path) != nullptr)
        return true;
    host_log(2, "invalid path %s", path);
    return false;
}

extern "C" {

// A mib file reports pendingSize as its size, and a req file its value length.
int snmp_getattr(const char *path, struct stat *st)
{
    freshState();
    if (kFixed.getattr(path, st) == 0)
        return 0;
    if (Mib *m = mibOfPath(path)) {
        box::FixedTable::attributes(box::FixedEntry{path, 1, S_IFREG | 0666, pendingSize(*m)}, st);
        return 0;
    }
    if (Result *r = resultOfPath(path)) {
        box::FixedTable::attributes(
            box::FixedEntry{path, 1, S_IFREG | 0666, static_cast<uint32_t>(r->value.size())}, st);
        return 0;
    }
    host_log(2, "invalid path %s", path);
    return -ENOENT;
}

int snmp_fgetattr(const char *path, struct stat *st, struct fuse_file_info *)
{
    return snmp_getattr(path, st);
}

// The requested access mode is ignored; only whether the path is served counts.
int snmp_access(const char *path, int)
{
    freshState();
    return served(path) ? 0 : -ENOENT;
}

// The offset is ignored; each listing is returned whole in one call.
int snmp_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t,
                 struct fuse_file_info *)
{
    freshState();
    if (std::strcmp(path, "/host/snmp") == 0) {
        filler(buf, ".", nullptr, 0);
        filler(buf, "..", nullptr, 0);
        for (const char *n : {"control", "mib", "req"}) {
            struct stat st;
            kFixed.getattr((std::string("/host/snmp/") + n).c_str(), &st);
            filler(buf, n, &st, 0);
        }
        return 0;
    }
    struct stat st;
    if (std::strcmp(path, "/host/snmp/req") == 0) {
        filler(buf, ".", nullptr, 0);
        filler(buf, "..", nullptr, 0);
        for (const Result &r : g_results) {
            box::FixedTable::attributes(
                box::FixedEntry{path, 1, S_IFREG | 0666, static_cast<uint32_t>(r.value.size())}, &st);
            filler(buf, r.host.c_str(), &st, 0);
        }
        return 0;
    }
    if (std::strcmp(path, "/host/snmp/mib") == 0) {
        filler(buf, ".", nullptr, 0);
        filler(buf, "..", nullptr, 0);
        for (const Mib &m : g_mibs) {
            if (!m.writable)
                continue;
            box::FixedTable::attributes(box::FixedEntry{path, 1, S_IFREG | 0666, pendingSize(m)}, &st);
            filler(buf, m.name.c_str(), &st, 0);
        }
        return 0;
    }
    return -ENOENT;
}

// direct_io sends every read and write straight to these handlers instead of a page cache, and
// nonseekable fits files whose content changes with each read.
int snmp_open(const char *path, struct fuse_file_info *fi)
{
    freshState();
    if (!served(path))
        return -ENOENT;
    fi->nonseekable = 1;
    fi->direct_io = 1;
    return 0;
}

// Creating only opens an existing served path; no new names can be made.
int snmp_create(const char *path, mode_t, struct fuse_file_info *fi)
{
    return snmp_open(path, fi);
}

// The commandOffset check runs first, and its nonzero result is returned unchanged. At most 2047
// bytes are used, cut at the first NUL and trimmed. Success returns the full size, so the writer
// sees the whole buffer consumed.
int snmp_write(const char *path, const char *buf, size_t size, off_t offset,
               struct fuse_file_info *)
{
    int rc = box::commandOffset(offset);
    if (rc != 0)
        return rc;
    if (!served(path))
        return -ENOENT;
    std::string text(buf, size < 2047 ? size : 2047);
    text = stripped(text.c_str());
    if (std::strcmp(path, "/host/snmp/control") == 0) {
        rc = control(text);
        return rc != 0 ? rc : static_cast<int>(size);
    }
    // For any other served path the last component is looked up as a MIB, whose notification is
    // then processed.
    const char *slash = std::strrchr(path, '/');
    if (Mib *m = findMib(slash + 1))
        notify(m, text);
    return static_cast<int>(size);
}

// The control file is write-only. Each read consumes its data: a req read returns "i|42" for a
// type 1 value "42" and then drops the result. A mib read returns "oid|value" of the first pending
// read-write scalar in registration order and clears it. Nothing left gives -EINVAL, and text
// beyond size is lost.
int snmp_read(const char *path, char *buf, size_t size, off_t offset, struct fuse_file_info *)
{
    if (std::strcmp(path, "/host/snmp/control") == 0)
        return -EINVAL;
    int rc = box::commandOffset(offset);
    if (rc != 0)
        return rc;
    if (!served(path))
        return -ENOENT;
    std::memset(buf, 0, size);
    std::string text;
    if (Result *r = resultOfPath(path)) {
        text = std::string(r->type == 1 ? "i" : "s") + "|" + r->value;
        g_results.erase(g_results.begin() + (r - g_results.data()));
    } else if (Mib *m = mibOfPath(path)) {
        for (Scalar &s : m->scalars) {
            if (s.mode == 2 && s.pending) {
                text = s.oid + "|" + s.value;
                s.pending = false;
                s.value.clear();
                break;
            }
        }
    }
    if (text.empty())
        return -EINVAL;
    size_t n = text.size() < size ? text.size() : size;
    std::memcpy(buf, text.data(), n);
    return static_cast<int>(n);
}

// Nothing is held per open file, so release has nothing to free.
int snmp_release(const char *, struct fuse_file_info *)
{
    return 0;
}

// Accepted as a no-op, so writers that truncate before writing are not refused.
int snmp_truncate(const char *, off_t)
{
    return 0;
}

} // extern "C"

// The memset leaves every callback not assigned here null.
struct fuse_operations makeOps()
{
    struct fuse_operations o;
    std::memset(&o, 0, sizeof o);
    o.getattr = snmp_getattr;
    o.fgetattr = snmp_fgetattr;
    o.access = snmp_access;
    o.readdir = snmp_readdir;
    o.open = snmp_open;
    o.create = snmp_create;
    o.read = snmp_read;
    o.write = snmp_write;
    o.release = snmp_release;
    o.truncate = snmp_truncate;
    return o;
}

// Built during static initialisation, before snmp_setup registers it.
struct fuse_operations snmp_ops = makeOps();

} // namespace

// Every path under "/host/snmp" is handled by these operations.
void snmp_setup(void)
{
    register_handler("/host/snmp", &snmp_ops, "snmp");
}

// Adds the previous run's MIB directories and their entries to the quota.
void snmp_count_earlier(void)
{
    // The state of an earlier run stays until the first SNMP operation of this one deletes
    // it (freshState): until then it counts, MIB directories and all they hold.
    const std::string b = base();
    for (const std::string &mib : box::directoryNames(b)) {
        const std::string dir = b + "/" + mib;
        box::fileQuota().update(dir);
        struct stat st;
        // A non-directory entry is counted, but nothing beneath it is.
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        for (const std::string &name : box::directoryNames(dir))
            box::fileQuota().update(dir + "/" + name);
    }
}
