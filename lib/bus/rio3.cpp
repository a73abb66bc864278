// The gen3 link between the mainboard FPGA and a processor module: register
// access of its bus window, the check of the received training words, link
// training from either end (with scrambling from the PM side) and the
// status dump.
#include <cstdint>
#include <cstdio>

#include "bus/pmbus.h"
#include "bus/rio3.h"
#include "hw/pm_hw.h"

namespace hw = qor::hw;

namespace {

// What one end of a lane received after a training attempt.
struct LaneRead {
  uint32_t s1 = 0, s2 = 0;
  uint32_t words[4] = {0, 0, 0, 0};
};

// Reads two status words, then four received words at consecutive 4-byte register offsets. The
// caller passes offsets already adjusted for its lane, so the same code serves both ends of the
// link.
LaneRead read_lane(QUBSTRUCT* p, int node, int stat, int stat2, int words) {
  LaneRead r;
  r.s1 = uint32_t(rio3_busrd(p, node, stat));
  r.s2 = uint32_t(rio3_busrd(p, node, stat2));
  for (int k = 0; k < 4; ++k) r.words[k] = uint32_t(rio3_busrd(p, node, words + 4 * k));
  return r;
}

// Two tests must agree: the top byte of the first status word must equal the trained code, and the
// four words must form an accepted pattern. The lower 24 status bits are ignored here; dump_rio
// prints them as counters.
bool lane_good(const LaneRead& r) { return (r.s1 >> 24) == hw::kRio3Trained && rio3_dataisgood(r.words); }

// One training attempt driven through control register ctl of a node.
void train_once(QUBSTRUCT* p, int node, int ctl) {
  // The preparation values go out in table order and get one settling step before the go value.
  // The second wait matters to the callers, which read the lane status as soon as this returns.
  for (int32_t v : hw::kRio3Train) rio3_buswr(p, node, ctl, v);
  udelay(hw::kRio3StepUs);
  rio3_buswr(p, node, ctl, hw::kRio3TrainGo);
  udelay(hw::kRio3StepUs);
}

void print_try(const char* dir, int n, int port, int lane, const LaneRead& r) {
  std::printf("Reset RIO GEN3 %s #%d port=%d:%d %08x %08x    %08x %08x %08x %08x\n", dir, n, port, lane, r.s1, r.s2,
              r.words[0], r.words[1], r.words[2], r.words[3]);
}

} // namespace

