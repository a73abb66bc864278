// A backend that passes every call on to another (a simulated platform):
// the base of test backends that change one kind of call and leave the rest.
#pragma once

#include "os/backend.h"

namespace qor::test {

class ForwardingBackend : public qor::os::Backend {
public:
  explicit ForwardingBackend(qor::os::Backend& inner) : s_(inner) {}
  int open_node(const qor::os::Node& node, int flags) override { return s_.open_node(node, flags); }
  int close(int fd) override { return s_.close(fd); }
  int ioctl(int fd, unsigned long r, void* b) override { return s_.ioctl(fd, r, b); }
  void* mmap(size_t l, int p, int f, int fd, off_t o) override { return s_.mmap(l, p, f, fd, o); }
  int munmap(void* a, size_t l) override { return s_.munmap(a, l); }
  uint32_t window_read(volatile uint32_t* w, uint32_t off) override { return s_.window_read(w, off); }
  void window_write(volatile uint32_t* w, uint32_t off, uint32_t v) override { s_.window_write(w, off, v); }
  int semget(int n) override { return s_.semget(n); }
  int semop(int id, sembuf* ops, size_t n) override { return s_.semop(id, ops, n); }
  int semctl(int id, int num, int cmd, int arg) override { return s_.semctl(id, num, cmd, arg); }
  int open_terminal(const qor::os::Terminal& t) override { return s_.open_terminal(t); }
  bool read_status_file(std::string& text) override { return s_.read_status_file(text); }
  std::FILE* open_install_file(std::string_view name) override { return s_.open_install_file(name); }
  qor::os::Clock* clock() override { return s_.clock(); }

protected:
  qor::os::Backend& s_;
};

} // namespace qor::test
