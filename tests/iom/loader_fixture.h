// A recording firmware loader for the module layer's tests: while it lives
// the module layer's loads (module FPGA images, module code) come to it in
// place of the firmware loader. It records each load and answers with the
// result chosen for the image name (1, "loaded", unless said otherwise).
#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "iom/upcalls.h"
#include "qub.h"

namespace iomtest {

struct Load {
  std::string name;
  int flags;
  bool operator==(const Load&) const = default;
};

inline std::ostream& operator<<(std::ostream& o, const Load& l) {
  return o << "{" << l.name << ", 0x" << std::hex << l.flags << std::dec << "}";
}

class RecordingLoader {
public:
  RecordingLoader() : before_(qor::iom::up::files.load.get()) {
    current() = this;
    qor::iom::up::files.load.set(&call);
  }
  ~RecordingLoader() {
    qor::iom::up::files.load.set(before_);
    current() = nullptr;
  }
  RecordingLoader(const RecordingLoader&) = delete;
  RecordingLoader& operator=(const RecordingLoader&) = delete;

  std::vector<Load> loads;
  std::map<std::string, int> results; // by image name
  int result = 1;                     // the other names
  std::function<void(const Load&)> on_load;

private:
  static RecordingLoader*& current() {
    static RecordingLoader* r = nullptr;
    return r;
  }
  static int call(QUBSTRUCT*, const char* name, int flags) {
    RecordingLoader* r = current();
    if (!r) return -1;
    Load l{name ? name : "", flags};
    r->loads.push_back(l);
    if (r->on_load) r->on_load(l);
    auto it = r->results.find(l.name);
    return it == r->results.end() ? r->result : it->second;
  }
  using Fn = int (*)(QUBSTRUCT*, const char*, int);
  Fn before_;
};

} // namespace iomtest
