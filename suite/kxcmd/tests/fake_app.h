// A stand-in for an application of the suite: a UDP socket on 127.0.0.1 that receives one
// command request and answers it with a scripted list of datagrams, in a thread of its own
// so that the client can run in the test's main thread.
#pragma once
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// One datagram the fake application sends after the request has come.
struct FakeReply {
    bool fromOtherPort = false;   // sent from another socket than the one asked
    int idDelta = 0;              // added to the request's id
    uint8_t protId = 4;
    uint8_t frameType = 2;
    uint16_t service = 257;
    std::string payload;          // bytes after the header (and the block of frame type 1)
    size_t rawSize = 0;           // when not 0: send this many bytes of zeros instead
};

inline std::string be16(uint16_t v)
{
    return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

// Payload of a reply: the value, then the text with its NUL when withText.
inline std::string replyPayload(uint16_t value, const std::string &text, bool withText = true)
{
    std::string p = be16(value);
    if (withText) {
        p += text;
        p.push_back('\0');
    }
    return p;
}

class FakeApp {
public:
    explicit FakeApp(std::vector<FakeReply> script) : script_(std::move(script))
    {
        fd_ = openUdp();
        other_ = openUdp();
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeApp()
    {
        if (thread_.joinable())
            thread_.join();
        close(fd_);
        close(other_);
    }
    FakeApp(const FakeApp &) = delete;
    FakeApp &operator=(const FakeApp &) = delete;

    uint16_t port() const { return port_; }
    std::string portText() const { return std::to_string(port_); }
    // The request as received (valid after join()).
    const std::string &request() const { return request_; }
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }

private:
    static int openUdp()
    {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        return fd;
    }

    void run()
    {
        pollfd pfd{fd_, POLLIN, 0};
        if (poll(&pfd, 1, 10000) <= 0)
            return;
        std::vector<char> buf(70000);
        sockaddr_in client{};
        socklen_t len = sizeof client;
        ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&client), &len);
        if (n < 0)
            return;
        request_.assign(buf.data(), static_cast<size_t>(n));
        uint16_t id = n >= 8 ? static_cast<uint16_t>((static_cast<uint8_t>(buf[6]) << 8) |
                                                     static_cast<uint8_t>(buf[7]))
                             : 0;
        for (const FakeReply &r : script_) {
            std::string d;
            if (r.rawSize != 0) {
                d.assign(r.rawSize, '\0');
            } else {
                d.push_back(static_cast<char>(r.protId));
                d.push_back(static_cast<char>(r.frameType));
                d.push_back('\0');
                d.push_back('\0');
                d += be16(r.service);
                d += be16(static_cast<uint16_t>(id + r.idDelta));
                if (r.frameType == 1)
                    d.append(18, 'B');
                d += r.payload;
            }
            sendto(r.fromOtherPort ? other_ : fd_, d.data(), d.size(), 0,
                   reinterpret_cast<sockaddr *>(&client), sizeof client);
        }
    }

    std::vector<FakeReply> script_;
    int fd_ = -1;
    int other_ = -1;
    uint16_t port_ = 0;
    std::string request_;
    std::thread thread_;
};
