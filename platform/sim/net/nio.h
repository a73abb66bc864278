// The QSFP network engine of a simulated family-8 card, on bus nodes 0-2
// (the main FPGA and processor modules 1 and 2):
// - its bus registers (card command 8 with the node in bits 16-23 of the
//   length word): control blocks at 0x500000 | c << 12 | i << 10, port
//   control 0x508000 | c << 12, receive registers 0x508102 | c << 12 ...,
//   system and multiplex words 0x510000-0x52FFFF, the data-path enable and
//   route words 0x1008004 and 0x1008018; each write kept in order;
// - its memory behind the soft-processor window 0x500 (node 0 through the
//   I/O controller's byte port): status words, the command word at byte 4,
//   the send buffer at 256, IGMP frames at 512 + 64c, flow-control frames
//   at 1024 + 128c. A command word 0x5A70 | command << 16 | c is carried
//   out and acknowledged as 0x7A70 | command << 16 | c: 1 sends channel c's
//   IGMP report, 2 its leave, 3 the send buffer's frame, 4 the channel's
//   flow-control frame;
// - the wire those frames go on (a pcap), and hosts on it that answer ARP
//   requests and echo requests after a delay, their answers put in the
//   send buffer as the engine does;
// - packet counters per channel for the statistics registers: packets in
//   (+28 of the receive registers), ARP and echo answers taken (+52, bits
//   24-27 and 16-19), frames out (0x520000 | c << 12; cleared by 0 at +16);
//   and the same counts of packets in and frames out in the engine buffer's
//   counter words (words 8-15 and 16-23 of the engine memory, one word per
//   channel, least significant byte first), which only a reset of the
//   channel's port (0x800000 at 0x508000 | c << 12) clears;
// - senders on the wire (feeds) whose packets reach a port once it is up.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "os/clock.h"
#include "platform/sim/net/wire.h"

namespace qor::sim {

class Card;
class BootSim;

namespace net {

// A host on the wire.
struct NioHost {
  uint32_t ip = 0;
  uint64_t mac = 0;
  bool arp = true;          // answers ARP requests for its address
  bool echo = true;         // answers echo requests
  uint64_t delay_us = 2000; // after this long
  uint64_t claim_mac = 0;   // fault: the ARP answer names this sender MAC (0: its own)
  uint32_t claim_ip = 0;    // fault: the ARP answer names this sender address (0: its own)
};

// A sender on the wire: `count` UDP packets of `bytes` payload bytes to the
// port of engine channel c of a node, `pace_us` apart, the first one pace_us
// after the port comes up (1 at 0x508000 | c << 12). Each counts as a packet
// in on that channel.
struct NioFeed {
  int node = 0, c = 0;
  int count = 0;
  uint64_t pace_us = 100;
  size_t bytes = 1024;
  uint32_t from_ip = 0x0A010163; // 10.1.1.99
};

struct NioFaults {
  bool no_ack = false; // commands are never acknowledged
};

class NioEngine {
public:
  static constexpr int kNodes = 3;
  static constexpr size_t kMemory = 0x10000;

  struct BusWrite {
    int node;
    uint32_t address, value;
  };
  struct Node {
    std::map<uint32_t, uint32_t> regs; // last word at each bus address
    std::vector<uint8_t> mem = std::vector<uint8_t>(kMemory);
    std::vector<uint32_t> commands;        // command words taken, in order
    std::array<uint32_t, 8> out_packets{}; // per channel: frames sent
    std::array<uint32_t, 8> buf_in{};      // per channel: the buffer's packets-in word
    std::array<uint32_t, 8> buf_out{};     // per channel: the buffer's frames-out word
    // The control blocks by channel and instance (c << 2 | i), as written
    // and as the sequencer steps them.
    std::map<uint32_t, std::array<uint32_t, 256>> blocks;
    std::array<uint32_t, 8> ramp{}; // per channel: the next payload word
  };

  explicit NioEngine(Card& card);
  ~NioEngine();
  NioEngine(const NioEngine&) = delete;
  NioEngine& operator=(const NioEngine&) = delete;

  // Paced streaming: a channel whose packet-type register is armed sends
  // a packet of each enabled instance every A picoseconds of virtual time,
  // A read from its block (the time stamp's step over one packet of a
  // VITA-49 stream; 100 us for other types), until the register is cleared.
  // Off by default: packets then go only when run() asks.
  bool paced = false;

  std::array<Node, kNodes> nodes;
  std::vector<BusWrite> writes; // every bus write, in order
  Wire wire;
  std::vector<NioHost> hosts;
  std::vector<NioFeed> feeds;
  NioFaults faults;

  // Card command 8 at an engine address of nodes 0-2: the answer (reads the
  // word kept), nothing for other addresses.
  std::optional<uint32_t> bus(const std::array<uint32_t, 5>& k);
  // The engine memory of a node, byte by byte.
  uint8_t load(int node, uint32_t a);
  void store(int node, uint32_t a, uint8_t v);
  // Word k of channel c's block, instance i, as written.
  uint32_t block(int node, int c, int i, int k) const;
  uint32_t reg(int node, uint32_t address) const;
  // The sequencer: `count` packets of each enabled stream instance of
  // channel c (control word 1 marks a block; the port's packet-type
  // register armed), `pace_us` apart on the wire from now, each followed by
  // the context packet its program marks due. The frames sent.
  int run(int node, int c, int count, uint64_t pace_us = 100);
  // A context packet of channel c's instance-0 block now (word 33 at
  // 0x500001 | c << 12 asks for it).
  void context(int node, int c, uint64_t at_us);

private:
  struct Answer {
    uint64_t due;
    int node, c;
    bool arp;                   // an ARP answer (else an echo reply)
    std::vector<uint8_t> frame; // the Ethernet frame on the wire
    uint32_t buffer_from;       // its bytes from here go to the send buffer
  };
  void command(int node, uint32_t word);
  // Counting: a frame out or a packet in on channel c (0-7) of a node.
  void count_out(int node, int c);
  void count_in(int node, int c);
  void port_control(int node, int c, uint32_t value);
  void feed_packet(size_t k, uint64_t at_us);
  void send(int node, int c, const uint8_t* frame, size_t n);
  // A frame from sequencer words (the length prefix first) on the wire.
  bool send_words(int node, int c, const std::vector<uint32_t>& words, uint64_t at_us);
  void deliver();
  // Paced channels: the next packet's time, in picoseconds, and the step.
  struct Pace {
    int node, c;
    uint64_t next_ps, step_ps;
  };
  uint64_t packet_ps(int node, int c);
  int run_at(int node, int c, uint64_t at_us);
  void armed(int node, int c, uint32_t value);
  void tick(uint64_t now_us);
  void rearm();
  Card& card_;
  std::vector<Answer> answers_;
  std::vector<Pace> paces_;
  // Feeds under way: index into feeds, packets left, the next one's time.
  struct Running {
    size_t k;
    int left;
    uint64_t next_us;
  };
  std::vector<Running> running_;
  std::unique_ptr<os::VirtualClock::Timer> timer_;
};

// Fits the engine to a family-8 card: card command 8 for its registers (the
// rest as the card serves them), the engine word at register 0x98 when the
// description gives a port count, and the engine memory behind window
// 0x500 of node 0's byte port (a windowed soft processor of boot).
std::shared_ptr<NioEngine> fit_nio_engine(Card& card, BootSim& boot);

} // namespace net
} // namespace qor::sim
