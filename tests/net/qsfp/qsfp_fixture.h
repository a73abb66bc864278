// A family-8 card whose description names a QSFP design and gives the
// network engine's word, opened the way a program opens it, with its
// simulated engine at hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/boot/bootsim.h"
#include "platform/sim/net/nio.h"
#include "platform/sim/platform.h"
#include "qub_datafile.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace qsfptest {

using qor::sim::CardDesc;

inline CardDesc qsfp_card(const char* design = "qub8qsfp", int niop = 8) {
  CardDesc d = CardDesc::pcie_card(8, 1, 3, 8);
  std::memcpy(d.design.data(), design, std::min<size_t>(8, std::strlen(design)));
  d.niop = niop;
  return d;
}

// An empty ARP cache at path, as the installation makes one: a data-file
// header ("TARN", a 512-byte header) with a data size of 0. The library
// never makes it.
inline bool make_arp_cache(const std::string& path) {
  dataFileHeader h{};
  std::memcpy(h.magic, "TARN", 4);
  std::memcpy(h.header_order, "EEEI", 4);
  std::memcpy(h.data_order, "EEEI", 4);
  h.data_offset = 512;
  h.file_type = 1000;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(&h, sizeof h, 1, f) == 1;
  return std::fclose(f) == 0 && ok;
}

struct QsfpCard {
  explicit QsfpCard(const std::string& items, const CardDesc& d = qsfp_card()) {
    card = &sim.add_card(0, d);
    boot = qor::sim::fit_boot(*card);
    nio = boot->nio;
    qor::test::Opening how;
    how.items = "IOM=NONE," + items;
    handle = qor::test::open_card(sim, how);
  }
  QUBSTRUCT* p() const { return handle.get(); }
  // Bus writes of node 0 at addresses from lo up to hi.
  std::vector<qor::sim::net::NioEngine::BusWrite> writes(uint32_t lo, uint32_t hi) const {
    std::vector<qor::sim::net::NioEngine::BusWrite> v;
    for (const auto& w : nio->writes)
      if (w.address >= lo && w.address < hi) v.push_back(w);
    return v;
  }

  qor::sim::Platform sim;
  qor::sim::Card* card = nullptr;
  std::shared_ptr<qor::sim::BootSim> boot;
  std::shared_ptr<qor::sim::net::NioEngine> nio;
  qor::test::Handle handle;
};

} // namespace qsfptest
