// What a simulated card keeps while powered: the state file's text, what a
// platform gives its cards from it, what it writes when it goes, the PM
// models of a QORSIM setting, and state files that do not read back whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/sim/boot/fpgasim.h"
#include "platform/sim/keptstate.h"
#include "platform/sim/platform.h"
#include "support/capture.h"

namespace {

namespace fs = std::filesystem;
using qor::sim::KeptCard;
using qor::sim::Platform;

// A card with two words and one FPGA image, and its file's end line: the
// sum (FNV-1a, 64 bits, of the text before the end line) worked out by a
// separate program.
const KeptCard kCard{0, 5, {{0x279ff, 0x18f}, {0x279e3, 0xf33be645}}, {{0, {0xffffffff, 0xaa995566, 7}}}};
const char kBody[] =
    "QOR simulated card state 1\n"
    "card 0 5\n"
    "word 279ff 18f\n"
    "word 279e3 f33be645\n"
    "fpga 0 3 ffffffff aa995566 7\n";
const char kEnd[] = "end e7cf5a8bbbb36e5f\n";

// The end line of another body, so that a test reaches the checks behind
// the sum.
std::string sum_line(const std::string& body) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (char c : body) {
    h ^= uint8_t(c);
    h *= 0x100000001b3ull;
  }
  char line[40];
  std::snprintf(line, sizeof line, "end %016llx\n", static_cast<unsigned long long>(h));
  return line;
}

TEST(KeptState, TextOfACardReadsBack) {
  const std::string text = qor::sim::kept_text({kCard});
  EXPECT_EQ(text, std::string(kBody) + kEnd);
  const auto back = qor::sim::read_kept(text);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0].devno, 0);
  EXPECT_EQ((*back)[0].type, 5);
  EXPECT_EQ((*back)[0].words, kCard.words);
  EXPECT_EQ((*back)[0].fpgas, kCard.fpgas);
}

TEST(KeptState, FilesThatDoNotReadBackWholeAreCorrupt) {
  const std::string good = std::string(kBody) + kEnd;
  auto summed = [](const std::string& body) { return body + sum_line(body); };
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() - 5)},
      {"no end line", kBody},
      {"a changed word", std::string(good).replace(good.find("18f"), 3, "190")},
      {"another format", summed("QOR simulated card state 2\ncard 0 5\n")},
      {"a word before any card", summed("QOR simulated card state 1\nword 279ff 18f\n")},
      {"more image words said than there are", summed("QOR simulated card state 1\ncard 0 5\nfpga 0 4 1 2 3\n")},
      {"an image far longer than its line", summed("QOR simulated card state 1\ncard 0 5\nfpga 0 9999999 1\n")},
      {"a PM site out of range", summed("QOR simulated card state 1\ncard 0 5\nfpga 4 1 1\n")},
      {"a device number out of range", summed("QOR simulated card state 1\ncard 13 5\n")},
      {"a number that is not one", summed("QOR simulated card state 1\ncard 0 5\nword 279ff 1g\n")},
      {"an unknown line", summed("QOR simulated card state 1\ncard 0 5\nslot 1\n")},
  };
  for (const Case& k : cases) EXPECT_FALSE(qor::sim::read_kept(k.text).has_value()) << k.what;
  EXPECT_TRUE(qor::sim::read_kept(good).has_value());
  EXPECT_EQ(sum_line(kBody), kEnd);
}

class KeptPlatform : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qor-kept-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    file = (dir / "card.state").string();
  }
  void TearDown() override { fs::remove_all(dir); }
  static std::shared_ptr<qor::sim::XilinxConfig> fpga(Platform& p, int devno) {
    return std::dynamic_pointer_cast<qor::sim::XilinxConfig>(p.card(devno)->desc().pms[0].fpga.config);
  }
  static std::string text_of(const fs::path& at) {
    std::ifstream in(at);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  fs::path dir;
  std::string file;
};

