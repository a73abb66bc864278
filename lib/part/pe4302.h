// The PE4302 step attenuator's register image: one byte (no card access).
#pragma once

#include <cstdint>

extern "C" {
// The default image: the byte is set to 63. 0 (-1 for an empty pointer).
int pt_pe4302_rgc_default(uint8_t* image);
}
