// Reading a simulated wire back with tshark (installed by scripts/setup.sh):
// the frames are written to a pcap file of the test's own, tshark prints the
// fields asked for, one line a frame, separated by commas, and the file is
// removed again.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/net/wire.h"

namespace qor::test {

// What a shell command prints on its standard output.
inline std::string shell_output(const std::string& cmd) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> f(::popen(cmd.c_str(), "r"), &::pclose);
  if (!f) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, f.get()) != nullptr) out += buf;
  return out;
}

// tshark is on the PATH.
inline bool have_tshark() { return shell_output("command -v tshark >/dev/null 2>&1 && echo yes") == "yes\n"; }

// The fields of every frame on the wire as tshark decodes them, with its
// further options (decoders, preferences) given: one line a frame.
inline std::string tshark_fields(const qor::sim::Wire& wire, const std::string& options,
                                 const std::vector<std::string>& fields) {
  char path[] = "/tmp/qub_wire_XXXXXX.pcap";
  const int fd = ::mkstemps(path, 5);
  if (fd < 0) {
    ADD_FAILURE() << "cannot make a pcap file in /tmp";
    return {};
  }
  ::close(fd);
  std::string out;
  if (wire.write_pcap(path)) {
    std::string cmd = std::string("tshark -r ") + path + " " + options + " -T fields -E separator=,";
    for (const std::string& f : fields) cmd += " -e " + f;
    out = shell_output(cmd + " 2>/dev/null");
  } else {
    ADD_FAILURE() << "cannot write the wire to " << path;
  }
  std::remove(path);
  return out;
}

// The lines of a text, without their line ends (a last line without one is
// left out).
inline std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> v;
  size_t a = 0;
  for (size_t b; (b = s.find('\n', a)) != std::string::npos; a = b + 1) v.push_back(s.substr(a, b - a));
  return v;
}

} // namespace qor::test
