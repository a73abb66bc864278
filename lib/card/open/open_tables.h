// Tables and arithmetic of qub_open: module, processor-module and port
// names, module revisions, identification and bus geometry from the PCI
// revision byte and MCSR, clocks and memory bases, the option tables, and
// the design-name rules of the series-5 cards. Everything here is pure: the
// steps of qub_open read the flags and the card and hand the values in.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "hw/pktmodes.h"
#include "qub.h"

namespace qor::card::open {

// ---- module sites ----------------------------------------------------------

inline constexpr int kModTest = -100;
inline constexpr int kModAuto = -99;

struct ModuleMatch {
  std::string_view name; // table name that matched
  int code;              // module class code
};

// The module class code of a module value (upper case), for site 1 or 2.
// When several table names begin the value, the longest one wins.
std::optional<ModuleMatch> module_code(std::string_view value, int site);

// Revision of a module value: a trailing digit (with a tens digit 1 or 2
// before it), else the default of the module code on this card.
int module_revision(std::string_view value, int code, int card_type, bool series5);

// Default module bits of one site.
int mbits_default(int code, int revision);

// ---- processor modules -----------------------------------------------------

std::optional<int> pm_code(std::string_view value);

// PM selection from the four PM types: 0 none, 1, 2 or 3 both.
int pm_selection(const uint8_t pmtype[4], int fgen);

// ---- ports -----------------------------------------------------------------

struct PortSel {
  int pmindex = -1; // from a PMn prefix, -1 none
  int ptype = 0;
  int pindex = 0;
  int ndigits = 0; // digits of the index (0, 1 or 2)
};

std::optional<PortSel> parse_port(std::string_view value);

struct Side {
  int side;
  bool clear_pmsel;
};
Side port_side(const PortSel& ps, int mtype1, int mtype2);

// ---- identification and bus ------------------------------------------------

// Types accepted without test mode.
bool type_accepted(int type);

struct Ident {
  bool isY4, isY5;
  int fgen;
  int ntcb;
};
Ident ident_of(int type);

struct Bus {
  int width;
  int clock;
};
Bus bus_geometry(int type, int revision, uint32_t mcsr, bool b32);

// Host geometry, card memory bases and the default clocks of a card; a
// positive cclk_flag replaces the converter clock.
void fill_geometry(QUBSTRUCT* p, int64_t cclk_flag);

// ---- option tables ---------------------------------------------------------

struct FlagBits {
  const char* name;
  uint32_t bits;
};
std::span<const FlagBits> mode_bits();
std::span<const FlagBits> tuner_option_bits();

// flags bits 28-29 for a BIT value; nullopt for an illegal value.
std::optional<uint32_t> bit_flag(int value);

// Port clock source of a MUXCLK value's first character; -1 illegal.
int muxclk_source(char c);

// The engine choices of NIO, PKTMODE and PKTY: the packet modes by name.
inline constexpr const char* kNioChoices = qor::hw::kPacketModeChoices.data();

// Four-character word of a tuner signature text (first character lowest).
int32_t sig_word(std::string_view four);

// ---- series-5 design names -------------------------------------------------

struct DesignInput {
  std::string_view name; // design name (up to 8 characters)
  uint32_t dsig;         // design signature word
  int pms_found;         // PMs found by the PM site parse
};
// Applies the design-name rules to plat, niop, mpm, npm and pmtype.
void apply_design_name(QUBSTRUCT* p, const DesignInput& in);

} // namespace qor::card::open
