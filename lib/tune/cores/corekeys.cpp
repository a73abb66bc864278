// Typed keys of core objects: single keys, key tables and key files, the
// name matchers the plug-ins call, and the sample format codes.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "os/backend.h"
#include "qub.h"

namespace qor::tune {
namespace {

// Longest table item or file value, and longest key, group prefix or built
// name, without the terminating zero.
constexpr size_t kItemMax = 79, kTableNameMax = 47, kFileNameMax = 95;

// Only the colon in second place counts; whether the letter before it is a known type is left to
// the caller.
bool typed(std::string_view s) { return s.size() >= 2 && s[1] == ':'; }

std::string_view trim_front(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Limits instead of converting blindly, since an out-of-range conversion is undefined: 3e9 becomes
// 2147483647 and NaN becomes 0. Fractions are cut off toward zero.
int32_t to_int32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

float to_float(double v) {
  // NaN has to be caught first: fmax ignores a NaN operand and would turn it into -FLT_MAX.
  // Infinities end up at the largest finite float.
  if (std::isnan(v)) return 0.0f;
  return float(std::fmin(std::fmax(v, -double(FLT_MAX)), double(FLT_MAX)));
}

// One key = value pair sent to a core: the group prefix is updated by a value
// that opens a group; NAME keys and empty values are skipped. text_type is
// the type under which a text key is sent ("S" from tables, "A" from files).
struct PairSender {
  ZIDA* core;
  char text_type;
  // Limit for the whole name as sent: type letter, colon, group prefix and key together.
  size_t name_max;
  std::string group;

  void send(std::string_view key, std::string_view value) {
    if (!value.empty() && value.front() == '{') {
      // The added 1 is the underscore that joins the group to its keys.
      if (key.size() + 1 > name_max) {
        std::printf("Err: core key group=%.*s longer than %zu characters\n", int(key.size()), key.data(), name_max - 1);
        return;
      }
      // After a key FIR whose value starts with a brace, L:TAPS is sent as L:FIR_TAPS, the form
      // that isSubMatch and subKey take apart. The prefix holds until another value opens a group.
      group = std::string(key) + "_";
      return;
    }
    // This has to come before the type test: core_setup passes the whole option text, whose
    // untyped NAME would otherwise be reported as unhandled.
    if (key == "NAME" || key == "S:NAME" || value.empty()) return;
    if (!typed(key) || (key[0] != 'L' && key[0] != 'F' && key[0] != 'D' && key[0] != 'S')) {
      std::printf("Unhandled key=%.*s value=%.*s pair\n", int(key.size()), key.data(), int(value.size()), value.data());
      return;
    }
    // Only the letter in the sent name changes; the switch below still goes by the key's own
    // letter, so text keys reach the default case under either type.
    const char t = key[0] == 'S' ? text_type : key[0];
    std::string name = std::string(1, t) + ":" + group + std::string(key.substr(2));
    if (name.size() > name_max) {
      std::printf("Err: core key=%s longer than %zu characters\n", name.c_str(), name_max);
      return;
    }
    // A view has no terminating zero of its own, and core_s2d takes a C string, so the value is
    // copied.
    const std::string v(value);
    switch (key[0]) {
    case 'L': {
      int32_t l = to_int32(core_s2d(v.c_str()));
      core_setkey(core, name.c_str(), &l, 4);
      break;
    }
    case 'F': {
      float f = to_float(core_s2d(v.c_str()));
      core_setkey(core, name.c_str(), &f, 4);
      break;
    }
    case 'D': {
      double d = core_s2d(v.c_str());
      core_setkey(core, name.c_str(), &d, 8);
      break;
    }
    default: {
      std::string text = v;
      // The length passed leaves out the terminating zero.
      core_setkey(core, name.c_str(), text.data(), int(text.size()));
      break;
    }
    }
  }
};

// Shared path of core_setkey and core_getkey. The CORE_KEY wraps the caller's buffer without
// copying it and lives only for this call; its type is the first character of the name.
int call_key(ZIDA* core, const char* name, void* value, int bytes, bool set) {
  if (core == nullptr || name == nullptr) return -1;
  core_key_fn op = set ? core->set : core->get;
  if (op == nullptr) {
    std::printf("Trying to %s key=%.48s on an uninitialized ZIDA structure\n", set ? "set" : "get", name);
    return -1;
  }
  CORE_KEY k{};
  k.len = bytes;
  k.type = name[0];
  k.value = value;
  return op(core, name, &k, bytes);
}

// Bits of one element, indexed by the low three bits of a format code as getFormat builds it: code
// 1 is 8 bits, code 3 a single bit, code 6 is 32.
constexpr int kElementBits[8] = {16, 8, 4, 1, 32, 64, 32, 64};

// Picks byte dir of the packed word, counting from 1 at the low end: dir 2 of 0x409 is 4. The mask
// also removes the sign bits that shifting a negative word brings in.
int format_byte(int32_t w, int dir) {
  if (dir < 1 || dir > 4) return -1;
  return int((w >> (8 * (dir - 1))) & 0xFF);
}

} // namespace
} // namespace qor::tune

extern "C" {

int core_setkey(ZIDA* core, const char* name, void* value, int bytes) {
  return qor::tune::call_key(core, name, value, bytes, true);
}

int core_getkey(ZIDA* core, const char* name, void* value, int bytes) {
  return qor::tune::call_key(core, name, value, bytes, false);
}

// Sends each key=value item of a comma-separated list, with or without an outer bracket pair.
// Returns the offset where reading stopped, not a count: "{L:A=1,L:B=2}" sends two keys and
// returns 12, the offset of the closing brace.
int core_setkeytable(ZIDA* core, const char* text) {
  using namespace qor::tune;
  if (text == nullptr) return 0;
  std::string_view all(text);
  size_t start = 0, end = all.size();
  if (end > 0 && (all[0] == '{' || all[0] == '(')) start = 1;
  if (end > start && (all[end - 1] == '}' || all[end - 1] == ')')) --end;
  PairSender out{core, 'S', kTableNameMax, {}};
  size_t pos = start;
  while (pos < end) {
    size_t comma = all.find(',', pos);
    const bool last = comma == std::string_view::npos || comma >= end;
    const size_t stop = last ? end : comma;
    const std::string_view item = all.substr(pos, stop - pos);
    const size_t eq = item.find('=');
    // An item without '=' is passed over silently; as the last item it ends the table.
    if (eq == std::string_view::npos) {
      if (last) return int(stop);
      pos = stop + 1;
      continue;
    }
    if (item.size() > kItemMax) {
      std::printf("Err: core key table item [%.*s...] longer than %zu characters\n", 20, item.data(), kItemMax);
    } else {
      // A key holds no spaces: those around it are not part of it.
      std::string_view key = trim_front(item.substr(0, eq));
      while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
      // Only leading blanks are removed here, so blanks inside or after a table value are kept,
      // unlike in a key file.
      const std::string_view value = trim_front(item.substr(eq + 1));
      if (key.size() > kTableNameMax)
        std::printf("Err: core key=%.*s longer than %zu characters\n", int(key.size()), key.data(), kTableNameMax);
      else out.send(key, value);
    }
    pos = last ? end : stop + 1;
  }
  return int(pos);
}

// Returns the number of lines read, including blank, comment and refused ones, or -1 when the file
// does not open. It does not tell how many keys were sent.
int core_setkeyfile(ZIDA* core, const char* path) {
  using namespace qor::tune;
  FILE* f = path != nullptr ? qor::backend().open_file(path, "r") : nullptr;
  if (f == nullptr) {
    std::printf("Err opening parameter file=%s\n", path ? path : "(null)");
    return -1;
  }
  std::printf("File = %s\n", path);
  PairSender out{core, 'A', kFileNameMax, {}};
  int lines = 0;
  // Room for 79 characters, the newline and the terminating zero.
  char buf[kItemMax + 2];
  while (std::fgets(buf, sizeof buf, f) != nullptr) {
    ++lines;
    size_t n = std::strlen(buf);
    // The last line of a file may lack its newline, so the end of the file also completes a line.
    const bool whole = (n > 0 && buf[n - 1] == '\n') || std::feof(f);
    if (!whole) {
      // Longer than a line may be: refused, and the rest of it passed over.
      std::printf("Err: line %d of parameter file=%s longer than %zu characters\n", lines, path, kItemMax);
      int c;
      // Without this the tail of a long line would be read as a line of its own, and could be sent
      // as a key.
      while ((c = std::fgetc(f)) != EOF && c != '\n') {}
      continue;
    }
    std::string_view line(buf, n);
    // A '!' starts a comment wherever it stands, also within a value.
    if (size_t cut = line.find_first_of("\r\n!"); cut != std::string_view::npos) line = line.substr(0, cut);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim_front(line.substr(0, eq));
    // Key and value each end at their first blank, so "L:TAPS = 16 ! count" gives L:TAPS and 16,
    // and a text value from a file cannot hold spaces.
    key = key.substr(0, key.find_first_of(" \t"));
    std::string_view value = trim_front(line.substr(eq + 1));
    value = value.substr(0, value.find_first_of(" \t"));
    out.send(key, value);
  }
  std::fclose(f);
  return lines;
}

int isMatch(const char* key, const char* name) {
  if (key == nullptr || name == nullptr) return 0;
  std::string_view k(key), n(name);
  const bool kt = qor::tune::typed(k), nt = qor::tune::typed(n);
  if (kt && nt) {
    // With two typed names the numeric types are interchangeable but S is not: L:X matches D:X,
    // while S:X against L:X compares "S:X" with "X" and fails. If only one side is typed, its type
    // is ignored.
    if (k[0] != 'S') k.remove_prefix(2);
    if (n[0] != 'S') n.remove_prefix(2);
  } else if (kt) {
    k.remove_prefix(2);
  } else if (nt) {
    n.remove_prefix(2);
  }
  // A trailing '?' is dropped from the key only, not from the name it is compared with.
  if (!k.empty() && k.back() == '?') k.remove_suffix(1);
  return k == n ? 1 : 0;
}

int isSubMatch(const char* key, const char* group) {
  if (key == nullptr || group == nullptr) return 0;
  std::string_view k(key), g(group);
  if (qor::tune::typed(k)) k.remove_prefix(2);
  // The underscore must follow the group directly: L:FIR_TAPS belongs to FIR, L:FIRST does not.
  // The size test comes first so that the index stays inside the key.
  return k.size() > g.size() && k.substr(0, g.size()) == g && k[g.size()] == '_' ? 1 : 0;
}

// Returns a pointer into the key itself, valid only as long as the key is. The cut is at the first
// underscore, so L:FIR_TAPS gives TAPS and nested groups come off one at a time; without an
// underscore the result is empty.
const char* subKey(const char* key) {
  if (key == nullptr) return "";
  const char* u = std::strchr(key, '_');
  return u != nullptr ? u + 1 : key + std::strlen(key);
}

// Returns the number that follows the name, or -1 for no match: L:GAIN12 against L:GAIN gives 12.
// Characters after the digits are ignored.
int isMatchIndexed(const char* key, const char* name) {
  if (key == nullptr || name == nullptr) return -1;
  std::string_view k(key), n(name);
  const bool kt = qor::tune::typed(k), nt = qor::tune::typed(n);
  if (kt) k.remove_prefix(2);
  if (nt) n.remove_prefix(2);
  if (k.size() <= n.size() || k.substr(0, n.size()) != n || k[n.size()] < '0' || k[n.size()] > '9') return -1;
  if (kt && nt && key[0] != name[0]) {
    std::printf("KeyType=%c does not match configured Key=%s\n", key[0], name);
    return -1;
  }
  long v = 0;
  for (size_t i = n.size(); i < k.size() && k[i] >= '0' && k[i] <= '9'; ++i) {
    v = v * 10 + (k[i] - '0');
    // Testing after every digit keeps v small enough for the next multiplication and refuses
    // indexes that do not fit the int result.
    if (v > INT32_MAX) return -1;
  }
  return int(v);
}

// The second letter picks the element code and a leading 'C' adds 8, which getFormatBits reads as
// two elements: "CF" is 14, or 64 bits. For a one-letter text s[1] is the terminating zero, giving
// element code 0.
int getFormat(const char* s) {
  if (s == nullptr || s[0] == '\0') return 0;
  int code = 0;
  switch (s[1]) {
  case 'B': code = 1; break;
  case 'N': code = 2; break;
  case 'P': code = 3; break;
  case 'L': code = 4; break;
  case 'X': code = 5; break;
  case 'F': code = 6; break;
  case 'D': code = 7; break;
  default: code = 0; break;
  }
  return s[0] == 'C' ? code + 8 : code;
}

// Knows fewer letters than getFormat: X, F and D fall to element code 0, so "CF" gives 8 here and
// 14 there.
int form2fmt(const char* s) {
  if (s == nullptr || s[0] == '\0') return 0;
  int code = 0;
  switch (s[1]) {
  case 'N': code = 2; break;
  case 'P': code = 3; break;
  case 'L': code = 4; break;
  case 'B': code = 1; break;
  default: code = 0; break;
  }
  return s[0] == 'C' ? code + 8 : code;
}

int bits2fmt(int bits) {
  // Widened before the sign change, because negating the smallest int would overflow. A negative
  // count marks the paired format: 8 gives 1, -8 gives 9, and 16 falls to code 0.
  const long b = bits < 0 ? -long(bits) : long(bits);
  int code = 0;
  switch (b) {
  case 1: code = 3; break;
  case 4: code = 2; break;
  case 8: code = 1; break;
  case 32: code = 4; break;
  default: code = 0; break;
  }
  return bits < 0 ? code + 8 : code;
}

int getFmt(int bits) { return bits2fmt(bits); }

int getFormatBits(int32_t w, int dir) {
  const int c = qor::tune::format_byte(w, dir);
  if (c < 0) return 0;
  if (c & 8) return 2 * qor::tune::kElementBits[c & 7];
  // A byte above 7 without bit 3, such as 0x10, is outside the element table and counts as one
  // bit.
  return c > 7 ? 1 : qor::tune::kElementBits[c];
}

// Formats below a byte would divide to 0, so the result is at least 1; a dir outside 1 to 4
// therefore also gives 1.
int getFormatBytes(int32_t w, int dir) { return std::max(1, getFormatBits(w, dir) / 8); }

int getFormatMode(int32_t w, int dir) {
  const int c = qor::tune::format_byte(w, dir);
  return c >= 0 && (c & 8) ? 2 : 1;
}

// Moves the low four bits of the two lower format bytes next to each other in the second byte:
// 0x409 becomes 0x4900.
int32_t getFmts(int32_t w) { return int32_t((uint32_t(w) & 0xF) << 8 | ((uint32_t(w) >> 8) & 0xF) << 12); }

} // extern "C"