extern "C" {

int32_t rio3_busrd(QUBSTRUCT* p, int node, int reg) { return qub_rpbx(p, node, hw::kRio3Base + reg); }

int32_t rio3_buswr(QUBSTRUCT* p, int node, int reg, int32_t data) {
  return qub_wpbx(p, node, hw::kRio3Base + reg, data);
}

// Returns 1 when the four words are identical and their common value is in the pattern table. Four
// equal words with an unlisted value fail, and so does one differing word. A null pointer gives 0.
int rio3_dataisgood(const uint32_t* words) {
  if (words == nullptr) return 0;
  for (int k = 1; k < 4; ++k)
    if (words[k] != words[0]) return 0;
  for (uint32_t pat : hw::kRio3Patterns)
    if (words[0] == pat) return 1;
  return 0;
}

// Resets both ends, then trains through the PM's control register and judges the result by what
// the PM received. Returns 0 as soon as one attempt is good and -1 after kRio3Tries bad ones.
// rio3_reboot_pm calls it to recover a link that failed its scrambled check.
int rio3_reboot_xb(QUBSTRUCT* p, int port, int lane) {
  // Only the low bit of lane counts, and it moves just the mainboard's register offset.
  const int m = hw::kRio3LaneStep * (lane & 1);
  for (int32_t v : hw::kRio3Reset) rio3_buswr(p, 0, m, v);
  for (int32_t v : hw::kRio3Reset) rio3_buswr(p, port, hw::kRio3Ctl, v);
  // The PM is released before the mainboard, the reverse of the order in which the two were reset.
  rio3_buswr(p, port, hw::kRio3Ctl, hw::kRio3Release);
  rio3_buswr(p, 0, m, hw::kRio3Release);
  LaneRead r;
  int n = 0;
  bool good = false;
  // The PM end answers through its lane-0 registers.
  while (!good && n < hw::kRio3Tries) {
    ++n;
    train_once(p, port, hw::kRio3Ctl);
    r = read_lane(p, port, hw::kRio3Stat, hw::kRio3Stat2, hw::kRio3Words);
    good = lane_good(r);
  }
  if (p->verbose & QUBV_PROGRESS) print_try("MB2PM", n, port, lane, r);
  return good ? 0 : -1;
}

// Trains the mainboard end, then switches both ends to scrambling and checks them again. A failed
// scrambled check resets the link through rio3_reboot_xb and starts over. Returns 0 for a working
// link and -1 when the attempts, retrains or restarts run out.
int rio3_reboot_pm(QUBSTRUCT* p, int port, int lane) {
  const int l = lane & 1;
  const int ctl = hw::kRio3Ctl + hw::kRio3LaneStep * l, stat = hw::kRio3Stat + hw::kRio3LaneStep * l;
  const int stat2 = hw::kRio3Stat2 + hw::kRio3LaneStep * l, words = hw::kRio3Words + hw::kRio3WordsLaneStep * l;
  const bool verbose = (p->verbose & QUBV_PROGRESS) != 0;
  // tries counts failed trainings over the whole call and is not cleared by a restart, so the
  // restarts share one budget of kRio3Tries.
  int tries = 0, restarts = 0;
  LaneRead r;
  while (tries < hw::kRio3Tries) {
    train_once(p, 0, ctl);
    r = read_lane(p, 0, stat, stat2, words);
    if (!lane_good(r)) {
      ++tries;
      continue;
    }
    if (verbose) print_try("PM2MB", tries + 1, port, lane, r);
    // Scrambling is on unless the configuration sets SCRAM to 0; in that case a good plain
    // training is the final result.
    if (findintflagdef("SCRAM", p->config, 1) == 0) return 0;
    rio3_buswr(p, 0, ctl, hw::kRio3Scramble);
    rio3_buswr(p, port, hw::kRio3Ctl, hw::kRio3Scramble);
    udelay(hw::kRio3StepUs);
    const LaneRead mb = read_lane(p, 0, stat, stat2, words);
    const uint32_t s3 = uint32_t(rio3_busrd(p, port, hw::kRio3Stat));
    for (int k = 0; k < 4; ++k) rio3_busrd(p, port, hw::kRio3Words + 4 * k);
    if (verbose) std::printf("Reset RIO GEN3 PMxMB #%d port=%d:%d %08x %08x\n", tries + 1, port, lane, mb.s1, s3);
    // Here the whole status word must match at both ends, unlike lane_good, which compares just
    // the top byte.
    if (mb.s1 == hw::kRio3Scrambled && s3 == hw::kRio3Scrambled) return 0;
    bool retrained = false;
    // Stops at the first successful retrain; each call makes up to kRio3Tries attempts of its own.
    for (int k = 0; k < hw::kRio3Retrains && !retrained; ++k) retrained = rio3_reboot_xb(p, port, lane) == 0;
    // A link the mainboard cannot retrain, or one that keeps failing its
    // scrambled check after retraining, is a failed link.
    if (!retrained || restarts == hw::kRio3Restarts) return -1;
    ++restarts;
  }
  // Reached when the failed trainings have used up the budget, so r holds the last bad reading.
  if (verbose) print_try("PM2MB", tries, port, lane, r);
  return -1;
}

int dump_rio(QUBSTRUCT* p, int port) {
  auto rd = [p, port](int reg) {
    // The word starts at zero, so a read that delivers nothing prints as 0.
    int32_t w = 0;
    qub_msg(p, port, hw::kMsgReadFixed, hw::kRio3Base + reg, &w, 0, 4, -1);
    return uint32_t(w);
  };
  const uint32_t sig = rd(hw::kRio3Sig), pattern = rd(hw::kRio3Pattern);
  std::printf("RIO Port=%d Sig=%08x Pattern=%08x\n", port, sig, pattern);
  for (int i = 0; i < 2; ++i) {
    const uint32_t stat = rd(hw::kRio3Stat + hw::kRio3LaneStep * i);
    const uint32_t data = rd(hw::kRio3Stat2 + hw::kRio3LaneStep * i);
    rd(hw::kRio3Ctl + hw::kRio3LaneStep * i);
    // The status word is split into bytes from the bottom: 0x5A020310 prints TxPkts=10, RxPkts=03
    // and RxErrs=02. The top byte, 5A, is the one lane_good compares with the trained code.
    std::printf("RIO Port=%d Stat=%08x : TxPkts=%02x : RxPkts=%02x : RxErrs=%02x : Data=%08x [", i, stat, stat & 0xFF,
                (stat >> 8) & 0xFF, (stat >> 16) & 0xFF, data);
    for (int k = 0; k < 4; ++k) std::printf(" %08x ", rd(hw::kRio3Words + hw::kRio3WordsLaneStep * i + 4 * k));
    std::printf("]\n");
  }
  return 0;
}

} // extern "C"
