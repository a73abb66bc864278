// The external converters' settings ("name[.channel][:value][<]" or
// "bypass"), their kinds, aliases and the LO plan of a frequency request:
// a mode byte, then the setting text; the plan takes its value and two
// edges from the input's doubles.
#include <cmath>
#include <cstring>
#include <string_view>

#include "device/xcvr.h"
#include "fuzz_input.h"

QUB_FUZZ_QUIET_INIT()

namespace {

double number(qorfuzz::Input& in) {
  uint64_t bits = uint64_t(in.u32()) | uint64_t(in.u32()) << 32;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorfuzz::Input in(data, size);
  const double value = number(in), edge = number(in), xcf = number(in);
  const std::string text = in.rest();
  const std::string_view v(text);
  const auto s = qor::device::xcvr::parse(v);
  if (s) {
    // A setting names its converter: a name of at most kNameMax characters
    // taken from the text.
    QUB_FUZZ_CHECK(!s->name.empty() && s->name.size() <= qor::device::xcvr::kNameMax);
    QUB_FUZZ_CHECK(v.find(s->name) != std::string_view::npos);
    (void)qor::device::xcvr::kind_of(s->name);
    if (auto a = qor::device::xcvr::alias_of(s->name)) QUB_FUZZ_CHECK(!a->empty() && s->name.ends_with(*a));
    const auto plan = qor::device::xcvr::plan_freq(s->name, s->has_value ? s->value : value, edge, xcf);
    QUB_FUZZ_CHECK(plan.inv == 0 || plan.inv == 1);
  }
  (void)qor::device::xcvr::kind_of(v);
  if (auto a = qor::device::xcvr::alias_of(v)) QUB_FUZZ_CHECK(!a->empty() && v.ends_with(*a));
  (void)qor::device::xcvr::plan_freq(v, value, edge, xcf);
  return 0;
}
