// Reading an installation file into memory: its path under the firmware
// folder (or the caller's own path), its header or bitstream length, the
// data read and unpacked into a padded buffer, and the image's CRC. No card
// access: the loaders (boot), the tuners' and cores' data files (processor
// modules) and the modules read their files through this.
//
// File names: a name from the caller is taken under the firmware folder
// ("dat" of the installation root) and may not climb out of it with a ".."
// component; only a name beginning with '/' (or an IOMxFPGA flag value
// beginning with '/') opens a path of the caller's choosing, which is what
// that form asks for.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "device/datafile.h"
#include "hw/firmware_hw.h"
#include "qub.h"

namespace qor::device::fw {

// What reading and checking a file gives.
struct Image {
  std::vector<uint8_t> buf; // padded image (a multiple of 4 bytes long, plus padding)
  int bytes = 0;            // image length after padding
  uint32_t crc = 0;
  bool early = false; // finished early (a loader's skip): result holds the answer
  int result = 0;
  dataFileHeader head{};
  std::string path;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reading one file into an Image, step by step: open_image, then (after
// whatever a loader checks with the header) read_image_data.
struct ImageRead {
  ImageRead(QUBSTRUCT* h, const char* file, uint32_t k, int at, Image& image)
      : p(h), name(file), kind(k), port(at), im(image) {}
  QUBSTRUCT* p;
  const char* name;
  uint32_t kind;
  int port;
  Image& im;
  bool bit = false;        // a bitstream (".bit") rather than a header file
  std::string installed;   // the installation name, empty for a caller's path
  const char* path = "";   // im.path once built
  File f;
  long fsize = -1;
  uint8_t head[hw::kHeaderBytes] = {};
  size_t got = 0;          // header bytes read
  long stored = 0, unpacked = 0, middle = 0;
  uint32_t keycrc = 0;     // the header's CRC keyword, 0 when none
  long data_at = hw::kHeaderBytes;
  long size = 0;           // the image buffer's length
  bool packed = false;
};

// The path found, the file opened and its header or bitstream length read;
// false (with its message) when the file is missing or no image.
bool open_image(ImageRead& r);
// Sizes checked, the buffer taken, the data read (unpacked where packed)
// and the image's length and CRC set; false (with its message) otherwise.
bool read_image_data(ImageRead& r);
// Both steps: the image of a file, or -1. flags: load kind | port (0xFF
// any).
int read_image(QUBSTRUCT* p, const char* name, uint32_t flags, Image& im);

} // namespace qor::device::fw
