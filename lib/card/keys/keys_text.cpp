// Text interfaces over the key dispatch: TABLE strings, the per-module key
// lists and the register names of the register read and write calls.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "bus/modclass.h"
#include "os/backend.h"
#include "qub.h"

namespace {

// Sizes of the TABLE text.
constexpr int kTableMax = 1023; // rewritten table, without its zero
constexpr int kItemMax = 80;    // one item, with its zero
constexpr int kNameMax = 48;    // a name or a value, with its zero
constexpr int kTextValue = 40;  // text value read back
// Valid slots are 0 to 15. The value 16 itself also serves as the mark for a CORE item whose
// number was bad.
constexpr int kCoreSlots = 16;

// Collects the rewritten table. Every item ends in a comma, and parsetable turns the last one into
// the closing brace, so closing a table with items adds no length. Once an item fails to fit,
// later and shorter ones are dropped too, so no gap appears in the middle.
struct Out {
  std::string s = "{";
  bool full = false;
  // Appends one item and its comma, or nothing when the table would pass
  // its limit.
  void item(const std::string& it) {
    if (full) return;
    if (s.size() + it.size() + 1 > size_t(kTableMax)) {
      std::printf("Err: table text longer than %d characters, items dropped from %s\n", kTableMax, it.c_str());
      full = true;
      return;
    }
    s += it;
    s += ',';
  }
};

std::string fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

std::string fmti(int32_t v) { return std::to_string(v); }

// A TABLE number: the number, then at most a multiplier letter (K, M or G)
// right after it. False, after a message, when the text is no such number
// or its value does not fit the type (D double, F float, others 32-bit
// integers, truncated).
bool tableNumber(const std::string& name, const std::string& text, char type, double& v) {
  const char* s = text.c_str();
  char* end = nullptr;
  // Accepts 2K as 2048 and 1.5M as 1572864. Text left over after the letter, as in 2KB, makes the
  // number invalid, and the finite test also rejects inf and nan, which strtod reads.
  v = std::strtod(s, &end);
  bool ok = end != s;
  if (ok) {
    switch (*end) {
    case 'K':
      v *= 1024.0;
      ++end;
      break;
    case 'M':
      v *= 1048576.0;
      ++end;
      break;
    case 'G':
      v *= 1073741824.0;
      ++end;
      break;
    default: break;
    }
    ok = *end == '\0' && std::isfinite(v);
  }
  // Integer types are truncated later, so the bounds are open at one beyond the range:
  // 2147483647.9 passes and becomes 2147483647.
  if (ok && type == 'F') ok = std::fabs(v) <= double(std::numeric_limits<float>::max());
  else if (ok && type != 'D') ok = v > -2147483649.0 && v < 2147483648.0;
  if (!ok) std::printf("Err: table value %s=%s is not a number its type holds\n", name.c_str(), text.c_str());
  return ok;
}

} // namespace

