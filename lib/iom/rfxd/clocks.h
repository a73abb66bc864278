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
int clk_do(QUBSTRUCT* p, int port);
int clk_cal(QUBSTRUCT* p, int port);
int clk_lock_wait(QUBSTRUCT* p, int port);
int clk_init(QUBSTRUCT* p, int port);
int clk_set_rate_params(QUBSTRUCT* p, int port, int r, int b, int a, int vcodiv, int div1, int div2);
int clk_rate(QUBSTRUCT* p, int port, int64_t rate_hz);
int clk_fs_src(QUBSTRUCT* p, int port, int external);
int rfxd_rate_set(QUBSTRUCT* p, int port, int rate_hz);

// Si5338 (variant 3).
int clk25_wr(QUBSTRUCT* p, int port, int reg, int value, int mask);
int clk25_ref(QUBSTRUCT* p, int port, int external);
int clk25_fs(QUBSTRUCT* p, int port, int option);
int clk25_en(QUBSTRUCT* p, int port);
int clk25_dis(QUBSTRUCT* p, int port);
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

// DAC.
int dac_wr(QUBSTRUCT* p, int port, uint32_t word);
int dac_soft_reset(QUBSTRUCT* p, int port);
int dac_control_register(QUBSTRUCT* p, int port);
// Every channel from settings RAM 40-71 (volts, single precision); the
// defaults stored, reset, set-up word, every channel.
int dac_setall(QUBSTRUCT* p, int port);
int dac_init(QUBSTRUCT* p, int port);

// ADC and I2C devices.
int adcreset(QUBSTRUCT* p, int port);
int adcinit(QUBSTRUCT* p, int port);
int adctest(QUBSTRUCT* p, int port, int pattern);
int ee_write(QUBSTRUCT* p, int port, int addr, const uint8_t* buf, int count);
int ee_read(QUBSTRUCT* p, int port, int addr, uint8_t* buf, int count);
int temp_temp(QUBSTRUCT* p, int port);
}
