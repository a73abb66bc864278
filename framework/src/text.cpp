// Text helpers of the primitives: blank-padded fields and searches.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "qorfw.h"

extern "C" {

// Only the end is trimmed, so blanks inside the text count: "A B  " with len 5 gives 3.
int m$length_(const char* text, int len) {
  if (!text || len <= 0) return 0;
  while (len > 0 && (text[len - 1] == ' ' || text[len - 1] == '\0')) --len;
  return len;
}

int m_search(const char* text, const char* pattern) {
  // strstr would find an empty pattern at the start; here it counts as not found, 0, since matches
  // are numbered from 1.
  if (!text || !pattern || !*pattern) return 0;
  const char* at = std::strstr(text, pattern);
  return at ? int(at - text) + 1 : 0;
}

// The last match, still counted from 1: "ab" in "abcab" gives 4, where m_search gives 1.
int m_searchb(const char* text, const char* pattern) {
  if (!text || !pattern || !*pattern) return 0;
  const std::string t = text;
  const size_t at = t.rfind(pattern);
  return at == std::string::npos ? 0 : int(at) + 1;
}

// Writes exactly len bytes and no NUL; longer text is cut, and the result excludes the padding.
int strc2f(char* field, const char* text, int len) {
  if (!field || len <= 0) return 0;
  const size_t n = text ? strnlen(text, size_t(len)) : 0;
  if (n) std::memcpy(field, text, n);
  std::memset(field + n, ' ', size_t(len) - n);
  return int(n);
}

int fstring_buf(const char* field, int len, char* buffer, int size) {
  if (!buffer || size <= 0) return -1;
  buffer[0] = '\0';
  if (!field || len <= 0) return 0;
  // A field ends at its first NUL too.
  const int n = m$length_(field, int(strnlen(field, size_t(len))));
  // The NUL needs a byte too, so n equal to size fails, leaving buffer empty.
  if (n >= size) return -1;
  std::memcpy(buffer, field, size_t(n));
  buffer[n] = '\0';
  return n;
}

const char* fstring(const char* field, int len) {
  // One buffer per thread: the next call on that thread overwrites the text returned before.
  thread_local char buffer[4096];
  if (fstring_buf(field, len, buffer, int(sizeof buffer)) < 0) {
    std::printf("Err: fstring: text longer than %d characters\n", int(sizeof buffer) - 1);
    buffer[0] = '\0';
  }
  return buffer;
}

int longstring_(const int64_t* value, char* buffer, int size) {
  // The longest value, -9223372036854775808, takes 20 characters plus the NUL.
  if (!value || !buffer || size < 21) return -1;
  return std::snprintf(buffer, size_t(size), "%" PRId64, *value);
}

} // extern "C"
