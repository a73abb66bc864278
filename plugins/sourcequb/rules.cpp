// The decisions of sourcequb's channel set-up, transfer loop and replay loop.
#include "rules.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "derive.h"

namespace sourcequb {

// The first channel of a run that is no slave gets no flag, and a slave kind other than XT or SS
// falls back to the with-first flag. From the third channel on, autoss makes no difference.
int32_t port_flags(int i, bool slave, const std::string& slave_kind, bool autoss) {
  if (i == 1) {
    if (!slave) return 0;
    if (slave_kind == "XT") return kStartXt;
    if (slave_kind == "SS") return kStartSs;
    return kStartWithFirst;
  }
  if (i == 2) return autoss ? kStartSs : kStartWithFirst;
  return kStartSs;
}

// Without autoss the channels go in pairs: an odd i steps to the neighbour and an even i makes up
// the rest of tinc. From index 1 with tinc 4 the indices run 1, 2, 5, 6, 9.
int next_port_index(int current, int i, bool autoss, int tinc) {
  if (autoss) return current + tinc;
  return (i & 1) ? current + 1 : current + tinc - 1;
}

Geometry transfer_geometry(int decimation, bool host, bool not_blockable_input, double in_bytes, double out_bytes,
                           int tl, int skip) {
  Geometry g;
  g.decimation = decimation == 0 ? 1 : decimation;
  if (host) {
    if (g.decimation < -1 && not_blockable_input) {
      g.blocking_refused = true;
      g.decimation = 1;
    }
    // The absolute value of INT_MIN does not fit an int, so this returns before std::abs, with the
    // remaining fields at their defaults.
    if (g.decimation == INT_MIN) {
      g.block_overflow = true;
      return g;
    }
    g.host_block = std::abs(g.decimation);
  }
  g.elem = in_bytes >= 1 ? (in_bytes >= double(INT_MAX) ? INT_MAX : int(in_bytes)) : 1;
  g.width = std::max(out_bytes, in_bytes);
  // Written as a negation so that a NaN width becomes 1 too, before the division below.
  if (!(g.width > 0)) g.width = 1;
  g.skip = 1;
  // Computed in double so the product cannot overflow; a negative decimation never gets here. With
  // 4-byte elements, 129 gives 512 and moves single elements with a skip, while 128 gives 508 and
  // stays below.
  if (host && double(g.elem) * (double(g.decimation) - 1) > 511) {
    g.per_transfer = 1;
    const int64_t step = int64_t(g.host_block) * (skip > 1 ? skip : 1);
    g.block_overflow = step > INT_MAX;
    g.skip = g.block_overflow ? g.host_block : int(step);
  } else {
    g.per_transfer = tl >= 1 ? tl : std::max(1, nearest(32768.0 / g.width));
    if (skip > 1) {
      g.per_transfer = 1;
      g.skip = skip;
    }
  }
  // A transfer's output count rounds up: its elements plus a block less one.
  if (g.per_transfer > 1 && g.host_block > 1 && int64_t(g.per_transfer) + g.host_block - 1 > INT_MAX)
    g.block_overflow = true;
  return g;
}

bool blocks_on_host(const Geometry& g) { return g.per_transfer != 1 && g.host_block > 1; }

HostBlocks host_blocks(const Geometry& g, int n, int fill) {
  HostBlocks b;
  if (!blocks_on_host(g) || n < 1) {
    b.out = std::max(n, 0);
    b.fill = blocks_on_host(g) ? fill : 0;
    return b;
  }
  // Summed wide: a block near 2^31 would overflow an int on the way.
  const int64_t block = g.host_block, taken = int64_t(fill) + n;
  // With a block of 4, fill 3 and n 6, taken is 9 and the new fill 1. Averaging completes 2
  // blocks; positive decimation keeps elements 1 and 5, also 2.
  b.fill = int(taken % block);
  if (g.decimation < 0) {
    b.out = int(taken / block);
    return b;
  }
  b.first = int((block - fill) % block);
  b.out = n > b.first ? int((int64_t(n) - b.first - 1) / block + 1) : 0;
  return b;
}

// Inverse of host_blocks: for block 4, fill 3 and out 2, averaging needs 5 ring elements and
// positive decimation 6.
int64_t ring_elements_for(const Geometry& g, int out, int fill) {
  if (out < 1) return 0;
  if (!blocks_on_host(g)) return out;
  const int64_t block = g.host_block;
  if (g.decimation < 0) return int64_t(out) * block - fill;
  return (block - fill) % block + (int64_t(out) - 1) * block + 1;
}

int64_t maxout_block(int64_t room, int record, int out) {
  const int64_t last = room - record;
  if (last <= out || out < 1) return std::min<int64_t>(last, out);
  // m blocks fill from m x (record + 1) to m x (record + out) elements.
  const int64_t fewest = int64_t(record) + 1, most = int64_t(record) + out;
  // A room q can be filled when the fewest blocks that hold it do not exceed the most that fit.
  // With record 2, out 3 and room 7, k = 3 would leave 2, which nothing fills; k = 2 leaves 3, a
  // record and one element.
  const auto fills = [&](int64_t q) { return q == 0 || (q + most - 1) / most <= q / fewest; };
  // The rooms between what whole counts of blocks fill are at most a record
  // long: the search takes at most a record's length and one.
  for (int64_t k = out; k >= 1; --k)
    if (fills(last - k)) return k;
  return out;
}

Start start_code(int nodma, int state, int autors) {
  if (nodma > 0) return {dma::kNoDirection, 5};
  if (state == 2 || state == 5) return {autors == -2 ? 1 : -2, state};
  return {(state >= -1 || autors == -2) ? 1 : -2, state};
}

// State -1 is the last pass of a count, so it stops the channels, while -2 and below keep them
// running.
bool keeps_running(int state, int autors) {
  if (autors < 0) return false;
  return state == 0 || state == 2 || state == 5 || state == 6 || state < -1;
}

int state_after_restart(int autors) { return autors > 3 ? autors : 2; }

int64_t readback_position(int64_t stop_bytes, double element_bytes, double count) {
  const double unit = element_bytes > 0 ? element_bytes : 1;
  const double pos = std::floor(double(std::max<int64_t>(stop_bytes, 0)) / unit);
  const double top = count > 0 ? std::floor(count) : 0;
  return int64_t(std::clamp(pos, 0.0, top));
}

bool gives_up_transfer(int state, bool stalled) {
  if (state == 1 || state == 2 || state == 6 || state < 0) return false;
  if (state == 3) return stalled;
  return true;
}

// State 99 follows a failed start and idles here until another state is read.
bool idle_state(int state) { return state == 0 || state == 3 || state == 4 || state == 7 || state == 99; }
bool leaving_state(int state) { return state >= 8 && state <= 11; }
bool reopen_state(int state) { return state >= 9 && state <= 11; }

} // namespace sourcequb
