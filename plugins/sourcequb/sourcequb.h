// sourcequb: a framework primitive that acquires data from a port of a QUB
// card (or a group of neighbouring ports) into a data file or pipe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include <vector>

#include "derive.h"
#include "packet.h"
#include "qorfw.h"
#include "qub.h"
#include "rules.h"

namespace sourcequb {

// The time now, in seconds.
inline double now_seconds() {
  double whole = 0, fraction = 0;
  m_now(&whole, &fraction);
  return whole + fraction;
}

// Whether two file names (framework prefixes allowed) name one file.
bool same_file_name(const std::string& a, const std::string& b);

// A file name as a path of the host: without the framework's "pipe:" or
// "ramd:" prefix.
std::string plain_name(const std::string& name);

// The archive file of sequence number archsf (the ARCH name itself below
// 1), and the record file APACKET names for an archive file.
std::string archive_name(const std::string& arch, int64_t archsf);
std::string archive_records_name(const std::string& archive, const std::string& apacket);

// The framework's look at a command line: names the files a run of these
// arguments and switches would open (qorfw_names_file), opening nothing.
void name_files();

class SourceQub {
public:
  // The boot step of the card (qub_reset).
  using BootFn = int (*)(QUBSTRUCT*, int);
  explicit SourceQub(BootFn boot = qub_reset);
  ~SourceQub();
  SourceQub(const SourceQub&) = delete;
  SourceQub& operator=(const SourceQub&) = delete;

  // The whole primitive.
  void run();

private:
  void unknown_switches();
  void read_config();
  void open_card();
  void input_and_decimation();
  void output_and_rate();
  void open_output();
  void remaining_switches();
  void derived();
  void widgets();
  // The set-up's refusals that need neither the ring nor the card.
  void check_setup_switches();
  void channels_and_replay();
  void close_files();
  // With RTFILE: says once when the DMA input file is no longer the file of
  // its name (removed, or made again): the ring stays mapped and the run
  // goes on, but no file of that name shows its progress any more.
  void check_input_file();
  uint64_t input_dev_ = 0, input_ino_ = 0;
  bool input_known_ = false, input_gone_said_ = false;

  // Channels and data movement.
  void setup_channels();
  int64_t ramsync(int mode);
  int64_t write_index(int i);
  void geometry();
  // The geometry of a pass from the settings as they stand, with this skip.
  Geometry pass_geometry(int skip) const;
  // Ends the run when the geometry's host block overflows its counts.
  void refuse_block_overflow(const Geometry& g) const;
  // Ends the run when a transfer of the geometry passes the 1 GiB the work
  // buffers take.
  void refuse_transfer_size(const Geometry& g) const;
  // Ends the run when the card is to decimate by dec and its port's core
  // cannot take it.
  void refuse_card_decimation(int dec) const;
  // One pass of transfers; false when the run is left (break word).
  bool transfer_pass(bool second_part);
  // Waits until channel i has written `bytes` of the current pass; false
  // when the transfer is given up (the card moved on, a stall, a state
  // change, the break word).
  bool wait_for_card(int i, double bytes);
  void pass_statistics();
  double card_bytes_per_second() const;
  double card_pause(double bytes) const;
  void count_overrun(double from);
  // Moves channel i's n ring elements of the transfer, which the transfer's
  // host blocks make `plan.out` output elements.
  void move(int i, int n, const HostBlocks& plan);
  // Averages channel i's n ring elements, already in the output's type in
  // work2_, into work_: the block carried from the transfers before is
  // ended first, whole blocks follow, and the rest is carried on; `at` is
  // the transfer's ring byte offset.
  void average_blocks(int i, int n, double at, const HostBlocks& plan);
  // Adds n elements of the output's type (one sum per scalar) to sums, in
  // their order.
  void add_to_sums(const uint8_t* data, int n, double* sums);
  // Host decimation starts anew at ring element 0 of a pass: the channels
  // started, stopped or read back, or the geometry changed.
  void restart_blocks();
  // Appends n elements to an open file; the first write that fails ends
  // the run (unless the run is already closing).
  void append(HEADER& file, const void* data, int n);
  bool write_failed_ = false, closing_ = false;

