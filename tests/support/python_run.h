// Runs a Python program with Debian's interpreter (/usr/bin/python3; another
// python3 may come first on PATH) and returns its output lines by their
// leading key, each with the numbers that follow the key.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace qor::test {

inline std::map<std::string, std::vector<double>> run_python(const std::string& program) {
  char path[] = "/tmp/qub_python_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  if (fd < 0) return {};
  close(fd);
  {
    std::ofstream out(path);
    out << program;
  }
  const std::string cmd = std::string("/usr/bin/python3 ") + path + " 2>&1";
  std::FILE* pipe = popen(cmd.c_str(), "r");
  std::map<std::string, std::vector<double>> lines;
  std::string text;
  if (pipe != nullptr) {
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, got);
    const int rc = pclose(pipe);
    EXPECT_EQ(rc, 0) << "python3 with scipy is needed (scripts/setup.sh installs python3-scipy):\n"
                     << text.substr(0, 2000);
  } else {
    ADD_FAILURE() << "cannot run /usr/bin/python3";
  }
  std::remove(path);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string key;
    ls >> key;
    std::vector<double> v;
    double d;
    while (ls >> d) v.push_back(d);
    lines[key] = v;
  }
  return lines;
}

} // namespace qor::test
