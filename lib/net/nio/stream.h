// DMA channels of network and RAM-disk devices (card type 13) emulated over
// UDP: an input channel receives the card's packets into the channel's host
// ring on a stream thread; an output channel cuts the ring into packets and
// sends them paced to the channel's sample rate from the status calls.
//
// The stream thread shares the channel block words Hindex, Hcycle, ToDo and
// Stat, the expected sequence number and the time-code triple with the
// owner; both sides reach them only as atomics.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {

// 0; -1 when the socket cannot be opened, or the thread creation's error.
int netStart(QUBSTRUCT* p, const char* address);
// Ends the stream (its channel's ToDo and Stat 0), joins the stream thread
// and closes the stream socket: 0, or the error of joining the thread.
int netStop(QUBSTRUCT* p);
// The stream loop: the thread body of an input channel, and the sending
// step of an output channel's status calls. 0.
int netRun(QUBSTRUCT* p);

// VITA-49 fields as they lie in a packet (big-endian): a 64-bit signed
// fixed-point field over 2^fractionBits, the same of a 32-bit field, and a
// 32-bit field as an integer.
double vctx_b2d(const void* field, int fractionBits);
float vctx_b2f(const void* field, int fractionBits);
int32_t vctx_b2l(const void* field);

} // extern "C"

namespace qor::net::nio {

// Forgets what the handle's streams set aside (its close).
void stream_forget(const QUBSTRUCT* p);

} // namespace qor::net::nio
