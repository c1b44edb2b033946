// URL client: get, put, post, FTP delete, IMAP/POP3 list, fetch and delete, SMTP send.
// Every operation is limited to the schemes it is meant for (requests and redirects),
// verifies the peer and its host name, and has a connect and a stall time-out; what a
// download writes into its result file is bounded by the request.
#include "url_client.h"
#include "vgutils.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

namespace {

const char kCertFile[] = "/etc/ssl/certs/other.crt";
const char kCertDir[] = "/etc/ssl/certs";
// Comma-separated scheme lists in the form CURLOPT_PROTOCOLS_STR takes. Each operation builds its
// Easy with one of them, and the same list bounds redirects, so a GET that is redirected to a mail
// scheme fails. The transfer list serves both get and put.
const char kTransferSchemes[] = "http,https,ftp,ftps";
const char kFtpSchemes[] = "ftp,ftps";
const char kPostSchemes[] = "http,https";
const char kMailboxSchemes[] = "imap,imaps,pop3,pop3s";
const char kSmtpSchemes[] = "smtp,smtps";

// Directory for default result names. When it is empty, url_request_perform uses vg_path("/tmp")
// instead.
std::string g_workDir;
// Seconds. These are read when each Easy is built, so url_set_timeouts affects only handles made
// afterwards. The stall time serves both as the server response time-out and as the low-speed
// window.
long g_connectTimeout = 30;
long g_stallTime = 60;

// Only the low byte of the operation is compared; higher bits do not matter here. The result-file
// handling in url_request_perform keys on this test alone.
bool writesResult(const url_request *r)
{
    return (r->operation & 0xFF) == URL_FILE_RESULT;
}

// Files of requests are opened without following links and never inherited. A result
// file is written whole: it is made anew at its name (create_anew), whatever stood there,
// so that no link planted at a name another user can foretell (the default one in "/tmp")
// is ever opened.
FILE *openFile(const char *path, int flags, const char *mode)
{
    // Only read-only opens reach ::open. With any other flags, including opGet's O_APPEND and
    // writeResult's O_TRUNC, the flags are ignored and create_anew makes the file with mode 0600.
    int fd = (flags & O_ACCMODE) == O_RDONLY ? ::open(path, flags | O_NOFOLLOW | O_CLOEXEC)
                                             : create_anew(path, 0600);
    if (fd < 0)
        return nullptr;
    // If fdopen fails, the descriptor is closed here so it does not leak. On success the FILE owns
    // it, and fclose releases both.
    FILE *f = ::fdopen(fd, mode);
    if (f == nullptr)
        ::close(fd);
    return f;
}

// The pointer is reset, so url_request_perform and url_request_free can both call this in turn
// without closing the same stream twice.
void closeStream(url_request *r)
{
    if (r->stream != nullptr) {
        std::fclose(r->stream);
        r->stream = nullptr;
    }
}

// Downloads: the result file is opened (truncated) when the first data arrive. Data past
// the request's bound are refused, however the server frames them (an answer without a
// length, or longer than it said).
size_t writeResult(char *data, size_t size, size_t n, void *user)
{
    auto *r = static_cast<url_request *>(user);
    size_t len = size * n;
    // Written as two tests so no unsigned sum can wrap. With max_size 100, count 95 and len 10,
    // the test 95 > 90 refuses the chunk; a single chunk above max_size is refused even when count
    // is 0. too_big lets url_request_perform report a size error instead of a write error.
    if (len > r->max_size || r->count > r->max_size - len) {
        r->too_big = 1;
        return 0; // refused: libcurl's write error
    }
    // The file is opened lazily, on the first accepted chunk. A failed open is a write error
    // without too_big, so it stays a write error.
    if (r->stream == nullptr) {
        r->stream = openFile(r->path, O_WRONLY | O_CREAT | O_TRUNC, "w");
        if (r->stream == nullptr)
            return 0; // refused: libcurl's write error
    }
    // A short fwrite aborts the transfer, and count then holds only the bytes fully written before
    // it.
    if (std::fwrite(data, 1, len, r->stream) != len)
        return 0;
    r->count += static_cast<uint32_t>(len);
    return len;
}

// Swallows any answer body so libcurl does not write it to stdout. Returning the full size keeps
// the transfer going.
size_t dropData(char *, size_t size, size_t n, void *)
{
    return size * n;
}

// Uploads: the input file is opened at the first call.
size_t readInput(char *buf, size_t size, size_t n, void *user)
{
    auto *r = static_cast<url_request *>(user);
    // Opening here means an upload whose input vanished fails inside the transfer with an abort.
    // The stream stays in r->stream for closeStream to release.
    if (r->stream == nullptr) {
        r->stream = openFile(r->path, O_RDONLY, "r");
        if (r->stream == nullptr)
            return CURL_READFUNC_ABORT;
    }
    // fread returns 0 at end of file, which ends the upload.
    return std::fread(buf, 1, size * n, r->stream);
}

int seekInput(void *user, curl_off_t offset, int origin)
{
    auto *r = static_cast<url_request *>(user);
    // Only a rewind to the very start is supported, as libcurl needs when it sends a body again,
    // for instance after an authentication round. Any other seek tells libcurl it cannot seek.
    // Before the first read there is no stream, so there is nothing to rewind.
    if (offset != 0 || origin != SEEK_SET)
        return CURL_SEEKFUNC_CANTSEEK;
    if (r->stream != nullptr)
        std::rewind(r->stream);
    return CURL_SEEKFUNC_OK;
}

// One easy handle with libcurl's global state around it.
class Easy {
public:
    // Each Easy pairs curl_global_init with curl_global_cleanup in its destructor. If
    // curl_easy_init fails, h_ stays null and no option is set; callers test get(), and perform()
    // returns CURLE_FAILED_INIT.
    explicit Easy(const char *schemes)
    {
        curl_global_init(CURL_GLOBAL_ALL);
        h_ = curl_easy_init();
        if (h_ == nullptr)
            return;
        // Without signals, the time-outs below rely on libcurl's own timing rather than on
        // SIGALRM.
        curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h_, CURLOPT_PROTOCOLS_STR, schemes);
        curl_easy_setopt(h_, CURLOPT_REDIR_PROTOCOLS_STR, schemes);
        curl_easy_setopt(h_, CURLOPT_CONNECTTIMEOUT, g_connectTimeout);
        curl_easy_setopt(h_, CURLOPT_SERVER_RESPONSE_TIMEOUT, g_stallTime);
        // Together with LOW_SPEED_TIME, a transfer slower than 1 byte per second for g_stallTime
        // seconds is aborted. At the default of 60, a minute without data ends it.
        curl_easy_setopt(h_, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h_, CURLOPT_LOW_SPEED_TIME, g_stallTime);
        // Peers and host names are always checked: against the system's store, and
        // the router's own certificate file when there is one.
        curl_easy_setopt(h_, CURLOPT_SSL_VERIFYPEER, 1L);
        // The value 2 makes libcurl require that the certificate matches the host name.
        curl_easy_setopt(h_, CURLOPT_SSL_VERIFYHOST, 2L);
        // No STARTTLS upgrade is requested on plain schemes; TLS comes only from the schemes
        // ending in "s".
        curl_easy_setopt(h_, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
        // Both paths go through vg_path, and the CA options are set only when the file is
        // readable.
        const char *cert = vg_path(kCertFile);
        if (::access(cert, R_OK) == 0) {
            curl_easy_setopt(h_, CURLOPT_CAINFO, cert);
            curl_easy_setopt(h_, CURLOPT_CAPATH, vg_path(kCertDir));
        }
    }
    // Frees the list and the MIME form before the handle, then drops the global reference the
    // constructor took.
    ~Easy()
    {
        if (list_ != nullptr)
            curl_slist_free_all(list_);
        if (mime_ != nullptr)
            curl_mime_free(mime_);
        if (h_ != nullptr)
            curl_easy_cleanup(h_);
        curl_global_cleanup();
    }
    // A copy would clean up the same handle and lists twice.
    Easy(const Easy &) = delete;
    Easy &operator=(const Easy &) = delete;

