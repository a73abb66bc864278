// The RF tuner module's clocks and converters: the sample-clock chip of
// variants 1 and 2 (16-bit register addresses), the Si5338 of variant 3 on
// the module's I2C bus, the ADC, the 8-channel DAC and the I2C devices.
// port is the module site (1 or 2).
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
// Clock chip of variants 1 and 2.
int clk_wr(QUBSTRUCT* p, int port, int addr, int value);
int clk_lock_wait(QUBSTRUCT* p, int port);
int clk_init(QUBSTRUCT* p, int port);
int clk_set_rate_params(QUBSTRUCT* p, int port, int r, int b, int a, int vcodiv, int div1, int div2);
int clk_rate(QUBSTRUCT* p, int port, int64_t rate_hz);

// Si5338 (variant 3).
int clk25_wr(QUBSTRUCT* p, int port, int reg, int value, int mask);
int clk25_ref(QUBSTRUCT* p, int port, int external);
int clk25_fs(QUBSTRUCT* p, int port, int option);
int MSX_write(QUBSTRUCT* p, int port, int base, uint32_t p1, uint32_t p2, uint32_t p3);
// 0; -1 with a message and nothing written for a rate of 0 or less (or not
// a number), an output divider below 4 or a P1 over 18 bits.
int clk25_div(QUBSTRUCT* p, int port, double rate_mhz);
int clk25_cal(QUBSTRUCT* p, int port);
int clk25_wait_for_status(QUBSTRUCT* p, int port, int mask);
int fs(QUBSTRUCT* p, int port, double rate_mhz);
// The image with the module's plan written, the lock procedure; the status.
int clk25_init(QUBSTRUCT* p, int port);
int clk25_fsi(QUBSTRUCT* p, int port, int rate_hz);
// Traces the chip against the image: every entry, or (compare) the
// registers that differ.
int clk25_dump(QUBSTRUCT* p, int port, int compare);
// By variant: the Si5338, or the clock chip.
int clkXinit(QUBSTRUCT* p, int port);
// The sample rate by variant (stored in settings RAM 28-31), then the
// lock waits; 0 even when no plan exists.
int rfxd_rate_set(QUBSTRUCT* p, int port, int rate_hz);

// DAC: a 32-bit word sent with register 7 bit 2.
int dac_wr(QUBSTRUCT* p, int port, uint32_t word);
// The eight default voltages stored in settings RAM 40-71, the reset and
// set-up words, then every channel from RAM.
int dac_init(QUBSTRUCT* p, int port);

// ADC: reset (register 0 := 0x80, 1 ms), then its initialisation in LVDS
// or CMOS output mode by the module's register 0.
int adcinit(QUBSTRUCT* p, int port);
// A test pattern 0 or odd 1-7; others refused (-1).
int adctest(QUBSTRUCT* p, int port, int pattern);
// EEPROM bytes from addr on, one at a time.
int ee_write(QUBSTRUCT* p, int port, int addr, const uint8_t* buf, int count);
int ee_read(QUBSTRUCT* p, int port, int addr, uint8_t* buf, int count);
// The temperature sensor's 16-bit registers: a write, a read, and a trace
// of registers 0-7.
int temp_wr(QUBSTRUCT* p, int port, int reg, int value);
int temp_rd(QUBSTRUCT* p, int port, int reg);
int temp_dump(QUBSTRUCT* p, int port);
// The temperature sensor's reading in whole degrees.
int temp_temp(QUBSTRUCT* p, int port);
}
