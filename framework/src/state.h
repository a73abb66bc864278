// The framework's own state of a file object (HEADER::impl).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qorfw.h"

namespace qorfw {

struct Field {
  char name[4];
  char format[2];
  uint16_t offset;
};

struct FileState {
  std::string types, formats; // what an input may be (m_init)
  int fd = -1;
  std::array<uint8_t, 512> raw{}; // the header on disk: bytes not ours stay as found
  std::vector<uint8_t> image;     // an input held in memory: header and data
  void* ram = nullptr;            // an input mapped in the RAM disk
  uint64_t ram_offset = 0, ram_bytes = 0;
  std::vector<Field> fields; // records (type 3000)
  int record_bytes = 0;
  std::vector<std::pair<std::string, std::string>> aliases; // the alias table
  bool alias_open = false;
};

FileState& state(HEADER* h);
void describe(HEADER* h);

} // namespace qorfw