// The PM model of a QORSIM item fits a module whose FPGA takes
// configuration; what the card kept goes into the file when the platform
// goes, and a later platform's card of the same type gets it back. A card
// of another type at that device number starts powered on.
TEST_F(KeptPlatform, CardsGetBackWhatTheyKept) {
  std::vector<std::pair<int, qor::sim::CardDesc>> cards;
  ASSERT_TRUE(Platform::parse("0:QUB5+KOLVAR", cards));
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].second.pms[0].type, 5);
  EXPECT_EQ(cards[0].second.pms[0].fpga.idcode, 0x2AD6093u);
  EXPECT_EQ(cards[0].second.pms[1].type, 0);
  EXPECT_FALSE(Platform::parse("0:QUB5+NOSUCH", cards));
  EXPECT_FALSE(Platform::parse("0:QUB5+KOLVAR+KOLVAR+KOLVAR+KOLVAR+KOLVAR", cards));
  {
    auto p = Platform::from_env("0:QUB5+KOLVAR,1:QUB6");
    p->keep_state(file);
    p->card(0)->set_mem(0x279e3, 0xf33be645);
    p->card(0)->set_mem(0x279ff, 0x18f);
    p->card(0)->set_mem(0x27000, 0x1234); // not a word the card keeps
    fpga(*p, 0)->keep({0xffffffff, 0xaa995566, 7});
  }
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto kept = qor::sim::read_kept(text);
  ASSERT_TRUE(kept.has_value()) << text;
  ASSERT_EQ(kept->size(), 2u);
  {
    auto p = Platform::from_env("0:QUB5+KOLVAR,1:QUB6");
    p->keep_state(file);
    EXPECT_EQ(p->card(0)->mem(0x279e3), 0xf33be645u);
    EXPECT_EQ(p->card(0)->mem(0x279ff), 0x18fu);
    EXPECT_EQ(p->card(0)->mem(0x27000), 0u);
    EXPECT_TRUE(fpga(*p, 0)->configured);
    EXPECT_EQ(fpga(*p, 0)->data.words, (std::vector<uint32_t>{0xffffffff, 0xaa995566, 7}));
    EXPECT_EQ(fpga(*p, 0)->programs, 0);
  }
  {
    // Device 0 now holds a QUB6: it starts powered on.
    auto p = Platform::from_env("0:QUB6");
    p->keep_state(file);
    EXPECT_EQ(p->card(0)->mem(0x279ff), 0u);
  }
}

TEST_F(KeptPlatform, ACorruptFileIsSaidAndTheCardsStartPoweredOn) {
  const std::string corrupt = "QOR simulated card state 1\ncard 0 5\nword 279ff 18f\n";
  std::ofstream(file) << corrupt;
  {
    auto p = Platform::from_env("0:QUB5+KOLVAR");
    qor::test::Capture out;
    p->keep_state(file);
    EXPECT_EQ(out.text(), "Simulated card state file " + file +
                              " is corrupt - the cards start powered on and their state is not saved over it\n");
    EXPECT_EQ(p->card(0)->mem(0x279ff), 0u);
    EXPECT_FALSE(fpga(*p, 0)->configured);
  }
  EXPECT_EQ(text_of(file), corrupt);
}

