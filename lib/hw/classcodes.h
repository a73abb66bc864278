// Module class codes: the handle's mtype word of a side names the module
// fitted there by these codes.
#pragma once

namespace qor::hw {

enum ModClass : int {
  kRfxd = -20,
  kLb2d = -18,
  kAxd = -35,
  kA2d = -3,
  kCxd = -4,
  kD2awg = 27,
  kD2rf = 32,
  kGps = 29,
  kSdds = 14,
  kTgSdds = 26,
  kTgVita = 31,
  kSonet = 13,
  kModTest = -100,
  kModNone = -101,
};

} // namespace qor::hw
