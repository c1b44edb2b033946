/*
 * Implements the recording serial fake. Every control request is built by makeRequest and appended
 * to requests before its scripted result is applied, so failing calls are recorded too. Modem
 * keeps modemLines, and Driver keeps fcr and lines, across calls. Read, Write, GetAttr and SetAttr
 * reach the real descriptor unless their script flag is set. Of lets a test pick out the recorded
 * requests of one kind afterwards.
 */
#include "kx_fake_serial.h"

#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
// words is zeroed, so requests that carry no record hold all-zero words rather than leftover
// memory.
KxSerialRequest makeRequest(KxSerialRequest::Op op, unsigned long request, unsigned long value)
{
    KxSerialRequest r;
    r.op = op;
    r.request = request;
    r.value = value;
    std::memset(r.words, 0, sizeof r.words);
    return r;
}

// A buffer-length query: recorded, then failed with EIO by its scripted result or answered
// with its scripted count.
int answerQueue(std::vector<KxSerialRequest> &requests, KxSerialRequest::Op op, unsigned long request,
                int result, int queued, int *count)
{
    // Recorded with value 0, because *count is an output. A nonzero scripted result sets EIO,
    // returns that result and leaves *count untouched.
    requests.push_back(makeRequest(op, request, 0));
    if (result != 0) {
        errno = EIO;
        return result;
    }
    *count = queued;
    return 0;
}
} // namespace

int KxFakeSerialDevice::Modem(int fd, unsigned long request, int *bits)
{
    // For TIOCMGET, *bits is an output, so 0 is recorded. Set and clear requests record the bits
    // handed in.
    KxSerialRequest r = makeRequest(KxSerialRequest::MODEM, request,
                                    request == TIOCMGET ? 0 : static_cast<unsigned long>(*bits));
    requests.push_back(r);
    // A scripted failure leaves both modemLines and *bits unchanged and sets no errno.
    if (modemResult != 0)
        return modemResult;
    // The line state carries across calls: with modemLines 0x6, TIOCMBIC with 0x2 leaves 0x4, and
    // a later TIOCMGET reads 0x4.
    if (request == TIOCMGET)
        *bits = modemLines;
    else if (request == TIOCMBIS)
        modemLines |= *bits;
    else if (request == TIOCMBIC)
        modemLines &= ~*bits;
    return 0;
}

int KxFakeSerialDevice::OutQueue(int fd, int *count)
{
    return answerQueue(requests, KxSerialRequest::OUTQ, TIOCOUTQ, outQueueResult, outQueue, count);
}

int KxFakeSerialDevice::InQueue(int fd, int *count)
{
    return answerQueue(requests, KxSerialRequest::INQ, FIONREAD, inQueueResult, inQueue, count);
}

int KxFakeSerialDevice::SendBreak(int fd, int ms)
{
    // The millisecond break has no ioctl request, so 0 is recorded as the request.
    requests.push_back(makeRequest(KxSerialRequest::BREAK_MS, 0, static_cast<unsigned long>(ms)));
    return breakResult;
}

int KxFakeSerialDevice::BreakDeci(int fd, int deciseconds)
{
    requests.push_back(
        makeRequest(KxSerialRequest::BREAK_DECI, TCSBRKP, static_cast<unsigned long>(deciseconds)));
    return breakResult;
}

