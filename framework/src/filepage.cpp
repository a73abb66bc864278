// Stores into a page of a file mapped shared, which another process may cut
// from the file at any moment.
//
// An input written back keeps its header in its file's own first page,
// mapped shared, and a run writes that header at every transfer. Another
// process may cut the file short or make it again (truncate, or an open
// that empties it) meanwhile: a store into a page the file no longer
// reaches raises SIGBUS, which ends the process ("Bus error"). A look at
// the file's size first (fstat) cannot rule that out, since the file may
// be cut between the look and the store. So the store itself is guarded,
// the usual way for memory mapped from a file others change: while a thread
// stores into a guarded page, a SIGBUS at an address inside that page puts
// a private page of zeros in its place (MAP_FIXED), so the interrupted
// store completes into memory of no file, and marks the store as failed;
// the caller says so and stops writing there. A SIGBUS anywhere else goes
// on to the handler there was before (by default the process ends as it
// would have without the guard).
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

#include "internal.h"

namespace qorfw {
namespace {

// The pages a thread stores into, and whether one was found gone.
struct Guard {
  uintptr_t first = 0, end = 0;
  volatile sig_atomic_t lost = 0;
};

thread_local Guard* guarded = nullptr;
struct sigaction before {};
uintptr_t page_size = 4096;

void on_bus(int sig, siginfo_t* info, void* context) {
  Guard* g = guarded;
  const auto at = reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr);
  if (g && info && info->si_code > 0 && at >= g->first && at < g->end) {
    void* fresh = ::mmap(reinterpret_cast<void*>(at & ~(page_size - 1)), page_size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (fresh != MAP_FAILED) {
      g->lost = 1;
      return;
    }
  }
  // A signal another process sent goes where it went before the guard:
  // ignored, if it was.
  const bool sent = !info || info->si_code <= 0;
  if (sent && before.sa_handler == SIG_IGN) return;
  if ((before.sa_flags & SA_SIGINFO) && before.sa_sigaction) {
    before.sa_sigaction(sig, info, context);
    return;
  }
  if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(sig);
    return;
  }
  // The default action: a fault comes again when the handler returns, a
  // signal another process sent is sent again.
  ::signal(sig, SIG_DFL);
  if (sent) ::raise(sig);
}

void install() {
  page_size = uintptr_t(::sysconf(_SC_PAGESIZE));
  struct sigaction sa {};
  sa.sa_sigaction = on_bus;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  // The handler there was, kept before this one takes its place: a SIGBUS
  // that comes meanwhile finds it there to go on to.
  ::sigaction(SIGBUS, nullptr, &before);
  ::sigaction(SIGBUS, &sa, nullptr);
}

} // namespace

bool store_in_file_page(void* to, const void* from, size_t bytes) {
  static std::once_flag once;
  std::call_once(once, install);
  Guard g;
  g.first = reinterpret_cast<uintptr_t>(to) & ~(page_size - 1);
  g.end = reinterpret_cast<uintptr_t>(to) + bytes;
  guarded = &g;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to, from, bytes);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  guarded = nullptr;
  return g.lost == 0;
}

} // namespace qorfw
