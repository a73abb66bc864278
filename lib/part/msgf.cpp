// The bounded error-text buffer of the planners.
#include "part/msgf.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace qor::part {

// Looks for the terminator within size bytes and formats from there into the space left, so
// successive calls build one text and a full buffer drops later ones.
void msgf(char* buf, size_t size, const char* format, ...) {
  if (buf == nullptr || size == 0) return;
  const void* end = std::memchr(buf, '\0', size);
  if (end == nullptr) return;
  const size_t len = size_t(static_cast<const char*>(end) - buf);
  if (len + 1 >= size) return;
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf + len, size - len, format, ap);
  va_end(ap);
}

} // namespace qor::part
