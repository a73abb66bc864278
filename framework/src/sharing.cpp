// The files the primitives of one command line name, as files of the host:
// links followed, a numbered sequence of names taken as every file it
// makes, and which file two of them share.
#include <algorithm>
#include <cctype>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <utility>
#include <vector>

#include "internal.h"

namespace qorfw {
namespace {

namespace fs = std::filesystem;

// Links followed through at most this many steps (a loop of links ends there).
constexpr int kMostLinks = 40;
// The last number a sequence is compared to, and its digits: ARCHSF is an
// int, and its passes would have to count some 7.8 billion past the int's
// top to reach it (the count goes on in 64 bits).
constexpr long long kLastNumber = 9'999'999'999LL;
constexpr size_t kMostDigits = 10;

std::string without_prefix(const std::string& name) {
  return name.rfind("pipe:", 0) == 0 || name.rfind("ramd:", 0) == 0 ? name.substr(5) : name;
}

// The system's null device, under any name: what is written to it is kept
// nowhere, so primitives that share it lose nothing.
bool null_device(const fs::path& p) {
  struct stat st {
  }, null{};
  return ::stat(p.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 &&
         S_ISCHR(null.st_mode) && st.st_rdev == null.st_rdev;
}

// A file there, by its device and number (a file under two names).
std::optional<std::pair<dev_t, ino_t>> identity(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return std::make_pair(st.st_dev, st.st_ino);
}

long long power_of_ten(size_t k) {
  long long v = 1;
  while (k-- > 0) v *= 10;
  return v;
}

long long floor_div(long long a, long long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
long long ceil_div(long long a, long long b) { return -floor_div(-a, b); }

// The number digits stand for in a sequence from first (written without a
// leading zero, first to kLastNumber), or -1.
long long sequence_number(const std::string& digits, int first) {
  if (digits.empty() || digits.size() > kMostDigits || digits[0] == '0') return -1;
  for (char c : digits)
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
  const long long n = std::stoll(digits);
  return n >= first && n <= kLastNumber ? n : -1;
}

struct Range {
  long long lo, hi; // empty when lo > hi
};

// The values of the free digits of d (its one run of '?', k of them, read
// as a k-digit number) that make d a number of a sequence from first.
Range free_digits(const std::string& d, int first) {
  const size_t at = d.find('?');
  if (at == std::string::npos) return sequence_number(d, first) < 0 ? Range{1, 0} : Range{0, 0};
  const size_t k = std::min(d.find_first_not_of('?', at), d.size()) - at;
  const std::string a = d.substr(0, at), b = d.substr(at + k);
  if (!a.empty() && a[0] == '0') return {1, 0};
  const long long pk = power_of_ten(k), pb = power_of_ten(b.size());
  const long long base = (a.empty() ? 0 : std::stoll(a)) * pk * pb + (b.empty() ? 0 : std::stoll(b));
  // A number begins with a digit other than 0.
  Range r{a.empty() ? pk / 10 : 0, pk - 1};
  r.lo = std::max(r.lo, ceil_div(first - base, pb));
  r.hi = std::min(r.hi, floor_div(kLastNumber - base, pb));
  return r;
}

struct Numbered {
  const std::string &head, &tail;
  int first;
  // The character at i of a name whose number has `digits` digits: 0 for
  // a digit of the number.
  char at(size_t digits, size_t i) const {
    if (i < head.size()) return head[i];
    return i < head.size() + digits ? '\0' : tail[i - head.size() - digits];
  }
};

// The least n of p whose name head n tail is a name of q too, or -1.
long long common_number(const Numbered& p, const Numbered& q) {
  const size_t fixed_p = p.head.size() + p.tail.size(), fixed_q = q.head.size() + q.tail.size();
  long long least = -1;
  for (size_t lp = 1; lp <= kMostDigits; ++lp) {
    const size_t total = fixed_p + lp;
    if (total < fixed_q + 1 || total > fixed_q + kMostDigits) continue;
    const size_t lq = total - fixed_q;
    // Each number's digits: set by the other's text, or free where both
    // numbers lie (one digit for both).
    std::string dp(lp, '?'), dq(lq, '?');
    bool fits = true;
    for (size_t i = 0; i < total && fits; ++i) {
      const char cp = p.at(lp, i), cq = q.at(lq, i);
      if (cp && cq) {
        fits = cp == cq;
      } else if (cp || cq) {
        const char c = cp ? cp : cq;
        fits = std::isdigit(static_cast<unsigned char>(c)) != 0;
        (cp ? dq[i - q.head.size()] : dp[i - p.head.size()]) = c;
      }
    }
    if (!fits) continue;
    const Range rp = free_digits(dp, p.first), rq = free_digits(dq, q.first);
    const long long lo = std::max(rp.lo, rq.lo), hi = std::min(rp.hi, rq.hi);
    if (lo > hi) continue;
    const size_t at = dp.find('?');
    if (at != std::string::npos) {
      const size_t k = std::min(dp.find_first_not_of('?', at), dp.size()) - at;
      const std::string x = std::to_string(lo);
      dp.replace(at, k, std::string(k - x.size(), '0') + x);
    }
    // Longer numbers are larger: the first length that has one has the least.
    least = std::stoll(dp);
    break;
  }
  return least;
}

} // namespace

fs::path host_path(const std::string& name) {
  const std::string n = without_prefix(name);
  if (n.empty()) return {};
  std::error_code ec;
  const fs::path start = fs::absolute(n, ec);
  if (ec) return {};
  const fs::path relative = start.relative_path();
  std::deque<fs::path> parts(relative.begin(), relative.end());
  fs::path done = start.root_path();
  int links = 0;
  while (!parts.empty()) {
    const fs::path part = parts.front();
    parts.pop_front();
    if (part.empty() || part == ".") continue;
    // What is done has no link in it, so its parent is the folder's own.
    if (part == "..") {
      done = done.parent_path();
      continue;
    }
    const fs::path next = done / part;
    if (!fs::is_symlink(fs::symlink_status(next, ec))) {
      done = next;
      continue;
    }
    if (++links > kMostLinks) return {};
    const fs::path target = fs::read_symlink(next, ec);
    if (ec || target.empty()) return {};
    const fs::path rel = target.relative_path();
    parts.insert(parts.begin(), rel.begin(), rel.end());
    if (target.is_absolute()) done = target.root_path();
  }
  return done.lexically_normal();
}

HostFiles::HostFiles(const std::string& name) {
  fs::path p = host_path(name);
  if (!p.empty()) members_.push_back(Member{name, std::move(p)});
}

HostFiles::HostFiles(const std::string& before, const std::string& after, int first)
    : before_(before), after_(after), first_(std::max(first, 1)) {
  // The part of the name the number lies in, and the folder it is in.
  const std::string b = without_prefix(before);
  const size_t slash = b.rfind('/');
  head_ = slash == std::string::npos ? b : b.substr(slash + 1);
  const size_t end = after.find('/');
  tail_ = after.substr(0, end);
  rest_ = end == std::string::npos ? "" : after.substr(end);
  folder_ = host_path(slash == std::string::npos ? "." : slash == 0 ? "/" : b.substr(0, slash));
  if (folder_.empty()) return;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), stop; !ec && it != stop; it.increment(ec)) {
    const long long n = part_number(it->path().filename().string());
    if (n < 0) continue;
    fs::path p = host_path(name_of(n));
    if (!p.empty()) members_.push_back(Member{name_of(n), std::move(p)});
  }
}

long long HostFiles::part_number(const std::string& part) const {
  if (part.size() <= head_.size() + tail_.size() || part.compare(0, head_.size(), head_) != 0 ||
      part.compare(part.size() - tail_.size(), tail_.size(), tail_) != 0)
    return -1;
  return sequence_number(part.substr(head_.size(), part.size() - head_.size() - tail_.size()), first_);
}

// The number of the sequence whose name, its part not there, is that path
// (the part is the path's next step below the sequence's folder).
std::optional<long long> HostFiles::pattern_number(const fs::path& path) const {
  if (folder_.empty()) return std::nullopt;
  const fs::path below = path.lexically_relative(folder_);
  if (below.empty() || *below.begin() == "..") return std::nullopt;
  const long long n = part_number(below.begin()->string());
  if (n < 0 || host_path(name_of(n)) != path) return std::nullopt;
  return n;
}

std::string HostFiles::name_of(long long n) const { return before_ + std::to_string(n) + after_; }

std::optional<std::pair<std::string, std::string>> HostFiles::common(const HostFiles& other) const {
  // The other's files there, by path and by identity (one file under two
  // names: a hard link, a bind mount).
  std::map<fs::path, const Member*> by_path;
  std::map<std::pair<dev_t, ino_t>, const Member*> by_identity;
  for (const Member& k : other.members_) {
    by_path.emplace(k.path, &k);
    if (auto id = identity(k.path)) by_identity.emplace(*id, &k);
  }
  for (const Member& m : members_) {
    if (null_device(m.path)) continue;
    auto same = by_path.find(m.path);
    if (same != by_path.end()) return std::make_pair(m.name, same->second->name);
    if (auto id = identity(m.path)) {
      auto one = by_identity.find(*id);
      if (one != by_identity.end()) return std::make_pair(m.name, one->second->name);
    }
    if (auto n = other.pattern_number(m.path)) return std::make_pair(m.name, other.name_of(*n));
  }
  for (const Member& k : other.members_) {
    if (null_device(k.path)) continue;
    if (auto n = pattern_number(k.path)) return std::make_pair(name_of(*n), k.name);
  }
  // Two sequences numbered in one folder, the same text after the part: a
  // name both make.
  if (!folder_.empty() && folder_ == other.folder_ && rest_ == other.rest_) {
    const long long n = common_number(Numbered{head_, tail_, first_}, Numbered{other.head_, other.tail_, other.first_});
    if (n >= 0) {
      const long long m = other.part_number(head_ + std::to_string(n) + tail_);
      return std::make_pair(name_of(n), other.name_of(m));
    }
  }
  return std::nullopt;
}

} // namespace qorfw
