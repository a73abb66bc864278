// Pure queue edits; see dmaqueue.h.
#include "datapath/dmaqueue.h"

namespace qor::datapath {

int queueLength(std::span<const int32_t> q) {
  for (size_t s = 0; s < q.size(); ++s)
    if (q[s] == 0) return int(s);
  return int(q.size());
}

int queueFind(std::span<const int32_t> q, int32_t a) {
  const int n = queueLength(q);
  for (int s = 0; s < n; ++s)
    if (q[size_t(s)] == a) return s;
  return -1;
}

QueueEdit queueAdd(std::span<const int32_t> q, int32_t a) {
  QueueEdit e;
  if (a == 0) {
    e.result = -1;
    return e;
  }
  if (queueFind(q, a) >= 0) return e; // already queued: nothing changes
  const int n = queueLength(q);
  // The new entry goes to slot n; its terminator to slot n+1, which must
  // still be one of the queue's own slots.
  if (n + 1 >= int(q.size())) {
    e.result = -1;
    return e;
  }
  e.writes.push_back({n + 1, 0});
  e.writes.push_back({n, a});
  e.result = 1;
  return e;
}

QueueEdit queueRemove(std::span<const int32_t> q, int32_t a) {
  QueueEdit e;
  const int at = queueFind(q, a);
  if (at < 0) return e;
  const int n = queueLength(q);
  // Copy every later entry one slot down, up to and including the ending 0.
  for (int s = at; s < n; ++s) {
    const int32_t next = (s + 1 < int(q.size())) ? q[size_t(s) + 1] : 0;
    e.writes.push_back({s, next});
  }
  e.result = 1;
  return e;
}

void queueApply(std::span<int32_t> q, const QueueEdit& e) {
  for (const auto& w : e.writes)
    if (w.slot >= 0 && size_t(w.slot) < q.size()) q[size_t(w.slot)] = w.value;
}

} // namespace qor::datapath