    CURL *get() const { return h_; }
    int perform() { return h_ == nullptr ? CURLE_FAILED_INIT : curl_easy_perform(h_); }
    // These return references so callers can assign the results of curl_slist_append and
    // curl_mime_init. Whatever is stored here is freed by the destructor.
    curl_slist *&list() { return list_; }
    curl_mime *&mime() { return mime_; }

private:
    CURL *h_ = nullptr;
    curl_slist *list_ = nullptr;
    curl_mime *mime_ = nullptr;
};

// Results of a larger announced size fail before any data come (libcurl takes 0 for "no
// bound", so a bound of 0 is left to the write callback).
void boundResult(Easy &e, const url_request *r)
{
    // Skipped for 0, because libcurl reads 0 as unbounded. Also skipped for URL_NO_LIMIT, and for
    // values above INT64_MAX, since curl_off_t is signed. For example, with max_size 1000, a
    // server announcing 5000 bytes fails before any data arrive.
    if (r->max_size != 0 && r->max_size != URL_NO_LIMIT &&
        r->max_size <= static_cast<uint64_t>(INT64_MAX))
        curl_easy_setopt(e.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r->max_size));
}

// Credentials only when both parts are given.
bool haveCredentials(const url_request *r)
{
    // An empty user or an empty password counts as absent.
    return r->user != nullptr && *r->user != '\0' && r->password != nullptr && *r->password != '\0';
}

