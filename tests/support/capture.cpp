/*
 * Points the stream's descriptor at a temporary file and keeps a duplicate of the old one in
 * saved_; stop() puts that back and moves the file's content into text_.
 */
#include "support/capture.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace qor::test {
namespace {

int fd_of(Stream s) { return s == Stream::Out ? STDOUT_FILENO : STDERR_FILENO; }
std::FILE* file_of(Stream s) { return s == Stream::Out ? stdout : stderr; }

} // namespace

Capture::Capture(Stream s) : stream_(s), failed_before_(::testing::Test::HasFailure()) {
  // Text buffered before the capture must go to the old target, not into the file.
  std::fflush(file_of(s));
  file_ = std::tmpfile();
  if (file_ == nullptr) return;
  saved_ = ::dup(fd_of(s));
  if (saved_ < 0 || ::dup2(::fileno(file_), fd_of(s)) < 0) {
    if (saved_ >= 0) ::close(saved_);
    saved_ = -1;
    std::fclose(file_);
    file_ = nullptr;
  }
}

Capture::~Capture() {
  stop();
  if (!failed_before_ && ::testing::Test::HasFailure() && !text_.empty())
    std::fprintf(stderr, "--- captured %s ---\n%s--- end ---\n", stream_ == Stream::Out ? "stdout" : "stderr",
                 text_.c_str());
}

void Capture::stop() {
  // saved_ is -1 after a failed start or an earlier stop, so calling again is harmless.
  if (saved_ < 0) return;
  std::fflush(file_of(stream_));
  ::dup2(saved_, fd_of(stream_));
  ::close(saved_);
  saved_ = -1;
  // The duplicated descriptor shares the file's offset, which writing left at the end.
  std::rewind(file_);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text_.append(buf, n);
  std::fclose(file_);
  file_ = nullptr;
}

std::string Capture::text() {
  stop();
  return text_;
}

} // namespace qor::test
