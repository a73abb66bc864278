// The parameter-key table, for the key code of the library.
#pragma once

#include <cstdint>

// Rows of the key table, the closing NULL row (number -1) included.
#define QOR_NKEYROWS 198

extern "C" {
// Key names, searched in this order; a number-to-name lookup gives the first
// row of a number. Writable: the key-table code may rename rows.
extern char keynames[QOR_NKEYROWS][10];
// The key number of each row.
extern const int32_t keyindex[QOR_NKEYROWS];
}
