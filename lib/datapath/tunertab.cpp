// The tuner tables a handle points at: channel and chip by tuner port, link
// port and register address by chip, each keeping its length here, and the
// reading of one entry of them.
#include "datapath/tunertab.h"

#include <cstdio>
#include <cstring>

namespace {

// The address tables. The handle points at them; each keeps its length here.
int32_t qubchantbl[] = {0, 0, 0, 0};
int32_t qubchiptbl[] = {0, 1, 2, 0};
int32_t qublinktbl[] = {0, 5, 6};
int32_t qub3tadrtbl[] = {0, 0, 0x2000};
int32_t qub4tadrtbl[] = {0x1C0, 0x140, 0x180};
int32_t qub5linktbl[] = {0, 3, 4, 5, 8};
int32_t qub5tadrtbl[] = {0x30000000, 0x10000000, 0x20000000, 0x30000000};
// Values from 0x80000000 up do not fit int32_t, so they need the cast: inside braces the bare
// constant would be a narrowing error.
int32_t pm5tadrtbl[] = {int32_t(0xC0000000u), 0x40000000,           int32_t(0x80000000u),
                        int32_t(0xC0000000u), int32_t(0xC0000000u), 0x40000000,
                        int32_t(0x80000000u), int32_t(0xC0000000u), int32_t(0x80000000u)};
// Read together with zavchiptbl, which has the same 36 entries: port 12 gives channel 1 here and
// chip 4 there. A change to one must keep the other in step.
int32_t zavchantbl[] = {0, 0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2, 3, 3, 0,
                        0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 0};
int32_t zavchiptbl[] = {0, 1, 2, 1, 2, 1, 2, 1, 2, 3, 4, 3, 4, 3, 4, 3, 4,  5,
                        6, 5, 6, 5, 6, 5, 6, 7, 8, 7, 8, 7, 8, 7, 8, 9, 10, 11};
int32_t zav2linktbl[] = {0, 1, 2, 3, 4, 5, 6};
int32_t zav2tadrtbl[] = {0x3F00, 0x100, 0x2000, 0x200, 0x1000, 0x400, 0x800};
int32_t zav4linktbl[] = {0, 5, 6, 5, 6, 5, 6, 5, 6, 5, 6};
// Entries 1 to 8 hold one bit each and the others are unions of them: entry 9, 0x5500, is entries
// 1, 3, 5 and 7 together, entry 15, 0x3300, is entries 1 to 4, and entry 0 is all eight.
int32_t zav4tadrtbl[] = {0xFF00, 0x100,  0x200,  0x1000, 0x2000, 0x400,  0x800,  0x4000, 0x8000,
                         0x5500, 0xAA00, 0xFF00, 0xCC00, 0x1100, 0x2200, 0x3300, 0xCC00};
int32_t tovk3chantbl[] = {0, 0, 1, 2, 3};
int32_t tovk3chiptbl[] = {0, 1, 1, 1, 1};
int32_t tovk3linktbl[] = {0, 6, 6};
int32_t tovk3tadrtbl[] = {0, 0, 0};
int32_t tovkchantbl[] = {0, 0, 0, 1, 1, 2, 2, 3, 3};
int32_t tovkchiptbl[] = {0, 1, 2, 1, 2, 1, 2, 1, 2};
// Core windows of the card's main FPGA by core number.
int32_t coretadrtbl[] = {0, 0x10000000, 0x20000000, 0x40000000, int32_t(0x80000000u)};

struct Table {
  const char* name;
  int32_t* data;
  int size;
};

// Takes the array by reference so that N is deduced from it; the recorded length follows when
// entries are added or removed.
template <size_t N> constexpr Table tab(const char* name, int32_t (&t)[N]) { return {name, t, int(N)}; }

// Both lookups below search this list, so a new table must be entered here or its name and its
// length stay unknown.
const Table kTables[] = {
    tab("qubchantbl", qubchantbl),     tab("qubchiptbl", qubchiptbl),     tab("qublinktbl", qublinktbl),
    tab("qub3tadrtbl", qub3tadrtbl),   tab("qub4tadrtbl", qub4tadrtbl),   tab("qub5linktbl", qub5linktbl),
    tab("qub5tadrtbl", qub5tadrtbl),   tab("pm5tadrtbl", pm5tadrtbl),     tab("zavchantbl", zavchantbl),
    tab("zavchiptbl", zavchiptbl),     tab("zav2linktbl", zav2linktbl),   tab("zav2tadrtbl", zav2tadrtbl),
    tab("zav4linktbl", zav4linktbl),   tab("zav4tadrtbl", zav4tadrtbl),   tab("tovk3chantbl", tovk3chantbl),
    tab("tovk3chiptbl", tovk3chiptbl), tab("tovk3linktbl", tovk3linktbl), tab("tovk3tadrtbl", tovk3tadrtbl),
    tab("tovkchantbl", tovkchantbl),   tab("tovkchiptbl", tovkchiptbl),   tab("coretadrtbl", coretadrtbl),
};

// Matches the start address only: a copy of a table, or a pointer into the middle of one, is not
// found, and neither is null.
const Table* find_table(const int32_t* t) {
  for (const Table& x : kTables)
    if (x.data == t) return &x;
  return nullptr;
}

const Table* table_named(const char* name) {
  if (name == nullptr) return nullptr;
  for (const Table& x : kTables)
    if (std::strcmp(x.name, name) == 0) return &x;
  return nullptr;
}

} // namespace

namespace qor::datapath {

// The handle gets pointers to the shared arrays, not copies, so handles set to the same name read
// the same data and must not free it. A null name also clears its slot.
void set_tuner_tables(QUBSTRUCT* p, const char* chan, const char* chip, const char* link, const char* addr) {
  // The order must follow TunerTab, since the position here is the slot in ttab.
  const char* const names[] = {chan, chip, link, addr};
  for (int i = kTabChan; i <= kTabAddr; ++i) {
    const Table* t = table_named(names[i]);
    p->ttab[i] = t != nullptr ? t->data : nullptr;
  }
}

int tuner_table_size(const int32_t* table) {
  const Table* t = find_table(table);
  return t ? t->size : 0;
}

const int32_t* named_table(const char* name, int* size) {
  const Table* t = table_named(name);
  if (size != nullptr) *size = t != nullptr ? t->size : 0;
  return t != nullptr ? t->data : nullptr;
}

// On failure *value is left as it was. Success is 1, not 0, so callers must test the sign or
// compare with 1.
int tuner_entry(const QUBSTRUCT* p, int which, int index, int32_t* value) {
  if (p == nullptr || value == nullptr) return -1;
  if (which < 0 || which > kTabAddr) {
    std::printf("Err: no tuner table %d (0-%d)\n", which, int(kTabAddr));
    return -1;
  }
  static const char* const kKinds[] = {"channel", "chip", "link", "address"};
  const int32_t* data = p->ttab[which];
  // The handle stores no length, so it is looked up from the pointer; this also rejects a pointer
  // that is not one of the tables here.
  const Table* t = find_table(data);
  if (t == nullptr) {
    std::printf("Err: no tuner %s table for entry %d\n", kKinds[which], index);
    return -1;
  }
  // Index 9 passes for zavchiptbl with its 36 entries but fails for tovkchiptbl, whose 9 entries
  // end at 8.
  if (index < 0 || index >= t->size) {
    std::printf("Err: tuner %s table %s has no entry %d (%d entries)\n", kKinds[which], t->name, index, t->size);
    return -1;
  }
  *value = t->data[index];
  return 1;
}

} // namespace qor::datapath
