// What the device layer reaches in higher layers, through hooks the card
// layer registers at start-up (device/hooks.h).
#pragma once

#include <cstdint>

#include "device/hooks.h"
#include "qub.h"

namespace qor::up {

// The key dispatch (card layer), which the typed key accessors call.
inline Hook<int(QUBSTRUCT* p, int dmac, int key, void* value, int bytes)> qub_setkey{"qub_setkey"};
inline Hook<int(QUBSTRUCT* p, int dmac, int key, void* value, int bytes)> qub_getkey{"qub_getkey"};

// Module and processor-module names (module framework, processor modules).
inline Hook<const char*(int code, int rev)> getIomName{"getIomName", "Unknown"};
inline Hook<const char*(int type)> getPmName{"getPmName", "Unknown"};
// Crossbar node names (the data path's port table).
inline Hook<const char*(int node, int alt)> getPortName{"getPortName", "Unknown"};
// Node messages 5 and 11 to a processor module's or the card's memory
// (processor-module memory calibration): the error counts, the steps
// before the sweep and the tap count (negative: one quick test).
inline Hook<int(QUBSTRUCT* p, int node, int32_t* e, int steps, int n)> calibMem{"calibMem"};
// Runs the module command block on the module of a side (module framework).
inline Hook<int(QUBSTRUCT* p, int side)> iom_exec{"iom_exec"};
// The bridge dump of a card that does not answer, and the card boot that a
// mailbox fix-up runs (card layer).
inline Hook<int(QUBSTRUCT* p, int port)> qub_sniff{"qub_sniff"};
inline Hook<int(QUBSTRUCT* p, int flags)> qub_reset{"qub_reset"};
// Stopping a DMA channel whose host buffer is unmapped (data path).
inline Hook<int(QUBSTRUCT* p, int dmac, int func)> qub_dmafunc{"qub_dmafunc"};
// The RAM disk's bus address, read through a scratch RAM-disk handle (card
// layer): 1 and the address, or 0.
inline Hook<int(uint64_t* base)> ramdisk_base{"ramdisk_base", 0};

// Card-memory block transfers and the series-5 staging area of the JTAG and
// node-message code (data path). A lease is an opaque token: nullptr when
// refused; the release gives it back.
inline Hook<int(QUBSTRUCT* p, void* buffer, int bytes, int32_t address, int dir, int type)> qub_transfer{
    "qub_transfer"};
inline Hook<void*(QUBSTRUCT* p, int words)> stage_lease{"staging lease", nullptr};
inline Hook<int(void* lease)> stage_release{"staging release", 0};

} // namespace qor::up
