// Counting text in captured output.
#pragma once

#include <string>

namespace qor::test {

// How often `what` occurs in text (occurrences may overlap).
inline int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

} // namespace qor::test
