/*
 * Keeps the four IMC transmitters and the receiver in one function-local static, built on first
 * use. Setup_imc first runs the STEP_IMC setup hook, whose non-zero result stops it. It then sets
 * up each transmitter alike, then the receiver, and finally points the kxadm, kxlp and kxmon
 * transmitters at the configured ports on loopback. Cleanup_imc runs the hook's cleanup form and
 * cleans up every channel, ignoring results.
 */
#include "imc_channels.h"

#include "app_state.h"
#include "setup_hook.h"

namespace {

constexpr uint32_t LOOPBACK = 0x7F000001;

struct ImcChannels {
    Imc_TxBare_C reply;
    Imc_TxDst_C adm;
    Imc_TxDst_C lp;
    Imc_TxDst_C mon;
    Imc_Rx_C rx;
};

ImcChannels &channels()
{
    static ImcChannels c;
    return c;
}

} // namespace

Imc_TxBare_C &Imc_reply_tx() { return channels().reply; }
Imc_TxDst_C &Imc_adm_tx() { return channels().adm; }
Imc_TxDst_C &Imc_lp_tx() { return channels().lp; }
Imc_TxDst_C &Imc_mon_tx() { return channels().mon; }
Imc_Rx_C &Imc_receiver() { return channels().rx; }

int Setup_imc()
{
    if (int r = Setup_hook_run(STEP_IMC, false))
        return r;
    ImcChannels &c = channels();
    // The reply transmitter gets no fixed destination here, unlike the other three.
    Imc_Tx_C *txs[] = {&c.reply, &c.adm, &c.lp, &c.mon};
    for (Imc_Tx_C *tx : txs)
        if (int r = tx->Setup(KX_IMC_PROT_ID, KX_IMC_FT_PLAIN, DTYPE_DATA_ONLY, 0))
            return r;
    if (int r = c.rx.Setup(KX_IMC_PROT_ID))
        return r;
    const AppCnf_S &cnf = App().cnf;
    Init_sSAin(&c.adm.dst, LOOPBACK, cnf.admPort, "Setup_imc");
    Init_sSAin(&c.lp.dst, LOOPBACK, cnf.lpPort, "Setup_imc");
    Init_sSAin(&c.mon.dst, LOOPBACK, cnf.monPort, "Setup_imc");
    return 0;
}

int Cleanup_imc()
{
    Setup_hook_run(STEP_IMC, true);
    ImcChannels &c = channels();
    c.reply.Cleanup();
    c.adm.Cleanup();
    c.lp.Cleanup();
    c.mon.Cleanup();
    c.rx.Cleanup();
    return 0;
}
