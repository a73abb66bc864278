// The tuner tables of a handle (ttab): channel and chip by tuner port, link
// port and register address by chip. The tables are fixed data kept here
// with their lengths; the tuner configuration points a handle at them and
// the channel plan and the tuner programmers read their entries.
#pragma once

#include <cstdint>

#include "qub.h"

namespace qor::datapath {
enum TunerTab : int { kTabChan = 0, kTabChip = 1, kTabLink = 2, kTabAddr = 3 };
// Entry index of the handle's tuner table `which`: 1 and the value, or -1
// (with a message) for an index outside the table or a handle without one.
int tuner_entry(const QUBSTRUCT* p, int which, int index, int32_t* value);
// Points the handle's four tuner tables at the tables of these names (a
// name that is none of them leaves that table empty).
void set_tuner_tables(QUBSTRUCT* p, const char* chan, const char* chip, const char* link, const char* addr);
// Entries of a tuner table (0: not one of the tuner tables).
int tuner_table_size(const int32_t* table);
// A tuner address table by its name (nullptr and size 0: none of that name).
const int32_t* named_table(const char* name, int* size);
} // namespace qor::datapath
