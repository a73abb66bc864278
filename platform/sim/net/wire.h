// The wire behind a simulated card's network modules: the Ethernet frames
// they send, in order, with the virtual time of each, written out as a pcap
// file that packet tools read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qor::sim {

struct Wire {
  struct Frame {
    uint64_t us; // virtual time sent
    std::vector<uint8_t> bytes;
  };
  std::vector<Frame> frames;

  void send(uint64_t us, std::vector<uint8_t> bytes) { frames.push_back({us, std::move(bytes)}); }
  // Writes the frames as a pcap file (Ethernet link type): true when written.
  bool write_pcap(const std::string& path) const;
};

} // namespace qor::sim
