#include "platform/sim/keptstate.h"

#include <charconv>
#include <cstdio>
#include <memory>

#include "hw/firmware_hw.h"
#include "hw/keys_hw.h"
#include "platform/sim/boot/fpgasim.h"
#include "platform/sim/card.h"
#include "qub.h"

namespace qor::sim {
namespace {

constexpr std::string_view kFirstLine = "QOR simulated card state 1";
constexpr size_t kMaxCards = QUB_MAXDEV + 1; // device numbers 0-QUB_MAXDEV
constexpr size_t kMaxImageWords = 1u << 24;

// The card memory words a boot reads before it decides what to load.
std::vector<uint32_t> kept_addresses(const Card& card) {
  const uint32_t base = card.desc().cbase;
  std::vector<uint32_t> a{base | hw::kVersionWord};
  for (int slot = 0; slot < hw::kLoadSlots; ++slot) a.push_back(base | (hw::kLoadCrcWords + uint32_t(slot)));
  return a;
}

std::shared_ptr<XilinxConfig> fpga_of(const Card& card, size_t site) {
  return std::dynamic_pointer_cast<XilinxConfig>(card.desc().pms[site].fpga.config);
}

// FNV-1a over the text: a cut or changed file does not sum the same.
uint64_t check_sum(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (char c : text) {
    h ^= uint8_t(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

// Reads whitespace-separated numbers off the front of a line.
class Fields {
public:
  explicit Fields(std::string_view line) : rest_(line) {}
  bool word(std::string_view& out) {
    while (!rest_.empty() && rest_.front() == ' ') rest_.remove_prefix(1);
    if (rest_.empty()) return false;
    const size_t end = rest_.find(' ');
    out = rest_.substr(0, end);
    rest_ = end == std::string_view::npos ? std::string_view{} : rest_.substr(end);
    return true;
  }
  template <typename T> bool number(T& v, int base) {
    std::string_view w;
    if (!word(w)) return false;
    const auto [ptr, ec] = std::from_chars(w.data(), w.data() + w.size(), v, base);
    return ec == std::errc() && ptr == w.data() + w.size();
  }
  bool done() {
    std::string_view w;
    return !word(w);
  }

private:
  std::string_view rest_;
};

} // namespace

KeptCard take_kept(Card& card) {
  KeptCard k;
  k.devno = card.devno();
  k.type = card.desc().type;
  for (uint32_t a : kept_addresses(card)) k.words.emplace_back(a, card.mem(a));
  for (size_t site = 0; site < card.desc().pms.size(); ++site) {
    auto f = fpga_of(card, site);
    if (f && f->configured) k.fpgas.emplace_back(int(site), f->data.words);
  }
  return k;
}

void give_kept(Card& card, const KeptCard& kept) {
  const std::vector<uint32_t> mine = kept_addresses(card);
  for (const auto& [addr, value] : kept.words)
    for (uint32_t a : mine)
      if (a == addr) card.set_mem(addr, value);
  for (const auto& [site, image] : kept.fpgas) {
    if (site < 0 || size_t(site) >= card.desc().pms.size()) continue;
    if (auto f = fpga_of(card, size_t(site))) f->keep(image);
  }
}

std::string kept_text(const std::vector<KeptCard>& cards) {
  std::string t(kFirstLine);
  t += '\n';
  char buf[64];
  for (const KeptCard& k : cards) {
    std::snprintf(buf, sizeof buf, "card %d %d\n", k.devno, k.type);
    t += buf;
    for (const auto& [a, v] : k.words) {
      std::snprintf(buf, sizeof buf, "word %x %x\n", a, v);
      t += buf;
    }
    for (const auto& [site, image] : k.fpgas) {
      std::snprintf(buf, sizeof buf, "fpga %d %zu", site, image.size());
      t += buf;
      for (uint32_t w : image) {
        std::snprintf(buf, sizeof buf, " %x", w);
        t += buf;
      }
      t += '\n';
    }
  }
  std::snprintf(buf, sizeof buf, "end %016llx\n", static_cast<unsigned long long>(check_sum(t)));
  return t + buf;
}

std::optional<std::vector<KeptCard>> read_kept(std::string_view text) {
  // The end line and its sum first: a file cut short has none.
  if (text.empty() || text.back() != '\n') return std::nullopt;
  const size_t last = text.rfind('\n', text.size() - 2);
  if (last == std::string_view::npos) return std::nullopt;
  const std::string_view body = text.substr(0, last + 1);
  {
    Fields end(text.substr(last + 1, text.size() - last - 2));
    std::string_view tag;
    uint64_t sum = 0;
    if (!end.word(tag) || tag != "end" || !end.number(sum, 16) || !end.done() || sum != check_sum(body))
      return std::nullopt;
  }
  std::vector<KeptCard> cards;
  bool first = true;
  for (size_t at = 0; at < body.size();) {
    const size_t nl = body.find('\n', at);
    const std::string_view line = body.substr(at, nl - at);
    at = nl + 1;
    if (first) {
      if (line != kFirstLine) return std::nullopt;
      first = false;
      continue;
    }
    Fields f(line);
    std::string_view tag;
    if (!f.word(tag)) return std::nullopt;
    if (tag == "card") {
      KeptCard k;
      if (!f.number(k.devno, 10) || !f.number(k.type, 10) || !f.done() || k.devno < 0 || size_t(k.devno) >= kMaxCards ||
          cards.size() >= kMaxCards)
        return std::nullopt;
      cards.push_back(std::move(k));
    } else if (tag == "word") {
      uint32_t a = 0, v = 0;
      if (cards.empty() || !f.number(a, 16) || !f.number(v, 16) || !f.done()) return std::nullopt;
      cards.back().words.emplace_back(a, v);
    } else if (tag == "fpga") {
      int site = 0;
      size_t n = 0;
      // Each word takes two characters of the line at least.
      if (cards.empty() || !f.number(site, 10) || site < 0 || site > 3 || !f.number(n, 10) || n > kMaxImageWords ||
          n > line.size() / 2)
        return std::nullopt;
      std::vector<uint32_t> image(n);
      for (uint32_t& w : image)
        if (!f.number(w, 16)) return std::nullopt;
      if (!f.done()) return std::nullopt;
      cards.back().fpgas.emplace_back(site, std::move(image));
    } else {
      return std::nullopt;
    }
  }
  if (first) return std::nullopt;
  return cards;
}

} // namespace qor::sim
