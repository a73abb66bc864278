// The pavik module's keys: its gain, set from the port's block and read
// from the gain byte of its state record.
#include "hw/blocks.h"
#include "hw/modstate.h"
#include "iom/keyargs.h"
#include "iom/pavik/pavik.h"

namespace qor::iom {
namespace {

constexpr int kGainByte = hw::pavik_state::kPga;

} // namespace

bool pavik_set_key(const KeyArgs& k) {
  if (k.key != KEY_GAIN || k.blk == nullptr) return false;
  if (pavik_setkey(k.p, k.side, KEY_GAIN, &k.blk[hw::Gain]) < 0) k.result = -1;
  return true;
}

bool pavik_get_key(const KeyArgs& k) {
  if (k.key != KEY_MGAIN) return false;
  const int32_t* rec = iom_get_state(k.p, k.side);
  k.putl(rec ? state_field<int8_t>(rec, kGainByte) : -1);
  return true;
}

} // namespace qor::iom
