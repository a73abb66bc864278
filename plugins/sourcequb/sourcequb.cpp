// sourcequb: command line, switches, configuration string, opening and
// booting the card, the input and output files and the values derived from
// them. The channel set-up and the replay loop follow in channels_and_replay.
#include "sourcequb.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qubmap.h"

namespace sourcequb {
namespace {

constexpr int kBootReload = 4096;      // qub_reset: load every image again
constexpr int kInputMode = 0x2100;     // input held in memory
constexpr int kInputRealTime = 0x2300; // and written back
constexpr int kOutputMode = 0xA00;
constexpr int kAliasBytes = 256;

} // namespace

SourceQub::SourceQub(BootFn boot) : boot_(boot) { std::memset(&h_, 0, sizeof h_); }

SourceQub::~SourceQub() {
  closing_ = true;
  // A run ended by an error keeps the records of what it wrote.
  packet_flush_transfer();
  packet_flush_records();
  // A run ended early leaves no channel writing into the ring.
  if (opened_ && mapped_) {
    for (int i = 1; i <= multi_ && i <= kMaxChannels; ++i)
      if (dmac_[i - 1] > 0) qub_dmafunc(&h_, dmac_[i - 1], dma::kCancel);
    qub_mapfile(&h_, &map_, &input_, -fmode_);
  }
  if (opened_) qub_close(&h_);
}

bool SourceQub::text_switch(const char* name, std::string& value) {
  char text[kAliasBytes];
  // A value too long for text ends the run in the framework.
  const int r = m_get_uswitch(name, text, int(sizeof text));
  value = r > 0 ? text : "";
  return r >= 0;
}

void SourceQub::bad_switch(const char* name, const char* why) {
  std::string value;
  text_switch(name, value);
  m_error((std::string("Bad command line: switch /") + name + "=" + value + " " + why).c_str());
}

std::string SourceQub::expand(const std::string& device) {
  char field[kAliasBytes];
  m$hwf_open_(&alias_table_);
  m$hwf_alias_(&alias_table_, device.c_str(), field, int(device.size()), kAliasBytes);
  m$hwf_close_(&alias_table_);
  return fstring(field, kAliasBytes);
}

// The configuration: FLAGS, TC (TCOFF, TCTOLR), ALG, VERBOSE, PORT and the string.
void SourceQub::read_config() {
  ConfigSwitches s;
  s.flags_given = text_switch("FLAGS", s.flags);
  s.tc_given = text_switch("TC", tc_mode_);
  if (s.tc_given) {
    if (tc_mode_.empty()) tc_mode_ = "SDN4";
    s.tc_mode = tc_mode_;
    tc_offset_ = m_get_dswitch("TCOFF");
    tc_tolerance_ = m_get_dswitch("TCTOLR");
    // TCOFF -1 (the default) is the start of the card's current year, taken
    // once the card is open (open_card).
    if (tc_mode_.compare(0, 3, "CPU") == 0) tc_offset_ = 0;
  } else {
    tc_mode_ = "OFF";
  }
  tc_on_ = tc_mode_ != "OFF";
  s.alg_given = text_switch("ALG", s.alg);
  verbose_ = m_get_switch("VERBOSE");
  s.verbose = verbose_;
  s.port_given = text_switch("PORT", s.port);
  prefix_ = config_prefix(s);
  device_ = m_apick(3);
  config_ = prefix_ + expand(device_);
}

double SourceQub::year_start(double t) {
  const double whole = std::floor(t);
  char text[40];
  m_times2tod(whole, t - whole, text, int(sizeof text));
  std::string year(text, 5);
  year += ":01:01::00:00:00";
  double w = 0, f = 0;
  m$tod2times_(year.c_str(), &w, &f, int(year.size()));
  return w;
}

// The card: opened and booted; port type, index, algorithm.
void SourceQub::open_card() {
  rtfile_ = m_get_sswitch("RTFILE") != 0;
  quiet_ = m_get_sswitch("QUIET") != 0;
  // A failed open is closed too: the close releases what the open took.
  const int opened = qub_open(&h_, config_.c_str(), m_break(), 0);
  opened_ = true;
  if (opened < 1) m_error(("Opening port: " + config_).c_str());
  if (tc_on_ && tc_offset_ == -1) {
    // The start of the current year by the card library's clock (a
    // simulated card's wall clock runs in its own year), in 1950 seconds.
    // An open just before New Year may capture its first code in the next
    // year: the first good capture settles the year (tc_year).
    tc_offset_ = year_start(qub_time());
    tc_year_pending_ = true;
  }
  reboot_ = m_get_sswitch("REBOOT") != 0;
  ratio_ = m_get_dswitch("RATIO");
  if (ratio_ > 0) qub_setkeyd(&h_, 0, KEY_RATIO, ratio_);
  if (boot_(&h_, reboot_ ? kBootReload : 0) < 1) m_error(("Resetting port: " + config_).c_str());
  port_type_ = qub_getkeyl(&h_, 0, KEY_PTYPE);
  port_index_ = qub_getkeyl(&h_, 0, KEY_PINDEX);
  alg_ = qub_getkeyl(&h_, 0, KEY_ALG);
  if (alg_ >= 1) {
    narg_ = m_get_switch_def("NARG", 0);
    if (narg_ < 0) narg_ = 0;
    if (narg_ > int(sizeof args_ / sizeof args_[0])) narg_ = int(sizeof args_ / sizeof args_[0]);
    for (int n = 1; n <= narg_; ++n) args_[n - 1] = m_get_switch_def((std::string("ARG") + l2c(n).c_str()).c_str(), 0);
    feed_ = m_get_switch_def("FEED", -1);
  }
}

// The input: the DMA input file, decimation and host decimation.
void SourceQub::input_and_decimation() {
  m_init(&input_, m_apick(1), "1000,2000", "SP,SB,SI,SL,CB,CI,CL");
  m_open(&input_, rtfile_ ? kInputRealTime : kInputMode);
  struct stat st {};
  if (rtfile_ && ::stat(plain_name(input_.file_name).c_str(), &st) == 0) {
    input_known_ = true;
    input_dev_ = uint64_t(st.st_dev);
    input_ino_ = uint64_t(st.st_ino);
  }
  decimation_ = decimation(m_lpick(4));
  skiponcard_ = m_get_switch_def("SKIPONCARD", -1);
  host_ = m_get_switch_def("HOST", host_default(port_type_, skiponcard_) ? 1 : 0) > 0;
  if (tuner_port(port_type_)) {
    if (host_) m_error("Host TUNER mode not supported yet");
    const int d = qub_tuner_dec(&h_, decimation_, -1, 0);
    if (d != decimation_) {
      decimation_ = d;
      m_warning((std::string("Tuner dec changed to ") + l2c(d).c_str()).c_str());
    }
  }
}

// The output: the transfer switches, the output, the sample rate.
void SourceQub::output_and_rate() {
  frequency_ = m_dpick(5);
  gain_ = m_lpick(6);
  tl_ = m_get_switch("TL");
  skip_ = m_get_switch("SKIP");
  swap_ = m_get_switch("SWAP");
  wait_ = m_get_dswitch("WAIT");
  if (m_get_sswitch("WAIT") == 0) wait_ = m_get_dswitch("PAUSE");
  poll_ = m_get_dswitch_def("POLL", 0.025);
  // Every wait pauses POLL: a pause of nothing never lets the card's time on.
  if (!(poll_ > 0)) bad_switch("POLL", "is not a pause above 0 seconds");
  maxout_ = m_get_dswitch("MAXOUT");
  if (maxout_ != std::floor(maxout_)) bad_switch("MAXOUT", "is not a whole count of elements");
  timeout_ = m_get_dswitch_def("TIMEOUT", 1.0);
  dfreq_ = m_get_dswitch_def("DFREQ", 0);
  stats_ = m_get_sswitch("STATS") != 0;
  syncdata_ = m_get_sswitch("SYNCDATA") != 0;
  flush_ = m_get_sswitch("FLUSH") != 0;
  autors_ = m_get_switch_def("AUTORS", 0);
  multi_ = m_get_switch_def("MULTI", 1);
  autoss_ = m_get_sswitch("AUTOSS") != 0;
  renum_ = m_get_switch("RENUM");

  // Taken wide: the block geometry refuses -2^31, whose magnitude no int holds.
  host_block_ = host_ ? int(std::min<int64_t>(std::llabs(decimation_), INT_MAX)) : 1;
  m$propagate_(&input_, &output_);
  // A name cut to fit would name another file, and the run would write
  // over it: a name that does not fit is refused before anything is made.
  const std::string output_name = m_apick(2);
  if (output_name.size() >= sizeof output_.file_name)
    m_error(("Output " + output_name + " is longer than " + l2c(int64_t(sizeof output_.file_name) - 1).c_str() +
             " characters: choose a shorter name")
                .c_str());
  std::snprintf(output_.file_name, sizeof output_.file_name, "%s", output_name.c_str());
  // Opening the output empties it: an output that is the input would lose
  // the ring, and the ring written back at the end would overwrite it.
  if (same_file_name(output_.file_name, input_.file_name))
    m_error((std::string("Output ") + output_.file_name + " is the DMA input file: choose another output").c_str());
  if (host_ && host_block_ > 1) {
    if (input_.type_class == 2) output_.y_step = input_.y_step * host_block_;
    else output_.x_step = input_.x_step * host_block_;
    output_.element_count = std::trunc((input_.element_count - 1) / host_block_) + 1;
  }
  Input in{input_.x_step, input_.scalars_per_atom, input_.atoms_per_element, input_.element_bytes};
  rate_ = sample_rate(-1, ratio_, host_, port_type_, decimation_, in);
}

// The files a run makes at its start: the output, the PACKET record file,
// and the ARCH switch's first archive file with its APACKET record file
// (made as the archive goes live, at the first pass). Opening a file empties
// an earlier file of its name, so none is opened before every one of them
// is known to open: once every switch has been read, the set-up's checks of
// the switches made and the channels set up, a `pipe:` file (which keeps
// nothing, and is tried only by opening it, waiting for its reader) and a
// character device (which keeps nothing either, and would pass a trial's
// bytes on) open first, then every other file is tried by a header's bytes
// written and taken back (qorfw_try_output), and only then do the output
// and the record file open. A run refused at its start, or that cannot
// make one of these files (a full disk, a device that takes nothing, a
// pipe no reader opens before the break), leaves every earlier file of
// their names as it was.
void SourceQub::open_output() {
  auto keeps_nothing = [](const char* name) {
    struct stat st {};
    return std::strncmp(name, "pipe:", 5) == 0 || (::stat(name, &st) == 0 && S_ISCHR(st.st_mode));
  };
  const bool packet_named = packet_form_ == 1;
  if (keeps_nothing(output_.file_name)) m_open(&output_, kOutputMode);
  if (packet_named && keeps_nothing(packet_.file_name)) open_packet_file();
  if (!output_.is_open) qorfw_try_output(output_.file_name);
  if (packet_named && !packet_.is_open) qorfw_try_output(packet_.file_name);
  if (arch_given_) {
    const std::string archive = archive_file_name(false);
    qorfw_try_output(archive.c_str());
    const std::string records = archive_packet_name(archive);
    if (apacket_form_ == 1 && records.size() < sizeof archive_packet_.file_name) qorfw_try_output(records.c_str());
  }
  if (!output_.is_open) m_open(&output_, kOutputMode);
  open_packet_file();
}

// The other switches: archive, bank channels, packets, coupling, replay state.
void SourceQub::remaining_switches() {
  arch_given_ = text_switch("ARCH", arch_name_) && !arch_name_.empty();
  archtl_ = m_get_switch_def("ARCHTL", 0x20000);
  archsf_ = m_get_switch("ARCHSF");
  const int tl = transfer_length(tl_, input_.element_bytes);
  if (port_type_ == kCore || port_type_ == kTbank) {
    const int def = port_type_ == kCore ? 1 : qub_getkeyl(&h_, port_index_, KEY_CHNS);
    nchn_ = m_get_switch_def("NCHN", def);
    qub_setkeyl(&h_, port_index_, KEY_CHNS, nchn_);
    pktlen_ = m_get_switch_def("PKTLEN", input_.element_bytes_int * tl);
    qub_setkeyl(&h_, port_index_, KEY_PKTLEN, pktlen_);
    qub_setkeyd(&h_, port_index_, KEY_DFREQ, dfreq_ * 2 / rate_);
    // The blocks of a core or bank port's channels are numbered from at
    // least 1, so each channel's records name their own channel.
    renum_ = std::max(renum_, 1);
  } else {
    nchn_ = 1;
  }
  tcpp_ = m_get_switch("TCPP");
  tcps_ = m_get_dswitch("TCPS");
  if (tcps_ > 0 && tcpp_ == -1 && m_get_sswitch("TCPP") == 0) {
    const double every = tcps_ * input_.x_step * input_.atoms_per_element * tl * std::max(skip_, 1);
    const double n = 1 / every + 0.5;
    tcpp_ = n >= double(INT_MAX) ? INT_MAX : std::max(1, int(n));
  }
  pktmode_ = m_get_switch("PKTMODE");
  std::string name;
  if (text_switch("PACKET", name)) {
    packet_form_ = name.empty() ? 0 : 1;
    // The record file is made empty when it opens: never the run's own
    // input or output.
    if (packet_form_ == 1 && (same_file_name(name, input_.file_name) || same_file_name(name, output_.file_name)))
      m_error(("PACKET file would overwrite a file of this run: " + name).c_str());
    if (packet_form_ == 1) std::snprintf(packet_.file_name, sizeof packet_.file_name, "%s", name.c_str());
  }
  if (text_switch("APACKET", apacket_name_)) apacket_form_ = apacket_name_.empty() ? 0 : 1;
  master_ = m_get_switch("MASTER");
  if (master_ > 0) sync_mode_ = 1;
  if (text_switch("SLAVE", slave_)) sync_mode_ = 2;
  replay_ = m_get_switch_def("REPLAY", m_continuous() ? 2 : -1);
  if (!startable_replay(replay_))
    m_error((std::string("REPLAY=") + l2c(replay_).c_str() +
             " is not a replay state to start in: 0 to 9, or -n for n passes")
                .c_str());
  if (sync_mode_ == 2) replay_ = 0;
  // Read here with the other switches; the result is set after each channel
  // set-up.
  text_switch("DMAC", dmac_name_);
}

// Derived values: result names, bits, rate, frequency, period, DMA block.
void SourceQub::derived() {
  text_switch("SYNC", r_sync_);
  text_switch("LOST", r_lost_);
  text_switch("TCSTAT", r_tcstat_);
  text_switch("SEQERR", r_seqerr_);
  text_switch("SEQFILL", r_seqfill_);
  text_switch("PFULL", r_pfull_);
  text_switch("NTPOFF", r_ntpoff_);
  Input in{input_.x_step, input_.scalars_per_atom, input_.atoms_per_element, input_.element_bytes};
  bits_ = bits(m_get_switch_def("BITS", 0), in, output_.scalars_per_atom);
  rate_ = sample_rate(m_get_dswitch("SRATE"), ratio_, host_, port_type_, decimation_, in);
  frequency_ = frequency(frequency_, rate_);
  if (!host_) host_block_ = 1;
  period_ = output_.x_step;
  // Quantised on every port, as a frequency changed later is.
  frequency_ = qub_tuner_freq(&h_, 0, frequency_ * 2 / rate_, nullptr) * rate_ / 2;
  dma_block_ = dma_block(transfer_length(tl_, input_.element_bytes), input_.element_bytes, skip_, host_block_);
}

// The widgets, in their fixed order; FMODE, the resampler key.
void SourceQub::widgets() {
  w_replay_ = m_mwinit("Replay Mode", replay_,
                       "REPLAY;Play One,Continuous,Stop Top,Stop Now,Spin,Archive,ReStart,Abort,NewDevice");
  w_sync_ = m_mwinit("Sync Mode", sync_mode_, "SYNC;Master,Slave Wait,Slave Run");
  m_dwinit("Sample Rate", rate_, 1, 1e8, 1e3);
  if (tuner_port(port_type_)) w_tuner_dec_ = m_lwinit("Tuner Dec", decimation_, 1, 32768, 2);
  else m_lwinit("Reduction", decimation_, 0, 2048, 1);
  m_dwinit("Tuner Freq", frequency_, -rate_ / 2, rate_ / 2, rate_ * 0.005);
  m_lwinit("Tuner Gain", gain_, -100, 100, 1);
  w_cycle_ = m_lwinit("Curr Cycle", 0, 1, -1, 1);
  w_lost_host_ = m_lwinit("Lost HostBuf", 0, 1, -1, 1);
  w_lost_card_ = m_lwinit("Lost CardBuf", 0, 1, -1, 1);
  if (ratio_ > 0) w_resampler_ = m_dwinit("Resampler", ratio_, 0.5, 2.0, 0.001);
  if (alg_ >= 1) {
    m_mwinit("Algorithm", alg_, "ALG;Noop,User,Swap,LUT,AM,FM,PM,PSK,QPSK");
    for (int n = 1; n <= narg_; ++n) m_lwinit((std::string("ARG") + l2c(n).c_str()).c_str(), args_[n - 1], 1, -1, 1);
  }
  if (verbose_ >= 0) m_lwinit("Verbose", verbose_, 0, 5, 1);
  fmode_ = m_get_switch_def("FMODE", 1);
  qub_setkeyd(&h_, 0, KEY_RATIO, ratio_);
}

void SourceQub::check_input_file() {
  if (!input_known_ || input_gone_said_) return;
  struct stat st {};
  if (::stat(plain_name(input_.file_name).c_str(), &st) == 0 && uint64_t(st.st_dev) == input_dev_ &&
      uint64_t(st.st_ino) == input_ino_)
    return;
  input_gone_said_ = true;
  m_warning((std::string("DMA input file ") + input_.file_name +
             " was removed or made again: the run goes on in its ring, whose progress no file of that name shows")
                .c_str());
}

// Closing: the files this run opened.
void SourceQub::close_files() {
  m_close(&input_);
  packet_flush_transfer();
  m_close(&output_);
  packet_flush_records();
  if (packet_form_ == 1) m_close(&packet_);
  m_close(&archive_);
  m_close(&archive_packet_);
}

// Switches the primitive does not know are said by name: a misspelt switch
// would otherwise change nothing without a word.
void SourceQub::unknown_switches() {
  std::vector<char> names(1 << 16);
  if (qorfw_switch_names(names.data(), int(names.size())) < 1) return;
  const std::string all(names.data());
  for (size_t at = 0; at <= all.size();) {
    size_t comma = all.find(',', at);
    if (comma == std::string::npos) comma = all.size();
    const std::string name = all.substr(at, comma - at);
    if (!name.empty() && !known_switch(name)) m_warning(("Unknown switch /" + name + " ignored").c_str());
    at = comma + 1;
  }
}

void SourceQub::run() {
  // A write past the process's file-size limit fails as on a full disk (the
  // run ends with what it wrote, its header saying so) instead of the
  // limit's signal ending the process with the header not yet written.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
  unknown_switches();
  read_config();
  open_card();
  input_and_decimation();
  output_and_rate();
  remaining_switches();
  derived();
  widgets();
  check_setup_switches();
  setup_channels();
  open_output();
  channels_and_replay();
  close_files();
  if (!run_failure_.empty()) m_error(run_failure_.c_str());
}

} // namespace sourcequb
