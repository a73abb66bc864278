// The network engine of the QSFP ports as the library reaches it: its
// memory areas and commands, and the control traffic functions.
#pragma once

#include <cstdint>

#include "net/qsfp/qsfp.h"
#include "qub.h"

namespace qor::net::qsfp {

// The engine's memory window (the soft-processor memory flags).
inline constexpr uint32_t kEngineWindow = 0x80000000u;
// Byte addresses in the engine's memory.
inline constexpr int32_t kEngineCommand = 4; // command word (status word 1)
inline constexpr int32_t kEngineSend = 256;  // the send buffer, and replies
inline constexpr int32_t kEngineReply = 260; // a reply's addresses or identifier
inline constexpr int32_t kEngineIgmp = 512;  // + 64 c: IGMP frame of channel c
inline constexpr int32_t kEngineFlow = 1024; // + 128 c: flow-control frame of channel c
// Engine commands.
inline constexpr int kNioJoin = 1, kNioLeave = 2, kNioSend = 3, kNioFlow = 4;

// Engine registers on the processor-module bus (c = engine channel).
inline constexpr int32_t kBlocks = 0x500000;      // | c << 12 | i << 10 | 4k: block word k
inline constexpr int32_t kPortControl = 0x508000; // | c << 12
inline constexpr int32_t kPortRegs = 0x508102;    // | c << 12: receive registers
inline constexpr int32_t kTxDest = 0x50810A;      // | c << 12
inline constexpr int32_t kSysReg = 0x510000;
inline constexpr int32_t kMuxTx = 0x520004, kMuxRx = 0x520008, kOutCount = 0x520000;
inline constexpr int32_t kVcMax = 0x520020;
inline constexpr int32_t kPmEnable = 0x1008004, kRouteWord = 0x1008018;

// Port isfp is one of the card's QSFP ports (message when not).
bool port_ok(const QUBSTRUCT* p, int isfp);
// The engine memory of port isfp's processor module.
int32_t engine_rw(QUBSTRUCT* p, int isfp, int32_t address, void* bytes, int count);
int32_t engine_read(QUBSTRUCT* p, int isfp, int32_t address);
void engine_write(QUBSTRUCT* p, int isfp, int32_t address, int32_t value);

} // namespace qor::net::qsfp

extern "C" {
int do_nio_command(QUBSTRUCT* p, int isfp, int command);
int64_t ip2eth(QUBSTRUCT* p, PKTSTRUCT* rec, int isfp);
int64_t getARPtable(QUBSTRUCT* p, uint32_t ip);
uint32_t getGateway(QUBSTRUCT* p, int isfp, uint32_t myip, uint32_t ip);
}
