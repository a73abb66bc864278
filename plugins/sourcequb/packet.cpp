// sourcequb: packet records. With PACKET (APACKET for the archive) every
// block written is preceded by a 64-byte record: interleaved into the data
// file when the switch is bare, else written into a record file of type
// 3000 whose fields describe the record.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "sourcequb.h"

namespace sourcequb {
namespace {

constexpr int kRecordOpen = 0x200;
// Records of a named record file batched for one write (64 KiB).
constexpr size_t kRecordBatch = 1024;
// Blocks up to this size are staged with their interleaved records; a
// larger block is written as it lies (its record's own write is small
// beside it).
constexpr size_t kStageBlock = 64 * 1024;

// The fields of a record file, in the order of the record's bytes. Packet
// modes 1 to 3 declare their two doubles in the order they are written.
void add_fields(HEADER* h, int pktmode) {
  m_addsubr(h, "KEYS", "4B");
  m_addsubr(h, "CNT ", "SL");
  m_addsubr(h, "ELEM", "SL");
  m_addsubr(h, "USER", "SI");
  m_addsubr(h, "CHAN", "SI");
  m_addsubr(h, "SID ", "2B");
  m_addsubr(h, "REP ", "SB");
  m_addsubr(h, "BPA ", "SB");
  m_addsubr(h, "MODE", "SB");
  m_addsubr(h, "TYPE", "SB");
  m_addsubr(h, "TCM ", "SB");
  m_addsubr(h, "TCS ", "SB");
  m_addsubr(h, "TCO ", "SD");
  m_addsubr(h, "TCWS", "SD");
  m_addsubr(h, "TCFS", "SD");
  if (pktmode == 1) {
    m_addsubr(h, "XSTA", "SD");
    m_addsubr(h, "XDEL", "SD");
  } else if (pktmode == 2 || pktmode == 3) {
    m_addsubr(h, "FREQ", "SD");
    m_addsubr(h, "RATE", "SD");
  } else {
    m_addsubr(h, "RBST", "SL");
    m_addsubr(h, "RBSZ", "SL");
    m_addsubr(h, "RBDO", "SL");
    m_addsubr(h, "RBDS", "SL");
  }
}

int8_t byte_of(int v) { return int8_t(std::clamp(v, -128, 127)); }

} // namespace

// The checks of interleaved records that need neither the ring nor the
// card (the switches and the files' formats), before the output is opened.
void SourceQub::packet_checks() {
  if (packet_form_ == 0) {
    const double size = output_.element_bytes > 0 ? 64 / output_.element_bytes : 0;
    record_elements_ = size >= 1 ? int(size) : 0;
    if (record_elements_ < 1) m_error("Int Packet Mode Format Incompatibility");
    if (tl_ < 1) m_error("Packet mode must specify transfer length /TL=n");
  }
  if (apacket_form_ == 0) {
    const int atom = int(input_.atom_bytes);
    archive_record_elements_ = atom >= 1 ? 64 / atom : 0;
    if (archive_record_elements_ < 1) m_error("Int Packet Mode Format Incompatibility");
    if (archtl_ < 1) m_error("Packet mode must specify transfer length /TL=n");
  }
}

// The ring's checks and the record template of every channel set-up.
void SourceQub::packet_setup() {
  record_ = PacketRecord{};
  std::memcpy(record_.keys, "efg", 4);
  record_.chan = record_channel(1);
  record_.rep = output_.data_order[0];
  record_.bpa = uint8_t(std::clamp(int(output_.atom_bytes), 0, 255));
  record_.mode = output_.format[0];
  record_.type = output_.format[1];
  record_.tcm = byte_of(tcmode_);
  record_.elem = int32_t(std::max(tl_, 0)) * std::max(output_.atoms_per_element, 1);
  if (pktmode_ < 1 || pktmode_ > 3) {
    record_.tail.l[0] = int32_t(uint32_t(map_.paddr));
    record_.tail.l[1] = int32_t(uint32_t(map_.bytes));
  }

  const int nchn = std::max(nchn_, 1);
  if (apacket_form_ < 0) {
    archtl_ = 1;
  } else {
    const int atom = int(output_.atom_bytes);
    const int64_t unit = int64_t(archtl_) * atom;
    const int64_t packets = unit > 0 ? share_ / nchn / unit : 0;
    if (unit < 1 || share_ != int64_t(nchn) * unit * packets)
      m_error("Host buffer must be multiple of archive packet size");
    archive_record_ = record_;
    archive_records_ = 0;
  }
  if (packet_form_ >= 0) {
    const int64_t unit = int64_t(std::max(tl_, 0)) * output_.element_bytes_int;
    const int64_t packets = unit > 0 ? share_ / nchn / unit : 0;
    if (unit < 1 || share_ != int64_t(nchn) * unit * packets) m_error("Host buffer must be multiple of packet size");
    if (tcpp_ < 1) tcpp_ = int(std::min<int64_t>(packets / std::max(skip_, 1), INT32_MAX));
  }
}

// The PACKET record file, made with the run's other files at its start
// (open_output).
void SourceQub::open_packet_file() {
  if (packet_form_ != 1 || packet_.is_open) return;
  const std::string name = packet_.file_name;
  m_init(&packet_, name.c_str(), "3000", "NH");
  add_fields(&packet_, pktmode_);
  m_open(&packet_, kRecordOpen);
  record_batch_.assign(kRecordBatch, PacketRecord{});
  record_batched_ = 0;
}

// The channel number a record gives channel i: RENUM counts on from its
// value, else the card's port index of the channel.
int16_t SourceQub::record_channel(int i) const {
  if (renum_ > 0) return int16_t(renum_ + i - 1);
  return int16_t(pidx_[multi_ > 1 ? std::clamp(i, 1, kMaxChannels) - 1 : 0]);
}

// The record of one block of channel i: m output elements at data. A
// named record file gets it through the batch; an interleaved record is
// staged with a small block (one write per transfer), or written before a
// large one.
bool SourceQub::packet_record(int i, const void* data, int m) {
  if (packet_form_ < 0) return false;
  record_.cnt = records_;
  record_.elem = int32_t(std::min<double>(double(m) * std::max(output_.atoms_per_element, 1), INT32_MAX));
  record_.chan = record_channel(i);
  write_tail(record_, i, m);
  if (packet_form_ == 1) {
    if (!packet_.is_open || record_batch_.empty()) return false;
    if (record_batched_ >= record_batch_.size()) packet_flush_records();
    record_batch_[record_batched_++] = record_;
    return false;
  }
  if (!output_.is_open) return false;
  const int eb = output_.element_bytes_int;
  const bool whole_bytes = eb >= 1 && output_.element_bytes == double(eb);
  const size_t record_bytes = size_t(record_elements_) * size_t(std::max(eb, 0));
  const size_t block_bytes = size_t(std::max(m, 0)) * size_t(std::max(eb, 0));
  if (whole_bytes && m > 0 && block_bytes <= kStageBlock && record_bytes <= sizeof record_) {
    const size_t piece = record_bytes + block_bytes;
    if (stage_bytes_ + piece > stage_.size()) {
      packet_flush_transfer();
      // Room for every channel's record and block of a transfer: grows
      // when the blocks grow, never per record.
      const size_t whole = size_t(std::max({multi_, nchn_, 1})) * piece;
      if (stage_.size() < whole) stage_.resize(whole);
    }
    std::memcpy(stage_.data() + stage_bytes_, &record_, record_bytes);
    std::memcpy(stage_.data() + stage_bytes_ + record_bytes, data, block_bytes);
    stage_bytes_ += piece;
    stage_elements_ += record_elements_ + m;
    return true;
  }
  packet_flush_transfer();
  append(output_, &record_, record_elements_);
  return false;
}

void SourceQub::packet_flush_transfer() {
  if (stage_elements_ > 0) append(output_, stage_.data(), stage_elements_);
  stage_bytes_ = 0;
  stage_elements_ = 0;
}

void SourceQub::packet_flush_records() {
  if (record_batched_ > 0) append(packet_, record_batch_.data(), int(record_batched_));
  record_batched_ = 0;
}

void SourceQub::write_tail(PacketRecord& r, int i, int m) {
  switch (pktmode_) {
  case 1:
    // The block's start time, and the sample period.
    r.tail.d[0] = r.tcws + r.tcfs - period_ * r.tco;
    r.tail.d[1] = period_;
    break;
  case 2:
    r.tail.d[0] = frequency_;
    r.tail.d[1] = rate_;
    break;
  case 3:
    // One read of the card for all the blocks of a transfer.
    if (i <= 1) record_rf_freq_ = qub_getkeyd(&h_, ref_, KEY_RFFREQ);
    r.tail.d[0] = record_rf_freq_;
    r.tail.d[1] = rate_;
    break;
  default: {
    // The place in the ring of the block's first ring element, as move()
    // took it.
    r.tail.l[2] = int32_t(uint32_t(int64_t(block_at_)));
    r.tail.l[3] = int32_t(std::min<double>(double(m) * output_.element_bytes, INT32_MAX));
    break;
  }
  }
}

// The output samples the transfer described, in atoms, in the time code's
// count (the output's period): its output elements, as each block's ELEM
// gives them, also when it wrote no block. With one element a transfer the
// element stands for skip factor ring elements, of which the host block
// makes one output sample.
void SourceQub::packet_after_transfer() {
  const double elem = double(moved_out_) * std::max(output_.atoms_per_element, 1);
  const double samples = host_blocking() ? elem : elem * geo_.skip / std::max(host_block_, 1);
  described_ += samples;
  if (packet_form_ < 0) return;
  record_.tco -= samples;
}

void SourceQub::packet_time(int status, double whole, double fraction, double offset) {
  // The passes given up, in the output's samples (a fraction when the
  // host block does not divide the ring).
  const double lost = given_up_atoms() / tc_scale();
  record_.tcs = byte_of(status);
  record_.tcws = whole;
  record_.tcfs = fraction;
  // The elements as they were moved: a MAXOUT run's last transfers are
  // shorter than the ones before them.
  record_.tco = offset - lost - described_;
  archive_record_.tcs = record_.tcs;
  archive_record_.tcws = whole;
  archive_record_.tcfs = fraction;
  // An archive holds ring samples: the capture's offset and the passes
  // given up in ring atoms (the host block's to an output sample), counted
  // from the archive file's first ring sample on.
  archive_capture_ = offset * std::max(host_block_, 1) - given_up_atoms();
  archive_record_.tco = archive_capture_ - archive_first_ - archive_described_;
}

// An archive file opened: its records count from 0; with a named APACKET
// the record file is the archive file's name up to its last "." followed by
// the APACKET value, with the fields of the packet record file.
std::string SourceQub::archive_packet_name(const std::string& archive) const {
  return archive_records_name(archive, apacket_name_);
}

void SourceQub::archive_packets_open(double first) {
  archive_records_ = 0;
  archive_first_ = first;
  archive_described_ = 0;
  archive_record_.tco = archive_capture_ - archive_first_;
  if (apacket_form_ != 1) return;
  const std::string name = archive_packet_name(archive_.file_name);
  if (name.size() >= sizeof archive_packet_.file_name) {
    m_warning(("Archive packet file name too long: " + name).c_str());
    return;
  }
  // Never one of the run's own files, the archive it describes among them
  // (nor outside the data area).
  if (!archive_name_allowed(name, archive_.file_name)) return;
  // A closed record file forgets its fields: they are declared anew.
  m_close(&archive_packet_);
  m_init(&archive_packet_, name.c_str(), "3000", "NH");
  add_fields(&archive_packet_, pktmode_);
  m_open(&archive_packet_, kRecordOpen);
}

void SourceQub::archive_record(int chan, int elements) {
  if (apacket_form_ < 0) return;
  archive_record_.cnt = archive_records_;
  archive_record_.elem = elements;
  archive_record_.chan = record_channel(chan);
  if (apacket_form_ == 0) {
    append(archive_, &archive_record_, archive_record_elements_);
  } else if (archive_packet_.is_open) {
    append(archive_packet_, &archive_record_, 1);
  }
  ++archive_records_;
}

} // namespace sourcequb
