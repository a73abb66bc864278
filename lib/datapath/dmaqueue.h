// The card queues (dmaStack, appStack) as pure edits over a word view.
//
// A queue is a run of slots holding card addresses, ended by a 0 word. The
// view given to these functions is the queue's own slots as read from the
// card. An edit returns the result and the word writes to make, in the
// order they must reach the card: when an entry is appended, the word after
// it is zeroed before the entry itself is written, so the card firmware
// never sees an unterminated queue.
//
// Overrun guard: the terminating 0 always stays inside the queue's own
// slots. A queue of N slots therefore holds at most N-1 entries; the add
// that would need slot N-1 for an entry is refused, and nothing is ever
// written past the last slot.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qor::datapath {

struct SlotWrite {
  int slot;
  int32_t value;
  bool operator==(const SlotWrite&) const = default;
};

struct QueueEdit {
  int result = 0;                // add: 1 added, 0 present, -1 full; remove: 1 removed, 0 absent
  std::vector<SlotWrite> writes; // in card order
};

// Slot of entry a, or -1 (the scan stops at the first 0).
int queueFind(std::span<const int32_t> q, int32_t a);
// Number of entries before the terminating 0 (q.size() when none is found).
int queueLength(std::span<const int32_t> q);
QueueEdit queueAdd(std::span<const int32_t> q, int32_t a);
QueueEdit queueRemove(std::span<const int32_t> q, int32_t a);
// Applies the writes of an edit to the view itself.
void queueApply(std::span<int32_t> q, const QueueEdit& e);

} // namespace qor::datapath
