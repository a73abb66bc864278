// The key reads an open makes of its own handle. While another process holds
// the card, the open goes on in state 2 and reads its keys without waiting
// behind that holder; the leave ends with the open, on this thread only.
#pragma once

#include "qub.h"

namespace qor::card::keys {

class OpenReads {
public:
  explicit OpenReads(const QUBSTRUCT* p) : prev_(current_) { current_ = p; }
  ~OpenReads() { current_ = prev_; }
  OpenReads(const OpenReads&) = delete;
  OpenReads& operator=(const OpenReads&) = delete;

  // True while the open of this handle runs on the calling thread.
  static bool active(const QUBSTRUCT* p) { return p != nullptr && current_ == p; }

private:
  const QUBSTRUCT* prev_;
  static inline thread_local const QUBSTRUCT* current_ = nullptr;
};

} // namespace qor::card::keys
