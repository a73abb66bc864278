// The README's list of interims (under what the system does not do) names,
// by function name, exactly the interims that remain in the library (each a function in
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

// The names in backticks of the interims list (its lines from the first
// "- " after the heading to the blank line after it) that look like
// function names; false when the README has no such heading.
bool listed_in_readme(std::set<std::string>& names) {
  const std::string text = read(kSource / "README.md");
  const std::string part = "\n## What this system does not do\n", head = "\n### Interims\n";
  const size_t from = text.find(part);
  const size_t at = from == std::string::npos ? from : text.find(head, from);
  if (at == std::string::npos) return false;
  size_t end = text.find("\n#", at + head.size());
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
  const std::regex name("`([A-Za-z_][A-Za-z0-9_$]*)`");
  for (std::sregex_iterator m(list.begin(), list.end(), name), e; m != e; ++m) names.insert((*m)[1]);
  return true;
}

std::string joined(const std::set<std::string>& s) {
  std::string out;
  for (const auto& n : s) out += " " + n;
  return out;
}

TEST(Readme, InterimsListIsTheInterimsLeft) {
  const std::set<std::string> lib = interims_in_lib();
  std::set<std::string> readme;
  ASSERT_TRUE(listed_in_readme(readme)) << "the README has no interims list under what the system does not do";
  std::set<std::string> missing, stale;
  for (const auto& n : lib)
    if (!readme.count(n)) missing.insert(n);
  for (const auto& n : readme)
    if (!lib.count(n)) stale.insert(n);
  EXPECT_TRUE(missing.empty()) << "interims the README's list does not name:" << joined(missing);
  EXPECT_TRUE(stale.empty()) << "names in the README's list that are no interim any more:" << joined(stale);
}

} // namespace
