// What every chip register image shares (no card access): the masked
// bit-field deposit and gather helpers, the fixed-point pair in which
// frequencies and gains travel in module state words and tuner images, and
// the conversion of an ADC level-meter word to dBFS.
//
// An image is a plain array owned by the caller in the chip's own register
// width; a chip's defaults come from its pt_<chip>_rgc_default, the computed
// fields are deposited with the setbits helpers, and the module driver sends
// the image register by register.
#pragma once

#include <cstdint>

extern "C" {

// Deposit: walks the mask from bit 0 over 8, 16 or 32 positions and copies
// the field's bits, lowest first, into the positions whose mask bit is set.
// Value bits outside the mask stay; field bits beyond the number of set mask
// bits are ignored; the mask need not be contiguous. The 8- and 16-bit forms
// return the full int (the caller keeps its low 8 or 16 bits).
int u8_setbits(int value, int mask, int field);
int u16_setbits(int value, int mask, int field);
uint32_t u32_setbits(uint32_t value, uint32_t mask, uint32_t field);

// Eight bytes holding either a double or the pair {whole part, fraction},
// the fraction in units of 2^-31 carrying the value's sign. The conversions
// work in place.
typedef union udb_value {
  double f64;
  int32_t i32[2]; // [0] whole part (or rounded integer), [1] fraction
} udb_value;

// Double to {whole, fraction}: 0, or -1 (and eight zero bytes) when the
// double is not strictly within +-2147483647 (NaN included) or the pointer
// is empty.
int udb_f64_to_i32wf(udb_value* v);
// Double to the rounded integer in the first word (the second 0): 0, or -1
// (zeros) unless -2147483647 < x < 2147483646.
int udb_f64_to_i32rnd(udb_value* v);
// {whole, fraction} to the double: 0 (-1 for an empty pointer).
int udb_i32wf_to_f64(udb_value* v);
// count zeroed values from the heap; none when count <= 0 or memory is short.
udb_value* alloc_udb(int count);
// Frees what alloc_udb returned (an empty pointer is fine).
void free_udb(udb_value* v);

// An ADC level-meter word (its low 16 bits, full scale 32768) in dBFS, <= 0.
double adclm_to_cf_f64(int level);
// The same rounded to the nearest integer (halves away from zero); level 0
// gives -90.
int32_t adclm_to_cf_i32(int level);

// Gather (mask first): the value's bits under the set mask bits, packed
// into the low bits of the result.
int u8_getbits(int mask, int value);
int u16_getbits(int mask, int value);
uint32_t u32_getbits(uint32_t mask, uint32_t value);

} // extern "C"
