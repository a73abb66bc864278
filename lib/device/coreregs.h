// A core's system registers (FPGA_sysrd and the rest, qub.h): on a card
// handle through the core keys of the key dispatch; on a handle a core hosts
// ("WIX-CORE," opened by FPGA_open, device -3) through the core's own
// functions, which its processor-module bus words reach too.
#pragma once

#include "qub.h"

namespace qor::device {

// A handle a core hosts: its processor-module bus words are the core's
// system registers (p->coreback is the core).
inline bool core_hosted(const QUBSTRUCT* p) { return p->devno == -3; }

} // namespace qor::device
