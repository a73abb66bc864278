// The records of the modules the framework drives itself (iom/plain.cpp):
// the driver table searches them after every family.
#pragma once

#include <span>

#include "iom/driver.h"

namespace qor::iom {
std::span<const Driver* const> plain_drivers();
} // namespace qor::iom
