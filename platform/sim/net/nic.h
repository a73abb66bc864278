// The simulated network card: the loopback peer of a type-13 handle's DMA
// streams. It sends the test ramp in the packets of a PKTMODE (word n of
// the stream holds n), VITA-49 context packets too, and checks every word
// of the packets a handle sends it. It acts when the virtual clock moves:
// each millisecond it sends the next datagrams of its script and takes what
// has arrived. As the source of an input stream it sets no timer once its
// script is sent, until it is given another: an idle stream then has
// nothing in the simulation to wait for. It uses 127.0.0.1 (the card) and
// 127.0.0.2 (a foreign sender) only, and sends to a group on the loopback
// interface.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "os/clock.h"

namespace qor::sim {

class NicPeer {
public:
  // One step of the card's script.
  struct Send {
    enum Kind {
      Packet,  // the packet of number `index` of the ramp
      Foreign, // the same from the foreign sender
      Short,   // the packet 4 bytes short
      Long,    // the packet 4 bytes long
      Context, // a VITA-49 context packet
      Silence, // nothing for `index` milliseconds
      Sized,   // packet `index` with a payload of `bytes` bytes, word j
               // holding index x bytes / 4 + j, its header telling that
               // length (VITA-49 packet size, QOR elements per packet)
    };
    Kind kind = Packet;
    uint32_t index = 0;
    uint32_t bytes = 0; // the payload of a Sized packet
  };
  // The stream's format.
  struct Format {
    int mode = 3;      // PKTMODE
    int pktlen = 1024; // payload bytes
    uint32_t ring_words = 0; // output check: the ring holds word i = i, passes repeat (0: no wrap)
    uint32_t seq_step = 1;   // input: packet i carries the number i x seq_step (a card counting by SEQX)
  };
  // What arrived from the handle.
  struct Received {
    uint64_t packets = 0;
    uint64_t words = 0;  // payload words checked
    uint64_t errors = 0; // packets with a wrong header, length or word
    std::string first_error;
    std::vector<std::vector<uint8_t>> kept; // the first datagrams, whole
  };

  // Binds the card's socket on 127.0.0.1 (port 0: a free one) and the
  // foreign sender's on 127.0.0.2.
  NicPeer(os::VirtualClock& clock, Format format, int port = 0);
  ~NicPeer();
  NicPeer(const NicPeer&) = delete;
  NicPeer& operator=(const NicPeer&) = delete;
  bool ok() const { return fd_ >= 0 && foreign_fd_ >= 0; }
  int port() const;

  // The input stream: where the handle listens (a group address: the group,
  // on the loopback interface), the script, and how many datagrams go each
  // millisecond.
  void send_to(int port, const char* ip = "127.0.0.1");
  void script(std::vector<Send> steps, int per_ms = 4);
  // The script with packets 0..n-1 in order.
  static std::vector<Send> in_order(uint32_t n);
  bool script_done() const;
  // Datagram of packet `index` (header, ramp payload, trailer); with a
  // payload of `bytes` bytes (-1: the format's), word j of it holds
  // index x bytes / 4 + j.
  std::vector<uint8_t> packet(uint32_t index, int bytes = -1) const;
  std::vector<uint8_t> context_packet(uint32_t index) const;
  // Time stamps the card puts in packet `index`: whole seconds and fraction.
  static double seconds_of(uint32_t index) { return 1000000000.0 + index; }
  static double fraction_of(uint32_t index) { return 0.25 + 0.0001 * (index % 16); }

  // The output stream's check; kept counts the datagrams kept whole.
  Received received() const;
  void keep(size_t count);

private:
  void tick(uint64_t now);
  void take();
  void check(const uint8_t* d, size_t n);

  os::VirtualClock& clock_;
  Format f_;
  int fd_ = -1, foreign_fd_ = -1;
  sockaddr_in to_{};
  std::vector<Send> steps_;
  size_t next_ = 0;
  int per_ms_ = 4;
  uint64_t quiet_until_ = 0;
  uint32_t out_index_ = 0; // the next packet expected from the handle
  size_t keep_ = 0;
  Received got_;
  mutable std::mutex m_;
  os::VirtualClock::Timer timer_;
};

} // namespace qor::sim
