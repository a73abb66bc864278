// sourcequb: a framework primitive that acquires data from a port of a QUB
// card (or a group of neighbouring ports) into a data file or pipe.
#pragma once

#include <cstdint>
#include <string>

#include "derive.h"
#include "qorfw.h"
#include "qub.h"

namespace sourcequb {

class SourceQub {
public:
  SourceQub();
  ~SourceQub();
  SourceQub(const SourceQub&) = delete;
  SourceQub& operator=(const SourceQub&) = delete;

  // The whole primitive.
  void run();

private:
  void read_config();
  void open_card();
  void input_and_decimation();
  void output_and_rate();
  void remaining_switches();
  void derived();
  void widgets();
  void channels_and_replay();
  void close_files();
  // The device text's expansion behind the kept prefix.
  std::string expand(const std::string& device);
  bool text_switch(const char* name, std::string& value);

  QUBSTRUCT h_;
  bool opened_ = false;
  // The six file headers: DMA input, output, packets, archive, archive
  // packets, and the handle of the hardware alias table.
  CPHEADER input_, output_, packet_, archive_, archive_packet_, alias_table_;
  // The fifteen texts.
  std::string config_, prefix_, scratch_, tc_mode_;
  std::string r_sync_, r_lost_, r_tcstat_, r_seqerr_, r_seqfill_, r_pfull_, r_ntpoff_;
  std::string device_, device_text_, arch_name_, apacket_name_;

  // Switches and derived values.
  double tc_offset_ = 0, tc_tolerance_ = -1;
  int verbose_ = -1;
  bool rtfile_ = false, quiet_ = false, reboot_ = false;
  double ratio_ = -1;
  int port_type_ = 0, port_index_ = 0, alg_ = 0, narg_ = 0, feed_ = -1;
  int args_[32] = {};
  int decimation_ = 1, skiponcard_ = -1;
  bool host_ = false;
  int host_block_ = 1;
  double frequency_ = 0;
  int gain_ = 0, tl_ = 0, skip_ = -1, swap_ = -1;
  double wait_ = -1, poll_ = 0.025, maxout_ = -1, timeout_ = 1.0, dfreq_ = 0;
  bool stats_ = false, syncdata_ = false, flush_ = false, autoss_ = false;
  int autors_ = 0, multi_ = 1, renum_ = -1;
  bool arch_given_ = false;
  int archtl_ = 0x20000, archsf_ = -1, nchn_ = 1, pktlen_ = 0;
  int tcpp_ = -1;
  double tcps_ = -1;
  int pktmode_ = -1;
  int packet_form_ = -1, apacket_form_ = -1;  // -1 absent, 0 bare, 1 named
  int master_ = -1, sync_mode_ = 0, replay_ = -1;
  std::string slave_;
  int bits_ = 0;
  double rate_ = 0, period_ = 0;
  int dma_block_ = -1, fmode_ = 1;
  int w_replay_ = -1;
};

} // namespace sourcequb

extern "C" void mainroutine_(void);
