// The IMC channels: the reply transmitter, the transmitters towards kxadm, kxlp and kxmon on
// 127.0.0.1, and the IMC receiver of the local service socket.
#pragma once
#include "kx_imc.h"

int Setup_imc();            // 0 or the failing step's result
int Cleanup_imc();          // 0

// The channel objects (constructed before main runs, set up by Setup_imc).
Imc_TxBare_C &Imc_reply_tx();   // replies go back to each requester's address
Imc_TxDst_C &Imc_adm_tx();      // towards kxadm
Imc_TxDst_C &Imc_lp_tx();       // towards kxlp, the radio-link process (breaks, broadcasts)
Imc_TxDst_C &Imc_mon_tx();      // towards kxmon
Imc_Rx_C &Imc_receiver();
