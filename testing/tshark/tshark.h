// Test helper: protocol dissectors of Debian's tshark as an outside check of the frames a
// module sends. Payloads are written into a pcap file as UDP datagrams (Ethernet, IPv4,
// UDP on a given port, so tshark picks its dissector by port), and tshark reads the file
// back with a display filter and fields. Serial-side bytes can be written as RTAC serial
// records (link type 250) and decoded with "-d rtacser.data,<protocol>". tshark runs with
// an argument vector.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kxtshark {

using Bytes = std::vector<uint8_t>;

// The tshark program on PATH, or "" when there is none.
inline std::string program()
{
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string p = dirs.substr(start, end - start) + "/tshark";
        if (access(p.c_str(), X_OK) == 0)
            return p;
        start = end + 1;
    }
    return "";
}

namespace detail {
inline void le16(Bytes &o, uint16_t v)
{
    o.push_back(static_cast<uint8_t>(v));
    o.push_back(static_cast<uint8_t>(v >> 8));
}
inline void le32(Bytes &o, uint32_t v)
{
    le16(o, static_cast<uint16_t>(v));
    le16(o, static_cast<uint16_t>(v >> 16));
}
inline void be16(Bytes &o, uint16_t v)
{
    o.push_back(static_cast<uint8_t>(v >> 8));
    o.push_back(static_cast<uint8_t>(v));
}
} // namespace detail

// Writes the payloads as UDP datagrams 127.0.0.1:port -> 127.0.0.1:port; false on an error.
inline bool writeUdpPcap(const std::string &path, uint16_t port, const std::vector<Bytes> &payloads)
{
    using namespace detail;
    Bytes f;
    le32(f, 0xA1B2C3D4);    // classic pcap, microseconds
    le16(f, 2);
    le16(f, 4);
    le32(f, 0);
    le32(f, 0);
    le32(f, 65535);
    le32(f, 1);             // Ethernet
    uint32_t n = 0;
    for (const Bytes &p : payloads) {
        Bytes d(12, 0);     // MAC addresses
        be16(d, 0x0800);
        const uint16_t udpLen = static_cast<uint16_t>(8 + p.size());
        const Bytes ipHead = {0x45, 0, static_cast<uint8_t>((20 + udpLen) >> 8), static_cast<uint8_t>(20 + udpLen),
                              0, 0, 0, 0, 64, 17, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1};
        d.insert(d.end(), ipHead.begin(), ipHead.end());
        be16(d, port);
        be16(d, port);
        be16(d, udpLen);
        be16(d, 0);
        d.insert(d.end(), p.begin(), p.end());
        le32(f, ++n);       // seconds: one datagram a second
        le32(f, 0);
        le32(f, static_cast<uint32_t>(d.size()));
        le32(f, static_cast<uint32_t>(d.size()));
        f.insert(f.end(), d.begin(), d.end());
    }
    FILE *out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
        return false;
    const bool ok = std::fwrite(f.data(), 1, f.size(), out) == f.size();
    return std::fclose(out) == 0 && ok;
}

// Writes the payloads as serial-line records (link type 250, RTAC serial: a 12-byte header
// of time, event and line states before each payload); false on an error.
inline bool writeRtacPcap(const std::string &path, const std::vector<Bytes> &payloads)
{
    using namespace detail;
    Bytes f;
    le32(f, 0xA1B2C3D4);
    le16(f, 2);
    le16(f, 4);
    le32(f, 0);
    le32(f, 0);
    le32(f, 65535);
    le32(f, 250);
    uint32_t n = 0;
    for (const Bytes &p : payloads) {
        Bytes d(12, 0);
        d[8] = 1;           // event: data sent
        d.insert(d.end(), p.begin(), p.end());
        le32(f, ++n);
        le32(f, 0);
        le32(f, static_cast<uint32_t>(d.size()));
        le32(f, static_cast<uint32_t>(d.size()));
        f.insert(f.end(), d.begin(), d.end());
    }
    FILE *out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
        return false;
    const bool ok = std::fwrite(f.data(), 1, f.size(), out) == f.size();
    return std::fclose(out) == 0 && ok;
}

// The lines tshark prints for the packets of the file that match the filter, one line per
// packet with the fields tab-separated; empty when tshark cannot run.
inline std::vector<std::string> fields(const std::string &pcap, const std::string &filter,
                                       const std::vector<std::string> &names,
                                       const std::vector<std::string> &extra = {})
{
    std::vector<std::string> args = {"tshark", "-r", pcap};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-Y", filter, "-T", "fields"});
    for (const std::string &n : names) {
        args.push_back("-e");
        args.push_back(n);
    }
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const std::string prog = program();
    int fd[2];
    if (prog.empty() || pipe(fd) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fd[1], 1);
        close(fd[0]);
        close(fd[1]);
        execv(prog.c_str(), argv.data());
        _exit(127);
    }
    close(fd[1]);
    std::string text;
    char buf[4096];
    ssize_t r;
    while ((r = read(fd[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(r));
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace kxtshark