extern "C" {

// Applies and rewrites a table of items. A dir above 0 only sets keys, 0 sets them and reads them
// back, below 0 only reads. The buffer needs max + 1 bytes, because the closing zero may land at
// text[max]. An item with a bad number is skipped without stopping the rest.
int parsetable(QUBSTRUCT* p, int dmac, char* text, int max, int dir) {
  if (p == nullptr || text == nullptr) return -1;
  if (max < 0) max = 0;
  if (max > kTableMax) max = kTableMax;
  std::string in(text, strnlen(text, size_t(max) + 1));
  size_t b = 0, e = in.size();
  // The outer bracket is optional at either end, and the two need not match.
  if (b < e && (in[b] == '{' || in[b] == '(')) ++b;
  if (e > b && (in[e - 1] == '}' || in[e - 1] == ')')) --e;
  Out out;
  int core = -1;
  bool sawCore = false;
  size_t at = b;
  while (at < e) {
    while (at < e && (unsigned char)in[at] <= ' ') ++at;
    size_t end = in.find(',', at);
    if (end == std::string::npos || end > e) end = e;
    std::string item = in.substr(at, end - at);
    at = end + 1;
    // Skips the empty items that doubled or trailing commas produce. Only leading blanks were
    // removed, so a blank after a number still makes it invalid.
    if (item.empty()) continue;
    if (item.size() + 1 > size_t(kItemMax)) {
      std::printf("Err: table item longer than %d characters dropped\n", kItemMax - 1);
      continue;
    }
    size_t eq = item.find('=');
    std::string name = item.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
    const bool hasValue = eq != std::string::npos;
    if (name.size() + 1 > size_t(kNameMax) || value.size() + 1 > size_t(kNameMax)) {
      std::printf("Err: table name or value longer than %d characters dropped: %s\n", kNameMax - 1, name.c_str());
      continue;
    }
    // The core context.
    if (name == "CORE") {
      double n = 0;
      sawCore = true;
      if (!tableNumber(name, value, 'L', n)) {
        // No core is selected: the core items that follow are refused.
        core = kCoreSlots;
        continue;
      }
      core = int(n);
      // From here on the items address this core instead of the card, until the next CORE item. A
      // negative number such as CORE=-1 switches back to card keys, since the tests below ask for
      // core >= 0.
      p->mci = core;
      out.item(item);
      continue;
    }
    if (core >= 0 && (name == "NAME" || name == "OPEN")) {
      if (core >= kCoreSlots) std::printf("Core=%d out of range\n", core);
      else if (name == "NAME") {
        // NAME fills the slot, so it has to come before OPEN and before any other item for that
        // core, which are refused while the slot is null.
        p->cores[core] = core_alloc(value.c_str(), "QORP", p);
        if (p->cores[core] != nullptr) core_defconfig(static_cast<ZIDA*>(p->cores[core]));
      } else if (p->cores[core] == nullptr) std::printf("Core=%d not instatiated\n", core);
      else core_open(static_cast<ZIDA*>(p->cores[core]));
      out.item(item);
      continue;
    }
    // The type letter of a prefix.
    char type = 0;
    std::string bare = name;
    // A prefix needs at least one character after the colon: D:FREQ gives type D and the name
    // FREQ.
    if (name.size() > 2 && name[1] == ':') {
      type = name[0];
      bare = name.substr(2);
    }
    if (core >= 0) {
      if (core >= kCoreSlots) {
        std::printf("Core=%d out of range\n", core);
        continue;
      }
      ZIDA* obj = static_cast<ZIDA*>(p->cores[core]);
      if (obj == nullptr) {
        std::printf("Core=%d not instatiated\n", core);
        continue;
      }
      // For a core the first character of the name is its type, and the whole name, prefix
      // included, goes to the core. Letters other than S, D and F mean a 32-bit integer.
      char t = name[0];
      double n = 0;
      if (hasValue && dir >= 0 && t != 'S' && !tableNumber(name, value, t, n)) continue;
      if (hasValue && dir >= 0) {
        if (t == 'S') core_setkey(obj, name.c_str(), value.data(), int(value.size()));
        else if (t == 'D') {
          double d = n;
          core_setkey(obj, name.c_str(), &d, 8);
        } else if (t == 'F') {
          float f = float(n);
          core_setkey(obj, name.c_str(), &f, 4);
        } else {
          int32_t l = int32_t(n);
          core_setkey(obj, name.c_str(), &l, 4);
        }
      }
      if (dir <= 0) {
        // The question mark makes the name a query. If the core refuses it, the item keeps the
        // value text it came with.
        std::string q = name + "?";
        std::string v = value;
        if (t == 'S') {
          char buf[kTextValue + 1] = {};
          if (core_getkey(obj, q.c_str(), buf, kTextValue) >= 0) v.assign(buf, strnlen(buf, kTextValue));
        } else if (t == 'D') {
          double d = 0;
          if (core_getkey(obj, q.c_str(), &d, 8) >= 0) v = fmt("%f", d);
        } else if (t == 'F') {
          float f = 0;
          if (core_getkey(obj, q.c_str(), &f, 4) >= 0) v = fmt("%f", double(f));
        } else {
          int32_t l = 0;
          if (core_getkey(obj, q.c_str(), &l, 4) >= 0) v = fmti(l);
        }
        out.item(name + "=" + v);
      }
      continue;
    }
    const int key = qub_name2key(p, bare.c_str());
    if (key == -1) {
      std::printf("Unknown table key name=%s\n", bare.c_str());
      continue;
    }
    // Without a prefix the key itself decides between double and integer. For card keys a prefix
    // other than S or D is handled as a 32-bit integer.
    if (type == 0) type = keyIsDouble(key) ? 'D' : 'L';
    double n = 0;
    if (hasValue && dir >= 0 && type != 'S' && !tableNumber(bare, value, type == 'D' ? 'D' : 'L', n)) continue;
    if (hasValue && dir >= 0) {
      if (type == 'S') qub_setkey(p, dmac, key, value.data(), int(value.size()));
      else if (type == 'D') qub_setkeyd(p, dmac, key, n);
      else qub_setkeyl(p, dmac, key, int32_t(n));
    }
    // The read follows the set, so with dir 0 the text shows the value now in force. The variables
    // start at zero or empty, which is what appears if the key writes nothing.
    if (dir <= 0) {
      std::string v;
      if (type == 'S') {
        char buf[kTextValue + 1] = {};
        qub_getkey(p, dmac, key, buf, kTextValue);
        v.assign(buf, strnlen(buf, kTextValue));
      } else if (type == 'D') {
        double d = 0;
        qub_getkey(p, dmac, key, &d, 8);
        v = fmt("%f", d);
      } else {
        int32_t l = 0;
        qub_getkey(p, dmac, key, &l, 4);
        v = fmti(l);
      }
      out.item(name + "=" + v);
    }
  }
  // Replaces the last comma, while a table without items becomes {}.
  if (out.s.size() > 1) out.s.back() = '}';
  else out.s += '}';
  if (p->verbose & QUBV_PROGRESS)
    std::fprintf(stderr, "SetTable: dmac=%d dir=%d len=%d str=%s\n", dmac, dir, int(out.s.size()), out.s.c_str());
  // The CORE items moved the current channel, so it goes back to 0, not to its earlier value.
  if (sawCore) p->mci = 0;
  // A pure set leaves the caller's text as it was and returns max after its limits, not the
  // table's length.
  if (dir > 0) return max;
  // The rewritten text is cut to the room given, which for qub_setkeyt is the length of the text
  // passed in.
  size_t n = std::min(out.s.size(), size_t(max));
  std::memcpy(text, out.s.data(), n);
  text[n] = '\0';
  return int(n);
}

int qub_setkeyt(QUBSTRUCT* p, int dmac, char* text) {
  if (text == nullptr) return -1;
  // Looking one character past the limit tells a table of exactly 1023 characters from a longer
  // one.
  size_t n = strnlen(text, size_t(kTableMax) + 1);
  if (n > size_t(kTableMax)) {
    std::printf("Err: table text longer than %d characters refused\n", kTableMax);
    return -1;
  }
  return parsetable(p, dmac, text, int(n), 0);
}

int qub_getkeyt(QUBSTRUCT* p, int dmac, char* text, int max) { return parsetable(p, dmac, text, max, -1); }

// Looks up whether the module on a side lists a key. Returns -3 when there is no handle, path or
// file, -2 when the file has no KEYS string, and otherwise what findintflag finds for the key's
// name.
int qub_getkeyv(QUBSTRUCT* p, int side, int key) {
  if (p == nullptr) return -3;
  char path[256];
  // The module's key table: <model>.tbl in the installation's module tables.
  constexpr const char* kTables = "tbl/iom";
  if (getpathn(path, sizeof path, kTables) == 0) return -3;
  // Odd sides use the first module, even sides the second.
  int i = (side & 1) ? 0 : 1;
  char model[64];
  std::snprintf(model, sizeof model, "%s", ::getIomName(p->mtype[i], p->mrev[i]));
  toLower(model);
  std::string file = std::string(path) + model + ".tbl";
  std::FILE* f = qor::os::backend(p).open_install_file(std::string(kTables) + model + ".tbl");
  if (f == nullptr) {
    if (p->verbose & QUBV_PROGRESS) std::fprintf(stderr, "Could not open getKeyValid file=%s\n", file.c_str());
    return -3;
  }
  char text[256] = {};
  // Only the first 255 bytes are searched, so the KEYS string has to stand within them. The last
  // byte is left for the zero.
  size_t n = std::fread(text, 1, 255, f);
  std::fclose(f);
  text[n] = '\0';
  char keys[QUB_FLAGVAL] = {};
  if (findstrflagn("KEYS", text, keys, sizeof keys, 1) < 0) {
    if (p->verbose & QUBV_PROGRESS) std::fprintf(stderr, "No KEYS string in getKeyValid file=%s\n", file.c_str());
    return -2;
  }
  return findintflag(qub_key2name(p, key), keys);
}

} // extern "C"

