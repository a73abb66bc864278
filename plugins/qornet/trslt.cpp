// The items of a reply table as ASCII results.
#include <string>

#include "qorfw.h"
#include "qornet.h"

namespace {
constexpr size_t kNameChars = 55;   // of a result name
constexpr size_t kValueChars = 127; // of a result value
} // namespace

extern "C" void set_trslt(const char* prefix, const char* table) {
  if (prefix == nullptr || table == nullptr) return;
  const std::string head = std::string(prefix) + "_";
  const char* item = nullptr; // the last '{' or ','
  const char* eq = nullptr;   // the '=' of the current item
  for (const char* p = table; *p; ++p) {
    if (*p == '{' || *p == ',' || *p == '}') {
      if ((*p == ',' || *p == '}') && item != nullptr && eq != nullptr) {
        std::string name = head + std::string(item + 1, eq);
        if (name.size() > kNameChars) name.resize(kNameChars);
        std::string value(eq + 1, p);
        if (value.size() > kValueChars) value.resize(kValueChars);
        m_arslt(name.c_str(), value.c_str());
      }
      if (*p != '}') item = p;
      eq = nullptr; // an item without '=' is skipped
    } else if (*p == '=' && item != nullptr) {
      eq = p;
    }
  }
}
