// The backend's host names and installation files: nodes and terminals are
// asked for by what they are, the system names them by their host paths, the
// simulated platform serves them by kind and number without any path; the
// installation's files are found under one root.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "hw/drvfunc.h"
#include "os/backend.h"
#include "platform/sim/platform.h"

namespace {

using qor::os::Node;
using qor::os::Terminal;
using qor::sim::CardDesc;
using qor::sim::Platform;

// QORROOT as a test sets it while the object lives; the old setting comes back.
class RootSetting {
public:
  RootSetting() {
    if (const char* old = std::getenv("QORROOT")) {
      had_ = true;
      old_ = old;
    }
  }
  ~RootSetting() {
    if (had_) ::setenv("QORROOT", old_.c_str(), 1);
    else ::unsetenv("QORROOT");
  }
  void set(const std::string& root) { ::setenv("QORROOT", root.c_str(), 1); }
  void unset() { ::unsetenv("QORROOT"); }

private:
  bool had_ = false;
  std::string old_;
};

// A made-up installation: cfg/global_flags.cfg and tbl/iom/x.tbl.
class Installation : public ::testing::Test {
protected:
  Installation() {
    dir = std::filesystem::temp_directory_path() / ("qub_install_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "cfg");
    std::filesystem::create_directories(dir / "tbl" / "iom");
    std::ofstream(dir / "cfg" / "global_flags.cfg") << "VERBOSE=0";
    std::ofstream(dir / "tbl" / "iom" / "x.tbl") << "KEYS=(A)";
  }
  ~Installation() override { std::filesystem::remove_all(dir); }

  static std::string read(std::FILE* f) {
    if (f == nullptr) return "<none>";
    char buf[64];
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    return std::string(buf, n);
  }

  std::filesystem::path dir;
  RootSetting root;
};

TEST(HostNames, NodesAndTerminalsByWhatTheyAre) {
  EXPECT_EQ(qor::os::node_path(Node::card(3)), "/dev/zorodo3");
  EXPECT_EQ(qor::os::node_path(Node::card(11)), "/dev/zorodo11");
  EXPECT_EQ(qor::os::node_path(Node::ram_disk()), "/dev/qorram");
  EXPECT_EQ(qor::os::node_path(Node::ram_disk(2)), "/dev/qorram2");
  EXPECT_EQ(qor::os::node_path(Node::phys_mem()), "/dev/mem");
  EXPECT_EQ(qor::os::node_path(Node::dma_mem()), "/dev/pmem");
  EXPECT_EQ(qor::os::terminal_path(Terminal::usb_link(0)), "/dev/ttyACM0");
  EXPECT_EQ(qor::os::terminal_path(Terminal::converter("1")), "/dev/qortty-1");
  EXPECT_EQ(qor::os::terminal_path(Terminal::named("/tmp/t")), "/tmp/t");
  // A card node the caller named keeps the name it was given.
  Node named = Node::card(1);
  named.path = "/dev/by-slot/a";
  EXPECT_EQ(qor::os::node_path(named), "/dev/by-slot/a");
  EXPECT_EQ(std::string(qor::os::status_file_path()), "/proc/driver/zorodo");
}

TEST(HostNames, MapRecordNamesGiveNodesThatKeepTheirSpelling) {
  EXPECT_EQ(qor::os::node_of_name("").kind, Node::Kind::DmaMem);
  EXPECT_EQ(qor::os::node_path(qor::os::node_of_name("")), "/dev/pmem");
  EXPECT_EQ(qor::os::node_of_name("pmem").kind, Node::Kind::DmaMem);
  EXPECT_EQ(qor::os::node_of_name("mem").kind, Node::Kind::PhysMem);
  const Node disk = qor::os::node_of_name("qorram00");
  EXPECT_EQ(disk.kind, Node::Kind::RamDisk);
  EXPECT_EQ(qor::os::node_path(disk), "/dev/qorram00");
  EXPECT_EQ(qor::os::node_of_name("qorramX").kind, Node::Kind::Named);
  EXPECT_EQ(qor::os::node_path(qor::os::node_of_name("ABCDEFGH")), "/dev/ABCDEFGH");
}

// The simulated platform goes by kind and number: the path a node carries
// is not read, and a node only a path names is not there.
TEST(SimulatedNodes, CardByNumberWithoutAPath) {
  Platform sim;
  sim.add_card(5, CardDesc::of_type(5));
  Node node = Node::card(5);
  node.path = "/dev/zorodo7"; // what the system would open; the simulation goes by number
  const int fd = sim.open_node(node, O_RDWR);
  ASSERT_GE(fd, 0);
  int32_t words[2] = {0, 0};
  qor::hw::DriverBlock b{0, 0, words, int32_t(sizeof words), 0};
  ASSERT_EQ(sim.ioctl(fd, qor::hw::kDriverRequest, &b), 0);
  ASSERT_FALSE(sim.requests().empty());
  EXPECT_EQ(sim.requests().back().devno, 5);
  EXPECT_EQ(sim.close(fd), 0);

  Node by_path;
  by_path.path = "/dev/zorodo5";
  errno = 0;
  EXPECT_EQ(sim.open_node(by_path, O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(sim.open_node(Node::card(7), O_RDWR), -1);
  EXPECT_EQ(sim.open_descriptors(), 0);
}

TEST(SimulatedNodes, MemoryAndRamDiskByKind) {
  Platform sim;
  for (const Node& n : {Node::ram_disk(), Node::ram_disk(3), Node::phys_mem(), Node::dma_mem()}) {
    const int fd = sim.open_node(n, O_RDWR);
    EXPECT_GE(fd, 0) << qor::os::node_path(n);
    if (fd >= 0) {
      EXPECT_EQ(sim.close(fd), 0);
    }
  }
  EXPECT_EQ(sim.open_node(qor::os::node_of_name("ABCDEFGH"), O_RDWR), -1);
}

TEST(SimulatedNodes, TerminalsByKindAndNumber) {
  Platform sim;
  sim.add_terminal(Terminal::usb_link(2), "/dev/null");
  const int fd = sim.open_terminal(Terminal::usb_link(2));
  ASSERT_GE(fd, 0);
  ::close(fd);
  // Another number, or the same terminal named by its host path, is not there.
  errno = 0;
  EXPECT_EQ(sim.open_terminal(Terminal::usb_link(1)), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(sim.open_terminal(Terminal::named("/dev/ttyACM2")), -1);
  EXPECT_EQ(sim.open_terminal(Terminal::converter("2")), -1);
}

TEST_F(Installation, RootIsTheSettingOrTheHostDefault) {
  root.set(dir.string());
  EXPECT_EQ(qor::os::install_root().path, dir.string());
  EXPECT_FALSE(qor::os::install_root().is_default);
  root.set("");
  EXPECT_EQ(qor::os::install_root().path, "/opt/qor");
  EXPECT_TRUE(qor::os::install_root().is_default);
  root.unset();
  EXPECT_EQ(qor::os::install_root().path, "/opt/qor");
  EXPECT_TRUE(qor::os::install_root().is_default);
  bool unset = false;
  EXPECT_EQ(qor::os::root_of("QORROOT", unset), "/opt/qor");
  EXPECT_TRUE(unset);
  root.set("");
  EXPECT_EQ(qor::os::root_of("QORROOT", unset), "");
  EXPECT_FALSE(unset);
}

TEST_F(Installation, FilesByNameUnderTheRoot) {
  root.set(dir.string());
  Platform sim;
  for (qor::os::Backend* be : {static_cast<qor::os::Backend*>(&sim), &qor::os::system_backend()}) {
    EXPECT_EQ(read(be->open_install_file("cfg/global_flags.cfg")), "VERBOSE=0");
    EXPECT_EQ(read(be->open_install_file("tbl/iom/x.tbl")), "KEYS=(A)");
    errno = 0;
    EXPECT_EQ(be->open_install_file("cfg/none.cfg"), nullptr);
    EXPECT_EQ(errno, ENOENT);
  }
}

// An installation file, or any file the library reads, that is no regular
// file is refused at once: a named pipe waited for a writer for ever (here
// the test holds its other end, so that the open of a build that waits
// still returns), a folder opened as an empty file.
TEST_F(Installation, FileThatIsNoRegularFileIsRefused) {
  root.set(dir.string());
  namespace fs = std::filesystem;
  const fs::path fifo = dir / "cfg" / "pipe.cfg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  fs::create_directory(dir / "cfg" / "folder.cfg");
  Platform sim;
  for (qor::os::Backend* be : {static_cast<qor::os::Backend*>(&sim), &qor::os::system_backend()}) {
    for (const auto& [name, why] : {std::pair{"cfg/pipe.cfg", EINVAL}, std::pair{"cfg/folder.cfg", EISDIR}}) {
      SCOPED_TRACE(name);
      errno = 0;
      std::FILE* f = be->open_install_file(name);
      EXPECT_EQ(f, nullptr);
      if (f != nullptr) std::fclose(f);
      EXPECT_EQ(errno, why);
      // Any file the library reads by its path (a table message, a key or
      // firmware file) is refused alike.
      errno = 0;
      f = be->open_file((dir / name).c_str(), "rb");
      EXPECT_EQ(f, nullptr);
      if (f != nullptr) std::fclose(f);
      EXPECT_EQ(errno, why);
    }
    EXPECT_EQ(read(be->open_install_file("cfg/global_flags.cfg")), "VERBOSE=0");
  }
  ::close(writer);
}

// Without a root of its own the simulation has no installation files: the
// host's default installation is never read.
TEST_F(Installation, SimulationWithoutARootHasNoFiles) {
  Platform sim;
  for (bool empty : {false, true}) {
    if (empty) root.set("");
    else root.unset();
    errno = 0;
    EXPECT_EQ(sim.open_install_file("cfg/global_flags.cfg"), nullptr);
    EXPECT_EQ(errno, ENOENT);
  }
}

} // namespace
