/*
 * Splits a converter setting into its parts, sorts converters by name prefix, plans the LO for a
 * tuning request and turns an alias into a terminal path. The converter folder is kept by the
 * system backend, not here.
 */
#include <cmath>
#include <cstdlib>

#include "device/xcvr.h"
#include "os/backend.h"

namespace qor::device::xcvr {
namespace {

bool alias_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

} // namespace

std::optional<Setting> parse(std::string_view v) {
  if (v.empty()) return std::nullopt;
  Setting s;
  if (v == "bypass") {
    s.bypass = true;
    s.name = "bypass";
    return s;
  }
  // The mark goes first, then the value, then the channel: "at-usb0.2:5<" gives name "at-usb0",
  // channel 2, value 5, inverted.
  if (v.back() == '<') {
    s.invert = true;
    v.remove_suffix(1);
  }
  std::string_view head = v;
  size_t colon = v.find(':');
  if (colon != std::string_view::npos) {
    head = v.substr(0, colon);
    std::string num(v.substr(colon + 1));
    s.value = std::strtod(num.c_str(), nullptr);
    s.has_value = true;
  }
  // An lnb name keeps its dots and never gets a channel.
  if (head.substr(0, 3) != "lnb") {
    size_t dot = head.find('.');
    if (dot != std::string_view::npos) {
      std::string chan(head.substr(dot + 1));
      s.channel = int(std::strtol(chan.c_str(), nullptr, 10));
      head = head.substr(0, dot);
    }
  }
  if (head.empty() || head.size() > kNameMax) return std::nullopt;
  s.name = std::string(head);
  return s;
}

Kind kind_of(std::string_view name) {
  std::string_view two = name.substr(0, 2);
  if (two == "ar" || two == "at" || two == "ax") return Kind::Commanded;
  if (name.substr(0, 3) == "lnb") return Kind::Lnb;
  return Kind::Unsupported;
}

FreqPlan plan_freq(std::string_view name, double value, double band_edge, double xcf) {
  if (value < band_edge) return {0.0, value, 0, 0};
  FreqPlan f{};
  // The LO moves in steps of 5 and the result carries the remainder: value 8003 with xcf 2000
  // gives LO 8005 and result 1998.
  f.lo = std::round(value / 5.0) * 5.0;
  f.result = value - f.lo + xcf;
  f.loact = 1;
  // The edges differ: here 6000 is not inverted, while 5500 in the other branch is.
  if (name.substr(0, 2) == "ar") f.inv = (f.lo < 6000.0 || f.lo >= 18000.0) ? 1 : 0;
  else f.inv = (f.lo <= 5500.0 || f.lo >= 15500.0) ? 1 : 0;
  return f;
}

std::optional<std::string> alias_of(std::string_view name) {
  // Only the first dash splits, so "ar-usb-1" gives "usb-1".
  size_t dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view a = name.substr(dash + 1);
  if (a.empty()) return std::nullopt;
  for (char c : a)
    if (!alias_char(c)) return std::nullopt;
  return std::string(a);
}

void set_device_dir(std::string dir) { set_converter_dir(std::move(dir)); }

std::string device_path(std::string_view alias) { return terminal_path(Terminal::converter(std::string(alias))); }

} // namespace qor::device::xcvr
