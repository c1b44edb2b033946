// The local service socket: UDP on 127.0.0.1 and the channel's service port, where IMC tasks
// and commands of the suite's applications arrive.
//
// Tasks from the radio-link process (FT and BR data, break, broadcast data, flow control)
// go to the protocol object; command requests (service 513) run through the command service
// with the command table given at set-up (the server's) and are answered on this same socket.
#pragma once
#include "kx_cmd.h"
#include "kx_packet.h"
#include "kx_socket.h"

#include <cstdint>

// 0 or the failing step's result; command requests then run through commands (not null).
int Setup_sock_local(const CmdRow_S *commands);
int Cleanup_sock_local();   // 0

// Event-loop handler of the service socket (the argument is not used); always 0.
int Local_input(void *arg);

// Sends the frame of an IMC packet on the service socket to the destination; the packet
// stays with the caller. 0 when sent, 1 when the send failed.
int Send_local(Packet_C *packet, const sSAin *to);
int Send_local(Packet_C *packet, const sSAin *to, void *unused);

// Reply function of the command service: builds the reply (257 value only; 258 and 259 the
// value and the text with its NUL) with the request's id and sends it to the requester
// (a 16-byte socket address). 0 when the reply went out, -1 otherwise.
int Send_reply(const void *requester, uint16_t requestId, uint16_t service, uint8_t value, const char *text,
               void *unused);

// The service socket record (its descriptor is -1 while it is closed).
Socket_C &Svc_socket();

// Bytes of frame and head room of the receive packet.
constexpr uint32_t SVC_RX_ROOM = 16326;
constexpr uint16_t SVC_RX_PREHEADER = 42;
