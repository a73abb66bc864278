// sourcequb: the real-time archive. An armed request either copies a time
// window that has already passed out of the ring into the archive file, or
// writes the card's data live from now on, pass after pass, until it is
// told to stop or its length is reached.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "qorfw.h"
#include "sourcequb.h"

namespace sourcequb {
namespace {

namespace fs = std::filesystem;

constexpr int kArchiveMode = 0x1200; // output whose header follows every append
// Seconds before now that a start of 0 (or a negative start) means.
constexpr double kStartMargin = 0.001;
// Archive states.
constexpr int kIdle = 0, kArmed = 1, kCopying = 2, kLive = 3;

// A file name as a path of the host, every link in it followed, a link
// whose target does not exist yet too: opening the name for writing makes
// that target, so it is the file the name stands for. Empty when the name
// cannot be followed (a loop of links, a link that cannot be read).
fs::path host_path(const std::string& name) {
  char path[4096];
  return qorfw_host_path(name.c_str(), path, int(sizeof path)) > 0 ? fs::path(path) : fs::path();
}

bool same_file(const fs::path& a, const std::string& other) {
  if (other.empty()) return false;
  const fs::path b = host_path(other);
  if (b.empty()) return false;
  if (a == b) return true;
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

} // namespace

std::string plain_name(const std::string& name) {
  return name.rfind("pipe:", 0) == 0 || name.rfind("ramd:", 0) == 0 ? name.substr(5) : name;
}

bool same_file_name(const std::string& a, const std::string& b) {
  if (a.empty()) return false;
  const fs::path p = host_path(a);
  return !p.empty() && same_file(p, b);
}

namespace {

// The text of a numbered archive file's name around its number: "_" and
// the number stand in place of the ARCH name's first "(", or follow the
// name when it has none.
std::pair<std::string, std::string> archive_name_parts(const std::string& arch) {
  const size_t at = arch.find('(');
  if (at == std::string::npos) return {arch + "_", ""};
  return {arch.substr(0, at) + "_", arch.substr(at + 1)};
}

} // namespace

std::string archive_name(const std::string& arch, int64_t archsf) {
  if (archsf < 1) return arch;
  const auto [before, after] = archive_name_parts(arch);
  return before + std::to_string(archsf) + after;
}

std::string archive_records_name(const std::string& archive, const std::string& apacket) {
  std::string name = archive;
  // The last "." of the file's own name (a folder's is not cut).
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.resize(dot);
  return name + apacket;
}

void name_files() {
  // Text switches as the run reads them (a value too long ends the look
  // here, and the run refuses it).
  auto text = [](const char* name, std::string& value) {
    char t[256];
    const int r = m_get_uswitch(name, t, int(sizeof t));
    value = r > 0 ? t : "";
    return r >= 0;
  };
  qorfw_names_file("DMA input file", m_apick(1), m_get_sswitch("RTFILE") != 0);
  qorfw_names_file("output", m_apick(2), 1);
  std::string name;
  if (text("PACKET", name) && !name.empty()) qorfw_names_file("PACKET record file", name.c_str(), 1);
  std::string arch, apacket;
  if (!text("ARCH", arch) || arch.empty()) return;
  const bool records = text("APACKET", apacket) && !apacket.empty();
  const int archsf = m_get_switch("ARCHSF");
  if (archsf < 1) {
    qorfw_names_file("archive file", arch.c_str(), 1);
    if (records) qorfw_names_file("archive record file", archive_records_name(arch, apacket).c_str(), 1);
    return;
  }
  // A numbered archive goes on in the next file at every pass: every
  // number from ARCHSF on is a file the run may make.
  const auto [before, after] = archive_name_parts(arch);
  qorfw_names_numbered_files("archive file", before.c_str(), after.c_str(), archsf, 1);
  if (!records) return;
  // Each archive file's record file, as archive_records_name names it (a
  // mark in the number's place): numbered as the archive is, or one file
  // for all when the number lies past the last "." of the name.
  constexpr char kNumber = '\x01';
  const std::string marked = archive_records_name(before + kNumber + after, apacket);
  const size_t at = marked.rfind(kNumber);
  if (at == std::string::npos) {
    qorfw_names_file("archive record file", marked.c_str(), 1);
    return;
  }
  qorfw_names_numbered_files("archive record file", marked.substr(0, at).c_str(), marked.substr(at + 1).c_str(),
                             archsf, 1);
}

std::string SourceQub::archive_file_name(bool next) {
  const std::string name = archive_name(arch_name_, archsf_);
  if (next && archsf_ >= 1) ++archsf_;
  return name;
}

// The ARCH switch's first archive file and its record file are checked as
// any archive file name is, before the output is opened: a refused name
// ends the run with every file as it was.
void SourceQub::check_archive_switches() {
  if (!arch_given_) return;
  const std::string name = archive_file_name(false);
  archive_name_allowed(name);
  if (apacket_form_ != 1) return;
  const std::string records = archive_packet_name(name);
  if (records.size() < sizeof archive_packet_.file_name) archive_name_allowed(records, name.c_str());
}

// An archive file name: never one of the run's own files, and an existing
// file only when it is a data file (a new archive replaces an old one,
// never a file of another kind). A name that came in a message must also
// lie in the framework's data area (or a folder the framework allows); the
// ARCH switch is the user's own choice. A refused message name is warned
// and answered (the caller replies -4); a refused ARCH switch ends the run.
// `also` names one more file of the run (the open archive, for its record
// file).
bool SourceQub::archive_name_allowed(const std::string& name, const char* also) {
  const bool from_message = arch_requester_ > 0;
  auto refuse = [&](const char* why) {
    const std::string text = std::string("ARCHIVE file ") + why + ": " + name;
    if (!from_message) m_error(text.c_str());
    m_warning(text.c_str());
    return false;
  };
  if (name.empty()) return refuse("has no name");
  if (name.size() >= sizeof archive_.file_name) return refuse("name too long");
  if (name.rfind("pipe:", 0) == 0 || name.rfind("ramd:", 0) == 0) return refuse("must be a plain file");
  if (from_message && !qorfw_data_name_allowed(name.c_str())) return refuse("lies outside the data area");
  const fs::path p = host_path(name);
  if (p.empty()) return refuse("cannot be resolved");
  if (same_file(p, input_.file_name) || same_file(p, output_.file_name) ||
      (packet_form_ == 1 && same_file(p, packet_.file_name)) || (also && same_file(p, also)))
    return refuse("would overwrite a file of this run");
  std::error_code ec;
  if (fs::exists(p, ec)) {
    if (!fs::is_regular_file(p, ec) || ::access(p.c_str(), W_OK) != 0) return refuse("cannot be written");
    if (qorfw_data_file(p.c_str()) != 1) return refuse("would replace a file that is not a data file");
  }
  if (::access(p.parent_path().c_str(), W_OK) != 0) return refuse("folder cannot be written");
  return true;
}

void SourceQub::archive_step() {
  if (arch_state_ != kArmed) arch_rearmed_ = false;
  if (arch_state_ == kArmed) archive_armed();
  else if (arch_state_ == kCopying) archive_copy();
}

void SourceQub::archive_armed() {
  const int64_t index = qub_dmafuncx(&h_, ref_, dma::kByteIndex);
  const int cycle = qub_dmafunc(&h_, ref_, dma::kCycles);
  if (index < 0 || cycle < 0) return; // the card did not answer: try again
  const double now = now_seconds();
  // The ring's samples, at the ring's period (the output's over the host
  // block): the span of the ring and the window's samples.
  const double span = output_.atoms_per_element * input_.element_count * ring_period();
  arch_status_ = 1;
  const double start = arch_start_ > 0 ? arch_start_ : now - arch_start_ - kStartMargin;
  const double length = arch_length_ <= 0 ? span : arch_length_;

  if (arch_start_ == 0 || arch_length_ < 0) {
    // Live from the current place of the pass on. Its first sample counts,
    // as the capture does, every sample since the channels started: the
    // passes given up too.
    if (running_ != 1 || pass_ < 1) return;
    const double first = given_up_atoms() + ((pass_ - 1) * input_.element_count + done_) * input_.atoms_per_element;
    arch_live_position_ = done_ * input_.atoms_per_element;
    arch_state_ = kLive;
    arch_rearmed_ = false;
    archive_open(first, length);
    return;
  }

  // A window of the ring: it must fit the ring and lie within its span.
  const double bytes = std::floor(input_.atom_bytes * length / ring_period());
  int status = 1;
  if (length > span || !(bytes <= double(share_))) {
    m_warning("ARCHIVE length longer than buffer");
    status = -2;
  } else if (start < now - span) {
    m_warning("ARCHIVE length not in current buffer");
    status = -3;
  } else if (start > now + span) {
    m_warning("ARCHIVE too far in future");
    status = -4;
  }
  if (status == 1 && start + length > now) return; // the window has not ended yet
  if (status == 1) {
    try {
      arch_buffer_.assign(size_t(bytes), 0);
    } catch (const std::bad_alloc&) {
      m_warning("ARCHIVE length longer than buffer");
      arch_buffer_ = {};
      status = -2;
    }
  }
  const double position = std::floor(double(index) / input_.atom_bytes) - nearest64((now - start) * rate_);
  const int64_t at = int64_t(position * input_.atom_bytes);
  if (status == 1 && (at < -share_ || at > share_)) {
    m_warning("ARCHIVE length not in current buffer");
    status = -3;
  }
  if (status != 1) {
    arch_buffer_ = {};
    arch_state_ = kIdle;
    arch_status_ = status;
    const double none[3] = {0, 0, 0};
    reply("=ARCHIVE", arch_requester_, status, none, 3);
    return;
  }

  // The window's bytes: from the ring end first when it began in the
  // previous pass of the card, then from the ring start.
  const auto* ring = static_cast<const uint8_t*>(map_.vaddr);
  const int64_t want = int64_t(arch_buffer_.size());
  int64_t put = 0;
  if (at < 0) {
    const int64_t n = std::min(-at, want);
    std::memcpy(arch_buffer_.data(), ring + (share_ + at), size_t(n));
    put = n;
  }
  const int64_t from = std::max<int64_t>(at, 0);
  const int64_t n = std::min(want - put, share_ - from);
  if (n > 0) std::memcpy(arch_buffer_.data() + put, ring + from, size_t(n));
  const double first = double(cycle) * input_.element_count * input_.atoms_per_element + position;
  arch_state_ = kCopying;
  archive_open(first, length);
}

bool SourceQub::archive_open(double start_sample, double length) {
  m$propagate_(&input_, &archive_);
  const std::string name = archive_file_name();
  const double none[3] = {0, 0, 0};
  if (!archive_name_allowed(name)) {
    arch_buffer_ = {};
    arch_state_ = kIdle;
    arch_status_ = -4;
    reply("=ARCHIVE", arch_requester_, arch_status_, none, 3);
    return false;
  }
  std::snprintf(archive_.file_name, sizeof archive_.file_name, "%s", name.c_str());
  if (input_.type_class == 2) archive_.file_type = 1000;
  // The archive holds ring samples: its step and count are theirs.
  archive_.x_step = ring_period();
  archive_.element_count = nearest(length / ring_period());
  // Without time code the values are those of a capture at sample 0 of
  // second 0.
  arch_reply_[0] = -start_sample;
  arch_reply_[1] = 0;
  arch_reply_[2] = 0;
  if (tc_on_) {
    double offset = 0, delta = period_, whole = 0, fraction = 0;
    // Through the last host-clock reading, as the checks read: an archive
    // may open after the card has ended the reference channel's pass.
    const int st = read_tc(&offset, &delta, &whole, &fraction, 0);
    // The capture's year as the checks take it (the archive may open before
    // the first check has settled it, or after New Year's roll-over and
    // before the check that follows it).
    const double year = capture_offset(st, whole, fraction);
    // The archive holds the ring's samples, of which the host block makes
    // one output sample: the capture's offset, in output samples once the
    // time code's scale is taken off (tc_scale: the card library's offset
    // is already in ring samples on a module port, the test ramp and with
    // averaging), goes into ring samples, and the ring samples from it to
    // the start are taken at the ring's period.
    const double block = std::max(host_block_, 1);
    const double capture = offset / tc_scale() * block;
    double epoch_whole = year + whole;
    double epoch_fraction = (start_sample - capture) * (period_ / block) + fraction;
    m$put_epoch_(&archive_, &epoch_whole, &epoch_fraction);
    arch_reply_[0] = capture - start_sample;
    arch_reply_[1] = year + whole;
    arch_reply_[2] = fraction;
  }
  m_open(&archive_, kArchiveMode);
  if (!archive_.is_open) {
    arch_buffer_ = {};
    arch_state_ = kIdle;
    arch_status_ = -4;
  }
  arch_given_up_ = given_up_atoms();
  // The records count without the passes given up (a record's capture is
  // taken less all of them, those given up while the archive is written
  // among them).
  if (apacket_form_ >= 0 && archive_.is_open) archive_packets_open(start_sample - given_up_atoms());
  if (arch_state_ != kArmed) reply("=ARCHIVE", arch_requester_, arch_status_, arch_reply_, 3);
  return archive_.is_open != 0;
}

// Appends the next chunk of a copied window; the last one closes it.
void SourceQub::archive_copy() {
  const double eb = archive_.element_bytes;
  if (!(eb > 0)) {
    archive_finish(true);
    return;
  }
  const double held = std::floor(double(arch_buffer_.size()) / eb);
  const double left = std::min(double(nearest(archive_.element_count - archive_.position)), held - archive_.position);
  const int n = int(std::min(left, double(arch_chunk_)));
  if (n > 0) append(archive_, arch_buffer_.data() + size_t(archive_.position * eb), n);
  if (n <= 0 || archive_.position >= archive_.element_count || archive_.position >= held) archive_finish(true);
}

void SourceQub::archive_finish(bool done_reply) {
  m_close(&archive_);
  m_close(&archive_packet_);
  arch_buffer_ = {};
  arch_state_ = kIdle;
  arch_rearmed_ = false;
  if (done_reply) reply("ARCHDONE", arch_requester_, 0, nullptr, 0);
}

// After every transfer of a live archive: the ring's data up to the end of
// the transfer, for every channel; with archive packets in chunks of ARCHTL
// atoms, each after its record.
void SourceQub::archive_live(double done, int n) {
  if (arch_state_ != kLive) return;
  const double available = input_.atoms_per_element * std::min(done + double(n) * geo_.skip, input_.element_count);
  const int channels = std::max(multi_, nchn_);
  const auto* ring = static_cast<const uint8_t*>(map_.vaddr);
  const bool packets = apacket_form_ >= 0;
  const double least = packets ? std::max(archtl_, 1) : 1;
  if (tc_on_ && archive_.position == 0 && given_up_atoms() != arch_given_up_) {
    // Passes given up since the archive opened, before its first sample
    // was written: the sample it begins at is that many ring samples on.
    double whole = archive_.epoch_whole;
    double fraction = archive_.epoch_fraction + (given_up_atoms() - arch_given_up_) * ring_period();
    m$put_epoch_(&archive_, &whole, &fraction);
    arch_given_up_ = given_up_atoms();
  }
  while (available - arch_live_position_ >= least) {
    double amount = available - arch_live_position_;
    if (packets) amount = std::min(amount, double(std::max(archtl_, 1)));
    if (arch_length_ >= 0) amount = std::min(amount, archive_.element_count - archive_.position);
    if (amount < 1) break;
    const int count = int(std::min(amount, 1e9));
    for (int i = 1; i <= channels; ++i) {
      double at = arch_live_position_ * input_.atom_bytes;
      if (multi_ > 1) at += double(i - 1) * double(share_);
      if (nchn_ > 1) at += double(i - 1) * n * input_.atom_bytes;
      if (at < 0 || at + count * input_.atom_bytes > double(map_.bytes) || ring == nullptr) {
        m_warning("ARCHIVE data lies outside the ring; archive closed");
        archive_finish(true);
        return;
      }
      if (packets) archive_record(i, count);
      append(archive_, ring + size_t(at), count);
    }
    if (packets) {
      archive_record_.tco -= archive_record_.elem;
      archive_described_ += archive_record_.elem;
    }
    arch_live_position_ += double(nchn_) * count;
  }
  if (arch_length_ >= 0 && archive_.position >= archive_.element_count) archive_finish(true);
}

// At a pass end: a numbered live archive goes on in the next file; the live
// position starts again at the ring start.
void SourceQub::archive_pass_end() {
  if (arch_state_ != kLive) return;
  arch_live_position_ = 0;
  if (archsf_ >= 1) {
    m_close(&archive_);
    m_close(&archive_packet_);
    arch_state_ = kArmed;
    arch_rearmed_ = true;
  } else if (flush_) {
    m_hcbfunc(&archive_, 8, 0);
    if (archive_packet_.is_open) m_hcbfunc(&archive_packet_, 8, 0);
  }
}

} // namespace sourcequb