  // Replay loop.
  enum class Next { Head, HeadNoWait, Pass, PassEnd, Leave };
  void start_of_run(bool reopened);
  Next loop_head();
  Next start_pass();
  Next pass_end();
  bool stop_channels_at_pass_end();
  Next set_up_again(int next);
  // A stopping pass end with AUTORS -3 sets the ports up again, and the run
  // then goes on in resume_state_.
  bool resetup_ = false;
  int resume_state_ = 2;
  void shutdown_side();
  void leave();
  void reopen();
  // The text of the ascii result the device argument names (NewDevice);
  // ends the run when there is none.
  std::string device_result() const;
  // Reads "Replay Mode" into the state; true when it changed. A master
  // passes the change on to its slave.
  bool read_replay();
  void show_replay();
  // ReStart (state 7) during a pass count keeps the count: the passes still
  // to read are read after the restart, whatever AUTORS is. keep_count is
  // told every state the run is about to take; state_after_restart_of gives
  // the kept count, or `otherwise` when there is none.
  void keep_count(int next);
  void restart();
  int state_after_restart_of(int otherwise);
  int kept_count_ = 0;
  // Restarts in a row during a pass count with no pass counted between
  // them, and the time (now_seconds) of the first of them; a restart at
  // restart_bound() seconds or more after that first one ends the run
  // (end_pass_count), since its count cannot be reached, and run() ends the
  // primitive with run_failure_ once the files are closed. The row is for
  // a failure that lasts: a check that reads the code good after one that
  // read it bad, or a transfer moved restart_bound() seconds or more after
  // the channels started (channels_started_), begins it anew.
  int restarts_without_pass_ = 0;
  double no_pass_since_ = 0, channels_started_ = 0;
  double restart_bound() const;
  // After every transfer moved: the channels ran (see above), and a row of
  // stalls ends.
  void transfer_moved();
  // A stall's restart says "Detected DMA stall - auto restarting" once for
  // stalls in a row, with no transfer moved between them; say_stalls says
  // how many there were when the row ends (a transfer moved, the run's end).
  void stall_restart();
  void say_stalls();
  int stalls_ = 0;
  std::string run_failure_;
  Next end_pass_count();
  void to_slave(int state);
  int slave_value(int offset);
  bool pause(double seconds);
  bool broken() const;

