// qub_open as a sequence of small steps, each testable on its own. A step
// returns kGoOn to let the open continue, or the open's result (1, 0, -1).
#pragma once

#include <cstdint>
#include <string>

#include "qub.h"

namespace qor::card::open {

inline constexpr int kGoOn = 99;

struct OpenCtx {
  QUBSTRUCT* p = nullptr;
  const char* caller = nullptr; // the caller's own configuration text
  volatile int32_t* brk = nullptr;
  int mode = 0;
  int nosig = -1;
  int ucver = -1;
  bool skip_ident = false; // NVM-MEM, RAM-disk and network handles
  bool wix_core = false;
  void* coreback = nullptr;
  int pms_found = 0;
  bool ioc_no_modules = false;
};

// Zero the handle (the core back-pointer kept aside), magic, converter
// defaults, the bit-reverse table.
void zero_handle(OpenCtx& c);
// The configuration string, joined and normalised, into the handle.
int build_config(OpenCtx& c);
// The first flags bits and the MUXCLK=PX rewrite.
void first_flags(OpenCtx& c);
// NOSIG, UCVER, VERBOSE, SIDE, TSIG.
int early_flags(OpenCtx& c);
// NODE must name this host.
int check_node(OpenCtx& c, const char* hostname);
// Select and open the device.
int open_device(OpenCtx& c);
// Card controller only (UCVER).
int ucver_open(OpenCtx& c);
// Identification, bus, geometry.
int identify(OpenCtx& c);
// Mode bits, BIT, INP, TO/TIMEOUT, DUAL, IOC kind.
int mode_flags(OpenCtx& c);
// Module sites.
int module_sites(OpenCtx& c);
// Processor-module sites.
int pm_sites(OpenCtx& c);
// K7, K8, PORT, side, QDRX, ALT.
int port_flags(OpenCtx& c);
// Clock flags, tuner options, MCS, MCI.
void clock_and_tuner_flags(OpenCtx& c);
// Break word, lock entry, probe-only result, foreign-holder wait.
int enter_lock(OpenCtx& c);
// Design signature and design-name rules of series-5 cards.
void design_rules(OpenCtx& c);
// Network-engine flags, tuner configuration, time code, driver
// version, timers, module buffer and converters.
int finish(OpenCtx& c);

// Device number of a node path: its last character as a digit, plus 10 when
// the character before it is '1'; -1 when the last character is no digit.
int devno_of_path(const std::string& path);
// The path of "PCI-DEV,<path>," in the caller's text; empty when absent or
// longer than 255 characters.
std::string pci_dev_path(const char* caller);

} // namespace qor::card::open