// room caps the "user:password" string, so a room of 511 keeps its first 511 characters. libcurl
// copies string options, so the local string may go away after the call.
void setCombinedCredentials(Easy &e, const url_request *r, size_t room)
{
    if (!haveCredentials(r))
        return;
    std::string both = std::string(r->user) + ":" + r->password;
    if (both.size() > room)
        both.resize(room);
    curl_easy_setopt(e.get(), CURLOPT_USERPWD, both.c_str());
}

// Downloads into r->path through writeResult, following redirects only within kTransferSchemes.
int opGet(url_request *r)
{
    Easy e(kTransferSchemes);
    CURL *h = e.get();
    if (h == nullptr)
        return CURLE_FAILED_INIT;
    curl_easy_setopt(h, CURLOPT_URL, r->url);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    if (haveCredentials(r)) {
        // Separate options are used here, unlike the combined USERPWD elsewhere, so a colon in the
        // user name stays part of it.
        curl_easy_setopt(h, CURLOPT_USERNAME, r->user);
        curl_easy_setopt(h, CURLOPT_PASSWORD, r->password);
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeResult);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, r);
    boundResult(e, r);
    // The result file exists even when no data arrive.
    FILE *f = openFile(r->path, O_WRONLY | O_CREAT | O_APPEND, "a");
    if (f != nullptr)
        std::fclose(f);
    syslog(LOG_DEBUG, "curl: getting '%s'", r->url);
    return e.perform();
}

// lstat of the input file: its size, or -1 when it is missing.
long long inputSize(const url_request *r)
{
    // lstat gives a symbolic link's own size, not its target's. An empty path counts as missing.
    struct stat st;
    if (r->path[0] == '\0' || ::lstat(r->path, &st) != 0)
        return -1;
    return static_cast<long long>(st.st_size);
}

int opPut(url_request *r)
{
    long long size = inputSize(r);
    if (size < 0) {
        syslog(LOG_ERR, "curl: %s is not present", r->path);
        return 1;
    }
    // count is set to the size to send before the transfer, so it reports the input size even when
    // the upload fails.
    r->count = static_cast<uint32_t>(size);
    Easy e(kTransferSchemes);
    CURL *h = e.get();
    if (h == nullptr)
        return CURLE_FAILED_INIT;
    curl_easy_setopt(h, CURLOPT_URL, r->url);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, readInput);
    curl_easy_setopt(h, CURLOPT_READDATA, r);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, seekInput);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, r);
    // CURLAUTH_ANY lets libcurl choose among the methods the server offers, which may need the
    // body sent again; seekInput supplies that rewind.
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, dropData);
    setCombinedCredentials(e, r, 511);
    syslog(LOG_DEBUG, "curl: putting file to '%s'", r->url);
    return e.perform();
}

int opFtpDelete(url_request *r)
{
    if (std::strncmp(r->url, "ftp://", 6) != 0) {
        syslog(LOG_ERR, "curl: no FTP URL specified");
        return 1;
    }
    std::string url(r->url);
    if (url.size() > 1023)
        url.resize(1023);
    size_t cut = url.size() > 7 ? url.find('/', 7) : std::string::npos;
    if (url.empty() || cut == std::string::npos) {
        syslog(LOG_ERR, "curl: invalid URL specified");
        return 1;
    }
    std::string server = url.substr(0, cut), file = url.substr(cut + 1);
    // One FTP command: a line break in the name would smuggle in further commands.
    if (file.empty() || file.find_first_of("\r\n") != std::string::npos) {
        syslog(LOG_ERR, "curl: invalid URL specified");
        return 1;
    }
    Easy e(kFtpSchemes);
    CURL *h = e.get();
    if (h == nullptr)
        return CURLE_FAILED_INIT;
    std::string command = "DELE " + file;
    // DELE runs as a quote command after login. NOBODY means no transfer follows it.
    e.list() = curl_slist_append(e.list(), command.c_str());
    curl_easy_setopt(h, CURLOPT_URL, server.c_str());
    curl_easy_setopt(h, CURLOPT_QUOTE, e.list());
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, dropData);
    setCombinedCredentials(e, r, 1023);
    syslog(LOG_DEBUG, "curl: deleting '%s' from '%s'", file.c_str(), server.c_str());
    return e.perform();
}

