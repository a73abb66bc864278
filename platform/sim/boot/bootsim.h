// What a simulated card needs to boot: the controller's code gate (after a
// stop the controller answers only once good code is loaded and it is
// released; types 7-9, whose soft processor takes its code from the
// running controller, and older cards, whose DSP takes its kernel through
// the FIFO after the release, open at the release), and on series-5 cards the SoC's signature and version bytes
// behind the I/O controller's byte port, together with the boot RAM that
// the controller's ELF code goes into.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/sim/boot/fpgasim.h"
#include "platform/sim/boot/iocsim.h"
#include "platform/sim/boot/ppcsim.h"
#include "platform/sim/boot/sharcsim.h"
#include "platform/sim/boot/slrsim.h"
#include "platform/sim/boot/softsim.h"
#include "platform/sim/card.h"
#include "platform/sim/pm/iocport.h"
#include "platform/sim/pm/memsim.h"
#include "platform/sim/pm/pmsim.h"
#include "platform/sim/sysmon.h"

namespace qor::sim {

namespace net {
class NioEngine;
} // namespace net

struct BootDesc {
  // Series 5: the SoC's load signature, one letter per module site first
  // (site 1 first): 'S', the load the default A2D module's image takes.
  char soc_sig[4] = {'S', 'S', 'H', 'H'};
  int soc_version = 399; // and the version of its flash
  // The main FPGA's design name as the library reads it (8 characters; the
  // port answers the last four first, then the first four); empty: the
  // port's name select is not answered.
  char design[9] = {};
  bool refuse_code = false; // fault: no code makes the controller run
  SlrGenDesc slr;           // card type 7: the memory clock generator
};

// The main soft processor of types 7-9 behind the byte port: IOC addresses
// 4 and 5 take the memory address, 0 reads and writes memory bytes there
// (the address advancing), 8 is the control (2 hold, 3, 1 run), 0x10 |
// bits 8-9 take a code byte, 0x20-0x23 read the capacity word. The
// heartbeat word moves at each read while the processor runs.
// A soft processor behind one of the port's windows (window 0x600 or 0x680)
// takes the same selects with the window code ORed in; the window bits
// 0x480 tell the windows apart.
struct MainSoft {
  uint32_t window = 0; // the window code its selects carry (0: none)
  // A memory that is another part's (the network engine's): its bytes are
  // read and written there.
  std::function<uint8_t(uint16_t)> load;
  std::function<void(uint16_t, uint8_t)> store;
  uint32_t capacity_word = 0x00080008; // 8 K code words
  bool dead_heartbeat = false;         // fault: the heartbeat stands still
  std::vector<uint16_t> code;          // the code of the last run
  int runs = 0;
  bool owns(uint32_t sel) const;
  // The byte port's selected address is the processor's.
  bool selected() const { return mine_ && owns(sel_); }
  uint32_t access(bool write, uint32_t value);
  void stopped() { incoming_.clear(); }

private:
  std::map<uint16_t, uint8_t> mem_;
  std::vector<uint16_t> incoming_;
  uint32_t sel_ = 0;
  bool mine_ = true; // the last select carried this processor's window
  uint16_t addr_ = 0;
  uint32_t beat_ = 1, latched_ = 0;
  bool held_ = false;
};

// The chain that reaches every processor module at once (port 15): its
// device takes what is shifted in on behalf of each module's FPGA.
class BroadcastConfig : public ConfigPort {
public:
  std::vector<std::pair<JtagDevice*, std::shared_ptr<ConfigPort>>> targets;
  std::optional<std::vector<uint32_t>> instruction(JtagDevice& d, uint32_t ir) override;
  void word(JtagDevice& d, uint32_t ir, uint32_t in) override;
};

class BootSim {
public:
  explicit BootSim(const BootDesc& d) : desc(d) {}
  BootDesc desc;
  std::shared_ptr<IocPort> ioc;                          // series 5: the byte port
  std::shared_ptr<BootRam> ram;                          // series 5: the controller's boot RAM
  std::shared_ptr<MainSoft> soft;                        // types 7-9: the main soft processor
  std::vector<std::shared_ptr<MainSoft>> windowed;       // types 7-9: soft processors behind port windows
  std::shared_ptr<SharcBoot> sharc;                      // older cards: the controller's DSP
  std::shared_ptr<IocLoads> ioc_loads;                   // older cards: IOC images loaded by the controller
  std::shared_ptr<PmBus> bus;                            // the bus nodes: the main FPGA's and the described PMs'
  std::shared_ptr<MemSim> mem;                           // their memories, with a clean calibration window
  std::vector<PmFit> broadcast_sites;                    // the modules the all-PM chain reaches
  std::shared_ptr<SoftProcs> pm_soft;                    // the soft processors of the PMs of soft-processor models
  std::array<std::shared_ptr<PmProcessor>, 4> pm_cpus{}; // the processors of PowerPC models, by site
  std::shared_ptr<Sysmon> sysmon;                        // card type 8: the system monitor the boot sets up
  std::shared_ptr<net::NioEngine> nio;                   // the QSFP engine the description names
  std::array<uint8_t, 8> sig{};                          // series 5: the SoC's port signature bytes
  std::array<uint8_t, 8> name{};                         // and its design-name bytes, in the order read
  int sig_at = -1;                                       // the next signature (or name) byte read, -1 none
  bool name_at = false;                                  // the bytes read are the name's
  int stops = 0;                                         // stops of a running controller
  int starts = 0;                                        // releases with good code
  int platform = -1;                                     // the platform kind card command 9 told
  std::vector<uint32_t> pings;                           // addresses of card command 0 (start)

  // The gate of Card::set_code_gate.
  bool gate(Card& card, uint32_t mcsr);
  // The controller is stopped and waits for its code.
  bool held() const { return held_; }

private:
  bool good_code() const;
  bool held_ = false;
};

// Fits the controller's start (card command 0) and platform (9) commands,
// the boot behaviour of the card's series, the bus nodes of the main
// FPGA and of the PMs the card's description has, and their memories.
std::shared_ptr<BootSim> fit_boot(Card& card, const BootDesc& d = {});

} // namespace qor::sim
