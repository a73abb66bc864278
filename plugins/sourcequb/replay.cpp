// sourcequb: the replay loop. The state in the "Replay Mode" widget says
// what the channels do: idle, one pass, pass after pass, stop, spin, read
// the ring back, restart, leave or reopen the card. A master passes its
// state to its slave through the slave's widgets.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "qubmap.h"
#include "sourcequb.h"

namespace sourcequb {
namespace {

// Widgets of a slave, counted from its "Sync Mode" widget.
constexpr int kSlaveReplay = -1;
constexpr int kSlaveSync = 0;
constexpr int kSlaveCycle = 5;

// Sync modes and what the "Sync Mode" widget shows.
constexpr int kMaster = 1;
constexpr int kSlave = 2;
constexpr int kSlaveWait = 2;
constexpr int kSlaveRun = 3;

constexpr int kAliasBytes = 256;

// The time over which restarts in a row, none with a pass counted between
// them, may go on before they end a pass count (or TIMEOUT, when longer):
// a failure that comes back at every start (a time code that never
// decodes, a card that never moves data) would otherwise restart the run
// for ever, while a source that needs time to lock after each start (an
// IRIG-B source sends one frame a second) gets several seconds of it,
// however fast the restarts come. WAIT spaces the restarts out.
constexpr double kRestartBoundSeconds = 10;

} // namespace

void SourceQub::show_replay() { m_mwput(w_replay_, replay_); }

void SourceQub::keep_count(int next) {
  if (next != 7) kept_count_ = 0;
  else if (replay_ < 0) kept_count_ = replay_;
}

void SourceQub::restart() {
  keep_count(7);
  replay_ = 7;
  show_replay();
}

int SourceQub::state_after_restart_of(int otherwise) {
  const int next = kept_count_ < 0 ? kept_count_ : otherwise;
  kept_count_ = 0;
  return next;
}

void SourceQub::to_slave(int state) {
  if (sync_mode_ == kMaster) m_mwput(master_ + kSlaveReplay, state);
}

int SourceQub::slave_value(int offset) {
  int v = 0;
  m_lwget(master_ + offset, &v);
  return v;
}

bool SourceQub::read_replay() {
  int v = replay_;
  if (m_mwget(w_replay_, &v) <= 0 || v == replay_) return false;
  keep_count(v);
  replay_ = v;
  if (sync_mode_ == kMaster) {
    to_slave(v);
    // The slave catches up with this pass before the change takes effect.
    while (syncdata_ && slave_value(kSlaveCycle) < pass_)
      if (!pause(poll_)) break;
  }
  return true;
}

void SourceQub::start_of_run(bool reopened) {
  if (reopened) {
    replay_ = autors_ == -3 ? resume_state_ : 0;
    resume_state_ = 2;
    show_replay();
    to_slave(replay_);
    return;
  }
  m_sync();
  if (replay_ == 0)
    for (int i = 1; i <= multi_; ++i) qub_dmafunc(&h_, dmac_[i - 1], dma::kReset);
  to_slave(replay_);
}

SourceQub::Next SourceQub::loop_head() {
  for (;;) {
    if (!idle_state(replay_)) break;
    update(0);
    read_replay();
    if (replay_ == 7) {
      if (autors_ > 1) return Next::PassEnd; // the restart goes through the shutdown
      replay_ = state_after_restart_of(2);
      show_replay();
    }
    if (replay_ == 3 || replay_ == 4) {
      replay_ = 0;
      show_replay();
    }
    if (replay_ != 0 && replay_ != 99 && tuner_port(port_type_)) {
      decimation_ = qub_tuner_dec(&h_, decimation_, -1, 0);
      m_lwput(w_tuner_dec_, decimation_);
    }
    to_slave(replay_);
    if (leaving_state(replay_) || broken()) return Next::Leave;
    if (!pause(poll_)) return Next::Leave;
  }
  if (leaving_state(replay_) || replay_ > 11 || broken()) return Next::Leave;
  return start_pass();
}

SourceQub::Next SourceQub::start_pass() {
  geometry();
  // The slave's channels must be waiting for the start.
  if (sync_mode_ == kMaster)
    while (slave_value(kSlaveSync) == kSlaveWait)
      if (!pause(poll_)) return Next::Leave;
  if (running_ == 0) {
    const Start s = start_code(nodma_, replay_, autors_);
    if (s.state != replay_) {
      replay_ = s.state;
      show_replay();
    }
    int first = 0;
    double before = 0, after = 0;
    for (int i = multi_; i >= 1; --i) {
      if (i == 1) before = qub_time();
      const int r = qub_dmafunc(&h_, dmac_[i - 1], s.code);
      if (i == 1) {
        first = r;
        after = qub_time();
      }
    }
    if (first < 0) {
      m_warning(("Problem starting port: " + device_).c_str());
      replay_ = 99;
      show_replay();
      return Next::HeadNoWait;
    }
    running_ = 1;
    channels_started_ = now_seconds();
    ramsync(1);
    if (sync_mode_ == kSlave) m_mwput(w_sync_, kSlaveRun);
    records_ = 0;
    transfers_ = 0;
    described_ = 0;
    tc_checks_ = 0;
    tc_started(before, after);
    restart_blocks();
  }
  if (replay_ == 5) {
    // Spin: the card runs, the host moves nothing.
    while (replay_ == 5) {
      if (!pause(poll_)) return Next::Leave;
      update(0);
      read_replay();
    }
    return Next::HeadNoWait;
  }
  if (replay_ == 6) {
    running_ = 2;
    const int stopped = qub_dmafunc(&h_, ref_, dma::kStop);
    // A stop answers 0: the place where the card stopped is the channel's
    // write index, read once it stopped (in bytes of its ring share).
    const int64_t at = qub_dmafuncx(&h_, ref_, dma::kByteIndex);
    readback_ = readback_position(at > 0 ? at : stopped, input_.element_bytes, input_.element_count);
    restart_blocks();
    to_slave(replay_);
    pass_ = cycle_ - lost_ - 1;
  }
  return Next::Pass;
}

void SourceQub::shutdown_side() {
  const double from = m_secnds(0);
  while (qub_dmafunc(&h_, ref_, dma::kActive) > 0) {
    if (m_secnds(from) > timeout_) {
      m_warning("All DMA channels on this input did not shut down");
      if (autors_ > 2) {
        qub_dmafunc(&h_, ref_, dma::kBury);
        m_warning("Buried the non-responsive channels");
      }
      break;
    }
    if (!pause(0.1)) break;
  }
  pause(0.5);
}

// Pass-end rules 2 to 4: the channels stop. Returns false when a master
// must read its next pass at once to keep up with its slave.
bool SourceQub::stop_channels_at_pass_end() {
  if (sync_mode_ == kMaster && running_ != 0) {
    if (syncdata_ && pass_ < slave_value(kSlaveCycle)) return false;
    while (slave_value(kSlaveSync) == kSlaveRun)
      if (!pause(poll_)) break;
    if (syncdata_ && pass_ < slave_value(kSlaveCycle)) return false;
  }
  if (replay_ == 7 && autors_ > 1) {
    pause(0.1);
    qub_dmafunc(&h_, ref_, dma::kKill);
  }
  if (running_ == 1) {
    for (int i = 1; i <= multi_; ++i) qub_dmafunc(&h_, dmac_[i - 1], dma::kStop);
    for (int i = 1; i <= multi_; ++i) qub_dmafunc(&h_, dmac_[i - 1], dma::kReset);
  }
  running_ = 0;
  pass_ = 0;
  lost_ = 0;
  cycle_ = 1;
  records_ = 0;
  transfers_ = 0;
  described_ = 0;
  restart_blocks();
  start_position_ = out_position_;
  // The output's positions count from the next start on: a host-clock
  // reading of the channel stopped here stamps none of them.
  tc_reading_ = HostReading{};
  // A stopping pass end forgets the last time-code status, except a
  // restart's: the status that restarted the run stays, so a status that
  // stays bad through restart after restart is said once, not once a
  // restart.
  if (replay_ != 7) tc_last_status_ = 0;
  if (sync_mode_ == kSlave) {
    if (replay_ == 7) {
      replay_ = 0;
      kept_count_ = 0;
      show_replay();
    }
    m_mwput(w_sync_, kSlaveWait);
  }
  // Abort (MAXOUT reached, or asked for) ends the run: the automatic
  // restart would open the port again and find MAXOUT reached at once, over
  // and over. The set-up again (AUTORS -3) follows the pass end's rules.
  resetup_ = autors_ == -3 && replay_ != 8;
  if (!resetup_ && replay_ == 7 && autors_ >= 2) shutdown_side();
  return true;
}

// AUTORS -3: the ports are set up again (state 11) before the run goes on
// in `next`.
SourceQub::Next SourceQub::set_up_again(int next) {
  resetup_ = false;
  resume_state_ = next;
  replay_ = 11;
  show_replay();
  return Next::Leave;
}

SourceQub::Next SourceQub::pass_end() {
  resetup_ = false;
  // A master that drifted from its slave restarts.
  if (sync_mode_ == kMaster && syncdata_ && autors_ > 0 && pass_ > 0) {
    const int other = slave_value(kSlaveCycle);
    if (pass_ - other > 1 || other - pass_ > 1) {
      m_warning("Large Master/Slave misalignment - restarting");
      restart();
    }
  }
  // A restart of a pass count (the count kept for after it) counts towards
  // the end of the run; a pass end of any other kind starts the count anew.
  const bool counted_restart = replay_ == 7 && kept_count_ < 0;
  if (!counted_restart) restarts_without_pass_ = 0;
  if (keeps_running(replay_, autors_)) {
    if (replay_ == 6 && readback_ < 0) {
      if (!transfer_pass(true)) return Next::Leave;
    }
    if (replay_ == 6) {
      replay_ = 5;
      show_replay();
    }
  } else if (!stop_channels_at_pass_end()) {
    return Next::Pass;
  }
  if (counted_restart) {
    const double now = now_seconds();
    if (restarts_without_pass_++ == 0) no_pass_since_ = now;
    else if (now - no_pass_since_ >= restart_bound()) return end_pass_count();
  }
  if (replay_ < 0) {
    ++replay_;
    show_replay();
    if (replay_ == 0 || broken()) return Next::Leave;
    // The passes still to read are read after the set-up again.
    return resetup_ ? set_up_again(replay_) : Next::HeadNoWait;
  }
  // After the set-up again the run goes on in Continuous; Play One and the
  // stops have read their pass and idle.
  if (resetup_) {
    if (replay_ == 7) return set_up_again(state_after_restart_of(2));
    return set_up_again(replay_ == 1 || replay_ == 3 || replay_ == 4 ? 0 : 2);
  }
  if (replay_ == 1 || replay_ == 3 || replay_ == 4) {
    replay_ = 0;
    show_replay();
  }
  if (replay_ == 2 && !broken() && autors_ != -2) {
    // The next pass at once; channels stopped by a negative AUTORS are
    // started again through the loop head.
    return running_ != 0 ? Next::Pass : Next::HeadNoWait;
  }
  if (replay_ == 5) return broken() ? Next::Leave : Next::HeadNoWait;
  if (replay_ == 7) {
    replay_ = state_after_restart_of(state_after_restart(autors_));
    show_replay();
    to_slave(replay_);
  }
  if (replay_ > 7 || broken()) return Next::Leave;
  return Next::Head;
}

double SourceQub::restart_bound() const { return std::max(kRestartBoundSeconds, timeout_); }

void SourceQub::transfer_moved() {
  // Channels that have run the bound without a restart have recovered from
  // whatever restarted them before.
  if (restarts_without_pass_ > 0 && now_seconds() - channels_started_ >= restart_bound()) restarts_without_pass_ = 0;
  say_stalls();
}

void SourceQub::stall_restart() {
  restart();
  if (stalls_++ == 0) m_warning("Detected DMA stall - auto restarting");
}

void SourceQub::say_stalls() {
  if (stalls_ > 1) {
    char text[80];
    std::snprintf(text, sizeof text, "Detected DMA stall - auto restarting (%d times in a row)", stalls_);
    m_warning(text);
  }
  stalls_ = 0;
}

// The channels have stopped: the run leaves as an Abort does, and ends
// with a failure once its files are closed.
SourceQub::Next SourceQub::end_pass_count() {
  char text[200];
  std::snprintf(text, sizeof text,
                "%d restarts in a row read no pass in %.1f s (bound %g s: the longer of %g s and TIMEOUT; WAIT %g s "
                "between restarts): the run ends with the data written so far",
                restarts_without_pass_, now_seconds() - no_pass_since_, restart_bound(), kRestartBoundSeconds,
                std::max(wait_, 0.0));
  run_failure_ = text;
  kept_count_ = 0;
  replay_ = 8;
  show_replay();
  return Next::Leave;
}

void SourceQub::leave() {
  if (opened_) {
    for (int i = 1; i <= multi_ && i <= kMaxChannels; ++i)
      if (dmac_[i - 1] > 0) qub_dmafunc(&h_, dmac_[i - 1], dma::kCancel);
    if (mapped_) qub_mapfile(&h_, &map_, &input_, -fmode_);
  }
  mapped_ = false;
  running_ = 0;
  if (replay_ != 11 && opened_) {
    qub_close(&h_);
    opened_ = false;
  }
}

std::string SourceQub::device_result() const {
  char value[kAliasBytes];
  double number = 0;
  if (m_rfind(device_.c_str(), value, int(sizeof value), &number) != 'A')
    m_error(("Device argument not a proper result name: " + device_).c_str());
  return value;
}

void SourceQub::reopen() {
  if (replay_ == 9 || replay_ == 10) {
    std::string text = device_text_;
    if (replay_ == 9) text = device_result();
    config_ = prefix_ + expand(text);
    std::memset(&h_, 0, sizeof h_);
    const int r = qub_open(&h_, config_.c_str(), m_break(), 0);
    opened_ = true;
    if (r < 1) m_error(("ReOpening port: " + config_).c_str());
  }
  if (h_.ptype != port_type_) m_error("Not allowed to dynamically change port to different type");
  if (tuner_port(port_type_)) {
    decimation_ = qub_tuner_dec(&h_, decimation_, -1, 0);
    m_lwput(w_tuner_dec_, decimation_);
  }
  port_index_ = h_.pindex;
  pass_ = 0;
  lost_ = 0;
  cycle_ = 1;
  card_lost_ = 0;
}

// The channels are set up (setup_channels) and the output opened before.
void SourceQub::channels_and_replay() {
  start_of_run(false);
  for (;;) {
    Next next = Next::Head;
    while (next != Next::Leave) {
      switch (next) {
      case Next::Head:
        if (wait_ > 0 && !pause(wait_)) {
          next = Next::Leave;
          break;
        }
        next = loop_head();
        break;
      case Next::HeadNoWait: next = loop_head(); break;
      case Next::Pass:
        if (!transfer_pass(false)) {
          next = Next::Leave;
          break;
        }
        pass_statistics();
        next = pass_end();
        break;
      case Next::PassEnd: next = pass_end(); break;
      case Next::Leave: break;
      }
    }
    leave();
    if (!reopen_state(replay_) || broken()) {
      say_stalls();
      return;
    }
    reopen();
    setup_channels();
    start_of_run(true);
  }
}

} // namespace sourcequb
