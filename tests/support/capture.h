// Captures what the library writes to standard output or standard error.
// While a Capture lives (or until text() is first called) the stream goes
// to a temporary file instead of the terminal. Captures nest: an inner one
// takes the stream over and gives it back. When the running test has
// failed, the captured text is shown on standard error as the capture ends,
// so that a failure is never hidden by the capture.
#pragma once

#include <cstdio>
#include <string>
#include <utility>

namespace qor::test {

enum class Stream { Out, Err };

class Capture {
public:
  explicit Capture(Stream s = Stream::Out);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Stops capturing (the first call) and returns everything captured.
  std::string text();

private:
  void stop();

  Stream stream_;
  std::FILE* file_ = nullptr;
  int saved_ = -1;
  std::string text_;
  bool failed_before_;
};

// What f writes to the stream while it runs.
template <class F> std::string captured(F&& f, Stream s = Stream::Out) {
  Capture c(s);
  std::forward<F>(f)();
  return c.text();
}

} // namespace qor::test