namespace {

// What off means depends on the row's position, because qub_name2offset picks the address space by
// index. Rows, placeholders included, must therefore keep their places.
struct RegName {
  const char* name;
  uint32_t off;
};

// The register name table, in its stored order (NULL rows are placeholders).
constexpr RegName kRegs[80] = {
    {"FIFO", 0x40},  {"HIR8", 0xA0},  {"MCSR", 0x48},   {"PLAT", 0xC},    {"PBAR", 0x10},   {"PVID", 0x0},
    {"MDAR", 0x58},  {"MDTC", 0x5C},  {"OMB1", 0x60},   {"OMB2", 0x64},   {"OMB3", 0x68},   {"OMB4", 0x6C},
    {"IMB1", 0x70},  {"IMB2", 0x74},  {"IMB3", 0x78},   {"IMB4", 0x7C},   {"AFIFO", 0x0},   {"AMDAU", 0x44},
    {"AMCSR", 0x48}, {"APLAT", 0xC},  {"APBAR", 0x10},  {"AIOC", 0x54},   {"AMDAR", 0x58},  {"AMDTC", 0x5C},
    {"AIMB1", 0x60}, {"AIMB2", 0x64}, {"AIMB3", 0x68},  {"AIMB4", 0x6C},  {"AOMB1", 0x70},  {"AOMB2", 0x74},
    {"AOMB3", 0x78}, {"AOMB4", 0x7C}, {"STC0", 0xE0},   {"SRC0", 0xE1},   {"STX0", 0xE2},   {"SRX0", 0xE3},
    {"STD0", 0xE4},  {"NULL", 0xE5},  {"SRD0", 0xE6},   {"LCTL0", 0xCC},  {"STC1", 0xF0},   {"SRC1", 0xF1},
    {"STX1", 0xF2},  {"SRX1", 0xF3},  {"STD1", 0xF4},   {"NULL", 0xF5},   {"SRD1", 0xF6},   {"LCTL1", 0xCD},
    {"SYSCON", 0x0}, {"VIRPT", 0x1},  {"WAIT", 0x2},    {"SYSTAT", 0x3},  {"LCTL", 0xC6},   {"LCOM", 0xC7},
    {"LAR", 0xC8},   {"LCOMX", 0xCE}, {"MSGR0", 0x8},   {"MSGR1", 0x9},   {"MSGR2", 0xA},   {"MSGR3", 0xB},
    {"MSGR4", 0xC},  {"MSGR5", 0xD},  {"MSGR6", 0xE},   {"MSGR7", 0xF},   {"MODE1", 0x1},   {"MODE2", 0x2},
    {"ASTAT", 0x3},  {"STKY", 0x4},   {"IRPTL", 0x5},   {"IMASK", 0x6},   {"TPERIOD", 0x7}, {"TCOUNT", 0x8},
    {"IOMA", 0x40},  {"IOMB", 0x80},  {"IOCDIV", 0x20}, {"IOCGMC", 0x30}, {"NULL", 0},      {"NULL", 0},
    {"NULL", 0},     {"NULL", 0},
};

constexpr uint32_t kMem = 0x20000000u, kSys = 0x10000000u, kIoc = 0x40000000u;

} // namespace

