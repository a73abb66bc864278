// The GPS module's window on a simulated card.
#include "platform/sim/iom/gps/gps.h"

#include <cmath>
#include <mutex>

#include "platform/sim/card.h"
#include "platform/sim/iom/modsim.h"
#include "platform/sim/jtag/jtagcard.h"

namespace qor::sim {

namespace {

constexpr uint32_t kMemAddr = 0x104, kMemData = 0x100; // the soft-processor memory phases
constexpr uint32_t kSysReg = 0xFD000008u, kCommand = 0xFD00000Cu;
constexpr uint32_t kUpdate = 0xFD000100u, kWeekWord = 0xFD000104u, kTow = 0xFD000108u, kAlt = 0xFD00010Cu,
                   kLat = 0xFD000110u, kLon = 0xFD000114u, kNmeaLength = 0xFD000118u;
constexpr uint32_t kMillis = 0x1004, kNmeaText = 0x2000, kRevision = 0x4000, kRate = 0x4004;
constexpr uint32_t kGoodUser = 0x5A71D, kOtherUser = 0x12345, kGpsIdcode = 0x4000093;
constexpr uint32_t kGoodRate = 45, kBadRate = 0;
constexpr double kWeek2048 = 2185747182.0; // 1950-epoch second of GPS week 2048
constexpr double kEpoch1950To1970 = 631152000.0;
constexpr int64_t kWeekSeconds = 604800;

// The chain of a GPS module's FPGA: its module site's, or the board
// controller's own (site 9).
uint32_t gps_chain(int site) { return site == 9 ? kChainController : module_chain_code(site - 1); }

// Four bytes or more are handled apart because shifting a 32-bit value by 32 is undefined. A
// length of 2 gives 0xFFFF, 0 gives 0.
uint32_t bytes_mask(uint32_t len) { return len >= 4 ? 0xFFFFFFFFu : (1u << (8 * len)) - 1; }

// Hundreds go to bits 28-31, tens to 24-27, ones to 20-23: 507 ms gives 0x50700000.
uint32_t bcd3(int ms) { return uint32_t(ms / 100 % 10) << 28 | uint32_t(ms / 10 % 10) << 24 | uint32_t(ms % 10) << 20; }

} // namespace

void GpsModel::load(std::string_view image) {
  // Every load is recorded, also one of the other revision's image, which leaves the module not
  // running.
  loads.emplace_back(image);
  const std::string_view own = revision == 2 ? "qorgpsx_d" : "qorgps_d";
  running = image == own;
  if (!card) return;
  if (JtagDevice* d = card->jtag().chains.device(gps_chain(site)))
    d->usercode = unknown_usercode ? kOtherUser : kGoodUser;
}

// A fixed time wins over the clock and ignores offset_s.
double GpsModel::time(double wall) const { return fixed ? *fixed : wall + kEpoch1950To1970 + offset_s; }

uint32_t GpsModel::word(uint32_t addr, double wall) const {
  // Checked first, so a forced word hides even the computed ones.
  if (auto f = forced.find(addr); f != forced.end()) return f->second;
  const double g = time(wall);
  const double whole = std::floor(g);
  const int ms = int((g - whole) * 1000.0);
  // The update state, and the second the words hold.
  const int state = never_idle ? 1 : ms < 500 ? 0 : ms < 520 ? 1 : 2;
  // The new second shows only from 520 ms on: at 10.300 s and 10.510 s the words still hold second
  // 9, at 10.520 s second 10.
  const int64_t held = int64_t(whole) - (ms < 520 ? 1 : 0);
  const int64_t since = held - int64_t(kWeek2048);
  int64_t week = 2048 + since / kWeekSeconds, sow = since % kWeekSeconds;
  // Division truncates toward zero, so times before week 2048 need a borrow: one second before it
  // gives week 2048 and second -1, corrected to week 2047 and second 604799.
  if (sow < 0) {
    sow += kWeekSeconds;
    --week;
  }
  switch (addr) {
  case kUpdate: return uint32_t(state);
  case kWeekWord:
    // Week 2185 with dop 1, stage 3 and 9 satellites packs to 0x08891309.
    return uint32_t(week & 0xFFFF) << 16 | uint32_t(dop & 0xF) << 12 | uint32_t(stage & 0xF) << 8 |
           uint32_t(sats & 0xFF);
  // Milliseconds of the week; the largest value, 604799000, fits in 32 bits.
  case kTow: return uint32_t(sow * 1000);
  case kAlt: return uint32_t(alt);
  case kLat: return uint32_t(lat);
  case kLon: return uint32_t(lon);
  case kNmeaLength: return nmea_length ? *nmea_length : uint32_t(nmea.size());
  case kMillis: return bcd3(ms);
  case kRevision: return uint32_t(revision);
  case kRate: return running ? kGoodRate : kBadRate;
  default: break;
  }
  // Text is packed with the first character in the low byte: "$GPG" reads 0x47504724. Bytes past
  // the end of the text are 0.
  if (addr >= kNmeaText && addr < kNmeaText + 0x2000) {
    uint32_t w = 0;
    for (uint32_t k = 0; k < 4; ++k) {
      const size_t i = addr - kNmeaText + k;
      if (i < nmea.size()) w |= uint32_t(uint8_t(nmea[i])) << (8 * k);
    }
    return w;
  }
  // Host writes land in this map too, but one to a computed address does not change what is read
  // there.
  auto it = words.find(addr);
  return it == words.end() ? 0 : it->second;
}

std::shared_ptr<GpsModel> make_gps(Card& card, int site, int revision, bool running) {
  if (site != 1 && site != 2 && site != 9) return nullptr;
  auto model = std::make_shared<GpsModel>();
  model->revision = revision;
  model->running = running;
  model->card = &card;
  model->site = site;
  std::lock_guard lk(card.mutex());
  // The module's FPGA: the one the description or the test fitted, else its own.
  const uint32_t chain = gps_chain(site);
  if (!card.jtag().chains.device(chain)) {
    JtagDevice d;
    d.idcode = kGpsIdcode;
    d.irlen = 6;
    card.jtag().chains.add(chain, d);
  }
  // When not running, the device keeps the user code it has until load() sets one.
  if (running) card.jtag().chains.device(chain)->usercode = kGoodUser;
  Card* c = &card;
  GpsModel* m = model.get(); // the card keeps the model with its window
  // The address is shared, not per copy: the handler is fitted under both the chain and the site's
  // select, and an address loaded through one serves the other.
  auto ptr = std::make_shared<uint32_t>(0);
  WindowPart w = [c, m, keep = model, ptr](int fn, uint32_t addr, uint32_t data,
                                           uint32_t len) -> std::optional<uint32_t> {
    // The upper bits select the part and are dropped here.
    const uint32_t low = addr & 0xFFFF;
    const double wall = c->clock() ? c->clock()->wall() : 0.0;
    if (low == kMemAddr && fn == 16) {
      *ptr = data;
      return data;
    }
    if (low == kMemData) {
      const uint32_t at = *ptr;
      // Only full words advance the address. After loading 0xFD000104, three 4-byte reads give the
      // week word, the time of week and the altitude; a shorter access stays where it is.
      if (len >= 4) *ptr += 4;
      if (fn == 17) return m->word(at & ~3u, wall) & bytes_mask(len);
      // The two command registers log the data unmasked and in order, while the map below keeps
      // just the latest value, cut to the access length.
      if (at == kSysReg) m->sysregs.push_back(data);
      else if (at == kCommand) m->commands.push_back(data);
      m->words[at & ~3u] = data & bytes_mask(len);
      return data;
    }
    if (fn == 16) {
      if (low == 0) m->reg_byte = uint8_t(data);
      else m->words[low & ~3u] = data & bytes_mask(len);
      return data;
    }
    return m->word(low & ~3u, wall) & bytes_mask(len);
  };
  card.jtag().fit_part(chain, w);
  // Site 9 has no module select, so its window is reached through the chain alone.
  if (site != 9) card.jtag().fit_part(site == 1 ? 0x11u : 0x12u, w);
  return model;
}

std::shared_ptr<GpsModel> fit_gps(Card& card, int site, int revision, bool running) {
  std::lock_guard lk(card.mutex());
  auto model = make_gps(card, site, revision, running);
  // make_gps has already refused other sites, so the index is 0 or 1 here; a site 9 model is kept
  // by its window alone.
  if (model && site <= 2) card.modules().gps[size_t(site - 1)] = model;
  return model;
}

} // namespace qor::sim
