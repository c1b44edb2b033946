// The local service socket: UDP on 127.0.0.1 and the channel's service port, where IMC tasks
// and commands of the suite's applications arrive.
#pragma once

int Setup_sock_local();     // 0 or the failing step's result
int Cleanup_sock_local();   // 0