  // Later parts of the primitive (messages, widgets, archive, time code,
  // packet records).
  void update(int mode);
  // Time-code tracking of one transfer; false when it abandons the
  // transfer (a restart).
  bool time_code();
  // Fills the record of a block of m output elements of channel i and
  // queues it; true when it took the block as well (staged with its record,
  // written by packet_flush_transfer), false when the caller writes the
  // block.
  bool packet_record(int i, const void* data, int m);
  int16_t record_channel(int i) const;
  void archive_pass_end();
  // The device text's expansion behind the kept prefix.
  std::string expand(const std::string& device);
  bool text_switch(const char* name, std::string& value);
  // Ends the run: the switch's value, as given, and why it is refused.
  void bad_switch(const char* name, const char* why);

public:
  // The answer to a TC message with data value u (timecode.cpp): the
  // reply's u (the start position for u = -2), whole seconds (offset
  // included) and fraction; status is the reply's info.
  struct TcReply {
    double u = 0, whole = 0, fraction = 0;
    int status = 0;
  };
  TcReply tc_reply(double u);

private:
  // Packet records (packet.cpp).
  // The record checks of the switches and formats alone (before the output
  // is opened).
  void packet_checks();
  // The ring's checks and the record template of the channel set-up.
  void packet_setup();
  void open_packet_file();
  // After every transfer: TCO goes back by the output samples the transfer
  // described (ELEM, times the skip factor over the host block with one
  // element a transfer).
  void packet_after_transfer();
  // Archive packets: writes the record of an archive chunk of `elements`
  // archive atoms of channel chan before the chunk (into the archive file
  // when APACKET is bare, else into archive_packet_, which
  // archive_packets_open opens), and counts the chunk.
  void archive_record(int chan, int elements);
  // An archive file opened (archive_ open) whose first sample is ring atom
  // `first` since the channels started (the passes given up not counted):
  // counts its records from 0, its records' TCO from that sample and, with
  // a named APACKET, opens its record file.
  void archive_packets_open(double first);
  // The record file of an archive file with a named APACKET: the archive's
  // name up to its last "." followed by the APACKET value.
  std::string archive_packet_name(const std::string& archive) const;
  // Time-code fields of the records after a good check.
  void packet_time(int status, double whole, double fraction, double offset);
  void write_tail(PacketRecord& r, int i, int m);
  // Writes the records and blocks of a transfer staged in one piece.
  void packet_flush_transfer();
  // Writes the records batched for the record file.
  void packet_flush_records();
  PacketRecord record_{}, archive_record_{};
  // Records of a named record file wait here and go out in one write when
  // the batch is full, at every pass end and when the file is closed.
  std::vector<PacketRecord> record_batch_;
  size_t record_batched_ = 0;
  // Interleaved records with the small blocks they describe, for one write
  // per transfer: bytes and output elements staged.
  std::vector<uint8_t> stage_;
  size_t stage_bytes_ = 0;
  int stage_elements_ = 0;
  int record_elements_ = 0, archive_record_elements_ = 0;
  int32_t archive_records_ = 0;
  // The archive records' time offsets, in ring atoms: the last capture's
  // offset less the passes given up, the archive file's first ring sample
  // since the channels started, and the atoms its chunks described since.
  double archive_capture_ = 0, archive_first_ = 0, archive_described_ = 0;
  // The card's RF frequency, read with the first block of a transfer.
  double record_rf_freq_ = 0;
  // Time code (timecode.cpp).
  bool tc_check();
  // The default offset's year at the first good capture (whole seconds of
  // the card's code).
  void tc_year(double whole, double fraction);
  // That year's offset, the pending state kept.
  double settled_year(double whole, double fraction) const;
  // The offset of a capture read outside the checks (an archive's epoch, a
  // TC message's answer): a good one's year as the checks take it, else the
  // offset as it stands.
  double capture_offset(int status, double whole, double fraction) const;
  int days_rolled_over(double whole) const;
  // Card-library samples per output sample of the time code.
  double tc_scale() const;
  // The ring atoms of the passes given up since the channels started (of a
  // channel's share), the card-library samples they took.
  double given_up_atoms() const;
  // The start of the year of time t (1950 seconds), through the framework's
  // text of the time.
  static double year_start(double t);
  // The host clock (TC mode CPU) stamps a running channel only: once the
  // card has ended the reference channel's pass (or stopped it), the card
  // library gives no reading (-1), as its place in the ring is where it
  // ended. The last reading taken while the channel ran then stands: the
  // host clock read as the channel was started (sample 0), then every good
  // check's; a stopping pass end forgets it, as the output's positions then
  // count from the next start. tc_ended_reading turns the library's -1 for
  // a channel that has ended into that reading (the time of the sample
  // `offset` when `given`), and gives any other status back as it is.
  struct HostReading {
    bool valid = false;
    double offset = 0, whole = 0, fraction = 0; // card-library samples, 1950 seconds
  };
  HostReading tc_reading_;
  bool host_clock() const { return tcmode_ == 1; }
  void tc_started(double before, double after);
  int tc_ended_reading(int st, double* offset, double delta, double* whole, double* fraction, bool given);
  // qub_tc of the reference channel, through tc_ended_reading.
  int read_tc(double* offset, double* delta, double* whole, double* fraction, int flags);
  int tc_last_status_ = 0;
  double tc_whole_ = 0, tc_fraction_ = 0;                                // latest capture (absolute)
  double tc_prev_whole_ = 0, tc_prev_fraction_ = 0, tc_prev_sample_ = 0; // in the card's seconds
  // The offset is the default (the start of the year at the open) and its
  // year is not yet settled by a capture.
  bool tc_year_pending_ = false;

  QUBSTRUCT h_;
  BootFn boot_;
  bool opened_ = false;
  // The six file headers: DMA input, output, packets, archive, archive
  // packets, and the handle of the hardware alias table.
  CPHEADER input_, output_, packet_, archive_, archive_packet_, alias_table_;
  // The fifteen texts.
  std::string config_, prefix_, scratch_, tc_mode_;
  bool tc_on_ = false; // a time-code mode other than OFF
  std::string r_sync_, r_lost_, r_tcstat_, r_seqerr_, r_seqfill_, r_pfull_, r_ntpoff_;
  std::string device_, device_text_, arch_name_, apacket_name_;
  // The DMAC switch: the name of the result that gets channel 1's DMA channel.
  std::string dmac_name_;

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
  int archtl_ = 0x20000, nchn_ = 1, pktlen_ = 0;
  // The next archive file's sequence number: counted wide, so that a run
  // that starts near the switch's top still names every pass's file.
  int64_t archsf_ = -1;
  int tcpp_ = -1;
  double tcps_ = -1;
  int pktmode_ = -1;
  int packet_form_ = -1, apacket_form_ = -1; // -1 absent, 0 bare, 1 named
  int master_ = -1, sync_mode_ = 0, replay_ = -1;
  std::string slave_;
  int bits_ = 0;
  double rate_ = 0, period_ = 0;
  int dma_block_ = -1, fmode_ = 1;
  int w_replay_ = -1, w_sync_ = -1, w_cycle_ = -1, w_lost_host_ = -1, w_lost_card_ = -1;
  int w_resampler_ = -1, w_tuner_dec_ = -1;

