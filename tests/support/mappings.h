// The process's memory mappings as /proc/self/smaps describes them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace qor::test {

// The mapping that holds `at`: its range and its VmFlags, each flag
// followed by a space and the first one preceded by one (all zero and
// empty when no mapping holds it).
struct Mapping {
  uintptr_t from = 0, to = 0;
  std::string vm_flags; // the kernel's VmFlags line of the mapping, not a card flag
};

inline Mapping mapping_of(const void* at) {
  const auto a = reinterpret_cast<uintptr_t>(at);
  std::ifstream f("/proc/self/smaps");
  Mapping m;
  bool in = false;
  for (std::string line; std::getline(f, line);) {
    unsigned long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2 && line.find('-') < line.find(' ')) {
      in = from <= a && a < to;
      if (in) m = Mapping{from, to, {}};
    } else if (in && line.rfind("VmFlags:", 0) == 0) {
      m.vm_flags = line.substr(8) + " ";
      return m;
    }
  }
  return m;
}

// Whether the system has transparent huge pages, so that memory asked for
// them is marked "hg".
inline bool system_has_huge_pages() {
  return std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled");
}

} // namespace qor::test
