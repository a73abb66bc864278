#include "card/normalise.h"

#include <cstdio>

#include "os/backend.h"
#include "qub.h"

namespace qor::card {
namespace {

// Room kept behind the joined text for the MUXCLK rewrite and the zero.
constexpr size_t kRewriteRoom = 6;

bool is_ctl_sep(char c) { return c >= 8 && c <= 13; }

bool is_item_sep(char c) { return c == ',' || c == '|' || c == '+' || c == ' ' || c == '\n' || c == ')' || c == '('; }

} // namespace

std::optional<std::string> read_global_flags(const std::string& path) {
  return read_global_flags(qor::backend().open_file(path.c_str(), "rb"));
}

std::optional<std::string> read_global_flags(std::FILE* f) {
  if (f == nullptr) return std::nullopt;
  char buf[kGlobalFlagsMax];
  size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  while (n > 0 && static_cast<unsigned char>(buf[n - 1]) < 0x20) --n;
  return std::string(buf, n);
}

std::optional<std::string> join_config(std::string_view caller, const std::optional<std::string>& global) {
  std::string s;
  s.reserve(caller.size() + (global ? global->size() : 0) + 2);
  s.append(caller);
  s.push_back(',');
  if (global) {
    s.append(*global);
    s.push_back(',');
  }
  if (s.size() + kRewriteRoom > QUB_CFGMAX) return std::nullopt;
  return s;
}

bool normalise(std::string& s) {
  int depth = 0;    // open groups
  int equals = 0;   // "=" seen in the current item
  bool raw = false; // inside a raw value: case and control bytes kept
  for (size_t i = 0; i < s.size(); ++i) {
    char& c = s[i];
    if (c == '{') c = '(';
    else if (c == '}') c = ')';
    // A raw value ends at a separator of the grammar, a group bracket, or a
    // control byte (so that a path on one line of the global flags file
    // cannot swallow the flags of the next line).
    if (raw && (c == ',' || c == '|' || c == '(' || c == ')' || is_ctl_sep(c))) raw = false;
    if (!raw) {
      if (is_ctl_sep(c)) c = ',';
      else if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    switch (c) {
    case '(':
      if ((i > 0 && s[i - 1] == '=') || depth > 0) ++depth;
      else c = ',';
      equals = 0;
      break;
    case ')':
      if (depth > 0) --depth;
      else c = ',';
      equals = 0;
      break;
    case ',':
    case '|': equals = 0; break;
    case '=':
      if (++equals > 1) return false;
      if (i + 1 < s.size() && s[i + 1] == '/') raw = true;
      break;
    default: break;
    }
  }
  return true;
}

void rewrite_muxclk_px(std::string& s) {
  static constexpr std::string_view item = "MUXCLK=PX";
  size_t pos = 0;
  while ((pos = s.find(item, pos)) != std::string::npos) {
    bool starts = pos == 0 || is_item_sep(s[pos - 1]);
    size_t end = pos + item.size();
    bool ends = end == s.size() || is_item_sep(s[end]);
    if (starts && ends) {
      s.insert(end - 1, "|PREF");
      return;
    }
    pos = end;
  }
}

} // namespace qor::card
