// Configuration-string flags: finding a flag and reading its value as an
// integer, a double, a string, a choice from a list or a bit mask.
//
// Items are separated by ",", "|", "+", a space or a newline; an item is NAME
// or NAME=VALUE, and a value may be a group "(...)" holding further items.
// Names match whole and only at group depth 0; 'A.B' names item B inside the
// group of A=(...).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "device/numeric.h"
#include "qub.h"

namespace {

// Characters that may follow a name that matched (the end of the text too).
bool ends_name(char c) { return c == '\0' || c == '\n' || c == ')' || c == '+' || c == ',' || c == '=' || c == '|'; }

bool separates(char c) { return c == ',' || c == '|' || c == '+' || c == ' ' || c == '\n'; }

// The next position of text behind i that can change what flag_end finds: a
// parenthesis, a separator whose own position starts an item, or the start
// of an item. Every other character neither opens nor closes a group nor
// starts a name, so the run of them is passed over in one library scan
// instead of being looked at one by one.
size_t next_position(const char* text, size_t i) {
  const size_t next = i + 1;
  if (separates(text[i]) || (next == 1 && text[0] == '(')) return next;
  return next + std::strcspn(text + next, "(),|+ \n");
}

// Index just behind the name in text, or -1.
long flag_end(std::string_view name, const char* text) {
  size_t dot = name.find('.');
  std::string_view head = name.substr(0, dot);
  if (head.empty()) return -1;
  int depth = 0;
  for (size_t i = 0; text[i] != '\0'; i = next_position(text, i)) {
    char c = text[i];
    if (c == '(') {
      if (i > 0) ++depth;
    } else if (c == ')') {
      if (--depth < 0) return -1; // end of the group a dotted search started in
    }
    if (depth != 0) continue;
    bool start = i == 0 || separates(text[i - 1]) || (i == 1 && text[0] == '(');
    if (!start) continue;
    size_t k = 0;
    while (k < head.size() && text[i + k] == head[k]) ++k;
    if (k < head.size()) continue;
    char next = text[i + k];
    if (!ends_name(next)) continue;
    if (dot == std::string_view::npos) return long(i + k);
    // A dotted name looks inside a group value only.
    if (next != '=' || text[i + k + 1] != '(') continue;
    long r = flag_end(name.substr(dot + 1), text + i + k + 2);
    return r > 0 ? long(i + k + 2) + r : -1;
  }
  return -1;
}

int digit_value(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16) {
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  }
  return -1;
}

// The power of ten behind an "E": an optional sign and decimal digits; the
// digits stop counting once the magnitude reaches cap.
// An optional "-" or "+"; true for "-".
bool read_sign(const char*& q) {
  if (*q == '-') {
    ++q;
    return true;
  }
  if (*q == '+') ++q;
  return false;
}

int read_exponent(const char*& q, int cap) {
  const bool neg = read_sign(q);
  int e = 0;
  for (; *q >= '0' && *q <= '9'; ++q) e = e < cap ? e * 10 + (*q - '0') : e;
  return neg ? -e : e;
}

constexpr int kTooLong = -2;

