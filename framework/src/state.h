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

// An input in memory: either memory the system hands out zeroed (a fresh
// private mapping), which the input is read over, so nothing fills it
// first; or the file's own first bytes mapped shared, which are the file:
// what is written into them is in the file at once, for every reader.
class Image {
public:
  Image() = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  ~Image() { release(); }
  bool assign(size_t bytes); // false when the system has no room
  // The first `bytes` of the open file fd, mapped shared; false when the
  // file cannot be mapped.
  bool map_file(int fd, size_t bytes);
  void release();
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool maps_file() const { return maps_file_; }

private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool maps_file_ = false;
};

struct FileState {
  std::string types, formats; // what an input may be (m_init)
  int fd = -1;
  std::array<uint8_t, 512> raw{}; // the header on disk: bytes not ours stay as found
  Image image;                    // an input held in memory: header and data
  // An input written back whose file could not be mapped as its image (the
  // image is then a copy): its header's page of the file, mapped shared, so
  // that a header update reaches every reader of the file at once.
  uint8_t* shared_header = nullptr;
  // The header's page of an input written back was gone from its file (cut
  // short or made again by another process): nothing more is written
  // there; `gone_said` once its message was given.
  bool header_gone = false, gone_said = false;
  void* ram = nullptr;            // an input mapped in the RAM disk
  uint64_t ram_offset = 0, ram_bytes = 0;
  std::vector<Field> fields; // records (type 3000)
  int record_bytes = 0;
  std::vector<std::pair<std::string, std::string>> aliases; // the alias table
  bool alias_open = false;

  FileState() = default;
  FileState(const FileState&) = delete;
  FileState& operator=(const FileState&) = delete;
  ~FileState(); // unmaps the shared header
};

FileState& state(HEADER* h);
void describe(HEADER* h);

} // namespace qorfw
