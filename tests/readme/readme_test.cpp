// The README's list of what this build does not do yet names, by function
// name, exactly the interims that remain in the library (each a function in
// an interim.cpp of lib/ whose body is interim("its name")): a function
// built since, or an interim added, fails this test until the list follows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = fs::path(QUB_FIXTURES).parent_path().parent_path();

std::string read(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::set<std::string> interims_in_lib() {
  std::set<std::string> names;
  const std::regex call(R"re(interim\("([A-Za-z0-9_$]+)"\))re");
  for (const auto& e : fs::recursive_directory_iterator(kSource / "lib")) {
    if (!e.is_regular_file() || e.path().filename() != "interim.cpp") continue;
    const std::string text = read(e.path());
    for (std::sregex_iterator m(text.begin(), text.end(), call), end; m != end; ++m) names.insert((*m)[1]);
  }
  return names;
}

// The names in backticks of the section's list (its lines from the first
// "- " to the blank line after it) that look like function names.
std::set<std::string> listed_in_readme() {
  const std::string text = read(kSource / "README.md");
  const std::string head = "\n## What this build does not do yet\n";
  const size_t at = text.find(head);
  if (at == std::string::npos) return {};
  size_t end = text.find("\n## ", at + head.size());
  const std::string section = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  std::istringstream lines(section);
  std::string line, list;
  bool in = false;
  while (std::getline(lines, line)) {
    if (!in && line.rfind("- ", 0) == 0) in = true;
    if (!in) continue;
    if (line.empty()) break;
    list += line + "\n";
  }
  std::set<std::string> names;
  const std::regex name("`([A-Za-z_][A-Za-z0-9_$]*)`");
  for (std::sregex_iterator m(list.begin(), list.end(), name), e; m != e; ++m) names.insert((*m)[1]);
  return names;
}

std::string joined(const std::set<std::string>& s) {
  std::string out;
  for (const auto& n : s) out += " " + n;
  return out;
}

TEST(Readme, NotYetListIsTheInterimsLeft) {
  const std::set<std::string> lib = interims_in_lib(), readme = listed_in_readme();
  std::set<std::string> missing, stale;
  for (const auto& n : lib)
    if (!readme.count(n)) missing.insert(n);
  for (const auto& n : readme)
    if (!lib.count(n)) stale.insert(n);
  EXPECT_TRUE(missing.empty()) << "interims the README's list does not name:" << joined(missing);
  EXPECT_TRUE(stale.empty()) << "names in the README's list that are no interim any more:" << joined(stale);
}

} // namespace
