// The card controller's DSP on a simulated card before series 5: held in
// reset while MCSR bit 0 is set (its FIFO input flushed), it boots when
// released by taking its kernel from the host FIFO, one byte per FIFO word.
// A kernel it takes is stored as the first 256 words of its memory (card
// address base) and answers with a word in IMB1 (MCSR bit 20); the sections
// that follow reach card memory by the controller's ordinary block moves.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sim/card.h"

namespace qor::sim {

struct SharcBoot {
  static constexpr size_t kKernelBytes = 1536;
  // Faults: the kernel is taken but never answers; the first dead_attempts
  // releases take no FIFO word (the processor does not start).
  bool refuse_kernel = false;
  int dead_attempts = 0;
  uint32_t answer = 0x5A7E0001u; // the IMB1 word of a running kernel

  // What the card saw: releases from reset, kernels taken whole.
  int releases = 0;
  int kernels = 0;
  std::vector<uint8_t> kernel; // bytes of the last kernel taken
  bool running = false;        // a kernel answered since the last reset

  // Card side (under the card's lock).
  void mcsr_written(Card& card, uint32_t value);
  void fifo(Card& card);

private:
  bool held_ = false, taking_ = false;
  std::vector<uint8_t> bytes_;
};

std::shared_ptr<SharcBoot> fit_sharc(Card& card);

} // namespace qor::sim
