// Reading sourcequb's outputs back for the time-code and packet-record
// tests: a record file (type 3000) through the field list of its header,
// and the epoch of a data file.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qorfw.h"

namespace sqtest {

// A record file as its header describes it: the 512-byte header holds the
// record size at byte 276, the field count at 280 and, from 284, one
// 8-byte entry per field (name, format, offset in the record).
struct RecordFile {
  struct Field {
    std::string format;
    int offset = 0;
  };
  bool load(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (bytes.size() < 512 || std::memcmp(bytes.data(), "TARN", 4) != 0) return false;
    int32_t type = 0, count = 0;
    std::memcpy(&type, bytes.data() + 48, 4); // file_type in the shared header layout
    std::memcpy(&record_bytes, bytes.data() + 276, 4);
    std::memcpy(&count, bytes.data() + 280, 4);
    file_type = type;
    for (int i = 0; i < count && 284 + 8 * i + 8 <= 512; ++i) {
      const uint8_t* e = bytes.data() + 284 + 8 * i;
      uint16_t off = 0;
      std::memcpy(&off, e + 6, 2);
      const std::string name(reinterpret_cast<const char*>(e), 4);
      names.push_back(name);
      fields[name] = Field{std::string(reinterpret_cast<const char*>(e + 4), 2), off};
    }
    return record_bytes > 0;
  }
  size_t records() const { return record_bytes > 0 ? (bytes.size() - 512) / size_t(record_bytes) : 0; }
  const uint8_t* at(size_t k, const std::string& name) const {
    const auto f = fields.find(name);
    if (f == fields.end() || k >= records()) return nullptr;
    return bytes.data() + 512 + k * size_t(record_bytes) + size_t(f->second.offset);
  }
  // Field `name` of record k; a missing field or record fails the test (its
  // value then reads as 0, which must not pass for a written 0).
  template <class T> T get(size_t k, const std::string& name) const {
    T v{};
    if (const uint8_t* p = at(k, name)) std::memcpy(&v, p, sizeof v);
    else ADD_FAILURE() << "no field \"" << name << "\" in record " << k << " of " << records();
    return v;
  }
  std::vector<uint8_t> bytes;
  int32_t record_bytes = 0;
  int file_type = 0;
  std::vector<std::string> names;
  std::map<std::string, Field> fields;
};

// A data file's epoch and its first 32-bit word, read through the framework
// (for an archive of the test ramp the word is the ring sample it starts
// at); ok is false when the file does not open or holds no word.
struct DataStart {
  bool ok = false;
  int32_t first = -1;
  double whole = 0, fraction = 0;
};
inline DataStart data_start(const std::string& path) {
  DataStart d;
  CPHEADER h;
  if (m_init(&h, path.c_str(), "", "") != 1 || m_open(&h, 0x2100) != 1) return d;
  if (h.data_end - h.data_start >= 4.0) {
    std::memcpy(&d.first, static_cast<const uint8_t*>(h.data_buffer) + size_t(h.data_start), 4);
    d.whole = h.epoch_whole;
    d.fraction = h.epoch_fraction;
    d.ok = true;
  }
  m_close(&h);
  return d;
}

} // namespace sqtest
