// The elvon module family: its functions.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "qub.h"

extern "C" {
// Bring-up of a port.
int elvon_setup(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
// Tuning of a channel at the converter rate, its amplifier and attenuator.
int elvon_setfreq(QUBSTRUCT* p, int chan, double adcmhz, double freq);
int elvon_setlna(QUBSTRUCT* p, int chan, int on);
int elvon_setattn(QUBSTRUCT* p, int chan, int attn);
// Readings of a channel.
double elvon_getfreq(QUBSTRUCT* p, int chan);
int elvon_getattn(QUBSTRUCT* p, int chan);
int elvon_getlna(QUBSTRUCT* p, int chan);
int elvon_getadclm(QUBSTRUCT* p, int chan);

// The module read: a part number with bit 8 set is a device behind the
// CPLD (its low byte), any other part is read directly. 0, the value in
// *value.
int elvon_rd(QUBSTRUCT* p, int unused, int part, int func, int32_t address, int32_t* value, int unused2);

// Hooks given to the converter and clock-generator kits; user is the card.
int ad9082_spi_xfer(void* user, uint8_t* in, uint8_t* out, uint32_t transfer);
int hmc7044_spi_xfer(void* user, uint8_t* in, uint8_t* out);
int elvon_hw_rst_pin_ctrl_ad9082(void* user, uint8_t level);
int elvon_hw_rst_pin_ctrl_hmc7044(void* user, uint8_t level);
int elvon_wait_us(void* user, uint32_t us);
int elvon_log_write(void* user, int level, const char* format, va_list args);
int hmc7044_log(void* user, const char* format, ...);

// Test switch of the DAC NCO tone.
int ad9082_dac_nco_tone_enable(QUBSTRUCT* p, int value1, int value2);
// Asks the FPGA for its temperature (the reading is not passed on): 0.
int elvon_gettemp(QUBSTRUCT* p, int* out);

// Diagnostics: one check line of the transmit read-back, the clock chip's
// EEPROM.
void elvon_dchk(int* count, const char* name, int reg, int value, int mask, int want, const char* note);
// The two ways of explaining a JESD receive link's status word.
void app_show_jrx_204c_state_machine_status(uint16_t status);
void app_show_jrx_204b_lane_status(uint16_t status, int lanes);
int zl3026x_eeprom_config(QUBSTRUCT* p, int variant);
int zl3026x_eeprom_check(QUBSTRUCT* p, int variant);
}

namespace qor::iom::elvon {
// Module writes: a part-bridge command with its data.
void wr(QUBSTRUCT* p, int part, int func, int32_t address, uint32_t data);
// One direct read.
uint32_t rd(QUBSTRUCT* p, int part, int func, int32_t address);
// The SPI select word, and one AD9082 register by the driver's own path.
uint32_t spi_select(QUBSTRUCT* p);
void set_spi_select(QUBSTRUCT* p, uint32_t word);
uint8_t conv_rd(QUBSTRUCT* p, int reg);
void conv_wr(QUBSTRUCT* p, int reg, uint8_t value);
// A receive channel's coarse DDC tuned to freq MHz at adcmhz: false, with
// its message, when it is refused before any word is written (no usable
// clock, a ratio past the word, the bus not switching); else the word
// written in *word. elvon_setfreq's result, the word in an int, cannot tell
// a refusal from a word whose low 32 bits are all ones.
bool tune_ddc(QUBSTRUCT* p, int chan, double adcmhz, double freq, int64_t* word);
} // namespace qor::iom::elvon
