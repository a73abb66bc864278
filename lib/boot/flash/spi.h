// The SPI NOR flash behind an FPGA: the commands the boot-storage
// programming and the reboot from flash share.
#pragma once

#include <cstdint>

#include "qub.h"

namespace qor::boot::flash {

// The flash identification result's address bytes and capacity.
int spi_address_bytes(int kind);
uint32_t spi_capacity(int kind);

} // namespace qor::boot::flash
