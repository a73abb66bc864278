// sourcequb: one framework message per call, the widget changes turned into
// card keys per channel, the real-time archive and the "Verbose" widget.
// Called from every polling and transfer loop; its mode has no effect.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sourcequb.h"

namespace sourcequb {
namespace {

// Text fields of messages: characters taken from the data.
constexpr size_t kDeviceText = 40;
constexpr size_t kGroupText = 16;
constexpr size_t kArchiveText = 80;
constexpr int kArchiveStartAt = 80, kArchiveLengthAt = 88;
// A start more than this many seconds ahead starts at once.
constexpr double kHugeOffset = 600;
// Values of the STATUS reply.
constexpr int kStatusValues = 7;
// States the messages set.
constexpr int kStopNow = 4;
constexpr int kAbort = 8;
constexpr int kReopenText = 10;
constexpr int kReopenIndex = 11;

// A text field: the first `max` bytes of the data (fewer when fewer came),
// up to a NUL, without trailing blanks and control characters.
std::string text_field(const uint8_t* data, int carried, size_t max) {
  const size_t n = std::min(carried > 0 ? size_t(carried) : size_t(0), max);
  std::string s(reinterpret_cast<const char*>(data), n);
  const size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
  return s;
}

// The bytes are copied because a byte buffer need not be aligned for a double. The index is not
// checked: callers first make sure that the value came, or rely on take_message having zeroed the
// rest of the buffer, which makes a missing value read as 0.
double value_at(const uint8_t* data, int index) {
  double v;
  std::memcpy(&v, data + size_t(index) * sizeof v, sizeof v);
  return v;
}

} // namespace

// keep_count gets the new state while replay_ still holds the old one; after the assignment it
// could no longer compare the two.
void SourceQub::set_replay(int state) {
  keep_count(state);
  replay_ = state;
  show_replay();
  to_slave(state);
}

// A destination of 0 or below means that nobody waits for an answer, as with the archive armed by
// the ARCH switch, whose requester is 0.
void SourceQub::reply(const char* name, int to, int info, const double* values, int count) {
  if (to <= 0) return;
  m$send_msgl_(name, &info, &count, values, &to);
}

// The widgets after the first seven: ids are consecutive in the order the
// run created them.
void SourceQub::widget_ids() {
  ids_known_ = true;
  w_rate_ = w_replay_ + 2;
  w_dec_ = w_replay_ + 3;
  w_freq_ = w_replay_ + 4;
  w_gain_ = w_replay_ + 5;
  // The optional widgets shift the ids after them, so this must follow the order of creation. With
  // w_lost_card_ at 12, no resampler, alg_ at least 1 and two arguments, w_alg_ is 13, the
  // arguments are 14 and 15, and w_verbose_ is 16.
  int next = w_lost_card_ + 1;
  if (w_resampler_ > 0) next = w_resampler_ + 1;
  if (alg_ >= 1) {
    w_alg_ = next++;
    w_arg1_ = next;
    next += narg_;
  }
  if (verbose_ >= 0) w_verbose_ = next;
}

// The message is taken before the widgets are read, so the values it puts into them reach the card
// in the same call, while msg_info_ still names its channel. Clearing msg_info_ first makes a
// change without a message apply to all channels. The archive step comes last and so finds a
// request that has just arrived.
void SourceQub::update(int) {
  if (!ids_known_) {
    widget_ids();
    arch_chunk_ = std::max(1, m_get_switch_def("ARCHTL", 0x20000));
    // The ARCH switch arms a live archive without a requester.
    if (arch_given_) {
      arch_state_ = 1;
      arch_requester_ = 0;
      arch_start_ = 0;
      arch_length_ = -1;
    }
  }
  msg_info_ = 0;
  if (m_msgid() > 0) take_message();
  widget_changes();
  archive_step();
  if (w_verbose_ > 0) {
    int v = verbose_;
    m_lwget(w_verbose_, &v);
    if (v != verbose_) {
      verbose_ = v;
      qub_setkeyl(&h_, 0, KEY_VERBOSE, v);
    }
  }
}

void SourceQub::take_message() {
  char name[QORFW_MSGNAME + 1] = {};
  // On input, bytes is the room in data; on return it is what the message carried. It is clamped
  // below before it serves as an offset into the array.
  int sender = 0, info = 0, count = 0, bytes = QORFW_MSGDATA;
  // Filled only when a message came (most looks find none): the bytes it
  // carried, and zeros after them.
  std::array<uint8_t, QORFW_MSGDATA> data;
  if (m$get_msg_(name, &sender, &info, &count, data.data(), &bytes) <= 0) return;
  const int carried = std::clamp(bytes, 0, QORFW_MSGDATA);
  std::fill(data.begin() + carried, data.end(), uint8_t(0));
  std::string n(name, strnlen(name, QORFW_MSGNAME));
  while (!n.empty() && n.back() == ' ') n.pop_back();
  msg_info_ = info;
  // The data are 8-byte values (or text filling them from byte 0): a count
  // of more values than came is refused.
  if (count < 0 || double(count) * sizeof(double) > double(carried)) {
    // A count of 5 with 32 bytes carried ends here, since it claims 40; a count of 4 passes. The
    // product is formed in double so that a huge count cannot wrap round to a small one.
    char text[160];
    std::snprintf(text, sizeof text, "Message %s refused: its count %d claims more than the %d data bytes it carries",
                  n.c_str(), count, carried);
    m_warning(text);
    return;
  }
  on_message(n, sender, info, count, data.data(), carried);
}

void SourceQub::on_message(const std::string& name, int sender, int info, int count, const uint8_t* data, int carried) {
  // Messages of values need their values.
  auto needs = [&](int values) {
    if (count >= values) return true;
    char text[120];
    std::snprintf(text, sizeof text, "Message %s needs %d value%s, it has %d", name.c_str(), values,
                  values == 1 ? "" : "s", count);
    m_warning(text);
    return false;
  };
  const double v0 = value_at(data, 0);
  // The widgets and fields such as gain_ hold one value for all channels, so comparing them cannot
  // tell that a single channel still differs. If GAIN 10 goes to channel 2 and then to channel 3,
  // the second message finds gain_ already at 10; only the force flag gets the key written for
  // channel 3.
  const bool each = multi_ > 1 || info == 1;

  if (name == "MGO") {
    if (info == 0 && replay_ != 0) {
      if (replay_ == 2 || replay_ > kStopNow) set_replay(kStopNow);
      return;
    }
    const double start = count >= 1 && v0 > 0 ? v0 : 0;
    if (start > 0) {
      if (start - now_seconds() > kHugeOffset) {
        m_warning("Huge trigger offset in message");
      } else {
        const double step = m_wait() > 0 ? m_wait() : poll_;
        // The time left is taken from the clock again after each pause, so errors in the pauses do
        // not add up, and the last pause is cut to what is left.
        for (double left = start - now_seconds(); left > 0 && !broken(); left = start - now_seconds())
          if (!pause(std::min(step, left))) break;
      }
    }
    set_replay(info);
    const double when = now_seconds();
    reply("=MGO", sender, info, &when, 1);
  } else if (name == "DEVICE") {
    if (replay_ != 0) m_error("DEVICE message can only be processed on a stopped port");
    if (info > 0) {
      // The port index is kept in a signed byte, hence the limit of 127.
      if (info > 127) {
        m_warning("DEVICE message: port index out of range");
        return;
      }
      h_.pindex = int8_t(info);
      set_replay(kReopenIndex);
    } else {
      device_text_ = text_field(data, carried, kDeviceText);
      set_replay(kReopenText);
    }
  } else if (name == "RFDG") {
    if (!needs(4)) return;
    // Nothing is sent to the card here. The values go into the widgets, and widget_changes, later
    // in the same update call, reads them back, checks and limits them, and writes the keys.
    m_dwput(w_rate_, nearest(v0));
    m_dwput(w_freq_, value_at(data, 1));
    m_lwput(w_dec_, nearest(value_at(data, 2)));
    m_lwput(w_gain_, nearest(value_at(data, 3)));
    if (each) force_rate_ = force_freq_ = force_dec_ = force_gain_ = true;
  } else if (name == "RATE") {
    if (!needs(1)) return;
    m_dwput(w_rate_, v0);
    if (each) force_rate_ = true;
  } else if (name == "FREQ") {
    if (!needs(1)) return;
    m_dwput(w_freq_, v0);
    if (each) force_freq_ = true;
    if (port_type_ == kTbank) qub_setkeyl(&h_, ref_, KEY_CHAN, info);
  } else if (name == "DEC") {
    if (!needs(1)) return;
    m_lwput(w_dec_, nearest(v0));
    if (each) force_dec_ = true;
  } else if (name == "GAIN") {
    if (!needs(1)) return;
    m_lwput(w_gain_, nearest(v0));
    if (each) force_gain_ = true;
  } else if (name == "RATIO") {
    if (!needs(1)) return;
    if (w_resampler_ > 0) m_dwput(w_resampler_, v0);
    else m_warning("RATIO message without a resampler (RATIO switch)");
  } else if (name == "NFREQ") {
    qub_setkeyl(&h_, ref_, KEY_CHAN, info);
    // The key holds the frequency as a fraction of half the sample rate: 2.5 MHz at a rate of 10
    // MHz is 0.5, and 0.5 * 10 MHz / 2 gives 2.5 MHz again. The preset from frequency_ is the
    // answer if the call leaves f untouched.
    double f = rate_ > 0 ? frequency_ * 2 / rate_ : 0;
    qub_getkey(&h_, ref_, KEY_NFREQ, &f, int(sizeof f));
    const double hz = f * rate_ / 2;
    reply("=NFREQ", sender, info, &hz, 1);
  } else if (name == "STATUS") {
    int sync = sync_mode_;
    m_mwget(w_sync_, &sync);
    const double all[kStatusValues] = {double(replay_), double(sync),  rate_,         double(decimation_),
                                       frequency_,      double(gain_), double(cycle_)};
    if (info >= 1 && info <= kStatusValues) reply("=STATUS", sender, info, &all[info - 1], 1);
    else reply("=STATUS", sender, info, all, kStatusValues);
  } else if (name == "TC") {
    if (!needs(1)) return;
    const TcReply r = tc_reply(v0);
    const double answer[3] = {r.u, r.whole, r.fraction};
    reply("=TC", sender, r.status, answer, 3);
  } else if (name == "JOIN" || name == "LEAVE") {
    if (info > 0) qub_setkeyl(&h_, ref_, KEY_IPVLAN, info);
    const std::string group = text_field(data, carried, kGroupText);
    const uint32_t ip = qub_str2ip(nullptr, group.c_str());
    if (ip == 0) {
      m_warning((name + " message: not a group address: " + group).c_str());
      return;
    }
    qub_setkeyl(&h_, ref_, name == "JOIN" ? KEY_JOIN : KEY_LEAVE, int32_t(ip));
  } else if (name == "ARCHIVE") {
    on_archive_message(sender, data, carried);
  } else if (name == "ARCHDONE" || name == "ARCHSTOP") {
    // A numbered live archive re-armed at a pass end is still live.
    if (arch_state_ == 3 || (arch_state_ == 1 && arch_rearmed_)) archive_finish(true);
    else m_warning("No RT ARCHIVE active for ARCHDONE");
  } else if (name == "RFFREQ") {
    if (!needs(1)) return;
    qub_setkeyd(&h_, ref_, KEY_RFFREQ, v0);
  } else if (name == "RFGAIN") {
    if (carried < 2) {
      m_warning("Message RFGAIN needs two data bytes");
      return;
    }
    // The gain is a raw 16-bit integer, not an 8-byte value, so the check above looks at the bytes
    // carried and not at the count.
    int16_t g;
    std::memcpy(&g, data, sizeof g);
    qub_setkeyl(&h_, ref_, KEY_RFGAIN, g);
  } else if (name == "REPLAY") {
    set_replay(info);
  } else if (name == "EXIT") {
    set_replay(kAbort);
  } else {
    m_warning(("Unexpected message: " + name).c_str());
  }
}

// ARCHIVE: the file name in the first 80 bytes, the start (double) at byte
// 80 and the length at byte 88 (0 when the message holds fewer bytes).
void SourceQub::on_archive_message(int sender, const uint8_t* data, int carried) {
  if (arch_state_ != 0) {
    m_warning("Previous ARCHIVE not completed yet");
    reply("=ARCHIVE", arch_requester_, -1, nullptr, 0);
    return;
  }
  const std::string name = text_field(data, carried, kArchiveText);
  double start, length;
  std::memcpy(&start, data + kArchiveStartAt, sizeof start);
  std::memcpy(&length, data + kArchiveLengthAt, sizeof length);
  const double none[3] = {0, 0, 0};
  if (name.empty() || !std::isfinite(start) || !std::isfinite(length)) {
    m_warning(name.empty() ? "ARCHIVE message without a file name" : "ARCHIVE start or length is not a number");
    reply("=ARCHIVE", sender, -4, none, 3);
    return;
  }
  arch_name_ = name;
  arch_start_ = start;
  arch_length_ = length;
  arch_requester_ = sender;
  arch_state_ = 1;
  if (archsf_ > 1) archsf_ = 1;
}

// Works in stages: read the widgets, compare them with the stored values, limit what changed,
// store the result, then write the keys for the chosen channels. Whatever is corrected on the way
// is also put back into its widget; otherwise widget and field would differ at the next poll and
// count as a new change.
void SourceQub::widget_changes() {
  double rate = rate_, freq = frequency_;
  int dec = decimation_, gain = gain_;
  m_dwget(w_rate_, &rate);
  m_lwget(w_dec_, &dec);
  m_dwget(w_freq_, &freq);
  m_lwget(w_gain_, &gain);
  if (!std::isfinite(rate) || rate <= 0) {
    m_warning("Sample rate must be above 0; kept");
    rate = rate_;
    // Without restoring the widget, the same bad rate would be read and warned about at each poll.
    // The rate must be settled before the frequency code below, which divides by it.
    m_dwput(w_rate_, rate_);
  }
  if (!std::isfinite(freq)) {
    freq = frequency_;
    m_dwput(w_freq_, frequency_);
  }
  bool rate_changed = force_rate_ || rate != rate_;
  bool dec_changed = force_dec_ || dec != decimation_;
  bool freq_changed = force_freq_ || freq != frequency_;
  const bool gain_changed = force_gain_ || gain != gain_;
  // The force flags hold for one pass only; left set, they would rewrite the keys at each poll.
  force_rate_ = force_dec_ = force_freq_ = force_gain_ = false;

  bool alg_changed = false;
  int alg = alg_;
  bool arg_changed[sizeof args_ / sizeof args_[0]] = {};
  int args[sizeof args_ / sizeof args_[0]] = {};
  if (w_alg_ > 0) {
    m_mwget(w_alg_, &alg);
    alg_changed = alg != alg_;
    for (int n = 1; n <= narg_; ++n) {
      args[n - 1] = args_[n - 1];
      m_lwget(w_arg1_ + n - 1, &args[n - 1]);
      arg_changed[n - 1] = args[n - 1] != args_[n - 1];
    }
  }
  double ratio = ratio_;
  bool ratio_changed = false;
  if (w_resampler_ > 0) {
    m_dwget(w_resampler_, &ratio);
    ratio_changed = std::isfinite(ratio) && ratio != ratio_;
  }

  // The channel to change: the message's, else all.
  const bool all = !(msg_info_ >= 1 && msg_info_ <= multi_);
  const int first = all ? 1 : msg_info_, last = all ? multi_ : msg_info_;

  if (freq_changed) {
    // The tuner call works in fractions of half the rate, so the frequency is scaled on the way in
    // and back to the rate's units on the way out. What it returns, not what was asked for,
    // becomes the new frequency.
    freq = qub_tuner_freq(&h_, 0, freq * 2 / rate, nullptr) * rate / 2;
    m_dwput(w_freq_, freq);
  }
  if (dec_changed && tuner_port(port_type_)) {
    const int d = qub_tuner_dec(&h_, dec, -1, 0);
    if (d != dec) {
      dec = d;
      m_lwput(w_dec_, dec);
      if (!quiet_) std::printf("Tuner decimation limited to %d\n", dec);
    }
  }
  if (dec_changed) refuse_card_decimation(dec);
  if (rate_changed || dec_changed) {
    // The output's period: the ring's (the rate over its factor) times the
    // host block.
    const double block = host_ ? std::max(std::abs(double(dec)), 1.0) : 1.0;
    // With host decimation by 4, a rate factor of 1 and a rate of 1000000, the output period is 4
    // microseconds. Without host decimation the block is 1 and the decimation enters through
    // rate_factor alone.
    period_ = rate_factor(host_, port_type_, std::max(dec, 1), std::max(output_.scalars_per_atom, 1)) * block / rate;
    // A negative estimate switches off the slip test in tc_check until a check has formed a new
    // one; the old estimate belongs to the old period.
    delta_estimate_ = -1;
    if (tc_on_ && replay_ != 0) {
      if (autors_ > 0) {
        set_replay(7);
      } else {
        if (rate_changed) m_warning("Sample rate change while acquiring may invalidate timecode");
        if (dec_changed) m_warning("Tuner decimation change while acquiring invalidates timecode");
      }
    }
  }
  rate_ = rate;
  decimation_ = dec;
  frequency_ = freq;
  gain_ = gain;

  for (int ch = first; ch <= last && ch <= kMaxChannels; ++ch) {
    const int dmac = dmac_[ch - 1];
    if (dmac <= 0) continue;
    if (rate_changed) {
      qub_setkeyl(&h_, dmac, KEY_RATE, nearest(rate));
      if (dec_changed) qub_setkeyl(&h_, dmac, KEY_DEC, card_decimation(host_, port_type_, dec));
    } else if (dec_changed) {
      qub_setkeyl(&h_, dmac, KEY_DEC, card_decimation(host_, port_type_, dec));
    }
    if (rate_changed || dec_changed || freq_changed) {
      // The key is relative to half the rate, so it is rewritten when only the rate changes: 2 MHz
      // is 0.4 at a rate of 10 MHz but 0.2 at 20 MHz. The spacing dfreq_ applies only when all
      // channels are set: with 1000, channel 3 gets freq + 2000. A message for one channel gives
      // that channel's own frequency.
      const double f = freq + (all ? (ch - 1) * dfreq_ : 0);
      qub_setkeyd(&h_, dmac, KEY_FREQ, f * 2 / rate);
    }
    if (gain_changed) qub_setkeyl(&h_, dmac, KEY_GAIN, gain);
    if (alg_changed) qub_setkeyl(&h_, dmac, KEY_ALG, alg);
    for (int n = 1; n <= narg_; ++n)
      if (arg_changed[n - 1]) qub_setkeyl(&h_, dmac, KEY_APPW + (n - 1), args[n - 1]);
    if (ratio_changed) {
      qub_setkeyd(&h_, dmac, KEY_RATIO, ratio);
      // The ratio is read back, so the widget and ratio_ end up with the value the card library
      // reports, not the one requested.
      ratio = qub_getkeyd(&h_, dmac, KEY_RATIO);
      m_dwput(w_resampler_, ratio);
    }
  }
  alg_ = alg;
  for (int n = 1; n <= narg_; ++n) args_[n - 1] = w_alg_ > 0 ? args[n - 1] : args_[n - 1];
  if (ratio_changed) ratio_ = ratio;
}

} // namespace sourcequb
