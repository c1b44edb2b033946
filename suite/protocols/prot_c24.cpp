/*
 * Implements the C24 computer-link module. A device-side frame from the CHQ must pass a length
 * check, local-ACK handling and a sum check before it goes to the network, routed by its station
 * number. A network frame is written to the device side when a station number can be read from it.
 * ReadCnf derives AddrPoz and TailLen from the frame type and format. StationNo, SumOk, IsAck and
 * BuildAck are static and work only from those parameters and the frame. Each call handles at most
 * one frame: ch_inp keeps only the newest queued one, and m_inp takes one network frame.
 */
#include "prot_c24.h"

#include "app_state.h"
#include "kx_cnf_items.h"
#include "module_kit.h"
#include "srv_log.h"

#include <cstring>
#include <string>

namespace kxsp {

namespace {
constexpr uint8_t ACK = 0x06;
constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;
} // namespace

// ---- Parameters ---------------------------------------------------------------------------

Prot_Par_C24_C::Prot_Par_C24_C()
{
    Prot_Par_C24_C::SetDefaults();
    Com.SetDefaults();
}

void Prot_Par_C24_C::SetDefaults()
{
    ProtTypeId = PROT_TYPE_C24;
    ComProtMode = C24_MASTER;
    C24FrameType = C24_TYPE_1C;
    C24FrameFormat = C24_FORMAT1;
    TailLen = 0;
    AddrPoz = 0;
    LocalAcks = 0;
    SumCheck = 1;
}

void Prot_Par_C24_C::Clear() { Com.FreeTable(); }

int Prot_Par_C24_C::ReadCnf(CnfStore_C &store)
{
    // Defaults are restored first, and the derived fields below are recomputed from the items just
    // read.
    SetDefaults();
    ReadItem(store, CNF_ID_COM_PROT_C24_LOCAL_ACKS, LocalAcks);
    ReadItem(store, CNF_ID_COM_PROT_MODE, ComProtMode);
    ReadItem(store, CNF_ID_COM_PROT_C24_TYPE, C24FrameType);
    ReadItem(store, CNF_ID_COM_PROT_C24_FORMAT, C24FrameFormat);
    // Examples: type 1C format 1 gives AddrPoz 1; type 2C format 2 gives 3 + 2 = 5; format 5
    // always gives 5; format 4 adds TailLen 2.
    if (C24FrameType == C24_TYPE_1C) {
        AddrPoz = 1;
    } else {
        AddrPoz = 3;
        LocalAcks = 0;      // local acknowledgements exist for 1C only
    }
    TailLen = 0;
    if (C24FrameFormat == C24_FORMAT4) {
        TailLen = 2;
    } else if (C24FrameFormat == C24_FORMAT5) {
        TailLen = 2;
        AddrPoz = 5;
    } else if (C24FrameFormat == C24_FORMAT2) {
        AddrPoz = static_cast<uint16_t>(AddrPoz + 2);
    }
    Com.ReadTable16(store);
    if (App_verb() >= 3) {
        Srv_log("INFO: Mode %d", ComProtMode);
        Srv_log("INFO: C24FrameFormat %d", C24FrameFormat);
        Srv_log("INFO: C24FrameType %d", C24FrameType);
        Srv_log("INFO: LocalAcks %d", LocalAcks);
        Srv_log("INFO: AddrPoz %d", AddrPoz);
        Com.Print();
    }
    return 0;
}

// ---- Frame rules --------------------------------------------------------------------------

int Prot_C24::StationNo(const Prot_Par_C24_C &par, const DBuf &f)
{
    Srv_log("DBG: %s:%04X", "AddrPoz", par.AddrPoz);
    int station = -1;
    if (par.C24FrameFormat == C24_FORMAT5) {
        Srv_log("DBG: %s", "F5");
        // Format 5 holds the station as one binary byte; the other formats hold two hexadecimal
        // characters, so "0A" at AddrPoz gives 0 * 16 + 10 = 10.
        if (f.data != nullptr && par.AddrPoz < f.size)
            station = f.data[par.AddrPoz];
    } else {
        Srv_log("DBG: %s", "NF5");
        if (f.data != nullptr && par.AddrPoz + 2u <= f.size) {
            int hi = HexDigitStrict(f.data[par.AddrPoz]);
            Srv_log("DBG: %s:%04X", "1a-", hi);
            int lo = HexDigitStrict(f.data[par.AddrPoz + 1]);
            Srv_log("DBG: %s:%04X", "1a-", lo);
            // A character that is not a valid hexadecimal digit leaves the result at -1.
            if (hi >= 0 && lo >= 0) {
                station = hi * 16 + lo;
                Srv_log("DBG: %s:%04X", "addr", station);
            }
        }
    }
    Srv_log("DBG: %s:%04X", "addr", station);
    return station;
}

bool Prot_C24::SumOk(const Prot_Par_C24_C &par, const DBuf &f)
{
    Srv_log("DBG: %s", "Kontrola CRC");
    const bool f5 = par.C24FrameFormat == C24_FORMAT5;
    const int start = f5 ? 2 : 1;
    // Example: a 10-byte format 1 frame gives n = 10 - 1 - 0 - 2 = 7, so bytes 1 to 7 are summed
    // and compared with the characters at 8 and 9. A 12-byte format 4 frame sums bytes 1 to 7,
    // reads the sum at 8 and 9, and leaves CR LF at 10 and 11.
    const int n = static_cast<int>(f.size) - start - par.TailLen - 2;
    Srv_log("DBG: I:%d x %d", n, start);
    if (f.data == nullptr || n < 0)
        return false;
    // The 8-bit result is compared with the two hexadecimal characters read as one byte.
    const uint8_t sum = Sum8(f.data + start, static_cast<size_t>(n));
    // Format5 leaves DLE ETX between the summed bytes and the sum characters; the others
    // put the sum characters right after them (Format4 then ends in CR LF).
    const int at = start + n + (f5 ? 2 : 0);
    if (at + 2 > static_cast<int>(f.size))
        return false;
    const int hi = HexDigitStrict(f.data[at]);
    const int lo = HexDigitStrict(f.data[at + 1]);
    if (hi < 0 || lo < 0)
        return false;
    const int received = hi * 16 + lo;
    Srv_log("DBG: SUM:%02X B:%02X", sum, received);
    if (sum != received)
        return false;
    Srv_log("DBG: %s", "CRC SUMA OK");
    return true;
}

bool Prot_C24::IsAck(const Prot_Par_C24_C &par, const DBuf &f)
{
    const uint8_t *b = f.data;
    bool ack = false;
    switch (par.C24FrameFormat) {
    case C24_FORMAT1:
        // Each format needs an exact length and its marker bytes; the length test comes first, so
        // short frames are never indexed.
        ack = f.size == 5 && b[0] == ACK;
        break;
    case C24_FORMAT2:
        ack = f.size == 7 && b[0] == ACK;
        break;
    case C24_FORMAT3:
        ack = f.size == 8 && b[0] == STX && b[5] == 'G' && b[6] == 'G' && b[7] == ETX;
        break;
    case C24_FORMAT4:
        ack = f.size == 7 && b[0] == ACK && b[5] == CR && b[6] == LF;
        break;
    default:
        // Format and type are logged counted from 1; format 5 has no ACK form here.
        Srv_log("ERR: Unsupported format %d for frameType %d to recognize localAck!", par.C24FrameFormat + 1,
                par.C24FrameType + 1);
        return false;
    }
    if (ack)
        Srv_log("DBG: Je to ACK/NAK");
    return ack;
}

uint16_t Prot_C24::BuildAck(const Prot_Par_C24_C &par, const DBuf &ack, uint8_t out[8])
{
    // The caller must pass a frame that IsAck accepted for the same format, since that fixes the
    // length the copies below read.
    const uint8_t *b = ack.data;
    switch (par.C24FrameFormat) {
    case C24_FORMAT1:
        out[0] = ACK;
        // The four bytes after the first (six in format 2) are copied unchanged from the received
        // ACK.
        std::memcpy(out + 1, b + 1, 4);
        return 5;
    case C24_FORMAT2:
        out[0] = ACK;
        std::memcpy(out + 1, b + 1, 6);
        return 7;
    case C24_FORMAT3:
        out[0] = STX;
        std::memcpy(out + 1, b + 1, 4);
        out[5] = 'G';
        out[6] = 'G';
        out[7] = ETX;
        return 8;
    case C24_FORMAT4:
        out[0] = ACK;
        std::memcpy(out + 1, b + 1, 4);
        out[5] = CR;
        out[6] = LF;
        return 7;
    default:
        return 0;
    }
}

// ---- Protocol object ----------------------------------------------------------------------

void Prot_C24::handleDeviceFrame(DBuf b)
{
    // cnf_ must be set, which ch_inp checks. This function owns b: each path either releases it or
    // hands it to m_out.
    const Prot_Par_C24_C &par = *cnf_;
    Srv_log("DBG: %s:%04X", "DBuf", b.size);
    if (App_verb() >= 4 && b.data != nullptr) {
        std::string hex;
        char two[4];
        for (uint16_t i = 0; i < b.size; i++) {
            std::snprintf(two, sizeof two, "%02X ", b.data[i]);
            hex += two;
        }
        Srv_log("DBG: %s", hex.c_str());
    }
    // Frames of 4 bytes or fewer are dropped.
    if (b.size <= 4) {
        Srv_log("DBG: %s:%04X", "Error size:%d <5 zahazuji...", b.size);
        Buf_release(&b);
        return;
    }
    const bool type1C = par.C24FrameType == C24_TYPE_1C;
    // The master's ACK frames stay on the master's side.
    if (par.LocalAcks != 0 && par.ComProtMode == C24_MASTER && type1C && IsAck(par, b)) {
        Buf_release(&b);
        return;
    }
    Srv_log("DBG: %s", "Data");
    // ACK frames carry no sum, so a type 1C ACK passes even when its sum check fails.
    const bool sumOk = par.SumCheck == 0 || SumOk(par, b);
    const bool ack = type1C && IsAck(par, b);
    if (!sumOk && !ack) {
        Srv_log("DBG: %s:%04X", "Nastala chyba koncim", 1);
        Buf_release(&b);
        return;
    }
    // The PLC's ACK is answered on the spot, and still forwarded.
    if (ack && par.LocalAcks != 0 && par.ComProtMode == C24_SLAVE) {
        uint8_t bytes[8];
        const uint16_t len = BuildAck(par, b, bytes);
        DBuf local;
        local.Clear();
        // The 8-byte buffer is trimmed to the length BuildAck returned; a length of 0 sends no
        // local answer.
        if (len != 0 && local.Alloc(8) != nullptr) {
            std::memcpy(local.data, bytes, len);
            local.Resize(len);
            ch_out(&local);
        }
    }
    const int station = StationNo(par, b);
    Srv_log("DBG: %s:%04X", "Nactena adresa", station);
    // The local ACK above has already gone out even when the frame is then dropped here.
    if (station < 0) {
        Buf_release(&b);
        return;
    }
    Upak u;
    Upak_clear(&u);
    u.Data = b;
    u.SetType(0);
    u.ProtAddr = static_cast<uint32_t>(station);
    Srv_log("DBG: %s:%04X", "Data do m_out", b.size);
    // When m_out does not take the frame, it is released.
    if (m_out(&u) == 0)
        Buf_release(&u.Data);
}

void Prot_C24::ch_inp(DBuf *)
{
    // Only the newest frame counts: older ones waiting in the CHQ are dropped.
    while (CHQ.Count() > 1) {
        Buf_release(ChqFront());
        ChqPop();
    }
    DBuf *front = ChqFront();
    if (front == nullptr)
        return;
    // The frame is moved out and the queue entry cleared, so the pop leaves the data to b.
    DBuf b = *front;
    front->Clear();
    ChqPop();
    // Before Init, frames are only released.
    if (cnf_ == nullptr) {
        Buf_release(&b);
        return;
    }
    handleDeviceFrame(b);
}

void Prot_C24::m_inp()
{
    // Only one network frame is handled per call.
    Upak *u = m_get();
    if (u == nullptr)
        return;
    // Frames of a type other than 0, and all frames before Init, are dropped.
    if (u->Type() != 0 || cnf_ == nullptr) {
        Buf_release(&u->Data);
    } else {
        // The station number only decides whether the frame is forwarded; the frame goes to the
        // device side unchanged.
        const int station = StationNo(*cnf_, u->Data);
        Srv_log("DBG: %s:%04X", "StatNo", station);
        DBuf frame = u->Data;
        u->Data.Clear();
        if (station >= 0)
            ch_out(&frame);
        else
            Buf_release(&frame);
    }
    // The queue entry is popped in every case, after its data has been taken or released.
    MqPop();
}

} // namespace kxsp
