// The IMC channels: the reply transmitter, the transmitters towards kxadm, kxlp and kxmon on
// 127.0.0.1, and the IMC receiver of the local service socket.
#pragma once

int Setup_imc();            // 0 or the failing step's result
int Cleanup_imc();          // 0
