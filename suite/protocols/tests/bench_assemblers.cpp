// Device-side throughput of the modules that join chunks into frames (DNP3, CACTUS, ITT
// Flygt): valid streams cut into 1-byte, 16-byte and frame-sized chunks, and noise. Frames
// go out through a routing stand-in that only releases them.
#include "app_state.h"
#include "imc_channels.h"
#include "kx_context.h"
#include "kx_dbuf.h"
#include "kx_log.h"
#include "kx_timer.h"
#include "prot_cactus.h"
#include "prot_dnp3.h"
#include "prot_io.h"
#include "prot_ittflygt.h"
#include "test_frames.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace kxsp;

namespace {

using Bytes = std::vector<uint8_t>;

// Log sink that discards everything, so no output is timed.
void quiet(const char *, size_t, void *) {}
int sendRouting(DBuf *frame, uint32_t, uint16_t)
{
    Buf_release(frame);
    return 0;
}
int sendLocal(Packet_C *, const sSAin *) { return 0; }
int sccTx(uint32_t, DBuf *frame)
{
    Buf_release(frame);
    return 0;
}
int rts(uint32_t) { return 0; }
int sendBreak(uint32_t, uint16_t) { return 0; }

void setUpOnce()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    kxLogSetSink(quiet, nullptr);
    kxDBufSetup();
    kxTimersSetup();
    App().cnf.appNo = APP_COM1;
    App().cnf.udpPortBase = 50000;
    App().cnf.lpPort = 7001;
    App().cnf.ownId = 5;
    Setup_imc();
    Prot_io() = {sendRouting, sendLocal, sccTx, rts, rts, sendBreak};
}

Bytes dnp3Frame(const Bytes &data) { return kxtestframes::dnp3(0x44, 0x0001, 0x0002, data); }

// The header pairs 01 10 7F sum to 0x90 = 144; with sixty pairs A5 the sum is 144 + 60 × 165 =
// 10044, whose low byte makes the two characters "3C" before CR.
Bytes cactusPacket()
{
    std::string t = "01107F";
    for (int i = 0; i < 60; i++)
        t += "A5";
    unsigned s = 0;
    for (size_t i = 0; i < t.size(); i += 2)
        s += static_cast<unsigned>(std::stoul(t.substr(i, 2), nullptr, 16));
    char lrc[4];
    std::snprintf(lrc, sizeof lrc, "%02X", s & 0xFF);
    t += lrc;
    t += '\r';
    return Bytes(t.begin(), t.end());
}

Bytes ittPacket()
{
    std::string text = "B12";
    for (int i = 0; i < 60; i++)
        text += " 23.5";
    // The checksum covers the text only, and is written in decimal behind "# ", between STX and
    // the closing space and CR.
    const uint16_t sum = Prot_ITTFLYGT::Checksum(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    text = "\x02" + text + "# " + std::to_string(sum) + " \r";
    Bytes f;
    for (char c : text)
        f.push_back(static_cast<uint8_t>(c));
    return f;
}

// A module with parameters that send every frame somewhere.
OldProtInterface *make(int module)
{
    Prot_Par_C *par = nullptr;
    OldProtInterface *p = nullptr;
    if (module == 0) {
        auto *q = new Prot_Par_DNP3_C();
        par = q;
        p = new Prot_DNP3();
    } else if (module == 1) {
        auto *q = new Prot_Par_CACTUS_C();
        q->Mode = CACTUS_MASTER;
        q->RemnantTimeout = 1000;
        par = q;
        p = new Prot_CACTUS();
    } else {
        auto *q = new Prot_Par_ITTFLYGT_C();
        q->Mode = ITTFLYGT_SLAVE;
        par = q;
        p = new Prot_ITTFLYGT();
    }
    // The module is current while it is set up and run, and curProt is cleared again after
    // teardown.
    kxCtx().curProt = p;
    p->Setup();
    p->Init(par);
    return p;
}

// state.range(0): module (0 DNP3, 1 CACTUS, 2 ITT Flygt); range(1): chunk size, 0 for one
// frame per chunk, -1 for noise in 256-byte chunks.
void BM_Assembler(benchmark::State &state)
{
    setUpOnce();
    const int module = static_cast<int>(state.range(0));
    const int64_t chunk = state.range(1);
    Bytes frame = module == 0 ? dnp3Frame(Bytes(200, 0x5A)) : module == 1 ? cactusPacket() : ittPacket();
    Bytes stream;
    if (chunk < 0) {
        // Fixed seed, so every run feeds the same 16 KiB; each byte is bits 16 to 23 of the
        // generator state.
        uint32_t x = 12345;
        stream.resize(16384);
        for (uint8_t &b : stream) {
            x = x * 1103515245u + 12345u;
            b = static_cast<uint8_t>(x >> 16);
        }
    } else {
        // A valid stream of 32 copies of the frame.
        for (int i = 0; i < 32; i++)
            stream.insert(stream.end(), frame.begin(), frame.end());
    }
    // Chunk size 0 means one frame per chunk, and the noise stream goes in 256-byte chunks.
    const size_t piece = chunk > 0 ? static_cast<size_t>(chunk) : chunk == 0 ? frame.size() : 256;
    OldProtInterface *p = make(module);
    for (auto _ : state) {
        for (size_t i = 0; i < stream.size(); i += piece) {
            // The last chunk may be shorter than the others.
            const size_t n = std::min(piece, stream.size() - i);
            SccRxEntry_S e{};
            e.frame.Clear();
            // A chunk that gets no pool buffer is skipped and the run goes on.
            if (e.frame.Alloc(static_cast<uint16_t>(n)) == nullptr)
                continue;
            std::memcpy(e.frame.data, stream.data() + i, n);
            e.status = SCC_RX_IDLE;
            p->RecvFromPort(&e);
        }
    }
    // Throughput counts the whole stream once per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    p->DeInit();
    p->FreePar();
    kxCtx().curProt = nullptr;
    delete p;
}

} // namespace

// Every module with every chunk size: 3 × 4 = 12 cases.
BENCHMARK(BM_Assembler)
    ->ArgNames({"module", "chunk"})
    ->ArgsProduct({{0, 1, 2}, {1, 16, 0, -1}})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