// Copies the value of a flag into out (outsize bytes). Returns its length,
// -1 when the flag is absent or bare, kTooLong when the value does not fit.
int str_value(const char* name, const char* text, char* out, size_t outsize, int mode) {
  if (name == nullptr || text == nullptr || out == nullptr || outsize == 0) return -1;
  long i = flag_end(name, text);
  if (i < 0 || text[i] != '=') return -1;
  const char* v = text + i + 1;
  size_t n = 0;
  int depth = 0;
  for (; v[n] != '\0'; ++n) {
    char c = v[n];
    if (depth == 0 && (c == ',' || c == '\n' || c == ')' || c == '=' || c == '|')) break;
    if (c == '(') ++depth;
    else if (c == ')') --depth;
  }
  if (n + 1 > outsize) {
    out[0] = '\0';
    std::printf("Err: value of flag=%s is longer than %zu characters\n", name, outsize - 1);
    return kTooLong;
  }
  bool lower = mode < 0;
  for (size_t k = 0; k < n; ++k) {
    char c = v[k];
    if (mode > 0 && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (lower) {
      if (c == '/') lower = false;
      else if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    out[k] = c;
  }
  out[n] = '\0';
  return int(n);
}

} // namespace

extern "C" {

int findflagp(const char* name, const char* text) {
  if (name == nullptr || text == nullptr) return -1;
  return int(flag_end(name, text));
}

int findflag(const char* name, const char* text) {
  int i = findflagp(name, text);
  if (i < 0) return -1;
  std::string_view n(name);
  size_t dot = n.rfind('.');
  // A dotted name ends with its last component.
  return i - int(dot == std::string_view::npos ? n.size() : n.size() - dot - 1);
}

int findintflag(const char* name, const char* text) {
  if (name == nullptr || text == nullptr) return -1;
  long i = flag_end(name, text);
  if (i < 0) return -1;
  if (text[i] != '=') return 1;
  const char* v = text + i + 1;
  const char* q = v;
  bool neg = false;
  if (*q == '-') {
    neg = true;
    ++q;
  }
  if (*q == '+') ++q;
  if (*q == '0') ++q;
  int base = 10;
  if (*q == 'X' || *q == 'x') {
    base = 16;
    ++q;
  }
  uint64_t value = 0;
  for (int d; (d = digit_value(*q, base)) >= 0; ++q) value = value * uint64_t(base) + uint64_t(d);
  if (*q == '.') return d2i(finddblflag(name, text) + 0.1);
  uint64_t mult = 1;
  if (*q == 'K') mult = uint64_t(1) << 10;
  else if (*q == 'M') mult = uint64_t(1) << 20;
  else if (*q == 'G') mult = uint64_t(1) << 30;
  if (mult != 1) ++q;
  if (*q == 'E') {
    ++q;
    int e = read_exponent(q, 100);
    for (int k = 0; k < (e < 0 ? -e : e) && mult != 0; ++k) mult = e < 0 ? mult / 10 : mult * 10;
  }
  uint64_t r = value * mult;
  if (neg) r = ~r + 1;
  if (*q != '\0' && *q != ',') {
    const char* end = q;
    while (*end != '\0' && std::strchr(")+|=,\n ", *end) == nullptr) ++end;
    if (end > q) std::printf("Unrecognized numeric input flag=%s text=%.*s\n", name, int(end - v), v);
  }
  return int32_t(uint32_t(r));
}

int findintflagdef(const char* name, const char* text, int def) {
  if (findflagp(name, text) < 0) return def;
  return findintflag(name, text);
}

double finddblflag(const char* name, const char* text) {
  if (name == nullptr || text == nullptr) return -1.0;
  long i = flag_end(name, text);
  if (i < 0) return -1.0;
  if (text[i] != '=') return 1.0;
  const char* q = text + i + 1;
  const bool neg = read_sign(q);
  double m = 0.0;
  int fdigits = 0;
  bool point = false;
  for (;; ++q) {
    if (*q >= '0' && *q <= '9') {
      m = m * 10.0 + double(*q - '0');
      if (point) ++fdigits;
    } else if (*q == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  int e = 0;
  if (*q == 'E' || *q == 'e') {
    ++q;
    e = read_exponent(q, 10000);
  }
  e -= fdigits;
  // Dividing by an exact power of ten keeps 5E-3 at the double nearest 0.005.
  double value = e < 0 ? m / std::pow(10.0, -e) : m * std::pow(10.0, e);
  return neg ? -value : value;
}

double finddblflagdef(const char* name, const char* text, double def) {
  double d = finddblflag(name, text);
  return d == -1.0 ? def : d;
}

int findstrflagn(const char* name, const char* text, char* out, size_t outsize, int mode) {
  int n = str_value(name, text, out, outsize, mode);
  return n < 0 ? -1 : n;
}

int findstrflag(const char* name, const char* text, char* out, int mode) {
  return findstrflagn(name, text, out, QUB_FLAGVAL, mode);
}

int findstrflagxn(const char* pattern, const char* text, char* out, size_t outsize, int mode, int n) {
  if (pattern == nullptr || text == nullptr || out == nullptr || outsize == 0) return -1;
  std::string pat(pattern);
  size_t x = pat.find('x');
  std::string site = std::to_string(n);
  if (x == std::string::npos) {
    int r = str_value(pattern, text, out, outsize, mode);
    return r < 0 ? -1 : r;
  }
  const std::string before = pat.substr(0, x), after = pat.substr(x + 1);
  if (mode != 9) {
    for (const std::string& form : {before + site + after, before + after}) {
      int r = str_value(form.c_str(), text, out, outsize, mode);
      if (r >= 0) return r;
      if (r == kTooLong) return -1;
    }
  }
  std::string form = before + "X" + after;
  int r = str_value(form.c_str(), text, out, outsize, mode);
  if (r < 0) return -1;
  std::string value;
  for (const char* c = out; *c != '\0'; ++c) {
    if (*c == 'X') value += site;
    else value += *c;
  }
  if (value.size() + 1 > outsize) {
    out[0] = '\0';
    std::printf("Err: value of flag=%s is longer than %zu characters\n", form.c_str(), outsize - 1);
    return -1;
  }
  std::memcpy(out, value.c_str(), value.size() + 1);
  return int(value.size());
}

int findstrflagx(const char* pattern, const char* text, char* out, int mode, int n) {
  return findstrflagxn(pattern, text, out, QUB_FLAGVAL, mode, n);
}

int findchoiceflagdef(const char* name, const char* text, const char* choices, int def) {
  char value[QUB_FLAGVAL];
  int n = str_value(name, text, value, sizeof value, 1);
  if (n < 0) return def;
  if (value[0] >= '0' && value[0] <= '9') return findintflag(name, text);
  std::string_view list(choices ? choices : "");
  std::string_view want(value, size_t(n));
  int index = 1;
  for (size_t pos = 0;; ++index) {
    size_t comma = list.find(',', pos);
    if (list.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos) == want) return index;
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  std::printf("Err finding %.*s in %s for flag=%s\n", n, value, choices ? choices : "", name);
  return def;
}

int findmaskflagdef(const char* name, const char* text, const char* choices, int def) {
  if (name == nullptr || text == nullptr) return def;
  long i = flag_end(name, text);
  if (i < 0) return def;
  if (text[i] != '=') {
    std::printf("Mask flag=%s must be valued in %s\n", name, text);
    return -1;
  }
  char value[QUB_FLAGVAL];
  int n = str_value(name, text, value, sizeof value, 1);
  if (n < 0) return -1;
  if (value[0] >= '0' && value[0] <= '9') return findintflag(name, text);
  if (value[0] != '(') {
    std::printf("Bad mask flag=%s syntax FLG=(A|B|C) in %s\n", name, text);
    return -1;
  }
  std::string_view list(choices ? choices : "");
  std::string_view body(value + 1, size_t(n - 1));
  body = body.substr(0, body.find(')'));
  uint32_t all = 0;
  {
    int k = 0;
    for (size_t pos = 0; k < 32; ++k) {
      all |= 1u << k;
      size_t comma = list.find(',', pos);
      if (comma == std::string_view::npos) break;
      pos = comma + 1;
    }
  }
  uint32_t result = uint32_t(def);
  char op = '+';
  bool first = true;
  for (size_t pos = 0; pos <= body.size();) {
    size_t bar = body.find('|', pos);
    std::string_view item = body.substr(pos, bar == std::string_view::npos ? std::string_view::npos : bar - pos);
    pos = bar == std::string_view::npos ? body.size() + 1 : bar + 1;
    bool prefixed = !item.empty() && (item[0] == '+' || item[0] == '-' || item[0] == '~');
    if (first && !prefixed) {
      result = 0;
      op = '+';
    }
    first = false;
    if (prefixed) {
      op = item[0];
      item.remove_prefix(1);
    }
    if (item.empty()) continue;
    if (item == "DEFAULT" || item == "DEF") {
      result = uint32_t(def);
      continue;
    }
    if (item == "ALL") {
      result = all;
      continue;
    }
    if (item == "NONE") {
      result = 0;
      continue;
    }
    bool found = false;
    int k = 0;
    for (size_t cpos = 0; k < 32; ++k) {
      size_t comma = list.find(',', cpos);
      std::string_view choice =
          list.substr(cpos, comma == std::string_view::npos ? std::string_view::npos : comma - cpos);
      if (choice.starts_with(item)) {
        found = true;
        uint32_t bit = 1u << k;
        if (op == '+') result |= bit;
        else if (op == '-') result &= ~bit;
        else result ^= bit;
      }
      if (comma == std::string_view::npos) break;
      cpos = comma + 1;
    }
    if (!found)
      std::printf("Err finding %.*s in %s for flag=%s\n", int(item.size()), item.data(), choices ? choices : "", name);
  }
  return int32_t(result);
}

int qub_getstrflag(QUBSTRUCT* p, const char* name, char* out, int mode) {
  if (p == nullptr || p->config == nullptr) return -1;
  return findstrflag(name, p->config, out, mode);
}

int qub_getintflag(QUBSTRUCT* p, const char* name) {
  if (p == nullptr || p->config == nullptr) return -1;
  return findintflag(name, p->config);
}

int qub_getintflagdef(QUBSTRUCT* p, const char* name, int def) {
  if (p == nullptr || p->config == nullptr) return def;
  return findintflagdef(name, p->config, def);
}

double qub_getdblflag(QUBSTRUCT* p, const char* name) {
  if (p == nullptr || p->config == nullptr) return -1.0;
  return finddblflag(name, p->config);
}

double qub_getdblflagdef(QUBSTRUCT* p, const char* name, double def) {
  if (p == nullptr || p->config == nullptr) return def;
  return finddblflagdef(name, p->config, def);
}

} // extern "C"
