// Card handle: magic check, field dump, card names.
#include "device/handle.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "hw/names.h"

extern "C" {
std::atomic<QUBSTRUCT*> psave{nullptr};
int depcnt = 0;
}

namespace qor::device {

// atomic_ref allows an atomic step on depcnt although it is declared as a plain int for C callers.
// fetch_add gives the old value, hence the + 1.
int bump_depcnt() { return std::atomic_ref<int>(depcnt).fetch_add(1) + 1; }

} // namespace qor::device

extern "C" int qub_badmagic(QUBSTRUCT* p) {
  int cnt = qor::device::bump_depcnt();
  // The count is shared with other warnings, so those use up the seven messages too. The result is
  // -1 even when nothing is printed.
  if (cnt <= 7) {
    std::fprintf(stderr, "QUBStruct bad magic - possible memory corruption: ");
    std::fprintf(stderr, "value=%08x cnt=%d\n", p ? p->magic : 0u, cnt);
  }
  return -1;
}

extern "C" int qub_prettyprint(QUBSTRUCT* p) {
  if (p == nullptr) {
    std::printf("Err: qub_prettyprint of a null handle\n");
    return -1;
  }
  // The magic is not checked: any non-null pointer is read as a handle.
  std::printf("QUBSTRUCT Address: 0x%lx\n", (unsigned long)(uintptr_t)p);
  std::printf("  type     : %d\n", p->type);
  std::printf("  ptype    : %d\n", p->ptype);
  std::printf("  pindex   : %d\n", p->pindex);
  std::printf("  mtype    : %d,%d\n", p->mtype[0], p->mtype[1]);
  std::printf("  pmtype    : %d,%d\n", p->pmtype[0], p->pmtype[1]);
  std::printf("  flags    : %d\n", (int)p->flags);
  std::printf("  devno    : %d\n", p->devno);
  std::printf("  lcount   : %d\n", p->lcount);
  std::printf("  fd       : %d\n", p->fd);
  std::printf("  function : %d\n", p->function);
  std::printf("  offset   : %d\n", p->offset);
  std::printf("  buffaddr : 0x%lx\n", (unsigned long)(uintptr_t)p->buffaddr);
  std::printf("  bytes    : %d\n", p->bytes);
  std::printf("  status   : %d\n", p->status);
  std::printf("  base     : %llx\n", (unsigned long long)p->base);
  std::printf("  size     : %d\n", p->size);
  std::printf("  \n");
  std::fflush(stdout);
  return 1;
}

// The names are constant texts, so concurrent callers never see each
// other's answers.
extern "C" const char* getCardName(int type) {
  static const char* const names[] = {"QUB1", "QUB2", "QUB3", "QUB4", "QUB5", "QUB6",
                                      "QUB7", "QUB8", "QUB9", "ZAV4", "ZAV2", "TOVK3"};
  // The bound 12 must follow the table's length: type 10 gives names[9], "ZAV4".
  if (type >= 1 && type <= 12) return names[type - 1];
  return "Unknown";
}

namespace {

// Copies a name into dst (QUB_NAMEMAX bytes); a longer name is refused.
int copy_name(const char* name, char* dst) {
  if (dst == nullptr || name == nullptr) return -1;
  size_t n = std::strlen(name);
  // The + 1 counts the terminating zero. A refused name leaves dst untouched; nothing is cut
  // short.
  if (n + 1 > QUB_NAMEMAX) return -1;
  std::memcpy(dst, name, n + 1);
  return int(n);
}

} // namespace

extern "C" int qub_type2name(QUBSTRUCT* p, int kind, int a, int b, char* dst) {
  (void)p;
  // Kinds 1 and 3 use only a, while 2 and 4 need the pair. An unknown card type is no error: kind
  // 1 copies "Unknown" and returns its length.
  switch (kind) {
  case 1: return copy_name(getCardName(a), dst);
  case 2: return copy_name(qor::hw::module_name(a, b), dst);
  case 3: return copy_name(qor::hw::pm_type_name(a), dst);
  case 4: return copy_name(qor::hw::node_name(a, b), dst);
  default: return -1;
  }
}