// Turns a register name or number, with an optional signed offset, into an address word: MCSR+4
// gives 0x4C. Letter case does not matter. Null, empty, overlong and unknown names return -1.
extern "C" int32_t qub_name2offset(QUBSTRUCT* p, const char* text) {
  if (text == nullptr) return -1;
  // The name ends at a sign, a space or the end; a sign starts a decimal
  // offset added to the result.
  const char* s = text;
  while ((unsigned char)*s > ' ' && *s != '+' && *s != '-') ++s;
  const size_t n = size_t(s - text);
  // strtol takes the sign along, so the offset can simply be added.
  const long offset = (*s == '+' || *s == '-') ? std::strtol(s, nullptr, 10) : 0;
  if (n == 0) return -1;
  // A number (of any length, 0x for hexadecimal) is a card memory word.
  if (std::isdigit((unsigned char)text[0])) {
    const std::string digits(text, n);
    char* end = nullptr;
    errno = 0;
    // Base 0 also reads a leading zero as octal, so 010 is 8. The text 0x100-1 gives 0x200000FF.
    // Overflow shows in errno and stray characters at end; both are refused.
    const unsigned long long w = std::strtoull(digits.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0' || w > 0xFFFFFFFFull) {
      std::printf("Err: register number %s is not a 32-bit number\n", digits.c_str());
      return -1;
    }
    return int32_t((uint32_t(w) | kMem) + uint32_t(offset));
  }
  // Table names have at most 7 characters.
  constexpr size_t kName = 7;
  if (n > kName) {
    std::printf("Err: register name longer than %d characters: %.16s\n", int(kName), text);
    return -1;
  }
  char name[kName + 1];
  for (size_t i = 0; i < n; ++i) name[i] = char(std::toupper((unsigned char)text[i]));
  name[n] = '\0';
  for (int i = 0; i < 80; ++i) {
    if (std::strcmp(kRegs[i].name, name) != 0) continue;
    uint32_t r;
    // Rows 0 to 15 are plain offsets. Rows 17 to 31 hold byte offsets, divided by 4 and added to a
    // base: AMCSR on Y5 is 0x12 + 0x800000, or 0x20800012 with kMem. Rows 64 to 71 add kSys, so
    // MODE1 is 0x30000001, and those from 72 add kIoc. A null handle falls back to the base
    // 0x400000.
    if (i < 16) r = kRegs[i].off;
    else if (i == 16) r = (p ? p->cbase2 : 0x400000u) + 0x400000u;
    else if (i < 32) r = kRegs[i].off / 4 + (p && p->isY5 ? 0x800000u : (p ? p->cbase2 : 0x400000u) + 0x100000u);
    else if (i < 64) r = kRegs[i].off;
    else if (i < 72) r = kRegs[i].off | kSys;
    else r = kRegs[i].off | kIoc;
    if (i >= 16) r |= kMem;
    return int32_t(r + uint32_t(offset));
  }
  return -1;
}
