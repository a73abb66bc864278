// External converters behind a card input or output: the XCVR value, the
// LO arithmetic of a tuning request, and the serial command exchange.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qor::device::xcvr {

inline constexpr size_t kNameMax = 15;   // converter name characters kept in the handle
inline constexpr size_t kReplyMax = 128; // reply line of a command exchange

struct Setting {
  bool bypass = false;
  std::string name; // without channel, value and inversion mark
  int channel = -1; // '.channel' suffix, -1 none
  bool has_value = false;
  double value = 0.0;  // ':value'
  bool invert = false; // final '<'
};

// Parses an XCVR value (already lower case). nullopt for an empty value or
// a name longer than kNameMax.
std::optional<Setting> parse(std::string_view value);

enum class Kind { Commanded, Lnb, Unsupported };
Kind kind_of(std::string_view name);

// LO plan of a FREQ request on a commanded converter.
struct FreqPlan {
  double lo;
  double result;
  int loact;
  int inv;
};
FreqPlan plan_freq(std::string_view name, double value, double band_edge, double xcf);

// The device alias of a converter name: the part after its first "-",
// letters, digits, '_' and '-' only. nullopt when there is no usable alias.
std::optional<std::string> alias_of(std::string_view name);

// Directory of the converter serial devices (empty: the host's device
// folder) and the host path of a converter's terminal, as the system backend
// names them (set_converter_dir, terminal_path); tests point the folder at a
// directory of links to pseudo-terminals.
void set_device_dir(std::string dir);
std::string device_path(std::string_view alias);

} // namespace qor::device::xcvr