int KxFakeSerialDevice::Driver(int fd, unsigned long request, unsigned long arg)
{
    KxSerialRequest r = makeRequest(KxSerialRequest::DRIVER, request, arg);
    void *p = reinterpret_cast<void *>(arg);
    // Record contents are copied before the scripted result is checked, so even a failed request
    // shows what the caller handed in.
    if (request == KX_ULVO_SET_IDLE)
        std::memcpy(r.words, p, sizeof(KxUlvoIdle_S));
    else if (request == KX_ULVO_SET_LINE || request == KX_ULVO_GET_LINE)
        std::memcpy(r.words, p, sizeof(KxUlvoLine_S));
    else if (request == KX_ULVO_PORT_TYPE)
        std::memcpy(r.words, p, sizeof(KxUlvoPortType_S));
    // For pointer requests the argument is an address, which changes from run to run. Zeroing it
    // keeps recorded requests comparable.
    if (request == KX_ULVO_SET_IDLE || request == KX_ULVO_SET_LINE || request == KX_ULVO_GET_LINE ||
        request == KX_ULVO_PORT_TYPE || request == KX_ULVO_GET_COUNTS || request == KX_ULVO_GET_FCR)
        r.value = 0;    // an address says nothing; the record is in words
    requests.push_back(r);
    if (driverResult != 0)
        return driverResult;

    // SET_IDLE writes back the four answer fields, and GET_COUNTS copies the whole counts array.
    if (request == KX_ULVO_SET_IDLE) {
        auto *rec = static_cast<KxUlvoIdle_S *>(p);
        rec->ticks = idleAnswer.ticks;
        rec->ticks2 = idleAnswer.ticks2;
        rec->effSeconds = idleAnswer.effSeconds;
        rec->effNanoseconds = idleAnswer.effNanoseconds;
    } else if (request == KX_ULVO_GET_COUNTS) {
        std::memcpy(p, counts, sizeof counts);
    } else if (request == KX_ULVO_SET_FCR) {
        // SET_FCR passes its value directly in arg, and a later GET_FCR writes that value back.
        fcr = static_cast<uint32_t>(arg);
    } else if (request == KX_ULVO_GET_FCR) {
        *static_cast<uint32_t *>(p) = fcr;
    } else if (request == KX_ULVO_SET_LINE) {
        auto *rec = static_cast<KxUlvoLine_S *>(p);
        // Only line codes 0..3 are stored. Others are dropped on set and read back as 0.
        if (rec->line < 4)
            lines[rec->line] = rec->state;
    } else if (request == KX_ULVO_GET_LINE) {
        auto *rec = static_cast<KxUlvoLine_S *>(p);
        rec->state = rec->line < 4 ? lines[rec->line] : 0;
    }
    return 0;
}

ssize_t KxFakeSerialDevice::Read(int fd, void *buf, size_t n)
{
    // Unscripted reads go to the real descriptor and are not counted.
    if (!scriptReads)
        return ::read(fd, buf, n);
    readCalls++;
    // An empty script gives -1 with EAGAIN, like a nonblocking descriptor with no data.
    if (reads.empty()) {
        errno = EAGAIN;
        return -1;
    }
    std::string &chunk = reads.front();
    // A read takes at most n bytes from the front chunk and never joins two chunks. With "abcdef"
    // and n = 4, the read returns "abcd" and the next read returns "ef".
    size_t k = std::min(n, chunk.size());
    std::memcpy(buf, chunk.data(), k);
    chunk.erase(0, k);
    if (chunk.empty())
        reads.pop_front();
    return static_cast<ssize_t>(k);
}

ssize_t KxFakeSerialDevice::Write(int fd, const void *buf, size_t n)
{
    if (!scriptWrites)
        return ::write(fd, buf, n);
    writeCalls++;
    // With no steps every byte is accepted. The last step is never removed, so with steps {3,
    // -EAGAIN} the first call takes 3 bytes and every later call fails with EAGAIN.
    int step = writeSteps.empty() ? static_cast<int>(n) : writeSteps.front();
    if (writeSteps.size() > 1)
        writeSteps.pop_front();
    if (step < 0) {
        errno = -step;
        return -1;
    }
    // Step 0 returns 0 and appends nothing.
    size_t k = std::min(n, static_cast<size_t>(step));
    written.append(static_cast<const char *>(buf), k);
    return static_cast<ssize_t>(k);
}

int KxFakeSerialDevice::GetAttr(int fd, struct termios *t)
{
    if (!scriptAttrs)
        return ::tcgetattr(fd, t);
    *t = attrs;
    return 0;
}

int KxFakeSerialDevice::SetAttr(int fd, const struct termios *t)
{
    if (!scriptAttrs)
        return ::tcsetattr(fd, TCSANOW, t);
    // Counted before the result check, so refused calls are counted too.
    setAttrCalls++;
    // A scripted failure sets EINVAL and keeps the previous record.
    if (attrResult != 0) {
        errno = EINVAL;
        return attrResult;
    }
    attrs = *t;
    return 0;
}

// Request 0 matches any request of that kind. The order of recording is kept.
std::vector<KxSerialRequest> KxFakeSerialDevice::Of(KxSerialRequest::Op op, unsigned long request) const
{
    std::vector<KxSerialRequest> out;
    for (const auto &r : requests)
        if (r.op == op && (request == 0 || r.request == request))
            out.push_back(r);
    return out;
}

