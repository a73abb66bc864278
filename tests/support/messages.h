// The messages a planner leaves in its caller's buffer.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/capture.h"

namespace qor::test {

// Runs call(msg, size) with an empty buffer of Size bytes (4 KiB unless
// said) and returns the text it left there; the call itself prints nothing
// on either stream.
template <size_t Size = 4096, class F> std::string planner_messages(F&& call) {
  std::vector<char> msg(Size, '\0');
  Capture out(Stream::Out), err(Stream::Err);
  call(msg.data(), msg.size());
  EXPECT_EQ(err.text(), "") << "a planner printed on standard error";
  EXPECT_EQ(out.text(), "") << "a planner printed on standard output";
  return msg.data();
}

} // namespace qor::test
