// Test doubles of the driver layer: a scripted transport (answers by AT command, records
// what was sent) and an observer that records every callback as one line of text.
#pragma once

#include "wwan_hayes.h"

#include <map>
#include <string>
#include <vector>

// Answers each request from answers, keyed by the AT command it carries, or with a plain OK when
// the command is unscripted. Every request and its timeout are recorded in order. open counts
// every attempt and succeeds only while openWorks is set.
class ScriptedTransport : public HayesTransport {
public:
    struct Answer {
        bool ok;
        std::string payload;
    };
    bool open(int card) override
    {
        ++opens;
        open_ = openWorks;
        return open_;
    }
    void close() override
    {
        // Only a close of an open transport is counted, so closes can never exceed the successful
        // opens.
        if (open_)
            ++closes;
        open_ = false;
    }
    bool isOpen() const override { return open_; }
    bool command(const String &request, int timeoutSeconds, String &payload) override
    {
        requests.push_back(request.std());
        timeouts.push_back(timeoutSeconds);
        // The AT command inside "hayes '<command>'".
        std::string r = request.std();
        // Strips the seven characters "hayes '" and the closing quote. For example, "hayes
        // 'AT+CPIN?\r'" yields "AT+CPIN?\r". A request of eight characters or fewer is used whole.
        std::string at = r.size() > 8 ? r.substr(7, r.size() - 8) : r;
        auto it = answers.find(at);
        // An unscripted command succeeds with "\r\nOK\r\n", prefixed by the command itself when
        // echo is set.
        Answer a = it != answers.end() ? it->second
                                       : Answer{true, (echo ? at : "") + "\r\nOK\r\n"};
        // On a failing answer the caller's payload is left as it was.
        if (a.ok)
            payload = String(a.payload.c_str(), a.payload.size());
        return a.ok;
    }

    bool openWorks = true;
    bool echo = false; // unscripted commands: the module's echo in front of the "OK"
    int opens = 0, closes = 0;
    std::map<std::string, Answer> answers; // by AT command (with its CR)
    std::vector<std::string> requests;
    std::vector<int> timeouts;

private:
    bool open_ = false;
};

// Turns each callback into one line: its name, then its numbers, then its strings in brackets.
// last returns "" when nothing has been recorded.
class RecordingObserver : public WwanInterfaceObserver {
public:
    std::vector<std::string> calls;
    std::string last() const { return calls.empty() ? "" : calls.back(); }

    void simStatus(int s) override { add("simStatus " + std::to_string(s)); }
    void pinUnlocked(int r) override { add("pinUnlocked " + std::to_string(r)); }
    void pukUnlocked(int r) override { add("pukUnlocked " + std::to_string(r)); }
    void pinProtectionQueried(int s) override { add("pinProtectionQueried " + std::to_string(s)); }
    void pinProtectionSet(int r) override { add("pinProtectionSet " + std::to_string(r)); }
    void smsCenterQueried(int r, const String &n) override
    {
        add("smsCenterQueried " + std::to_string(r) + " [" + n.std() + "]");
    }
    void smsCenterSet(int r) override { add("smsCenterSet " + std::to_string(r)); }
    void registrationModeSet(int r) override { add("registrationModeSet " + std::to_string(r)); }
    void networkSelected(int r) override { add("networkSelected " + std::to_string(r)); }
    void requestedServiceTypeQueried(int t) override
    {
        add("requestedServiceTypeQueried " + std::to_string(t));
    }
    void requestedServiceTypeSet(int r) override { add("requestedServiceTypeSet " + std::to_string(r)); }
    void serviceTypeUpdated(int r) override { add("serviceTypeUpdated " + std::to_string(r)); }
    void serviceType(int t) override { add("serviceType " + std::to_string(t)); }
    void temperature(const String &t) override { add("temperature [" + t.std() + "]"); }
    void networkStatus(int r, const String &lai, const String &name, const String &lac,
                       const String &cid, const String &rsrp, const String &rsrq,
                       const String &sinr) override
    {
        // The seven strings are joined by "|" inside one pair of brackets, so empty fields show up
        // as adjacent bars.
        add("networkStatus " + std::to_string(r) + " [" + lai.std() + "|" + name.std() + "|" +
            lac.std() + "|" + cid.std() + "|" + rsrp.std() + "|" + rsrq.std() + "|" +
            sinr.std() + "]");
    }
    void modemInfo(int r, const String &v) override { add("modemInfo " + std::to_string(r) + " [" + v.std() + "]"); }
    void imei(int r, const String &v) override { add("imei " + std::to_string(r) + " [" + v.std() + "]"); }
    void imsi(int r, const String &v) override { add("imsi " + std::to_string(r) + " [" + v.std() + "]"); }
    void meid(int r, const String &v) override { add("meid " + std::to_string(r) + " [" + v.std() + "]"); }
    void iccid(int r, const String &v) override { add("iccid " + std::to_string(r) + " [" + v.std() + "]"); }
    void registrationState(int s) override { add("registrationState " + std::to_string(s)); }
    void signalStrength(int d) override { add("signalStrength " + std::to_string(d)); }
    void msisdn(int r, const String &n) override { add("msisdn " + std::to_string(r) + " [" + n.std() + "]"); }
    void clipSet(int r) override { add("clipSet " + std::to_string(r)); }

private:
    void add(const std::string &s) { calls.push_back(s); }
};

// The generic driver with the operations that only models have.
class TestDriver : public WwanInterfaceHayes {
public:
    // The five overrides below return true and do nothing else, so tests of these calls exercise
    // only the generic Hayes operations.
    explicit TestDriver(HayesTransport *t = nullptr) : WwanInterfaceHayes(t) {}
    bool getRequestedServiceType() override { return true; }
    bool setRequestedServiceType(int) override { return true; }
    bool updateServiceType(int) override { return true; }
    bool queryServiceType() override { return true; }
    bool queryTemperature() override { return true; }
};