  // Channels.
  MAPSTRUCT map_{};
  bool mapped_ = false;
  int dmac_[kMaxChannels] = {}, pidx_[kMaxChannels] = {};
  int ref_ = 0, tinc_ = 2, nodma_ = 0, tcmode_ = 0;
  int64_t share_ = 0;
  // Run state.
  int pass_ = 0, cycle_ = 1, lost_ = 0, card_lost_ = 0;
  double done_ = 0;
  int64_t remaining_ = 0;
  double transfers_ = 0;
  // Output samples the transfers since the channels started described (in
  // atoms, packet_after_transfer), the place of the next block in the time
  // code's count.
  double described_ = 0;
  int32_t records_ = 0;
  int64_t card_index_ = 0, last_index_ = 0;
  // The pass count as ramsync last set it, and the time (now_seconds) just
  // before it last read it from the card; NaN before the first read.
  int counted_cycle_ = 0;
  double count_seen_at_ = std::numeric_limits<double>::quiet_NaN();
  int running_ = 0;
  int64_t readback_ = 0;
  double start_position_ = 0, out_position_ = 0;
  int tc_checks_ = 0;
  double delta_estimate_ = -1;
  Geometry geo_;
  std::vector<uint8_t> work_, work2_;
  // A transfer goes through the work buffers (host decimation, averaging).
  bool host_blocking() const { return blocks_on_host(geo_); }
  bool abandoned_ = false;
  // Host decimation carried from transfer to transfer: ring elements of the
  // block under way; with one element a transfer, the ring elements at the
  // start of the next pass that the pass's last element stands for.
  int block_fill_ = 0;
  int64_t lead_ = 0;
  // An averaging block begun in an earlier transfer, per channel: its sums
  // so far (one per scalar) and the ring byte offset of its first element.
  struct CarriedBlock {
    double sum[2] = {0, 0};
    double at = 0;
  };
  std::vector<CarriedBlock> carried_;
  std::vector<double> sums_work_;
  // The ring byte offset of the first ring element the block being moved
  // comes from, and the output elements per channel of the last transfer.
  double block_at_ = 0;
  int moved_out_ = 0;

  // Messages and widget changes (update.cpp).
  void take_message();
  void on_message(const std::string& name, int sender, int info, int count, const uint8_t* data, int carried);
  void on_archive_message(int sender, const uint8_t* data, int carried);
  void reply(const char* name, int to, int info, const double* values, int count);
  void set_replay(int state);
  void widget_ids();
  void widget_changes();
  void archive_live(double done, int n);
  bool live_archive() const { return arch_state_ == 3; }
  int msg_info_ = 0;
  bool force_rate_ = false, force_freq_ = false, force_dec_ = false, force_gain_ = false;
  bool ids_known_ = false;
  int w_rate_ = -1, w_dec_ = -1, w_freq_ = -1, w_gain_ = -1, w_alg_ = -1, w_arg1_ = -1, w_verbose_ = -1;

  // The period of the ring's samples, which an archive holds: the output's
  // period over the host block.
  double ring_period() const { return period_ / std::max(host_block_, 1); }
  // The real-time archive (archive.cpp): 0 none, 1 armed, 2 copying a past
  // window from the ring, 3 live.
  void archive_step();
  void archive_armed();
  void archive_copy();
  bool archive_open(double start_sample, double length);
  void archive_finish(bool done_reply);
  // The next archive file's name; with next false the same name is given
  // again by the next call.
  std::string archive_file_name(bool next = true);
  // The ARCH switch's names, checked at start.
  void check_archive_switches();
  bool archive_name_allowed(const std::string& name, const char* also = nullptr);
  int arch_state_ = 0, arch_requester_ = 0, arch_status_ = 1;
  bool arch_rearmed_ = false; // a numbered live archive between its files
  int arch_chunk_ = 0x20000;  // elements of a window appended per call (ARCHTL)
  double arch_start_ = 0, arch_length_ = -1, arch_live_position_ = 0;
  double arch_reply_[3] = {};
  // The passes given up, in ring atoms, as a live archive's epoch counts
  // them: passes given up before its first sample is written move that
  // sample, and the epoch with it.
  double arch_given_up_ = 0;
  std::vector<uint8_t> arch_buffer_;
};

} // namespace sourcequb

extern "C" void mainroutine_(void);
