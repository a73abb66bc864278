// Name tables of modules (by class code), processor modules (by type) and
// crossbar nodes: constant texts the device layer's name lookup and the
// messages of every layer use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>

#include "hw/classcodes.h"
#include "hw/pm_hw.h"

namespace qor::hw {

// Input and output names of classes 1-35 (index 0 unused).
inline constexpr const char* kModuleNames[36][2] = {
    {"Unknown", "Unknown"}, {"E2D", "D2E"},         {"LV2D", "D2LV"},       {"A2D", "D2A"},       {"CXD", "DXC"},
    {"T2D", "D2T"},         {"UXD", "DXU"},         {"VXD", "DXV"},         {"DR2D", "D2DR"},     {"Unknown", "D2PSE"},
    {"FPDPXD", "DXFPDP"},   {"Unknown", "Unknown"}, {"UDPXD", "DXUDP"},     {"SNTXD", "DXSNT"},   {"SDDSXD", "DXSDDS"},
    {"GXD", "DXG"},         {"NFXD", "DXNF"},       {"Unknown", "Unknown"}, {"LB2D", "Unknown"},  {"FLZRXD", "DXFLZR"},
    {"RFXD", "DXRF"},       {"MSASXD", "DXMSAS"},   {"DSFPXD", "DXDSFP"},   {"SFPXD", "DXSFP"},   {"SFPPXD", "DXSFPP"},
    {"ES2D", "D2ES"},       {"TGSXD", "DXTGS"},     {"Unknown", "D2AWG"},   {"UFLZXD", "DXUFLZ"}, {"Unknown", "GPS"},
    {"Unknown", "DIODE"},   {"TGVXD", "DXTGV"},     {"RF2D", "D2RF"},       {"QSFPXD", "DXQSFP"}, {"UKEBXD", "DXUKEB"},
    {"AXD", "DXA"},
};

// A module's name: its class's input or output name, with the revision
// appended ("A2Dr14"). The text lives until the thread's next call.
inline const char* module_name(int code, int rev) {
  static thread_local char name[32];
  const char* base = "Unknown";
  if (code == 0) base = "NONE";
  else if (code == kModTest) base = "TEST";
  else if (code == kModNone) base = "UNKNOWN";
  else if (code >= -35 && code <= 35) base = kModuleNames[code < 0 ? -code : code][code > 0 ? 1 : 0];
  if (code != 0 && code <= 89 && rev > 0) std::snprintf(name, sizeof name, "%sr%d", base, rev);
  else std::snprintf(name, sizeof name, "%s", base);
  return name;
}

// A processor module's name by its type.
inline const char* pm_type_name(int type) {
  switch (type) {
  case kPmNone: return "NONE";
  case kPmHestra: return "HESTRA";
  case kPmHestrax: return "HESTRAX";
  case kPmIlvan: return "ILVAN";
  case kPmJadrik: return "JADRIK";
  case kPmKolvar: return "KOLVAR";
  case kPmLenvik: return "LENVIK";
  case kPmMorvan: return "MORVAN";
  case kPmNalvik: return "NALVIK";
  case kPmOrvek: return "ORVEK";
  case kPmPendrik: return "PENDRIK";
  case kPmTest: return "TEST";
  default: return "Unknown";
  }
}

// Every crossbar node name, so that the names are constant texts:
// [node 0-11][alternate][direction bit].
inline constexpr std::array<std::array<std::array<const char*, 2>, 2>, 12> kNodeNames = {{
    {{{"PROC-O", "PROC-I"}, {"PROC-O", "PROC-I"}}},
    {{{"PCIE-O", "PCIE-I"}, {"PCIE-O", "PCIE-I"}}},
    {{{"IOM1-O", "IOM1-I"}, {"XBAR1-O", "XBAR1-I"}}},
    {{{"IOM2-O", "IOM2-I"}, {"XBAR2-O", "XBAR2-I"}}},
    {{{"CORE1-O", "CORE1-I"}, {"CORE1-O", "CORE1-I"}}},
    {{{"CORE2-O", "CORE2-I"}, {"CORE2-O", "CORE2-I"}}},
    {{{"PM1-O", "PM1-I"}, {"MCOR1-O", "MCOR1-I"}}},
    {{{"PM2-O", "PM2-I"}, {"MCOR2-O", "MCOR2-I"}}},
    // DRAM names its directions the other way round.
    {{{"DRAM-I", "DRAM-O"}, {"DRAM-I", "DRAM-O"}}},
    {{{"DIO-O", "DIO-I"}, {"DIO-O", "DIO-I"}}},
    {{{"NIO-O", "NIO-I"}, {"NIO-O", "NIO-I"}}},
    {{{"?"
       "?"
       "?-O",
       "?"
       "?"
       "?-I"},
      {"?"
       "?"
       "?-O",
       "?"
       "?"
       "?-I"}}},
}};

// A crossbar node's name: node number (low nibble), direction (bit 4) and
// whether the node's alternate name applies.
inline const char* node_name(int node, int alt) {
  int n = node & 15;
  if (n > 10) n = 11;
  return kNodeNames[std::size_t(n)][alt > 0 ? 1 : 0][(node >> 4) & 1];
}

} // namespace qor::hw