// What the state path names: no file or an empty one is a new state; a
// link (through links, relative to the folder of each) is followed, and the
// file it names is read and written while the link stays; a corrupt file,
// a folder, a FIFO (which must not hold the platform up), a link to a
// folder and a loop of links are said and left as they are. Nothing else
// in the folder is written (a file of the state file's name with ".new"
// after it is the user's own).
TEST_F(KeptPlatform, WhatTheStatePathNames) {
  const std::string state = std::string(kBody) + kEnd;
  const std::string notes = "my notes\n";
  const std::string refused = " - the cards start powered on and their state is not kept\n";
  auto write = [](const fs::path& at, const std::string& text) { std::ofstream(at) << text; };
  int pipe_ends[2] = {-1, -1};
  struct Case {
    const char* what;
    std::function<void(const fs::path& dir)> make;
    std::string said;     // after "Simulated card state file <path>"
    bool given;           // the cards take the file's state
    const char* saved_to; // the file the cards' state goes to (nullptr: none)
  } cases[] = {
      {"no file", [](const fs::path&) {}, "", false, "card.state"},
      {"an empty file", [&](const fs::path& d) { write(d / "card.state", ""); }, "", false, "card.state"},
      {"a state file", [&](const fs::path& d) { write(d / "card.state", state); }, "", true, "card.state"},
      {"a link to a link to a state file",
       [&](const fs::path& d) {
         fs::create_directory(d / "sub");
         write(d / "sub" / "real.state", state);
         fs::create_symlink("real.state", d / "sub" / "link");
         fs::create_symlink("sub/link", d / "card.state");
       },
       "", true, "sub/real.state"},
      {"a link to no file yet", [&](const fs::path& d) { fs::create_symlink("new.state", d / "card.state"); }, "",
       false, "new.state"},
      {"a corrupt file", [&](const fs::path& d) { write(d / "card.state", notes); },
       " is corrupt - the cards start powered on and their state is not saved over it\n", false, nullptr},
      {"a folder", [](const fs::path& d) { fs::create_directory(d / "card.state"); }, " is not a regular file" + refused,
       false, nullptr},
      {"a FIFO", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "card.state").c_str(), 0600), 0); },
       " is not a regular file" + refused, false, nullptr},
      {"a link to a folder",
       [](const fs::path& d) {
         fs::create_directory(d / "sub");
         fs::create_symlink("sub", d / "card.state");
       },
       " is not a regular file" + refused, false, nullptr},
      {"a loop of links",
       [](const fs::path& d) {
         fs::create_symlink("other", d / "card.state");
         fs::create_symlink("card.state", d / "other");
       },
       " is a loop of links" + refused, false, nullptr},
      {"a read-only state file",
       [&](const fs::path& d) {
         write(d / "card.state", state);
         fs::permissions(d / "card.state", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       " is read-only - the cards take its state, which is not saved over it\n", true, nullptr},
      {"a link to a pipe's descriptor",
       [&](const fs::path& d) {
         ASSERT_EQ(::pipe(pipe_ends), 0);
         fs::create_symlink("/proc/self/fd/" + std::to_string(pipe_ends[0]), d / "card.state");
       },
       " is not a regular file" + refused, false, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const fs::path d = dir / "case";
    fs::create_directory(d);
    const std::string path = (d / "card.state").string();
    write(d / "card.state.new", "mine\n");
    k.make(d);
    const auto type = fs::symlink_status(path).type();
    std::error_code no_file; // a loop of links has none
    const std::string before = fs::is_regular_file(path, no_file) ? text_of(path) : "";
    {
      auto p = Platform::from_env("0:QUB5+KOLVAR");
      qor::test::Capture out;
      p->keep_state(path);
      EXPECT_EQ(out.text(), k.said.empty() ? "" : "Simulated card state file " + path + k.said);
      EXPECT_EQ(p->card(0)->mem(0x279ff), k.given ? 0x18fu : 0u);
      EXPECT_EQ(fpga(*p, 0)->configured, k.given);
      p->card(0)->set_mem(0x279ff, 0x190);
    }
    EXPECT_EQ(fs::symlink_status(path).type(), type == fs::file_type::not_found ? fs::file_type::regular : type);
    if (k.saved_to) {
      const auto kept = qor::sim::read_kept(text_of(d / k.saved_to));
      ASSERT_TRUE(kept.has_value());
      ASSERT_EQ(kept->size(), 1u);
      const auto& words = (*kept)[0].words;
      EXPECT_NE(std::find(words.begin(), words.end(), std::pair<uint32_t, uint32_t>{0x279ff, 0x190}), words.end());
    } else if (type == fs::file_type::regular) {
      EXPECT_EQ(text_of(path), before);
    } else if (type == fs::file_type::directory) {
      EXPECT_TRUE(fs::is_empty(path));
    }
    EXPECT_EQ(text_of(d / "card.state.new"), "mine\n");
    for (const auto& e : fs::recursive_directory_iterator(d)) {
      const std::string name = e.path().filename().string();
      if (name != "card.state.new") {
        EXPECT_EQ(name.find(".new"), std::string::npos) << e.path();
      }
    }
    fs::remove_all(d);
  }
  for (int end : pipe_ends)
    if (end >= 0) ::close(end);
}

} // namespace
