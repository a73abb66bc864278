// The data-file header: creating one, reading one, its keyword text.
#include "device/datafile.h"

#include <cstring>

#include "qub.h"

namespace qor::device::fw {

dataFileHeader new_header(double data_bytes, const char format[2]) {
  dataFileHeader h;
  std::memset(&h, 0, sizeof h);
  std::memcpy(h.magic, "TARN", 4);
  std::memcpy(h.header_order, "EEEI", 4);
  std::memcpy(h.data_order, "EEEI", 4);
  h.data_offset = hw::kHeaderBytes;
  h.data_bytes = data_bytes;
  h.file_type = hw::kFileTypeSeries;
  // Copies exactly two bytes, so format needs no terminator but must have two readable characters.
  std::memcpy(h.format, format, 2);
  h.x_origin = 0.0;
  h.x_step = 1.0;
  h.x_unit = 1;
  return h;
}

dataFileHeader read_header(const void* bytes) {
  dataFileHeader h;
  std::memcpy(&h, bytes, sizeof h);
  return h;
}

bool is_firmware_header(const dataFileHeader& h) {
  return std::memcmp(h.magic, "TARN", 4) == 0 && std::memcmp(h.header_order, "EEEI", 4) == 0 &&
         std::memcmp(h.data_order, "EEEI", 4) == 0;
}

std::string keyword_list(const dataFileHeader& h) {
  char text[hw::kKeywordBytes];
  std::memcpy(text, h.keyword_text, sizeof text);
  // A NUL between keywords would end the C string early; with commas, ICSZ=4096 NUL CRC=7 becomes
  // ICSZ=4096,CRC=7 and both can be found.
  for (char& c : text)
    if (c == '\0') c = ',';
  // The loop left no NUL, so this one bounds the string; a character in the last byte is lost.
  text[sizeof text - 1] = '\0';
  return std::string(text);
}

int keyword_int(const dataFileHeader& h, const char* key, int def) {
  const std::string list = keyword_list(h);
  // A keyword present without a value yields 1, not def.
  return findintflagdef(key, list.c_str(), def);
}

} // namespace qor::device::fw

extern "C" int qub_datafile_header(dataFileHeader* h, double data_bytes, const char* format) {
  // On a null argument the caller's header stays untouched.
  if (h == nullptr || format == nullptr) return -1;
  *h = qor::device::fw::new_header(data_bytes, format);
  return 1;
}
