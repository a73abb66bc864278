// sourcequb: time-code tracking. Stamps the output with the time of its
// first sample when the channels start, checks the card's time-code capture
// every TCPP transfers, follows the roll-over of year-relative codes,
// estimates the true sample period from consecutive captures, reports slips
// beyond TCTOLR, fills the time fields of the packet records and answers
// TC messages.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "rules.h"
#include "sourcequb.h"

namespace sourcequb {
namespace {

constexpr int kGiven = 0x1000000; // qub_tc: the time of the sample given
constexpr double kDay = 86400;
// Whole seconds below this are a year-relative code that has just rolled over.
constexpr double kRollOver = 100;
// Whole seconds below this are a code without a year (a code with its year
// counts from 1950).
constexpr double kYearRelative = 367 * kDay;

} // namespace

// The first transfer after the channels started: waits until the card has
// written, stamps the output (not a pipe) and checks at once. Later
// transfers check every TCPP transfers. False abandons the transfer.
bool SourceQub::time_code() {
  if (!tc_on_) return true;
  if (transfers_ == 0) {
    const double from = m_secnds(0);
    for (;;) {
      const int64_t index = qub_dmafuncx(&h_, ref_, dma::kByteIndex);
      if (index == -1) m_error("QOR-QUB is down");
      if (index != 0) break;
      // A pass that ended before the first look (a small ring read once)
      // leaves the index at the ring start: the channel's finished pass, or
      // its stop, ends the wait too, and the time is that pass's.
      if (qub_dmafunc(&h_, ref_, dma::kCycles) > 0 || qub_dmafunc(&h_, ref_, dma::kStatus) == 0) break;
      update(1);
      read_replay();
      if (replay_ == 4 || replay_ > 6 || broken()) return false;
      if (autors_ != 0 && m_secnds(from) > timeout_) break;
      if (!pause(poll_)) return false;
    }
    // The card may have run whole passes while the host waited for its
    // first write: they are given up (and said) before the stamp, and the
    // epoch is the time of the first sample the host reads, after them.
    ramsync(0);
    count_overrun(done_);
    // The epoch is the time of the output's first sample: the start whose
    // transfers write it stamps it. A later start (a pass count whose
    // channels stop at every pass end, a restart) goes on in an output that
    // begins before it, and leaves the epoch as it is.
    if (!output_.pipe_flag && output_.position == 0) {
      double offset = given_up_atoms();
      double delta = period_ / tc_scale(), whole = 0, fraction = 0;
      // Whatever the status: a mode whose code the card library does not
      // decode (QOR, VRT, FILE) gives 0 s, so the epoch is TCOFF, as it is
      // for a code of zero time; a bad status is reported by the check
      // below.
      const int st = read_tc(&offset, &delta, &whole, &fraction, kGiven);
      if (st >= 1 && tc_year_pending_) tc_year(whole, fraction);
      whole += tc_offset_;
      m$put_epoch_(&output_, &whole, &fraction);
      m_update_header(&output_);
    }
    ++tc_checks_;
    return tc_check();
  }
  ++tc_checks_;
  if (tcpp_ > 0 && tc_checks_ >= tcpp_) return tc_check();
  return true;
}

bool SourceQub::tc_check() {
  tc_checks_ = tcpp_ > 0 ? std::max(tc_checks_ - tcpp_, 0) : 0;
  double offset = 0, delta = period_, whole = 0, fraction = 0;
  const int st = read_tc(&offset, &delta, &whole, &fraction, 0);
  if (st < 1) {
    if (!r_tcstat_.empty()) m_drslt(r_tcstat_.c_str(), st);
    const bool say = !quiet_ && (autors_ < 1 || st != tc_last_status_);
    if (say) std::printf("*** Bad TC status=%d. See QUB HELP TC.\n", st);
    tc_last_status_ = st;
    if (autors_ < 1) return true;
    restart();
    return false;
  }
  if (tc_year_pending_) tc_year(whole, fraction);
  offset /= tc_scale();

  double elapsed = whole - tc_prev_whole_;
  const int rolled = days_rolled_over(whole);
  tc_offset_ += rolled * kDay;
  elapsed += rolled * kDay;
  elapsed += fraction - tc_prev_fraction_;
  const double between = offset - tc_prev_sample_;
  const double slip = elapsed - between * delta_estimate_;
  if (transfers_ > 1 && tc_tolerance_ > 0 && delta_estimate_ > 0 && std::fabs(slip) > tc_tolerance_) {
    if (!quiet_) std::printf("Time code slip=%f > tolr=%f cnt=%d dmac=%d\n", slip, tc_tolerance_, records_, ref_);
    if (autors_ >= 1) {
      restart();
      return false;
    }
  }
  if (transfers_ >= 1 && between > 1) {
    delta_estimate_ = elapsed / between;
    if (delta_estimate_ <= 0) delta_estimate_ = period_;
  }
  tc_prev_whole_ = whole;
  tc_prev_fraction_ = fraction;
  tc_prev_sample_ = offset;
  whole += tc_offset_;
  tc_whole_ = whole;
  tc_fraction_ = fraction;
  packet_time(st, whole, fraction, offset);
  if (!r_tcstat_.empty()) m_drslt(r_tcstat_.c_str(), whole + fraction);
  // The code decodes again after a check that read it bad: restarts for
  // it before this one are no failure that lasts. (The last status is a
  // good one, or 0 with no row of restarts, after any other check or
  // stopping pass end.)
  if (tc_last_status_ < 1) restarts_without_pass_ = 0;
  tc_last_status_ = st;
  return true;
}

// The reference channel was started between the host clock's `before` and
// `after`: the host clock's reading of its sample 0, the one that stands
// until a check reads the running channel.
void SourceQub::tc_started(double before, double after) {
  tc_reading_ = HostReading{};
  if (!tc_on_ || !host_clock()) return;
  const double at = before + (after - before) / 2;
  tc_reading_.valid = true;
  tc_reading_.whole = std::floor(at);
  tc_reading_.fraction = at - tc_reading_.whole;
}

int SourceQub::read_tc(double* offset, double* delta, double* whole, double* fraction, int flags) {
  const int st = qub_tc(&h_, ref_, offset, delta, whole, fraction, flags);
  return tc_ended_reading(st, offset, *delta, whole, fraction, flags == kGiven);
}

int SourceQub::tc_ended_reading(int st, double* offset, double delta, double* whole, double* fraction, bool given) {
  if (!tc_on_ || !host_clock()) return st;
  if (st >= 1) {
    if (!given) tc_reading_ = HostReading{true, *offset, *whole, *fraction};
    return st;
  }
  // The card library's answer for a channel the card no longer runs.
  if (st != -1 || !tc_reading_.valid || qub_dmafunc(&h_, ref_, dma::kStatus) != 0) return st;
  if (given) {
    const double f = tc_reading_.fraction + (*offset - tc_reading_.offset) * delta, w = std::floor(f);
    *whole = tc_reading_.whole + w;
    *fraction = f - w;
  } else {
    *offset = tc_reading_.offset;
    *whole = tc_reading_.whole;
    *fraction = tc_reading_.fraction;
  }
  return 1;
}

// The default offset is the start of the year in which the card was
// opened; a card opened just before New Year takes its first capture in
// the next year (and one whose code lags the clock over New Year, in the
// one before). The first good capture of a code without a year takes the
// year start, of those three, that puts it nearest the library's clock.
// The roll-over rule of the checks cannot: it needs a capture before. A
// capture that is a whole 1950-epoch time already (a card that stamps a
// channel without a code from its start time) takes no year start, as
// the host clock takes none.
void SourceQub::tc_year(double whole, double fraction) {
  tc_offset_ = settled_year(whole, fraction);
  tc_year_pending_ = false;
}

double SourceQub::settled_year(double whole, double fraction) const {
  if (whole >= kYearRelative) return 0;
  const double at = whole + fraction, now = qub_time();
  double best = tc_offset_;
  for (const double start : {year_start(tc_offset_ - kDay), year_start(tc_offset_ + 400 * kDay)})
    if (std::fabs(start + at - now) < std::fabs(best + at - now)) best = start;
  return best;
}

// The offset of a capture read between the checks (an archive's epoch, a
// TC message's answer): for a good one the year a check would give it,
// without changing what the checks keep; else the offset as it stands. The default offset's year is settled as the first check
// settles it, and a code without a year that has rolled over since the
// last check takes the next year, as the next check does. (Taken as it
// stood, the offset put a capture just after New Year a year early, or
// one made before the year was settled (the first second's IRIG-B frame
// is the old year's day 366 or 365 at second 86400) a year late.)
double SourceQub::capture_offset(int status, double whole, double fraction) const {
  if (status < 1) return tc_offset_;
  if (tc_year_pending_) return settled_year(whole, fraction);
  return tc_offset_ + days_rolled_over(whole) * kDay;
}

// The days of the year a code without a year has rolled over from since
// the last check (365 or 366), else 0: a capture in its first seconds that
// lies a year's days before that check's.
int SourceQub::days_rolled_over(double whole) const {
  if (whole >= kRollOver) return 0;
  const int n = nearest((tc_prev_whole_ - whole) / kDay);
  return n == 365 || n == 366 ? n : 0;
}

// A pass given up is a ring share of the card's samples, whatever the
// host block: the card library counts them as they are, and the output
// samples after them count on from the ring sample they begin at (host
// decimation runs on across passes), so a pass stands for the ring's
// elements over the block, not for the output's count, which is rounded up
// to a whole block.
double SourceQub::given_up_atoms() const {
  return double(lost_) * channel_share(input_.element_count, multi_, nchn_) * std::max(input_.atoms_per_element, 1);
}

// Under host decimation the card decimates nothing (a port it does not
// decimate moves its own samples; one it would is given no decimation) and
// the card library counts the ring's samples (it scales its count by a
// decimation the card applies only); the records, the messages and the
// output count the output's samples: host-block ring samples to one.
// Without host decimation the card library's count is the output's.
double SourceQub::tc_scale() const { return host_ ? std::max(host_block_, 1) : 1; }

SourceQub::TcReply SourceQub::tc_reply(double u) {
  TcReply r;
  r.u = u;
  double offset = 0, delta = period_, whole = 0, fraction = 0;
  if (u == -3) {
    r.status = read_tc(&offset, &delta, &whole, &fraction, 0);
    r.whole = whole + capture_offset(r.status, whole, fraction);
    r.fraction = fraction;
    return r;
  }
  if (u == -2) {
    // From the last check, without asking the card.
    const double v = record_.tco * period_ + tc_fraction_;
    const double w = std::trunc(v);
    r.whole = tc_whole_ + w;
    r.fraction = v - w;
    r.u = start_position_;
    r.status = record_.tcs;
    return r;
  }
  if (u == -1) {
    u = out_position_;
    r.u = u;
  }
  // Into the card library's samples: the ring's, host-block ring samples
  // to one output sample, on a port the card does not decimate (a module
  // port among them) and with averaging; the passes given up are ring
  // samples already.
  const double ring = tc_scale();
  offset = given_up_atoms() + (u - start_position_) * std::max(output_.atoms_per_element, 1) * ring;
  delta = period_ / ring;
  r.status = read_tc(&offset, &delta, &whole, &fraction, kGiven);
  r.whole = whole + capture_offset(r.status, whole, fraction);
  r.fraction = fraction;
  return r;
}

} // namespace sourcequb
