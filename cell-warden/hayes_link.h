// The AT command link of a modem driver: each AT command goes to modemd as one "hayes"
// request on the card's control socket, and the answer is handed to the driver (through
// HayesDeviceObserver) before send returns. Exchanges are synchronous and may nest: an
// observer's response may send again.
#pragma once

#include "vgobject/objstring.h"

struct modemd_connection;

class HayesDeviceObserver {
public:
    virtual ~HayesDeviceObserver();
    // The answer to the command sent with tag ("ERROR" when the exchange failed).
    virtual void response(int tag, const String &reply) = 0;
    // Unsolicited module output; the link never calls it.
    virtual void unsolicited(const String &line) = 0;
};

// What carries a request to modemd. The real one is the modemd client of libvgutils;
// tests of the drivers give their own (request in, result and payload out).
class HayesTransport {
public:
    virtual ~HayesTransport();
    // Connects as client "cell-warden" to the card's modemd; true on success.
    virtual bool open(int card) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // One request ("hayes '<command>'"): true with the answer's payload, false on any
    // failure (ERROR, busy, time-out, card not available).
    virtual bool command(const String &request, int timeoutSeconds, String &payload) = 0;
};

class ModemdTransport : public HayesTransport {
public:
    ~ModemdTransport() override;
    bool open(int card) override;
    void close() override;
    bool isOpen() const override { return conn_ != nullptr; }
    bool command(const String &request, int timeoutSeconds, String &payload) override;

private:
    modemd_connection *conn_ = nullptr;
};

class HayesCommandHandler {
public:
    // Commands of this many characters or more are refused: with "hayes '" and "'" the
    // request would pass the 4095 characters that modemd takes in one command.
    static const int kMaxCommand = 4088;

    // transport null: the modemd client. A transport given here is not owned.
    explicit HayesCommandHandler(HayesTransport *transport = nullptr);
    ~HayesCommandHandler();
    HayesCommandHandler(const HayesCommandHandler &) = delete;
    HayesCommandHandler &operator=(const HayesCommandHandler &) = delete;

    // Stores path and card, opens the link (a closed link is opened again by the next
    // send), stores the observer; true.
    bool initialize(const String &serverPath, int card, HayesDeviceObserver *observer);
    bool open();
    void close();
    // Sends command (ending in CR) and reports its answer to the observer with tag; true
    // when the exchange succeeded. A failed exchange reconnects and reports "ERROR".
    // Refused without a report: no observer, no final CR, an apostrophe, or a CR or LF
    // before the final CR (each would end the request's quoted word early or carry a
    // second command).
    bool send(const String &command, int timeoutSeconds, int tag);

    const String &lastReply() const { return lastReply_; }
    const String &serverPath() const { return serverPath_; }

private:
    void failure(int tag);

    HayesDeviceObserver *observer_ = nullptr;
    String serverPath_;
    int card_ = 0;
    String lastReply_;
    HayesTransport *transport_;
    HayesTransport *own_ = nullptr;
};

// The text as it may be logged: the arguments of every command that carries a SIM code
// or a credential hidden wherever they occur (also in a module's echo inside an answer),
// by the masking that every daemon shares (at_mask_secrets, vgutils_modemd.h).
String maskSecrets(const String &text);
