// Captures what the library logs. The library logs through syslog; with LOG_PERROR the C
// library copies every line to standard error, which goes to a file while a capture
// lives. Outside a capture only emergencies pass, which keeps test output readable.
#pragma once

#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <string>

inline void syslogCaptureInit(const char *ident)
{
    openlog(ident, LOG_PERROR, LOG_USER);
    setlogmask(LOG_MASK(LOG_EMERG));
}

class SyslogCapture {
public:
    SyslogCapture()
    {
        fflush(stderr);
        file_ = tmpfile();
        saved_ = dup(2);
        dup2(fileno(file_), 2);
        setlogmask(LOG_UPTO(LOG_DEBUG));
    }
    ~SyslogCapture()
    {
        restore();
        fclose(file_);
    }
    SyslogCapture(const SyslogCapture &) = delete;
    SyslogCapture &operator=(const SyslogCapture &) = delete;

    // Ends the capture and gives what was logged.
    std::string text()
    {
        restore();
        std::string s;
        rewind(file_);
        char b[1024];
        size_t n;
        while ((n = fread(b, 1, sizeof b, file_)) > 0)
            s.append(b, n);
        return s;
    }

    bool has(const std::string &line) { return text().find(line) != std::string::npos; }

private:
    void restore()
    {
        if (saved_ >= 0) {
            setlogmask(LOG_MASK(LOG_EMERG));
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
    }
    FILE *file_;
    int saved_ = -1;
};
