// What the SONET module families share: their configuration flags, the
// line rates and the tributary removal ("demux") they are set up for, and
// the messages of a refused combination.
#pragma once

#include <cstdint>

#include "qub.h"

namespace qor::net::sonet {

// Module registers are written and read 32 bits wide.
void wr(QUBSTRUCT* p, int site, int32_t reg, uint32_t v);
uint32_t rd(QUBSTRUCT* p, int site, int32_t reg);
// Register 0 cleared (the one-register resets): 0, -1 without a handle.
int clear_config(QUBSTRUCT* p, int site);
// Register 1 takes 1 (on) or 0, then 100 us pass: 0, -1 without a handle.
int enable_word(QUBSTRUCT* p, int site, int on);
// Registers 1 and 0 cleared, 100 us after each (the start of a set-up that
// takes the module off its line).
void clear_both(QUBSTRUCT* p, int site);
// The fiber modules' enable: register 0 takes 0x88000001 (on) or
// 0x88000000, then 2 ms pass.
void fiber_enable(QUBSTRUCT* p, int site, int on);

// A configuration flag given (by its plain name).
bool has(const QUBSTRUCT* p, const char* name);
// The integer value of a flag, def when absent.
int num(const QUBSTRUCT* p, const char* name, int def);

// Prints a line of a message (with its line end) on standard output; -1.
int refuse(const char* line);
int refuse(const char* line1, const char* line2);
inline constexpr const char* kOnlyOneDemux = "\n Error-Only 1 Demux Operation Allowed";
inline constexpr const char* kOc3NeedsLine = "\n Error-OC12 or OC24 or OC48 Must Be Enabled For OC3 Removal";
// The raw OC-48 line is too fast for a card of type 4: both lines, -1.
int refuse_raw_oc48();

// The tributary number of a removal of an OC-`kind` tributary (3, 12, 24,
// 48) out of an OC-`line` line: the value of OC<kind>NUM, 0 with a warning
// when absent. A number above max (or any negative one) is refused with the
// range message naming the line: -1. max < 0: the line sets no upper limit.
int tributary(const QUBSTRUCT* p, int kind, int line, int max);

} // namespace qor::net::sonet
