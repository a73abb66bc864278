// The data-file header: field offsets byte for byte, the keyword text of
// firmware images.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device/datafile.h"

using qor::device::fw::dataFileHeader;

namespace {

// Does no bounds check: at + n must stay within b.size(), since the vector is not grown.
void put(std::vector<uint8_t>& b, size_t at, const void* v, size_t n) { std::memcpy(b.data() + at, v, n); }

TEST(DataFileHeader, FieldsSitAtTheirByteOffsets) {
  // The 0xEE filler makes a field read from the wrong offset differ from the expected value, which
  // a zeroed buffer could hide.
  std::vector<uint8_t> b(512, 0xEE);
  put(b, 0, "TARN", 4);
  put(b, 4, "EEEI", 4);
  put(b, 8, "EEEI", 4);
  const uint8_t sep[4] = {0x02, 0, 0, 0};
  put(b, 12, sep, 4);
  // 40.0 and 4096.0 as IEEE doubles, little-endian bytes.
  const uint8_t d512[8] = {0, 0, 0, 0, 0, 0, 0x80, 0x40};
  const uint8_t d4096[8] = {0, 0, 0, 0, 0, 0, 0xB0, 0x40};
  put(b, 32, d512, 8);
  put(b, 40, d4096, 8);
  const uint8_t t1000[4] = {0xE8, 0x03, 0, 0};
  put(b, 48, t1000, 4);
  put(b, 52, "SF", 2);
  put(b, 80, d4096, 8);
  // No NUL follows the text, only filler, so the check below compares exactly 6 bytes.
  put(b, 164, "ICSZ=1", 6);
  const uint8_t one[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  put(b, 264, one, 8);
  const uint8_t u7[4] = {7, 0, 0, 0};
  put(b, 272, u7, 4);

  const dataFileHeader h = qor::device::fw::read_header(b.data());
  EXPECT_EQ(std::memcmp(h.magic, "TARN", 4), 0);
  EXPECT_EQ(h.separate_data, 2);
  EXPECT_EQ(h.data_offset, 512.0);
  EXPECT_EQ(h.data_bytes, 4096.0);
  EXPECT_EQ(h.file_type, 1000);
  EXPECT_EQ(h.format[1], 'F');
  EXPECT_EQ(h.ring_total, 4096.0);
  EXPECT_EQ(std::memcmp(h.keyword_text, "ICSZ=1", 6), 0);
  EXPECT_EQ(h.x_step, 1.0);
  EXPECT_EQ(h.x_unit, 7);
  EXPECT_TRUE(qor::device::fw::is_firmware_header(h));
}

TEST(DataFileHeader, NewHeaderBytes) {
  const dataFileHeader h = qor::device::fw::new_header(100.0, "SL");
  uint8_t b[512];
  // The raw copy works as a check because the struct's memory layout is the file layout, padding
  // included.
  std::memcpy(b, &h, 512);
  EXPECT_EQ(std::memcmp(b, "TARNEEEIEEEI", 12), 0);
  // The top bytes 0x4080 hold the exponent 0x408 = 1032; less the bias 1023 that is 9, and 2^9 =
  // 512, the length of the header itself.
  const uint8_t d512[8] = {0, 0, 0, 0, 0, 0, 0x80, 0x40};
  EXPECT_EQ(std::memcmp(b + 32, d512, 8), 0);
  const uint8_t d100[8] = {0, 0, 0, 0, 0, 0, 0x59, 0x40};
  EXPECT_EQ(std::memcmp(b + 40, d100, 8), 0);
  const uint8_t t1000[4] = {0xE8, 0x03, 0, 0};
  EXPECT_EQ(std::memcmp(b + 48, t1000, 4), 0);
  EXPECT_EQ(b[52], 'S');
  EXPECT_EQ(b[53], 'L');
  const uint8_t one[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  EXPECT_EQ(std::memcmp(b + 264, one, 8), 0);
  EXPECT_EQ(b[272], 1);
  // The offsets are the first and last bytes of the stretches that must stay zero: 16-31, 54-79,
  // 88-163, 164-255, 256-263 and 276-511.
  for (int i : {16, 31, 54, 79, 88, 163, 164, 255, 256, 263, 276, 511}) EXPECT_EQ(b[i], 0) << i;
}

// One keyword text and the two values it must yield. The text is a vector, not a C string, because
// it may hold NUL separators.
struct KeyCase {
  const char* what;
  std::vector<char> text; // placed at byte 164
  int icsz, crc;
};

class Keywords : public testing::TestWithParam<KeyCase> {};

TEST_P(Keywords, ReadAsFlags) {
  const KeyCase& k = GetParam();
  dataFileHeader h = qor::device::fw::new_header(64.0, "SB");
  // The copy is capped at the field size; what the text does not cover stays zero from new_header,
  // which ends the last keyword.
  std::memcpy(h.keyword_text, k.text.data(), std::min(k.text.size(), sizeof h.keyword_text));
  EXPECT_EQ(qor::device::fw::keyword_int(h, "ICSZ", 64), k.icsz) << k.what;
  EXPECT_EQ(qor::device::fw::keyword_int(h, "CRC", 0), k.crc) << k.what;
}

// Takes the length explicitly, since strlen would stop at the first embedded NUL: "ICSZ=4096" is 9
// bytes, its NUL 1, the CRC item 14 and the last NUL 1, together 25.
std::vector<char> bytes(const char* s, size_t n) { return std::vector<char>(s, s + n); }

INSTANTIATE_TEST_SUITE_P(
    Header, Keywords,
    testing::Values(KeyCase{"NUL separated", bytes("ICSZ=4096\0CRC=0x1A2B3C4D\0", 25), 4096, 0x1A2B3C4D},
                    KeyCase{"comma separated", bytes("ICSZ=4096,CRC=0x1A2B3C4D", 24), 4096, 0x1A2B3C4D},
                    KeyCase{"absent keys take the defaults", bytes("FLAGS=3\0", 8), 64, 0},
                    KeyCase{"ICSZM is not ICSZ", bytes("ICSZM=77\0", 9), 64, 0}));

TEST(DataFileHeader, KeywordRunningIntoByte255LosesItsLastCharacter) {
  dataFileHeader h = qor::device::fw::new_header(64.0, "SB");
  // 86 filler characters, then "CRC=12" ends at byte 255.
  std::string text = "X" + std::string(84, 'Y') + ",CRC=12";
  // The field starts at byte 164, so 92 characters fill it up to 164 + 91 = 255. The final '2'
  // lands on that last byte, which is not read as text, and CRC=12 comes back as 1.
  ASSERT_EQ(text.size(), 92u);
  std::memcpy(h.keyword_text, text.data(), 92);
  EXPECT_EQ(qor::device::fw::keyword_int(h, "CRC", 0), 1);
}

TEST(DataFileHeader, OtherDataOrderIsNotFirmware) {
  dataFileHeader h = qor::device::fw::new_header(64.0, "SB");
  std::memcpy(h.data_order, "IEEE", 4);
  EXPECT_FALSE(qor::device::fw::is_firmware_header(h));
  // Starts from a fresh header so that the magic alone is wrong and the refusal can't come from
  // the data order changed above.
  h = qor::device::fw::new_header(64.0, "SB");
  std::memcpy(h.magic, "BLUE", 4);
  EXPECT_FALSE(qor::device::fw::is_firmware_header(h));
}

} // namespace
