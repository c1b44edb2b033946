// The AT command engine of the simulated modem: cuts commands out of the bytes a port
// receives, answers them from a rule table and from the modem's state (SIM, registration,
// technology settings, GNSS, short messages, calls), and says what the bus must do
// (a reset command drops the card). No I/O of its own: ModemSim drives it over ptys,
// FakeModemd calls it directly for "hayes" requests.
#pragma once

#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace modemsim {

enum class Family { Option, Sierra, Huawei, HuaweiLte, Cellient };

// Port roles of a card, in the order of the card's tty numbers.
enum class PortRole { App, Modem, Gps, Control, Diag, Spare };

struct Profile {
    std::string model;          // "mc7710", "em820", ...
    Family family = Family::Sierra;
    bool ttyHS = false;         // ports named ttyHS (Option) instead of ttyUSB
    bool qmi = false;           // card also offers "/dev/cdc-wdm<card>"
    std::vector<PortRole> ports;
    std::string manufacturer;   // +CGMI
    std::string resetCommand;   // the family's reset command (answered, then the card drops)
    std::string reset2;         // a second command that also resets (Huawei AT+CFUN=6 only)
};

// The profile of a card type (prefix match as the daemon does); throws for unknown types.
Profile profileFor(const std::string &model);
// Name of a port role as the Option family's "hsotype" attribute shows it.
std::string hsotypeName(PortRole role);

// One answer rule: a command that matches the pattern (ECMAScript, whole command without
// its CR, case-sensitive) is answered by the rule instead of the state.
struct Rule {
    std::string pattern;
    std::vector<std::string> lines;   // each sent as "\r\n<line>\r\n"
    std::string final = "OK";         // "OK", "ERROR", "+CME ERROR: 10", ...; empty: none
    int delayMs = 0;                  // before the first byte of the answer
    int pieces = 1;                   // the answer is written in this many parts...
    int pieceGapMs = 0;               // ...this far apart
    bool silent = false;              // no answer at all
    size_t oversize = 0;              // one extra line of this many bytes
    std::string raw;                  // bytes sent as they stand instead of lines and final
    std::string urcInside;            // a URC line put between the answer lines and final
    int times = -1;                   // applies this many times (-1: always)
    std::regex re;
};

// Parses "PATTERN => line | line ; final=OK delay=100 pieces=3 gap=20 silent oversize=5000
// raw=<text> urc=<line> times=2" (the part after " ; " is optional; "\r", "\n", "\x1b"
// escapes allowed in lines and raw).
Rule parseRule(const std::string &text);

struct SimCard {
    std::string pin = "1234";
    std::string puk = "12345678";
    bool pinEnabled = true;
    int pinTries = 3;
    int pukTries = 10;
    bool unlocked = false;        // PIN given since the card came up
    std::string imsi = "001010123456789";
    std::string iccid = "89490001000000000017";
    std::string centre = "+491710760000";
    std::string number;           // own number; empty: none stored
};

struct Network {
    int status = 1;               // 0 unknown, 1 available, 2 current, 3 forbidden
    std::string longName, shortName, numeric;
    int act = 2;
};

struct Sms {
    int stat = 1;                 // 0 unread, 1 read, 2 unsent, 3 sent
    std::string pdu;              // hexadecimal, with its SMSC field
};

// One piece of output: bytes to write after a pause (relative to the previous piece).
struct Chunk {
    std::string bytes;
    int delayMs = 0;
};

struct Output {
    std::vector<Chunk> chunks;
    bool reset = false;           // the command resets the card: drop it after the answer
};

// Per-port input state.
struct Session {
    std::string line;             // command bytes so far
    bool echo = true;
    enum Mode { Command, SmsBody, Data } mode = Command;
    std::string smsBody;
    int smsLength = -1;           // announced TPDU length (PDU mode), -1 in text mode
};

class ModemEngine {
public:
    explicit ModemEngine(const Profile &profile);

    // Feeds bytes a port received; returns what to answer. Commands are cut at CR. Each
    // complete command is also passed to onCommand (for transcripts).
    Output feed(Session &s, const std::string &bytes);
    // Answers one command text (without CR) as if received: used by the fake server.
    Output command(Session &s, const std::string &cmd);

    std::vector<std::string> takeCommands();   // commands cut since the last call

    void addRule(const Rule &r) { rules_.push_back(r); }
    void addRule(const std::string &text) { rules_.push_back(parseRule(text)); }
    void clearRules() { rules_.clear(); }

    // --- state (tests set it directly) ---
    Profile profile;
    std::map<int, SimCard> sims;      // by SIM index
    int simIndex = -1;                // SIM wired to the card's slot now (-1: none)
    bool simInserted = true;
    int regStat = 1;                  // +CREG state once the SIM is ready
    int cregMode = 0;
    int copsFormat = 0;
    std::string lac = "00C3", cellId = "0012ABCD";
    Network current{2, "Alpha Alpha", "Alpha", "00101", 2};
    std::vector<Network> visible{{2, "Alpha Alpha", "Alpha", "00101", 2},
                                 {1, "Beta Mobile", "Beta", "00102", 7},
                                 {3, "Gamma Net", "Gamma", "00103", 0}};
    int copsScanDelayMs = 0;
    int rssi = 20;
    std::string imei = "356789012345678";
    std::string serial = "A1B2C3D4E5";
    std::string revision = "SWI9200X_03.05.10.02";
    std::map<std::string, std::string> tech;   // "^SYSCFG", "^SYSCFGEX", "_OPSYS", "!SELRAT"
    std::string cndCode = "A710";              // command-mode access code (Sierra)
    bool cndEntered = false;
    int gpsEnable = 0, gpsEnablePending = -1;  // !CUSTOM "GPSENABLE" now / after a reset
    bool gpsTracking = false;
    int cmgf = 0;
    std::vector<Sms> smsStore = std::vector<Sms>(30);
    int nextMessageRef = 1;
    std::vector<std::string> cgdcont;          // +CGDCONT settings as sent
    bool dataCallActive = false;
    struct Call { std::string number; int dir = 0; int state = 0; };
    std::vector<Call> calls;
    int cfun = 1;

    // What a reset does to the state: PIN entry forgotten, pending settings applied.
    void powerCycle();
    // Stores a received message and returns its index (-1 when full).
    int deliver(const std::string &pdu);

private:
    Output answer(Session &s, const std::string &cmd);
    Output fromState(Session &s, const std::string &cmd, const std::string &up);
    Output smsBodyDone(Session &s, bool abort);
    SimCard *readySim(std::string &err);
    SimCard *presentSim(std::string &err);
    std::vector<Rule> rules_;
    std::vector<std::string> cut_;
};

// Builds the bytes of an answer: "\r\n<line>\r\n" per line, then "\r\n<final>\r\n".
std::string formatAnswer(const std::vector<std::string> &lines, const std::string &final);

} // namespace modemsim
