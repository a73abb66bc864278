// The card services that the JTAG engine and the node-message exchange use,
// behind one small interface: the handle's own card (HandlePort) in the
// library, a recording fake in the tests.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "qub.h"

namespace qor::device {
class StagingLease;
} // namespace qor::device

namespace qor {

class CardPort {
public:
  virtual ~CardPort() = default;
  // One card command (qub_acmd): the card's answer.
  virtual uint32_t acmd(int fn, uint32_t addr, uint32_t data, uint32_t len) = 0;
  // The card lock (qub_lock modes 3 and 4).
  virtual int lock() = 0;
  virtual void unlock() = 0;
  // The card FIFO (qub_wfifo); returns the bytes moved.
  virtual int wfifo(const void* buf, int bytes, int flags) = 0;
  // Block move between host and card memory (qub_transfer, type 1 = FIFO words);
  // dir > 0 writes to the card. Negative on failure.
  virtual int transfer(void* buf, int bytes, uint32_t addr, int dir, int type) = 0;
  // The staging area at cbase | 0x7A00, lent for `words` words around a
  // staged shift; false when it cannot be lent now.
  virtual bool lease_stage(int words) { return words > 0; }
  virtual void release_stage() {}
  // One bridge register (driver functions 1 and 2).
  virtual uint32_t rreg(int off) = 0;
  virtual void wreg(int off, uint32_t v) = 0;
  // The USB JTAG link.
  virtual bool usb_open() = 0;
  virtual bool usb(int type, uint32_t first, uint32_t second, uint32_t third, std::span<uint32_t> data,
                   uint32_t& status) = 0;
};

// The handle's own card.
class HandlePort final : public CardPort {
public:
  explicit HandlePort(QUBSTRUCT* p);
  ~HandlePort() override;
  HandlePort(const HandlePort&) = delete;
  HandlePort& operator=(const HandlePort&) = delete;
  uint32_t acmd(int fn, uint32_t addr, uint32_t data, uint32_t len) override;
  int lock() override;
  void unlock() override;
  int wfifo(const void* buf, int bytes, int flags) override;
  int transfer(void* buf, int bytes, uint32_t addr, int dir, int type) override;
  uint32_t rreg(int off) override;
  void wreg(int off, uint32_t v) override;
  bool usb_open() override;
  bool usb(int type, uint32_t first, uint32_t second, uint32_t third, std::span<uint32_t> data,
           uint32_t& status) override;
  bool lease_stage(int words) override;
  void release_stage() override;

private:
  QUBSTRUCT* p_;
  std::unique_ptr<device::StagingLease> lease_; // the staging lease held, if any
};

// Who holds the card's lock, from one look at it: nobody; another thread of
// this process that still runs (a lock it gives back is waited for, never
// cleared); or anyone else (another process, or a holder that is gone).
enum class CardLockHolder { Free, Thread, Other };
CardLockHolder card_lock_holder(QUBSTRUCT* p);

// The card lock of a handle for one sequence (recursive, so nested calls
// stay inside). Released on scope exit only when it was taken: a lock that
// failed is not given back on someone else's behalf.
class CardLock {
public:
  explicit CardLock(QUBSTRUCT* p) : p_(p), held_(qub_lock(p, 3) >= 0) {}
  ~CardLock() {
    if (held_) qub_lock(p_, 4);
  }
  CardLock(const CardLock&) = delete;
  CardLock& operator=(const CardLock&) = delete;

private:
  QUBSTRUCT* p_;
  bool held_;
};

// Holds the card lock of a card port for a scope.
class PortLock {
public:
  explicit PortLock(CardPort& c) : c_(c), held_(c.lock() >= 0) {}
  ~PortLock() {
    if (held_) c_.unlock();
  }
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

private:
  CardPort& c_;
  bool held_;
};

} // namespace qor
