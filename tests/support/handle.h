// Fills a card handle for a simulated card the way opening the card does,
// for tests of the layers below the open: through the driver node, or
// through the card's mapped register window (fd -99).
#pragma once

#include "qub.h"

namespace qor::sim {

class Platform;

enum class Access { Driver, Window };

// Zeroes the handle and opens simulated card devno; false when it is absent.
bool attach(QUBSTRUCT& h, Platform& platform, int devno, Access access);
// Closes the descriptor or unmaps the window.
void detach(QUBSTRUCT& h);

} // namespace qor::sim
