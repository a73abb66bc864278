// The decisions of sourcequb's channel set-up, transfer loop and replay
// loop: plain functions, so each rule can be checked alone.
#pragma once

#include <cstdint>
#include <string>

namespace sourcequb {

// Function codes of qub_dmafunc that sourcequb uses.
namespace dma {
constexpr int kStop = 0;
constexpr int kByteIndex = -4;
constexpr int kCycles = -5;
constexpr int kReset = -8;
constexpr int kCancel = -9;
constexpr int kMissed = -10;
constexpr int kActive = -12;
constexpr int kStatus = -13;
constexpr int kKill = -15;
constexpr int kBury = -16;
constexpr int kNoDirection = -20;
} // namespace dma

// Most channels one run binds (neighbouring ports of a group).
constexpr int kMaxChannels = 32;

// Port flags of channel i (from 1): what starts it.
constexpr int32_t kStartWithFirst = 0x100000; // started with the channel before
constexpr int32_t kStartSs = 0x40000000;      // started by the side's start word
constexpr int32_t kStartXt = 0xA00000;        // started by the external trigger
int32_t port_flags(int i, bool slave, const std::string& slave_kind, bool autoss);

// Port index of channel i + 1 after channel i (from 1) at index current.
int next_port_index(int current, int i, bool autoss, int tinc);

// How a pass moves its data.
struct Geometry {
  int decimation = 1;   // 0 taken as 1; refused blocking taken as 1
  int host_block = 1;   // elements per output element on the host
  int elem = 1;         // input element bytes, as an integer, at least 1
  double width = 1;     // copy width: the larger element of input and output
  int per_transfer = 1; // elements per transfer
  int skip = 1;         // skip factor: ring elements per element moved
  bool blocking_refused = false;
  // The host block's counts do not fit an int (a block of 2^31 elements, a
  // transfer plus a block, or the block times SKIP): refused.
  bool block_overflow = false;
};
Geometry transfer_geometry(int decimation, bool host, bool not_blockable, double in_bytes, double out_bytes, int tl,
                           int skip);
// A transfer goes through the work buffers: host decimation or averaging
// of transfers of more than one element.
bool blocks_on_host(const Geometry& g);
// Host decimation runs on across transfers, and across passes as the ring
// runs on: the output is one decimation of the ring, whatever the
// transfers' lengths. `fill` ring elements of the block under way came with
// the transfers before (0 when the channels start). A positive decimation
// keeps the first element of every block; averaging makes one element of
// every whole block, a block begun in one transfer ending in the next.
struct HostBlocks {
  int first = 0; // the transfer's first element kept (positive decimation)
  int out = 0;   // output elements the transfer makes
  int fill = 0;  // ring elements of the block under way after the transfer
};
// A transfer of n ring elements (n elements out, unchanged, when the
// geometry moves one element per transfer or has no host block).
HostBlocks host_blocks(const Geometry& g, int n, int fill);
// The ring elements of a transfer that make `out` output elements (the
// fewest), `fill` ring elements of the block under way before it.
int64_t ring_elements_for(const Geometry& g, int out, int fill);
// The output elements of a transfer's block under MAXOUT, `room` elements
// left to it, the transfer making `out` and interleaved records `record`
// elements ahead of each block (0 without). The last block takes the room
// less its record (at least 1: the room holds a record and an element). A
// block before it leaves a room that blocks of 1 to `out` elements, each
// after its record, fill exactly: one that would leave less than a record
// and an element is cut short, so that the output ends on MAXOUT.
int64_t maxout_block(int64_t room, int record, int out);

// The start code of the channels (qub_dmafunc) in a replay state; NODMA
// ports start without direction and spin.
struct Start {
  int code;
  int state;
};
Start start_code(int nodma, int state, int autors);

// A pass end that leaves the channels running.
bool keeps_running(int state, int autors);
// The state after a ReStart's pass end.
int state_after_restart(int autors);
// The read-back position of the archive state: the ring element where the
// stopped channel was (its byte index in ring elements, whatever the host
// block), within 0 .. count.
int64_t readback_position(int64_t stop_bytes, double element_bytes, double count);
// A state read while waiting for the card that gives the transfer up: one
// that stops or leaves; Stop Top only when the card has stalled.
bool gives_up_transfer(int state, bool stalled);
// Idle states of the loop head.
bool idle_state(int state);
// States that leave the loop (and the reopens among them).
bool leaving_state(int state);
bool reopen_state(int state);

} // namespace sourcequb