// Holds the descriptor that readPart and seekPart share. It lives on opPost's stack, so it must
// outlast perform.
struct PostInput {
    int fd;
};

// A read error aborts the transfer; a return of 0 at end of file ends the part.
size_t readPart(char *buf, size_t size, size_t n, void *user)
{
    auto *in = static_cast<PostInput *>(user);
    ssize_t got = ::read(in->fd, buf, size * n);
    return got < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(got);
}

int seekPart(void *user, curl_off_t offset, int origin)
{
    auto *in = static_cast<PostInput *>(user);
    // origin is handed to lseek unchanged, since libcurl passes the standard SEEK_ constants.
    return ::lseek(in->fd, static_cast<off_t>(offset), origin) < 0 ? CURL_SEEKFUNC_FAIL
                                                                   : CURL_SEEKFUNC_OK;
}

int opPost(url_request *r)
{
    // The prefix "http" admits both http and https.
    if (std::strncmp(r->url, "http", 4) != 0) {
        syslog(LOG_ERR, "curl: invalid URL specified");
        return 1;
    }
    long long size = inputSize(r);
    if (size < 0) {
        syslog(LOG_ERR, "curl: %s is not present", r->path);
        return 1;
    }
    r->count = static_cast<uint32_t>(size);
    std::string fields = r->argument != nullptr ? r->argument : "";
    Easy e(kPostSchemes);
    CURL *h = e.get();
    if (h == nullptr)
        return CURLE_FAILED_INIT;
    curl_easy_setopt(h, CURLOPT_URL, r->url);
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    setCombinedCredentials(e, r, 511);
    if (r->flags & URL_FLAG_DROP_BODY)
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, dropData);
    syslog(LOG_DEBUG, "curl: posting file '%s' (%d bytes)", r->path, static_cast<int>(r->count));
    PostInput in{::open(r->path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (in.fd < 0) {
        syslog(LOG_ERR, "curl: %s is not present", r->path);
        return 1;
    }
    // The form is stored in e and freed with it on every return path; only the descriptor needs
    // explicit closing.
    e.mime() = curl_mime_init(h);
    curl_mimepart *part = curl_mime_addpart(e.mime());
    const char *base = std::strrchr(r->path, '/');
    // The first part, named "file", streams the contents through readPart with the size known in
    // advance. Its file name is the path's last component, or the whole path if it has no slash.
    if (part == nullptr || curl_mime_name(part, "file") != CURLE_OK ||
        curl_mime_filename(part, base != nullptr ? base + 1 : r->path) != CURLE_OK ||
        curl_mime_data_cb(part, static_cast<curl_off_t>(size), readPart, seekPart, nullptr,
                          &in) != CURLE_OK) {
        syslog(LOG_ERR, "curl: unable to add '%s'", r->path);
        ::close(in.fd);
        return CURLE_OUT_OF_MEMORY;
    }
    // The second part, named "filename", carries the full path as plain text.
    part = curl_mime_addpart(e.mime());
    if (part == nullptr || curl_mime_name(part, "filename") != CURLE_OK ||
        curl_mime_data(part, r->path, CURL_ZERO_TERMINATED) != CURLE_OK) {
        syslog(LOG_ERR, "curl: unable to add '%s'", r->path);
        ::close(in.fd);
        return CURLE_OUT_OF_MEMORY;
    }
    // Splits argument on '&'. The <= test also handles the last segment, including an empty one.
    // For example, "a=1&b&c=" adds a=1 and c with an empty value, and skips b. A field that cannot
    // be added is only logged.
    size_t start = 0;
    while (start <= fields.size()) {
        size_t end = fields.find('&', start);
        if (end == std::string::npos)
            end = fields.size();
        std::string pair = fields.substr(start, end - start);
        start = end + 1;
        size_t eq = pair.find('=');
        if (eq == std::string::npos)
            continue;
        std::string name = pair.substr(0, eq), value = pair.substr(eq + 1);
        syslog(LOG_DEBUG, "curl: adding post field '%s=%s'", name.c_str(), value.c_str());
        part = curl_mime_addpart(e.mime());
        if (part == nullptr || curl_mime_name(part, name.c_str()) != CURLE_OK ||
            curl_mime_data(part, value.c_str(), CURL_ZERO_TERMINATED) != CURLE_OK)
            syslog(LOG_ERR, "curl: unable to add field '%s = %s'", name.c_str(), value.c_str());
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, e.mime());
    syslog(LOG_DEBUG, "curl: posting to '%s'", r->url);
    // The descriptor is closed only after perform, because the callbacks read from it during the
    // transfer.
    int rc = e.perform();
    ::close(in.fd);
    return rc;
}

bool isImap(const url_request *r)
{
    // A prefix test, so imaps URLs count as IMAP too.
    return std::strncmp(r->url, "imap", 4) == 0;
}

// URL checks of the mailbox operations: 0, or 1 (logged).
int mailboxUrl(const url_request *r, const char *missing)
{
    if (r->url == nullptr || *r->url == '\0') {
        syslog(LOG_ERR, "%s", missing);
        return 1;
    }
    // These four-letter prefixes also admit imaps and pop3s; the Easy's scheme list then turns
    // away anything else.
    if (std::strncmp(r->url, "imap", 4) != 0 && std::strncmp(r->url, "pop3", 4) != 0) {
        syslog(LOG_ERR, "curl: no IMAP/POP3 URL specified");
        return 1;
    }
    return 0;
}

// The mail index of the argument (counted from 0) as a message number from 1; 0 when
// there is no usable index.
int mailNumber(const url_request *r)
{
    if (r->argument == nullptr || *r->argument == '\0') {
        syslog(LOG_ERR, "curl: no mail index given");
        return 0;
    }
    char *end = nullptr;
    errno = 0;
    // Trailing CR, LF and spaces are allowed. It fails for anything else after the digits, an
    // overflow, a leading minus (which strtoul would negate), or a value of 0x7FFFFFFF or more.
    // For example, "4\r\n" gives 5 and "4x" gives 0.
    unsigned long v = std::strtoul(r->argument, &end, 10);
    while (end != nullptr && (*end == '\n' || *end == '\r' || *end == ' '))
        ++end;
    if (end == r->argument || *end != '\0' || errno != 0 || v >= 0x7FFFFFFFul ||
        r->argument[0] == '-') {
        syslog(LOG_ERR, "curl: no mail index given");
        return 0;
    }
    return static_cast<int>(v) + 1;
}

int opMailList(url_request *r)
{
    int rc = mailboxUrl(r, "curl: no url specified");
    if (rc != 0)
        return rc;
    Easy e(kMailboxSchemes);
    CURL *h = e.get();
    if (h == nullptr)
        return CURLE_FAILED_INIT;
    syslog(LOG_DEBUG, "curl: listing mails at '%s'", r->url);
    curl_easy_setopt(h, CURLOPT_URL, r->url);
    // For IMAP, EXAMINE opens the inbox read-only; for POP3, LIST lists the messages. The answer
    // goes to the result file through writeResult, bounded like a download.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, isImap(r) ? "EXAMINE INBOX" : "LIST");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeResult);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, r);
    boundResult(e, r);
    setCombinedCredentials(e, r, 1023);
    return e.perform();
}

int opMailFetch(url_request *r)
{
    int rc = mailboxUrl(r, "curl: no url specified");
    if (rc != 0)
        return rc;
    int n = mailNumber(r);
    if (n == 0)
        return 1;
    Easy e(kMailboxSchemes);
    CURL *h = e.get();
    if (h == nullptr)
        return CURLE_FAILED_INIT;
    syslog(LOG_DEBUG, "curl: fetching mail #%d from '%s'", n - 1, r->url);
    std::string url = std::string(r->url) +
                      (isImap(r) ? "/INBOX/;UID=" : "/") + std::to_string(n);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeResult);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, r);
    boundResult(e, r);
    setCombinedCredentials(e, r, 1023);
    return e.perform();
}

