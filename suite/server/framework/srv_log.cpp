#include "srv_log.h"

#include "app_state.h"
#include "kx_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <syslog.h>
#include <unistd.h>

namespace {

struct LevelRule {
    const char *word;
    size_t len;
    bool cnf;               // gated by the configuration verbosity
    uint8_t above;          // written when the verbosity is above this
};

// "ERR:" and "KX_CNF_ERROR:" are not listed: they are always written.
const LevelRule kRules[] = {
    {"WARN:", 5, false, 0},
    {"MSG:", 4, false, 1},
    {"INFO:", 5, false, 2},
    {"DBG:", 4, false, 3},
    {"TRACE:", 6, false, 4},
    {"KX_CNF_DBG:", 11, true, 3},
};

void defaultSyslogSend(const char *text, int len, void *)
{
    syslog(LOG_INFO, "%.*s", len, text);
}

void syslogSink(const char *text, size_t len, void *arg)
{
    static_cast<SyslogStream_C *>(arg)->Write(text, len);
}

bool g_syslogOpen = false;

std::string formatv(const char *fmt, va_list ap)
{
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap2);
    va_end(ap2);
    std::string s;
    if (n > 0) {
        s.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(&s[0], s.size(), fmt, ap);
        s.resize(static_cast<size_t>(n));
    }
    return s;
}

} // namespace

bool Srv_log_enabled(const char *text)
{
    if (text == nullptr)
        return false;
    for (const LevelRule &r : kRules) {
        if (std::strncmp(text, r.word, r.len) == 0) {
            uint8_t v = r.cnf ? Cnf_verb() : App_verb();
            return v > r.above;
        }
    }
    return true;
}

int Srv_log(const char *fmt, ...)
{
    // Lines whose format starts with a level word are gated before formatting; a format
    // that starts with a conversion is gated by the text it produces.
    if (!Srv_log_enabled(fmt))
        return 0;
    va_list ap;
    va_start(ap, fmt);
    int r;
    if (fmt[0] == '%') {
        std::string text = formatv(fmt, ap);
        r = Srv_log_enabled(text.c_str()) ? kxLogLine("%s", text.c_str()) : 0;
    } else {
        r = kxLogLinev(fmt, ap);
    }
    va_end(ap);
    return r;
}

void Srv_log_flush()
{
    // Standard error (and the log file in its place) is written unbuffered by the sink;
    // stdio's own stream is flushed for text that other code printed through it.
    std::fflush(stderr);
}

int Srv_log_open_target()
{
    AppState_S &app = App();
    if (kxCtx().logMode == KX_LOG_SYSLOG) {
        std::snprintf(app.syslogIdent, sizeof app.syslogIdent, "kxsp%X", app.cnf.appNo);
        openlog(app.syslogIdent, 0, LOG_USER);
        g_syslogOpen = true;
        kxLogSetSink(syslogSink, &Srv_syslog_stream());
        return 0;
    }
    if (kxCtx().logMode == KX_LOG_FILE) {
        std::fflush(stderr);
        int fd = ::open(app.names.logFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            Srv_log("ERR: Cannot open log file %s: %s", app.names.logFile, std::strerror(errno));
            return -1;
        }
        if (fd != STDERR_FILENO) {
            ::dup2(fd, STDERR_FILENO);
            ::close(fd);
        }
        return 0;
    }
    return 0;
}

void Srv_log_close()
{
    if (kxCtx().logMode == KX_LOG_SYSLOG)
        Srv_syslog_stream().Close();
    if (g_syslogOpen) {
        closelog();
        g_syslogOpen = false;
    }
}

SyslogStream_C::SyslogStream_C() : send_(defaultSyslogSend), arg_(nullptr)
{
    line_.fill = 0;
    line_.text[0] = '\0';
}

void SyslogStream_C::SetSender(SyslogSender send, void *arg)
{
    send_ = send ? send : defaultSyslogSend;
    arg_ = send ? arg : nullptr;
}

void SyslogStream_C::Send(const char *text, uint32_t len)
{
    if (len > 0)
        send_(text, static_cast<int>(len), arg_);
}

void SyslogStream_C::Emit()
{
    for (;;) {
        void *nl = std::memchr(line_.text, '\n', line_.fill);
        if (nl == nullptr)
            break;
        uint32_t n = static_cast<uint32_t>(static_cast<char *>(nl) - line_.text) + 1;
        Send(line_.text, n);
        std::memmove(line_.text, line_.text + n, line_.fill - n);
        line_.fill -= n;
    }
    if (line_.fill == sizeof line_.text) {
        // A full buffer without a line end: send it as it stands so that writing goes on.
        Send(line_.text, line_.fill);
        line_.fill = 0;
    }
}

size_t SyslogStream_C::Write(const char *data, size_t len)
{
    size_t done = 0;
    while (done < len) {
        size_t room = sizeof line_.text - line_.fill;
        size_t n = len - done < room ? len - done : room;
        std::memcpy(line_.text + line_.fill, data + done, n);
        line_.fill += static_cast<uint32_t>(n);
        done += n;
        Emit();
    }
    return len;
}

void SyslogStream_C::Close()
{
    Send(line_.text, line_.fill);
    line_.fill = 0;
}

SyslogStream_C &Srv_syslog_stream()
{
    static SyslogStream_C s;
    return s;
}
