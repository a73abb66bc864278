// The simulated platform's sockets: the host's, kept to loopback by the
// backend, with the batched calls and the waits counted and sends that can
// be stalled.
#include <sys/socket.h>

#include <cerrno>

#include "platform/sim/platform.h"

namespace qor::sim {
namespace {

// A failed exchange reloads m with the stored value, so the loop ends as soon as that is n or
// more, and calls running at once cannot lower the maximum. With 5 stored and n = 8, another
// thread storing 9 first leaves 9 in place.
void raise_to(std::atomic<uint64_t>& most, uint64_t n) {
  uint64_t m = most.load();
  while (n > m && !most.compare_exchange_weak(m, n)) {}
}

int stalled() {
  errno = EAGAIN;
  return -1;
}

} // namespace

// Each counter is loaded on its own, so a copy taken during traffic can hold sent from after a
// batch and most_sent from before it.
Platform::SocketBatches Platform::socket_batches() const {
  SocketBatches s;
  s.send_calls = batches_.send_calls.load();
  s.sent = batches_.sent.load();
  s.most_sent = batches_.most_sent.load();
  s.recv_calls = batches_.recv_calls.load();
  s.received = batches_.received.load();
  s.most_received = batches_.most_received.load();
  s.empty_receives = batches_.empty_receives.load();
  s.waits = batches_.waits.load();
  return s;
}

void Platform::stall_sends(bool stalled) { sends_stalled_.store(stalled); }

long Platform::sock_sendmsg(int fd, const msghdr& m, int flags) {
  if (sends_stalled_.load()) return stalled();
  return os::Backend::sock_sendmsg(fd, m, flags);
}

// A stalled call returns before the counters and leaves no trace in them; a call the backend fails
// still counts in send_calls.
int Platform::sock_sendmmsg(int fd, mmsghdr* v, unsigned n, int flags) {
  if (sends_stalled_.load()) return stalled();
  const int r = os::Backend::sock_sendmmsg(fd, v, n, flags);
  batches_.send_calls.fetch_add(1);
  if (r > 0) {
    batches_.sent.fetch_add(uint64_t(r));
    raise_to(batches_.most_sent, uint64_t(r));
  }
  return r;
}

// A result of 0 and an error both count as an empty receive.
int Platform::sock_recvmmsg(int fd, mmsghdr* v, unsigned n, int flags) {
  const int r = os::Backend::sock_recvmmsg(fd, v, n, flags);
  batches_.recv_calls.fetch_add(1);
  if (r > 0) {
    batches_.received.fetch_add(uint64_t(r));
    raise_to(batches_.most_received, uint64_t(r));
  } else {
    batches_.empty_receives.fetch_add(1);
  }
  return r;
}

// A zero timeout only looks and is not counted; a negative one, which blocks without limit, is.
int Platform::sock_poll(int fd, short events, int timeout_ms) {
  if (timeout_ms != 0) batches_.waits.fetch_add(1);
  return os::Backend::sock_poll(fd, events, timeout_ms);
}

} // namespace qor::sim