int opMailDelete(url_request *r)
{
    int rc = mailboxUrl(r, "curl: no url specified");
    if (rc != 0)
        return rc;
    int n = mailNumber(r);
    if (n == 0)
        return 1;
    syslog(LOG_INFO, "deleting index %d", n - 1);
    syslog(LOG_DEBUG, "curl: deleting mail #%d at '%s'", n - 1, r->url);
    // IMAP deletion takes two sessions: the first marks the message deleted, the second expunges
    // it. The inner scope destroys the first Easy before the second is made. EXPUNGE runs only
    // when STORE returned 0.
    if (isImap(r)) {
        std::string url = std::string(r->url) + "/INBOX";
        // For argument "0", this is "STORE 1 +Flags \Deleted".
        std::string store = "STORE " + std::to_string(n) + " +Flags \\Deleted";
        {
            Easy e(kMailboxSchemes);
            if (e.get() == nullptr)
                return CURLE_FAILED_INIT;
            curl_easy_setopt(e.get(), CURLOPT_URL, url.c_str());
            curl_easy_setopt(e.get(), CURLOPT_CUSTOMREQUEST, store.c_str());
            curl_easy_setopt(e.get(), CURLOPT_WRITEFUNCTION, dropData);
            setCombinedCredentials(e, r, 1023);
            rc = e.perform();
        }
        if (rc != 0)
            return rc;
        Easy e(kMailboxSchemes);
        if (e.get() == nullptr)
            return CURLE_FAILED_INIT;
        curl_easy_setopt(e.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(e.get(), CURLOPT_CUSTOMREQUEST, "EXPUNGE");
        curl_easy_setopt(e.get(), CURLOPT_WRITEFUNCTION, dropData);
        setCombinedCredentials(e, r, 1023);
        return e.perform();
    }
    // POP3 sends DELE on url/n, with NOBODY because DELE returns no message body.
    Easy e(kMailboxSchemes);
    if (e.get() == nullptr)
        return CURLE_FAILED_INIT;
    std::string url = std::string(r->url) + "/" + std::to_string(n);
    curl_easy_setopt(e.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(e.get(), CURLOPT_CUSTOMREQUEST, "DELE");
    curl_easy_setopt(e.get(), CURLOPT_NOBODY, 1L);
    curl_easy_setopt(e.get(), CURLOPT_WRITEFUNCTION, dropData);
    setCombinedCredentials(e, r, 1023);
    return e.perform();
}

int opMailSend(url_request *r)
{
    // The prefix "smtp" admits smtps as well.
    if (std::strncmp(r->url, "smtp", 4) != 0) {
        syslog(LOG_ERR, "curl: no SMTP URL specified");
        return 1;
    }
    if (r->path[0] == '\0') {
        syslog(LOG_ERR, "curl: no mail file given");
        return 1;
    }
    // Only the headers are read here. readInput opens the file again for the upload, so the whole
    // file, headers included, is sent as the message.
    FILE *f = openFile(r->path, O_RDONLY, "r");
    if (f == nullptr) {
        syslog(LOG_ERR, "curl: cannot open %s", r->path);
        return 1;
    }
    std::string to, from;
    char line[1024];
    // Stops once both headers are found or at end of file. Lines longer than 1023 characters are
    // read in pieces. A later To: or From: line replaces an earlier one until both are found, and
    // each value is capped at 255 characters.
    while ((to.empty() || from.empty()) && std::fgets(line, sizeof line, f) != nullptr) {
        line[std::strcspn(line, "\r\n")] = '\0';
        if (std::strncmp(line, "To: ", 4) == 0)
            to.assign(line + 4, std::min<size_t>(std::strlen(line + 4), 255));
        else if (std::strncmp(line, "From: ", 6) == 0)
            from.assign(line + 6, std::min<size_t>(std::strlen(line + 6), 255));
    }
    std::fclose(f);
    if (from.empty()) {
        syslog(LOG_ERR, "curl: no From specfied");
        return 1;
    }
    if (to.empty()) {
        syslog(LOG_ERR, "curl: no to specfied");
        return 1;
    }
    Easy e(kSmtpSchemes);
    CURL *h = e.get();
    if (h == nullptr)
        return CURLE_FAILED_INIT;
    syslog(LOG_DEBUG, "curl: sending mail to '%s' via '%s'", to.c_str(), r->url);
    // The recipient list holds exactly one entry, the To value.
    e.list() = curl_slist_append(e.list(), to.c_str());
    curl_easy_setopt(h, CURLOPT_URL, r->url);
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, e.list());
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, readInput);
    curl_easy_setopt(h, CURLOPT_READDATA, r);
    setCombinedCredentials(e, r, 1023);
    return e.perform();
}

