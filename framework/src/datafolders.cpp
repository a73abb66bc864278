// The framework's data area: a data file a primitive is told to write by
// a message (not by its own command line) must be a file of the data area
// (a plain name, in the current folder) or of a folder the runner or a
// test allowed, and never a symbolic link.
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "qorfw.h"

namespace {

namespace fs = std::filesystem;

std::mutex m;
std::vector<fs::path> allowed;

// The path with its links resolved as far as it exists; empty on failure.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  if (ec) return {};
  fs::path r = fs::weakly_canonical(a, ec);
  if (ec) return {};
  r = r.lexically_normal();
  // Without a trailing separator, so folders compare part by part.
  if (!r.has_filename() && r != r.root_path()) r = r.parent_path();
  return r;
}

bool within(const fs::path& folder, const fs::path& root) {
  auto f = folder.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++f)
    if (f == folder.end() || *f != *r) return false;
  return true;
}

} // namespace

extern "C" {

int qorfw_allow_folder(const char* folder) {
  if (!folder || !*folder) return -1;
  const fs::path r = resolved(folder);
  if (r.empty()) return -1;
  std::lock_guard g(m);
  allowed.push_back(r);
  return 1;
}

int qorfw_data_name_allowed(const char* name) {
  if (!name || !*name) return 0;
  const fs::path p(name);
  for (const auto& part : p)
    if (part == "..") return 0;
  const std::string file = p.filename().string();
  if (file.empty() || file == "." || file == "..") return 0;
  // The folder is resolved, the name's last part is not: a link there would
  // take the write (which creates and empties its file) wherever it points.
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(p, ec))) return 0;
  if (!p.has_parent_path()) return 1; // a file of the data area
  const fs::path folder = resolved(p.parent_path());
  if (folder.empty()) return 0;
  std::lock_guard g(m);
  for (const auto& root : allowed)
    if (within(folder, root)) return 1;
  return 0;
}

} // extern "C"
