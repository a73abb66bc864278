// A fresh folder of a test under /tmp, removed with everything in it when
// the test is done with it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace qor::test {

struct TempDir {
  std::filesystem::path path; // empty when it could not be made
  explicit TempDir(const std::string& stem) {
    std::string t = "/tmp/" + stem + "-XXXXXX";
    if (mkdtemp(t.data()) != nullptr) path = t;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

} // namespace qor::test