bool lineBreakIn(const char *s)
{
    // A null string counts as having no line break.
    return s != nullptr && std::strpbrk(s, "\r\n") != nullptr;
}

char *copyField(const std::string &s)
{
    // strdup returns null when memory runs out; url_request_parse checks each field for that.
    return ::strdup(s.c_str());
}

} // namespace

void url_set_work_dir(const char *dir)
{
    // A null directory clears the setting, which brings back the default directory.
    g_workDir = dir != nullptr ? dir : "";
}

void url_set_timeouts(long connect, long stall)
{
    g_connectTimeout = connect;
    g_stallTime = stall;
}

struct url_request *url_request_parse(const char *text, size_t length, char separator)
{
    // Text longer than 2048 bytes is refused. strnlen stops at the first NUL within length.
    if (text == nullptr || length > 2048)
        return nullptr;
    std::string t(text, ::strnlen(text, length));
    std::string field[4];
    size_t start = 0;
    // Four fields come from three separators, and the fourth runs to the end, keeping any further
    // separators. For example, "u|a|b|x=1|y=2" with '|' gives url "u", user "a", password "b" and
    // argument "x=1|y=2". Fewer than three separators refuse the text.
    for (int i = 0; i < 4; ++i) {
        size_t end = t.find(separator, start);
        if (end == std::string::npos) {
            if (i < 3)
                return nullptr; // fewer than three separators
            end = t.size();
        }
        field[i] = t.substr(start, end - start);
        start = end + 1;
    }
    auto *r = static_cast<url_request *>(zalloc(sizeof(url_request)));
    if (r == nullptr)
        return nullptr;
    r->url = copyField(field[0]);
    r->user = copyField(field[1]);
    r->password = copyField(field[2]);
    r->argument = copyField(field[3]);
    if (r->url == nullptr || r->user == nullptr || r->password == nullptr || r->argument == nullptr) {
        // KEEP stops url_request_free from deleting anything at path.
        r->flags |= URL_FLAG_KEEP;
        url_request_free(r);
        return nullptr;
    }
    return r;
}

