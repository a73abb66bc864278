// The messages a planner leaves in its caller's buffer.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "support/capture.h"

namespace qor::test {

// Runs call(msg, size) with an empty buffer of 4 KiB and returns the text it
// left there; the call itself prints nothing on either stream.
template <class F> std::string planner_messages(F&& call) {
  char msg[4096] = {};
  Capture out(Stream::Out), err(Stream::Err);
  call(msg, sizeof msg);
  EXPECT_EQ(err.text(), "") << "a planner printed on standard error";
  EXPECT_EQ(out.text(), "") << "a planner printed on standard output";
  return msg;
}

} // namespace qor::test
