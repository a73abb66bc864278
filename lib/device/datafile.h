// The 512-byte data-file header as the library reads and writes it, at its
// fixed byte offsets, and the keyword text of firmware images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "hw/firmware_hw.h"
#include "qub_datafile.h"

namespace qor::device::fw {

// The layout is the public one (qub_datafile.h), shared with the framework.
using dataFileHeader = ::dataFileHeader;
static_assert(sizeof(dataFileHeader) == hw::kHeaderBytes);
static_assert(offsetof(dataFileHeader, separate_data) == 12);
static_assert(offsetof(dataFileHeader, data_offset) == 32);
static_assert(offsetof(dataFileHeader, data_bytes) == 40);
static_assert(offsetof(dataFileHeader, file_type) == 48);
static_assert(offsetof(dataFileHeader, format) == 52);
static_assert(offsetof(dataFileHeader, ring_total) == 80);
static_assert(offsetof(dataFileHeader, keyword_text) == hw::kKeywordFirst);
static_assert(offsetof(dataFileHeader, x_origin) == 256);
static_assert(offsetof(dataFileHeader, x_step) == 264);
static_assert(offsetof(dataFileHeader, x_unit) == 272);

// A new header: zero, the magic and order tags, data at 512, type 1000,
// the given format letters and data length, unit abscissa.
dataFileHeader new_header(double data_bytes, const char format[2]);

// The header at the front of 512 bytes (copied, so any alignment will do).
dataFileHeader read_header(const void* bytes);
// The magic and both byte-order tags are those of a firmware image.
bool is_firmware_header(const dataFileHeader& h);

// The keyword text as a flag list: NULs become commas, the last byte ends it.
std::string keyword_list(const dataFileHeader& h);
// An integer keyword, or def when absent.
int keyword_int(const dataFileHeader& h, const char* key, int def);

} // namespace qor::device::fw