int url_request_perform(struct url_request *r)
{
    if (r == nullptr)
        return -1;
    if (r->url == nullptr || *r->url == '\0') {
        syslog(LOG_ERR, "curl: no URL specified");
        return -1;
    }
    // A stream left open by an earlier perform on the same request is closed first, so the
    // callbacks open their file afresh.
    closeStream(r);
    if (r->path[0] == '\0') {
        // The default name is "<dir>/curl-<pid>-<seconds>"; for example, pid 412 at time 1000
        // gives "<dir>/curl-412-1000".
        const char *dir = g_workDir.empty() ? vg_path("/tmp") : g_workDir.c_str();
        std::snprintf(r->path, sizeof r->path, "%s/curl-%d-%lu", dir, static_cast<int>(::getpid()),
                      static_cast<unsigned long>(::time(nullptr)));
    }
    // The counters are reset so a reused request does not report its previous run.
    r->count = 0;
    r->too_big = 0;
    if (writesResult(r)) {
        struct stat st;
        // Anything already at the result path is replaced by an empty file made anew. Because
        // lstat is used, a link there is itself replaced, not followed.
        if (::lstat(r->path, &st) == 0) {
            syslog(LOG_ERR, "curl: truncating %s", r->path);
            int fd = create_anew(r->path, 0600);
            if (fd >= 0)
                ::close(fd);
        }
    }
    int rc;
    // This check runs before any operation starts.
    if (lineBreakIn(r->user) || lineBreakIn(r->password)) {
        // User name and password travel inside command lines (FTP and POP3 USER, IMAP
        // LOGIN): a line break would end the line and start a command of the sender's
        // choosing.
        syslog(LOG_ERR, "curl: line break in user name or password");
        rc = 1;
    } else switch (r->operation) {
    case URL_OP_GET: rc = opGet(r); break;
    case URL_OP_POST: rc = opPost(r); break;
    case URL_OP_PUT: rc = opPut(r); break;
    case URL_OP_FTP_DELETE: rc = opFtpDelete(r); break;
    case URL_OP_MAIL_LIST: rc = opMailList(r); break;
    case URL_OP_MAIL_FETCH: rc = opMailFetch(r); break;
    case URL_OP_MAIL_DELETE: rc = opMailDelete(r); break;
    case URL_OP_MAIL_SEND: rc = opMailSend(r); break;
    // An unknown operation returns -1 at once, skipping the stream close and the error handling
    // below.
    default: return -1;
    }
    closeStream(r);
    // writeResult's refusal arrives as a write error; too_big tells a size refusal apart from a
    // failed open or fwrite.
    if (rc == CURLE_WRITE_ERROR && r->too_big)
        rc = CURLE_FILESIZE_EXCEEDED;
    if (rc != 0) {
        syslog(LOG_ERR, "curl: %s", url_strerror(rc));
        // A failed download leaves no partial result file behind.
        if (writesResult(r))
            ::unlink(r->path);
    }
    return rc;
}

