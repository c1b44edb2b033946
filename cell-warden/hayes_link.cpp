/*
 * Carries AT commands from a driver to modemd and their answers back. HayesCommandHandler checks
 * each command, wraps it as "hayes '<command>'" and passes it through a HayesTransport, by default
 * a ModemdTransport it owns. It keeps the payload as lastReply_ and reports it to the observer
 * before send returns; a failed exchange closes and reopens the link and reports "ERROR".
 * KeepPipeDisposition brackets each modemd client call so that SIGPIPE handling stays the
 * program's own, and maskSecrets gives the text that may be logged.
 */
#include "hayes_link.h"

#include "vgutils.h"
#include "vgutils_modemd.h"

#include <csignal>
#include <cstring>
#include <syslog.h>
#include <vector>

HayesDeviceObserver::~HayesDeviceObserver() = default;
HayesTransport::~HayesTransport() = default;

namespace {

// The modemd client leaves SIGPIPE at its default disposition after each use, which
// would let a broken pipe end the program later; the caller's own handling comes back.
class KeepPipeDisposition {
public:
    // A null new action only reads the current disposition; the destructor puts it back.
    KeepPipeDisposition() { sigaction(SIGPIPE, nullptr, &saved_); }
    ~KeepPipeDisposition() { sigaction(SIGPIPE, &saved_, nullptr); }
    KeepPipeDisposition(const KeepPipeDisposition &) = delete;
    KeepPipeDisposition &operator=(const KeepPipeDisposition &) = delete;

private:
    struct sigaction saved_;
};

} // namespace

ModemdTransport::~ModemdTransport()
{
    close();
}

bool ModemdTransport::open(int card)
{
    // An open link is closed first, so opening again replaces the connection.
    close();
    KeepPipeDisposition keep;
    conn_ = modemd_init(card, "cell-warden");
    return conn_ != nullptr;
}

void ModemdTransport::close()
{
    modemd_free(conn_);
    conn_ = nullptr;
}

bool ModemdTransport::command(const String &request, int timeoutSeconds, String &payload)
{
    // The request must fit the fixed text field; longer requests are refused before anything is
    // allocated.
    if (conn_ == nullptr || request.length() >= MODEMD_TEXT_SIZE)
        return false;
    modemd_request *req = new modemd_request();
    std::memcpy(req->text, request.buffer(), static_cast<size_t>(request.length()));
    req->length = request.length();
    req->timeout = timeoutSeconds;
    bool ok;
    {
        KeepPipeDisposition keep;
        ok = modemd_command(conn_, req) == 0;
    }
    if (ok) {
        int n = req->length;
        // The reply length from modemd is clamped to 0 .. MODEMD_TEXT_SIZE - 1 before use. A
        // length of -3 gives an empty payload, and a too-large one never reads past text.
        if (n < 0)
            n = 0;
        if (n > MODEMD_TEXT_SIZE - 1)
            n = MODEMD_TEXT_SIZE - 1;
        payload = String(req->text, static_cast<size_t>(n));
    }
    delete req;
    return ok;
}

HayesCommandHandler::HayesCommandHandler(HayesTransport *transport) : transport_(transport)
{
    // Only a transport created here is deleted by the destructor. A given transport must outlive
    // the handler, which closes it on destruction.
    if (transport_ == nullptr) {
        own_ = new ModemdTransport();
        transport_ = own_;
    }
}

HayesCommandHandler::~HayesCommandHandler()
{
    close();
    observer_ = nullptr;
    delete own_;
}

bool HayesCommandHandler::initialize(const String &serverPath, int card,
                                     HayesDeviceObserver *observer)
{
    serverPath_ = serverPath;
    card_ = card;
    // The result of open is dropped, because a failed open is retried by the next send.
    open();
    observer_ = observer;
    return true;
}

bool HayesCommandHandler::open()
{
    syslog(LOG_DEBUG, "opening link to wwan%d", card_);
    if (transport_->open(card_)) {
        syslog(LOG_DEBUG, "wwan%d: initialized connection to modemd%d", card_, card_);
        return true;
    }
    syslog(LOG_DEBUG, "wwan%d: cannot open connection to modemd%d", card_, card_);
    syslog(LOG_DEBUG, "Could not open modem device!");
    return false;
}

void HayesCommandHandler::close()
{
    transport_->close();
}

void HayesCommandHandler::failure(int tag)
{
    syslog(LOG_DEBUG, "wwan%d: Re-connecting to modemd", card_);
    close();
    open();
    if (observer_ != nullptr)
        observer_->response(tag, String("ERROR"));
}

bool HayesCommandHandler::send(const String &command, int timeoutSeconds, int tag)
{
    if (observer_ == nullptr)
        return false;
    int n = command.length();
    if (n == 0 || command[n - 1] != '\r')
        return false;
    for (int i = 0; i < n - 1; ++i) {
        char c = command[i];
        if (c == '\'' || c == '\r' || c == '\n' || c == '\0') {
            syslog(LOG_ERR, "wwan%d: refusing hayes command with a quote or line break",
                   card_);
            return false;
        }
    }
    // A closed link is reopened first; when that fails the command is dropped without a report to
    // the observer.
    if (!transport_->isOpen() && !open())
        return false;
    // Checked only once the link is open, and unlike the refusals above it reconnects and reports
    // "ERROR". A 4087-character command makes a request of 4087 + 8 = 4095 characters.
    if (n >= kMaxCommand) {
        syslog(LOG_ERR, "wwan%d: hayes command too long", card_);
        failure(tag);
        return false;
    }
    String shown = maskSecrets(command);
    syslog(LOG_DEBUG, "wwan%d: sending command '%s'", card_, shown.buffer());
    String request;
    request.format("%s '%s'", "hayes", command.buffer());
    String payload;
    if (!transport_->command(request, timeoutSeconds, payload)) {
        syslog(LOG_ERR, "wwan%d: Can't send hayes command", card_);
        failure(tag);
        return false;
    }
    // Stored before the observer runs, so lastReply() already returns this answer inside response.
    lastReply_ = payload;
    syslog(LOG_DEBUG, "wwan%d: Received hayes response: %s to command %s", card_,
           maskSecrets(payload).buffer(), shown.buffer());
    // The observer may send again (nested exchange); it gets its own copy of the reply.
    String reply = lastReply_;
    observer_->response(tag, reply);
    return true;
}

String maskSecrets(const String &text)
{
    // One byte more than the text, for the terminator; the result keeps exactly the input's
    // length.
    std::vector<char> buf(static_cast<size_t>(text.length()) + 1);
    at_masked_copy(text.buffer(), static_cast<size_t>(text.length()), buf.data(), buf.size());
    return String(buf.data(), static_cast<size_t>(text.length()));
}
