// sourcequb: binding the port (or group of ports) to DMA channels whose host
// ring is the DMA input file's buffer, tracking the card's write index, and
// moving every ring pass into the output file.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "qubmap.h"
#include "sourcequb.h"

namespace sourcequb {
namespace {

double max1(double v) { return v > 1 ? v : 1; }

// Ring bytes per second beyond what any card's host bus carries: a card
// cannot run a whole ring pass in less than the ring's bytes over this.
constexpr double kFastestCardBytesPerSecond = 16e9;

} // namespace

bool SourceQub::broken() const { return __atomic_load_n(m_break(), __ATOMIC_ACQUIRE) != 0; }

// m_pause on the framework's clock; false when the break word ended it.
bool SourceQub::pause(double seconds) {
  if (broken()) return false;
  return m_pause(seconds) != 0 || !broken();
}

// The set-up's refusals that the command line settles alone, neither the
// ring nor the card: made before the output is opened, so a run refused
// for them leaves an earlier file of the output's name as it was.
void SourceQub::check_setup_switches() {
  if (multi_ < 1 || multi_ > kMaxChannels) {
    std::printf("Err: MULTI=%d: a group holds 1 to %d channels\n", multi_, kMaxChannels);
    m_error("Bad I/O Port parameters");
  }
  // RENUM numbers the channels on from its value into the records' 16-bit
  // CHAN field: a number past the field would wrap (32768 became -32768).
  const int channels = std::max(multi_, nchn_);
  if (renum_ > 0 && int64_t(renum_) + channels - 1 > INT16_MAX)
    bad_switch("RENUM", ("numbers the run's " + std::to_string(channels) + (channels == 1 ? " channel" : " channels") +
                         " past 32767, the most a packet record's CHAN field holds")
                            .c_str());
  packet_checks();
  check_archive_switches();
  // A host block whose counts overflow, or a transfer too large for the
  // work buffers, as the first pass would find them (SKIPONCARD leaves the
  // skip to the card, the host's skip is then 1).
  const Geometry g = pass_geometry(skiponcard_ > 0 ? 1 : skip_);
  refuse_block_overflow(g);
  refuse_card_decimation(decimation_);
  refuse_transfer_size(g);
  // A run that starts in NewDevice reopens the card at once, from the
  // result the device argument names.
  if (replay_ == 9) device_result();
  // The output and the record file named by PACKET are made once the
  // channels are set up (open_output): a name that no open would take ends
  // the run here, before the set-up.
  qorfw_check_output(output_.file_name);
  if (packet_form_ == 1) qorfw_check_output(packet_.file_name);
}

// MULTI is 1 to kMaxChannels here (check_setup_switches).
void SourceQub::setup_channels() {
  map_ = MAPSTRUCT{};
  if (qub_mapfile(&h_, &map_, &input_, fmode_) < 1) m_error("Unacceptable DMA input file");
  mapped_ = true;
  tinc_ = qub_getkeyl(&h_, 0, KEY_TINC);
  share_ = int64_t(map_.bytes / uint64_t(multi_));
  if (share_ < 1) m_error("Unacceptable DMA input file");

  int pindex = port_index_;
  for (int i = 1; i <= multi_; ++i) {
    const int32_t flags = port_flags(i, sync_mode_ == 2, slave_, autoss_);
    const double fcny = ((i - 1) * dfreq_ + frequency_) * 2 / rate_;
    const int ch = qub_ioport(&h_, port_type_, pindex, feed_, -1, bits_, nearest(rate_), fcny,
                              card_decimation(host_, port_type_, decimation_), gain_, flags);
    if (ch < 1) m_error("Bad I/O Port parameters");
    // Each member needs a DMA channel of its own: a port that binds every
    // index to one channel (the test ramp) would have the next member's
    // set-up move that channel onto the next share, leaving the shares
    // before it unwritten.
    for (int k = 1; k < i; ++k)
      if (dmac_[k - 1] == ch) {
        std::printf("Err: MULTI=%d: members %d and %d (port indices %d and %d) share DMA channel %d: a group needs a "
                    "channel per member\n",
                    multi_, k, i, pidx_[k - 1], pindex, ch);
        m_error("Bad I/O Port parameters");
      }
    MAPSTRUCT m = map_;
    m.bytes = uint64_t(share_);
    m.offset = map_.offset + uint64_t(i - 1) * uint64_t(share_);
    if (qub_dmasetup(&h_, ch, -1, &m, dma_block_, 0) < 1) m_error("Unacceptable channel for DMA");
    if (swap_ > 0) qub_setkeyl(&h_, ch, KEY_SWAP, swap_);
    dmac_[i - 1] = ch;
    pidx_[i - 1] = pindex;
    pindex = next_port_index(pindex, i, autoss_, tinc_);
  }
  ref_ = dmac_[0];
  port_index_ = pidx_[0];

  for (int n = 1; n <= narg_; ++n) qub_setkeyl(&h_, ref_, KEY_APPW + (n - 1), args_[n - 1]);
  if (!dmac_name_.empty()) m_lrslt(dmac_name_.c_str(), ref_);
  nodma_ = qub_getkeyl(&h_, ref_, KEY_NODMA);
  if (skiponcard_ > 0) {
    qub_setkeyl(&h_, ref_, KEY_FRAME, input_.frame_length);
    qub_setkeyl(&h_, ref_, KEY_FRAMEDEC, skip_);
    skip_ = 1;
  } else if (port_type_ == kModule && input_.type_class == 2 && !host_) {
    qub_setkeyl(&h_, ref_, KEY_FRAME, input_.frame_length);
    qub_setkeyl(&h_, ref_, KEY_DEC, decimation_);
  }
  if (ratio_ > 0) {
    qub_setkeyd(&h_, ref_, KEY_RATIO, ratio_);
    ratio_ = qub_getkeyd(&h_, ref_, KEY_RATIO);
    if (w_resampler_ > 0) m_dwput(w_resampler_, ratio_);
  }
  tcmode_ = qub_getkeyl(&h_, ref_, KEY_TCMODE);
  packet_setup();
  pass_ = 0;
  cycle_ = 1;
  ramsync(-1);
}

int64_t SourceQub::ramsync(int mode) {
  if (mode == -1) {
    last_index_ = 0;
    count_seen_at_ = std::numeric_limits<double>::quiet_NaN();
    return 0;
  }
  int64_t index = qub_dmafuncx(&h_, ref_, dma::kByteIndex);
  // The card's pass count is read with the index when the index alone may
  // mislead: the ring wrapped, the channels start, the card waits at the
  // ring start in replay state 1, the pass count was set here since the
  // last read, or so much time went by since that read that even the
  // fastest card could have run a whole ring pass (the index would then
  // look as if it had not moved on). The time is read after the index, so
  // it is never less than the time the index stands for. Between such reads
  // a look costs one index read and no card lock.
  const double now = now_seconds();
  const int64_t seen = std::clamp<int64_t>(index, 0, share_);
  const bool lap_possible =
      !(now - count_seen_at_ >= 0 && now - count_seen_at_ < double(share_) / kFastestCardBytesPerSecond);
  int cycles = cycle_ - 1;
  if (index != -1 &&
      (mode == 1 || seen < last_index_ || (seen == 0 && replay_ == 1) || cycle_ != counted_cycle_ || lap_possible)) {
    count_seen_at_ = now;
    // The index and the count as one pair: when the count moved since the
    // last look, a wrap may lie between the two reads, so the index is read
    // again until the count stays. The reads share one hold of the card
    // lock (the lock counts its holds, so each read's own lock costs
    // nothing more); a lock that fails leaves each read to take it alone.
    const bool held = qub_lock(&h_, 3) >= 0;
    for (int tries = 0; tries < 4; ++tries) {
      const int now_count = qub_dmafunc(&h_, ref_, dma::kCycles);
      if (now_count == cycles || now_count < 0) break;
      cycles = now_count;
      index = qub_dmafuncx(&h_, ref_, dma::kByteIndex);
      if (index == -1) break;
    }
    if (held) qub_lock(&h_, 4);
  }
  if (index == -1) m_error("QOR-QUB is down");
  index = std::clamp<int64_t>(index, 0, share_);
  const int card_cycle = cycles >= 0 ? cycles + 1 : cycle_;
  if (index < last_index_ || mode == 1 || card_cycle > cycle_) {
    if (!r_sync_.empty()) {
      const double per_second = card_bytes_per_second();
      const double began = m_secnds(0) - (per_second > 0 ? double(index) / per_second : 0);
      m_frslt(r_sync_.c_str(), float(began));
    }
  }
  cycle_ = card_cycle;
  counted_cycle_ = cycle_;
  last_index_ = index;
  card_index_ = index;
  return index;
}

// The ring bytes the card writes per second (per channel), 0 when unknown.
double SourceQub::card_bytes_per_second() const {
  const double v = rate_ * input_.element_bytes / std::max(output_.atoms_per_element, 1);
  return v > 0 && std::isfinite(v) ? v : 0;
}

// The pause of a wait for `bytes` more ring bytes from the card: the time
// the card takes to write them, but never longer than POLL. A host that
// slept a whole POLL while the card wrote more than the ring holds would
// find the data it waited for overwritten.
double SourceQub::card_pause(double bytes) const {
  constexpr double kShortest = 1e-5;
  const double per_second = card_bytes_per_second();
  if (!(per_second > 0) || !(bytes > 0)) return poll_;
  return std::min(poll_, std::max(bytes / per_second, kShortest));
}

// The card has begun writing ring element `from` of this pass again (it is
// in the next pass, past that element, or further on): what the host moves
// from there is not the pass it counts on. Counted and said once per
// finding, all the passes at once (a short ring is lapped many times
// between two looks); the host then reads the pass the card's data at
// `from` belong to: the card's current pass when the card is past that
// element, else the one before it.
void SourceQub::count_overrun(double from) {
  if (running_ != 1) return;
  const int ahead = cycle_ - (lost_ + pass_);
  const int n = ahead - (double(card_index_) > from * input_.element_bytes ? 0 : 1);
  if (ahead < 1 || n < 1) return;
  if (n == 1) m_warning("Falling behind one RAM buffer");
  else m_warning((std::string("Fell behind ") + l2c(n).c_str() + " RAM buffers").c_str());
  lost_ += n;
  if (!r_lost_.empty()) m_lrslt(r_lost_.c_str(), lost_);
}

// Channel i's write index in bytes within its share (the reference
// channel's as ramsync last read it when there is one channel).
int64_t SourceQub::write_index(int i) {
  if (multi_ == 1 || i == 1) return card_index_;
  const int64_t index = qub_dmafuncx(&h_, dmac_[i - 1], dma::kByteIndex);
  if (index == -1) m_error("QOR-QUB is down");
  return std::clamp<int64_t>(index, 0, share_);
}

Geometry SourceQub::pass_geometry(int skip) const {
  Input in{input_.x_step, input_.scalars_per_atom, input_.atoms_per_element, input_.element_bytes};
  return transfer_geometry(decimation_, host_, not_blockable(in), input_.element_bytes, output_.element_bytes, tl_,
                           skip);
}

void SourceQub::refuse_block_overflow(const Geometry& g) const {
  if (g.block_overflow)
    m_error((std::string("Decimation ") + l2c(decimation_).c_str() + " is out of range for host decimation: its block of " +
             l2c(std::abs(int64_t(decimation_))).c_str() + " elements overflows the transfer's counts")
                .c_str());
}

// A CORE or MCORE port the card decimates (no host decimation) takes the
// decimation less one into its core's key: -2^31 has none.
void SourceQub::refuse_card_decimation(int dec) const {
  if (!host_ && (port_type_ == kCore || port_type_ == kMcore) && dec == INT_MIN)
    m_error((std::string("Decimation ") + l2c(dec).c_str() +
             " is out of range for the card's decimation: its core's key, the decimation less one, overflows")
                .c_str());
}

void SourceQub::refuse_transfer_size(const Geometry& g) const {
  if (double(g.per_transfer) * g.width > 1 << 30) m_error("Bad I/O Port parameters");
}

void SourceQub::geometry() {
  const Geometry before = geo_;
  geo_ = pass_geometry(skip_);
  if (geo_.blocking_refused) m_warning("Cannot perform blocking on input data type");
  refuse_block_overflow(geo_);
  refuse_transfer_size(geo_);
  // The widget shows the decimation the geometry settled, so a refused one
  // is not read back as a change (and refused again) at every look.
  if (geo_.decimation != decimation_ && w_replay_ > 0) m_lwput(w_replay_ + 3, geo_.decimation);
  decimation_ = geo_.decimation;
  host_block_ = geo_.host_block;
  const double bytes = double(geo_.per_transfer) * geo_.width;
  // The work buffers serve host decimation and block averaging only; a
  // transfer without them goes from the ring to the output as it is.
  if (host_blocking() && work_.size() < size_t(bytes)) {
    work_.resize(size_t(bytes));
    work2_.resize(size_t(bytes));
  }
  output_.work_type = input_.work_type;
  delta_estimate_ = -1;
  // What the transfers before carried belongs to the decimation they made.
  if (geo_.decimation != before.decimation || geo_.host_block != before.host_block || geo_.skip != before.skip ||
      blocks_on_host(geo_) != blocks_on_host(before))
    restart_blocks();
}

void SourceQub::restart_blocks() {
  block_fill_ = 0;
  lead_ = 0;
  carried_.assign(size_t(std::max({multi_, nchn_, 1})), CarriedBlock{});
}

bool SourceQub::wait_for_card(int i, double bytes) {
  // The write index as last read; the card is read once per pause.
  int64_t seen = write_index(i);
  if (seen >= bytes) return true;
  double since = m_secnds(0);
  while (seen < bytes) {
    if (cycle_ > lost_ + pass_) return true; // the card moved on to the next pass
    if (replay_ == 7 || broken()) return false;
    update(1);
    read_replay();
    // A state that stops or leaves gives the transfer up; Stop Top gives it
    // up only when the card makes no progress, since it cannot finish.
    const bool stalled = m_secnds(since) > timeout_;
    if (i == 1 && gives_up_transfer(replay_, stalled)) return false;
    // The pause lets the card write a quarter of the share (up to the
    // share's end) when that is more than the transfer needs: the
    // transfers that follow then find their data written, with one look at
    // the card each instead of a wait each.
    const double quarter = std::min(double(share_) / 4, double(share_ - seen));
    if (!pause(card_pause(std::max(bytes - double(seen), quarter)))) return false;
    ramsync(0);
    const int64_t now_index = write_index(i);
    if (now_index != seen) {
      seen = now_index;
      since = m_secnds(0);
    } else if (autors_ > 0 && m_secnds(since) > timeout_) {
      stall_restart();
      return i != 1;
    }
  }
  return true;
}

// Moves n ring elements of channel i into the output.
void SourceQub::move(int i, int n, const HostBlocks& plan) {
  const double e = input_.element_bytes;
  double at = done_ * e;
  if (multi_ > 1) at += double(i - 1) * double(share_);
  if (nchn_ > 1) at += double(i - 1) * double(n) * nearest(e);
  const double bytes = double(n) * e;
  if (at < 0 || at + bytes > double(map_.bytes) || map_.vaddr == nullptr) {
    std::printf("Err: transfer of %d elements at byte %.0f lies outside the %llu-byte ring\n", n, at,
                static_cast<unsigned long long>(map_.bytes));
    m_error("Unacceptable DMA input file");
  }
  const uint8_t* src = static_cast<const uint8_t*>(map_.vaddr) + size_t(at);
  const void* data = src;
  block_at_ = at;
  int m = n;
  if (host_blocking()) {
    const size_t in_bytes = size_t(n) * size_t(std::max(input_.element_bytes_int, 0));
    if (in_bytes > work_.size()) m_error("Unacceptable DMA input file");
    std::memcpy(work_.data(), src, in_bytes);
    m = plan.out;
    if (geo_.decimation < 0) {
      char in_format[3] = {input_.format[0], input_.format[1], 0};
      output_.work_type = output_.format[1];
      char out_format[3] = {output_.format[0], output_.work_type, 0};
      if (size_t(double(n) * max1(output_.element_bytes)) > work2_.size() ||
          m_reformat(work_.data(), in_format, work2_.data(), out_format, n) < 1) {
        m_error("Cannot perform blocking on input data type");
      }
      average_blocks(i, n, at, plan);
    } else {
      // Every block's first element, the first of them where the
      // transfers before left the block under way.
      block_at_ = at + double(plan.first) * e;
      if (m > 0)
        m_vmovn(work_.data() + size_t(plan.first) * size_t(geo_.elem), geo_.host_block, work_.data(), 1, m, geo_.elem);
    }
    data = work_.data();
  }
  moved_out_ = m;
  if (m < 1) return; // the transfer ends inside one block: nothing to write yet
  if (packet_form_ >= 0 && packet_record(i, data, m)) return;
  append(output_, data, m);
}

void SourceQub::average_blocks(int i, int n, double at, const HostBlocks& plan) {
  if (carried_.size() < size_t(i)) carried_.resize(size_t(i));
  CarriedBlock& carried = carried_[size_t(i) - 1];
  const int64_t block = geo_.host_block;
  const size_t ow = size_t(std::max(output_.element_bytes_int, 1));
  const char type = output_.work_type;
  const uint8_t* w = work2_.data();
  uint8_t* out = work_.data();
  int taken = 0, made = 0;
  if (block_fill_ > 0) {
    // The block begun before: its first element is where it began.
    block_at_ = carried.at;
    taken = int(std::min<int64_t>(n, block - block_fill_));
    add_to_sums(w, taken, carried.sum);
    if (block_fill_ + taken == block) {
      const double mean[2] = {carried.sum[0] / double(block), carried.sum[1] / double(block)};
      const char mean_format[3] = {output_.format[0], 'D', 0};
      const char out_format[3] = {output_.format[0], type, 0};
      if (m_reformat(mean, mean_format, out, out_format, 1) < 1) m_error("Cannot perform blocking on input data type");
      made = 1;
      carried = CarriedBlock{};
    }
  }
  const int whole = int((n - taken) / block);
  if (whole > 0) {
    const int count = int(whole * block);
    const uint8_t* from = w + size_t(taken) * ow;
    const int r = output_.scalars_per_atom == 2 ? m_cvblk(from, out + size_t(made) * ow, count, int(block), type)
                                                : m_vblk(from, out + size_t(made) * ow, count, int(block), type);
    if (r != whole) m_error("Cannot perform blocking on input data type");
    made += whole;
    taken += count;
  }
  if (taken < n) {
    // A block begins here and ends in a later transfer.
    carried = CarriedBlock{};
    carried.at = at + double(taken) * input_.element_bytes;
    add_to_sums(w + size_t(taken) * ow, n - taken, carried.sum);
  }
  if (made != plan.out) m_error("Cannot perform blocking on input data type");
}

void SourceQub::add_to_sums(const uint8_t* data, int n, double* sums) {
  constexpr int kChunk = 4096;
  const int scalars = output_.scalars_per_atom == 2 ? 2 : 1;
  const size_t ow = size_t(std::max(output_.element_bytes_int, 1));
  const char out_format[3] = {output_.format[0], output_.work_type, 0};
  const char sum_format[3] = {output_.format[0], 'D', 0};
  if (sums_work_.size() < size_t(kChunk) * 2) sums_work_.resize(size_t(kChunk) * 2);
  for (int k = 0; k < n; k += kChunk) {
    const int c = std::min(kChunk, n - k);
    if (m_reformat(data + size_t(k) * ow, out_format, sums_work_.data(), sum_format, c) < 1)
      m_error("Cannot perform blocking on input data type");
    for (int j = 0; j < c; ++j)
      for (int s = 0; s < scalars; ++s) sums[s] += sums_work_[size_t(j) * size_t(scalars) + size_t(s)];
  }
}

void SourceQub::append(HEADER& file, const void* data, int n) {
  if (n <= 0 || !file.is_open || write_failed_) return;
  if (m_filad(&file, data, n) == n) return;
  // The first write that fails ends the run: the file keeps what reached
  // the disk, and its header says so when it is closed.
  write_failed_ = true;
  if (!closing_)
    m_error((std::string("Writing ") + file.file_name + " failed: the run ends with the data written so far").c_str());
}

bool SourceQub::transfer_pass(bool second_part) {
  if (!second_part) {
    ++pass_;
    m_lwput(w_cycle_, pass_);
    done_ = 0;
    remaining_ = int64_t(input_.element_count / multi_);
    if (running_ == 2 && readback_ > 0) {
      done_ = double(readback_);
      remaining_ -= readback_;
      readback_ = -readback_; // the part before it is still to come
    }
    if (stats_ || !r_pfull_.empty()) {
      const double fill = share_ > 0 ? double(card_index_) * 100.0 / double(share_) : 0;
      if (stats_) std::printf("Sourcequb top pass=%d cyc=%d favg=%f\n", pass_, cycle_, fill);
      if (!r_pfull_.empty()) m_frslt(r_pfull_.c_str(), float(fill));
    }
    if (replay_ != 1 && cycle_ > lost_ + pass_) {
      const int n = cycle_ - (lost_ + pass_);
      m_warning((std::string("Fell behind ") + l2c(n).c_str() + " RAM buffers").c_str());
      lost_ = cycle_ - pass_;
      if (!r_lost_.empty()) m_lrslt(r_lost_.c_str(), lost_);
    }
    // The card has not begun this pass yet.
    const double waited_from = m_secnds(0);
    while (running_ == 1 && cycle_ < lost_ + pass_ && replay_ <= 6) {
      ramsync(0);
      update(1);
      read_replay();
      if (broken()) return false;
      if (gives_up_transfer(replay_, false)) return true;
      if (!pause(card_pause(double(share_ - card_index_)))) return false;
      if (autors_ > 1 && m_secnds(waited_from) > timeout_) return true;
    }
  } else {
    // The oldest part of a read-back: from the ring start up to where the
    // card stopped.
    done_ = 0;
    remaining_ = -readback_;
    readback_ = 0;
  }
  // One element a transfer: the last element of the pass before stands for
  // ring elements of this one too, which are skipped.
  if (lead_ > 0) {
    const int64_t skipped = std::min(lead_, std::max<int64_t>(remaining_, 0));
    done_ += double(skipped);
    remaining_ -= skipped;
    lead_ -= skipped;
  }

  abandoned_ = false;
  const int channels = std::max(multi_, nchn_);
  // The start of the block last moved, until a look at the card after the
  // move has checked that the card had not begun writing it again.
  double unchecked = -1;
  while (remaining_ > 0 && !broken()) {
    int n = int(std::min<int64_t>(remaining_, geo_.per_transfer));
    ramsync(0);
    update(1);
    count_overrun(unchecked >= 0 ? unchecked : done_);
    unchecked = -1;
    if (!time_code()) {
      abandoned_ = true;
      break;
    }
    // The output elements of the transfer (host blocks carried on from the
    // transfers before); MAXOUT's tail is cut to the ring elements that make
    // the output elements left, less the record that interleaved records
    // put before a block, and a block that would leave less room than a
    // record and an element is cut so that the next one ends on MAXOUT.
    HostBlocks plan = host_blocks(geo_, n, block_fill_);
    const int record = packet_form_ == 0 ? record_elements_ : 0;
    if (maxout_ > 0) {
      // (A room past 2^62 elements is as good as endless.)
      const int64_t room = int64_t(std::min(maxout_ - output_.position, 0x1p62));
      if (room - record < 1) {
        replay_ = 8;
        show_replay();
        break;
      }
      const int64_t left = maxout_block(room, record, plan.out);
      if (room - record <= plan.out || left < plan.out) {
        n = int(std::min<int64_t>(n, ring_elements_for(geo_, int(left), block_fill_)));
        plan = host_blocks(geo_, n, block_fill_);
      }
    }
    bool moved = true;
    for (int i = 1; i <= channels; ++i) {
      if (running_ == 1 && lost_ + pass_ >= cycle_) {
        const double k = live_archive() ? double(n) * geo_.skip : (nchn_ < 2 ? n : double(i) * n);
        const bool ok = wait_for_card(multi_ > 1 ? i : 1, input_.element_bytes * (done_ + k));
        if (!ok && i == 1) {
          moved = false;
          break;
        }
        if (!ok && broken()) {
          packet_flush_transfer();
          return false;
        }
      }
      move(i, n, plan);
    }
    packet_flush_transfer();
    if (!moved) {
      abandoned_ = true;
      if (broken()) return false;
      break;
    }
    block_fill_ = plan.fill;
    unchecked = done_;
    out_position_ = output_.position;
    ++records_;
    transfers_ += 1;
    transfer_moved();
    packet_after_transfer();
    if (live_archive()) archive_live(done_, n);
    const int64_t step = int64_t(n) * nchn_ * geo_.skip;
    remaining_ -= step;
    done_ += double(step);
    if (rtfile_) {
      input_.ring_total = (done_ + double(pass_ - 1) * input_.element_count) * input_.element_bytes;
      m_update_header(&input_);
    }
    read_replay();
    if (replay_ == 4 || replay_ == 5 || replay_ == 7 || replay_ == 8) break;
  }
  // One element a transfer: the last one stands for skip factor ring
  // elements, those past the pass's end belong to the next pass.
  if (geo_.per_transfer == 1 && remaining_ < 0) {
    lead_ = -remaining_;
    remaining_ = 0;
  }
  if (unchecked >= 0 && !broken()) {
    ramsync(0);
    count_overrun(unchecked);
  }
  return !broken();
}

void SourceQub::pass_statistics() {
  m_lwput(w_lost_host_, lost_);
  const int card = qub_dmafunc(&h_, ref_, dma::kMissed);
  m_lwput(w_lost_card_, card);
  if (card > card_lost_) m_warning("Lost one or more Card Buffers");
  card_lost_ = std::max(card, 0);
  if (!r_seqfill_.empty()) m_lrslt(r_seqfill_.c_str(), qub_getkeyl(&h_, ref_, KEY_SEQFILL));
  if (!r_seqerr_.empty()) m_lrslt(r_seqerr_.c_str(), qub_getkeyl(&h_, ref_, KEY_SEQERR));
  if (!r_ntpoff_.empty()) m_drslt(r_ntpoff_.c_str(), qub_getkeyd(&h_, ref_, KEY_NTPOFF));
  packet_flush_records();
  if (packet_form_ == 1 && packet_.is_open && !packet_.pipe_flag) m_hcbfunc(&packet_, 8, 0);
  // The output's header follows every pass end: a run killed in its middle
  // leaves a file that reads as the data it holds.
  if (output_.is_open && !output_.pipe_flag) m_hcbfunc(&output_, 8, 0);
  check_input_file();
  archive_pass_end();
}

} // namespace sourcequb
