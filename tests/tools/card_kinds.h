// The card kinds the README offers for QORSIM and the firmware files of
// the build tree's installation root (QUB_BUILD_ROOT) their boot loads.
#pragma once

#include <cctype>
#include <fstream>
#include <iterator>
#include <string>

#include "boot/fw_fixture.h"

namespace cardkinds {

// Every card kind the README offers for QORSIM, and the controller code its
// boot loads from the installation root: DSP code and the IOC code named by
// the module kinds on the cards before series 5, ELF code on types 5 and 6,
// soft-processor code on 7-9. The library refuses to open types 1, 2 and 11.
enum class Code { Refused, Dsp, Elf, Soft };
struct Kind {
  const char* name;
  int type;
  Code code;
};
constexpr Kind kKinds[] = {
    {"QUB1", 1, Code::Refused}, {"QUB2", 2, Code::Refused}, {"QUB3", 3, Code::Dsp},  {"QUB4", 4, Code::Dsp},
    {"QUB5", 5, Code::Elf},     {"QUB6", 6, Code::Elf},     {"QUB7", 7, Code::Soft}, {"QUB8", 8, Code::Soft},
    {"QUB9", 9, Code::Soft},    {"ZAV4", 10, Code::Dsp},    {"ZAV2", 11, Code::Refused}, {"TOVK3", 12, Code::Dsp},
};

// The data of a firmware file of the build tree's installation root: the
// bytes after its 512-byte header.
inline fwtest::Bytes installed_data(const std::string& file) {
  std::ifstream in(std::string(QUB_BUILD_ROOT) + "/root/dat/" + file, std::ios::binary);
  fwtest::Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 512) return {};
  return fwtest::Bytes(b.begin() + 512, b.end());
}

// "qor" and the kind's name in lower case: the stem of its files.
inline std::string stem(const Kind& k) {
  std::string s = std::string("qor") + k.name;
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

} // namespace cardkinds