void url_request_free(struct url_request *r)
{
    if (r == nullptr)
        return;
    closeStream(r);
    // Unless KEEP is set, free deletes whatever readable file is at path: an upload's input as
    // well as a result.
    if (!(r->flags & URL_FLAG_KEEP) && r->path[0] != '\0' && ::access(r->path, R_OK) == 0)
        ::unlink(r->path);
    std::free(r->url);
    std::free(r->user);
    std::free(r->password);
    std::free(r->argument);
    std::free(r);
}

const char *url_strerror(int code)
{
    // Maps numeric result codes to short texts. Codes not listed, including 0 and -1, give
    // "unknown error".
    switch (code) {
    case 1: return "unsupported protocol";
    case 2: return "init failed";
    case 3: return "invalid URL format";
    case 4: return "not builtin";
    case 5: return "unable to resolve proxy";
    case 6: return "unable to resolve host";
    case 7: return "unable to connect";
    case 8: return "invalid FTP reply received";
    case 9: return "FTP access denied";
    case 10: return "FTP accept failed";
    case 11: return "invalid FTP PASS reply received";
    case 12: return "FTP accept timed out";
    case 13: return "invalid FTP PASV reply";
    case 14: return "invalid FTP 227 format";
    case 15: return "can't get FTP host";
    case 17: return "unable to set FTP TYPE";
    case 18: return "partial file";
    case 19: return "unable to RETR FTP file";
    case 21: return "quote error";
    case 22: return "HTTP returned error";
    case 23: return "write error";
    case 25: return "upload failed";
    case 26: return "read error";
    case 27: return "out of memory";
    case 28: return "operation timed out";
    case 30: return "FTP PORT operation failed";
    case 31: return "FTP REST command failed";
    case 33: return "RANGE command failed";
    case 34: return "HTTP POST error";
    case 35: return "SSL connect error";
    case 36: return "couldn't resume download";
    case 37: return "unable to read file";
    case 38: return "unable to bind";
    case 39: return "LDAP search failed";
    case 41: return "function not found";
    case 42: return "aborted by callback";
    case 43: return "bad argument";
    case 45: return "unable to set up interface";
    case 47: return "too many redirects";
    case 48: return "unknown option";
    case 49: return "malformed telnet option";
    case 51: return "unable to verify peer's certificate";
    case 52: return "got nothing";
    case 53: return "SSL crypto engine not found";
    case 54: return "can not set SSL crypto engine as default";
    case 55: return "failed sending network data";
    case 56: return "failure in receiving network data";
    case 58: return "problem with the local certificate";
    case 59: return "couldn't use specified cipher";
    case 60: return "problem with CA certificate";
    case 61: return "bad encoding";
    case 62: return "invalid LDAP URL";
    case 63: return "maximum file size exceeded";
    case 64: return "requested FTP SSL level failed";
    case 65: return "rewind failed";
    case 66: return "failed to initialise SSL engine";
    case 67: return "login denied";
    case 68: return "file not found";
    case 69: return "permission denied";
    case 70: return "out of disk space";
    case 71: return "illegal TFTP operation";
    case 72: return "unknown transfer ID";
    case 73: return "file already exists";
    case 74: return "no such user";
    case 75: return "conversion failed";
    case 76: return "no conversion callbacks";
    case 77: return "could not load CA certificate";
    case 78: return "remote file not found";
    case 79: return "ssh error";
    case 80: return "SSL shutdown failed";
    case 81: return "try again";
    case 82: return "could not load CRL file";
    case 83: return "issuer check failed";
    case 84: return "PRET command failed";
    case 85: return "mismatch of RTSP CSeq numbers";
    case 86: return "mismatch of RTSP Session IDs";
    case 87: return "unable to parse FTP file list";
    case 88: return "chunk callback reported error";
    case 89: return "no connection available";
    default: return "unknown error";
    }
}
