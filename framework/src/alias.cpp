// The hardware alias table: <root>/cfg/qorhw.tbl, one alias and its flag
// text a line ("#" begins a comment line).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"
#include "state.h"

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// The table's text: nullopt when it is no regular file (a folder, or a FIFO,
// which is not waited on), cannot be read whole, or is no text (a byte
// below 0x20 other than a tab, line end or return: binary data).
std::optional<std::string> table_text(const std::string& path) {
  constexpr off_t kLargest = off_t(1) << 24;
  struct stat st {};
  const int fd = qorfw::open_regular(path, O_RDONLY, st);
  if (fd < 0) return std::nullopt;
  std::string text;
  bool ok = st.st_size <= kLargest;
  if (ok) {
    text.resize(size_t(st.st_size));
    ok = qorfw::read_all(fd, text.data(), text.size(), 0) == ssize_t(text.size());
  }
  ::close(fd);
  const auto binary = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7F;
  };
  if (!ok || std::any_of(text.begin(), text.end(), binary)) return std::nullopt;
  return text;
}

} // namespace

using namespace qorfw;

extern "C" {

int m_hwf_open(HEADER* h) {
  if (!h) return -1;
  FileState& s = state(h);
  s.aliases.clear();
  s.alias_open = false;
  const std::string path = std::string(qorfw_root()) + "/cfg/qorhw.tbl";
  // Opened without waiting, and read only when it is a regular file: a
  // named pipe there would wait for a writer for ever, the break word
  // unheard.
  const std::optional<std::string> text = table_text(path);
  if (!text) {
    std::printf("Err: cannot read the hardware alias table %s\n", path.c_str());
    m_hwf_close(h); // a header used only for the table gives its state back
    return -1;
  }
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    const size_t sp = line.find_first_of(" \t");
    const std::string alias = upper(line.substr(0, sp));
    const std::string text = sp == std::string::npos ? "" : trim(line.substr(sp));
    s.aliases.emplace_back(alias, text);
  }
  s.alias_open = true;
  return 1;
}

int m_hwf_alias(HEADER* h, const char* alias, char* result, int size) {
  if (result && size > 0) result[0] = '\0';
  if (!h || !h->impl || !state(h).alias_open || !alias) return -1;
  const std::string key = upper(trim(alias));
  for (const auto& [a, text] : state(h).aliases) {
    if (a != key) continue;
    if (!result || size <= 0 || text.size() >= size_t(size)) {
      std::printf("Err: alias %s expands to more than %d characters\n", key.c_str(), size - 1);
      return -1;
    }
    std::memcpy(result, text.c_str(), text.size() + 1);
    return 1;
  }
  return 0;
}

void m_hwf_close(HEADER* h) {
  if (!h || !h->impl) return;
  state(h).aliases.clear();
  state(h).alias_open = false;
  // A header used only for the alias table gives its state back here (an
  // open file's goes with m_close).
  if (!h->is_open) {
    delete static_cast<FileState*>(h->impl);
    h->impl = nullptr;
  }
}

int m$hwf_open_(HEADER* h) { return m_hwf_open(h); }

int m$hwf_alias_(HEADER* h, const char* alias, char* result, size_t alias_len, size_t result_len) {
  constexpr size_t kLongest = 1 << 20; // of a field taken at all
  if (!alias || !result || result_len == 0 || result_len > kLongest) return -1;
  char key[256];
  // Beyond the key's room only blanks may follow: a longer field is read no
  // further than that.
  const int len = int(std::min(alias_len, kLongest));
  if (fstring_buf(alias, len, key, int(sizeof key)) < 0) {
    std::printf("Err: alias longer than %d characters\n", int(sizeof key) - 1);
    std::memset(result, ' ', result_len);
    return -1;
  }
  std::string out(result_len + 1, '\0');
  const int r = m_hwf_alias(h, key, out.data(), int(result_len) + 1);
  strc2f(result, r == 1 ? out.c_str() : "", int(result_len));
  return r;
}

void m$hwf_close_(HEADER* h) { m_hwf_close(h); }

} // extern "C"
