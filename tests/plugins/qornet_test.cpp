// qornet and qubfunc: table-text messages to loopback peers in virtual time
// (the plug-ins as the suite loads them), the reply as results or printed,
// and the runner's child process against an HTTP server in Python.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net/nio/nio_fixture.h"
#include "platform/sim/platform.h"
#include "qorfw.h"
#include "qornet.h"
#include "support/capture.h"
#include "support/child_run.h"

namespace {

namespace fs = std::filesystem;
using niotest::UdpPeer;

// A UDP-form reply: the type letter, the header's byte 4 with bit 7 set (no
// acknowledgement asked), the table.
std::string reply_of(char letter, const std::string& table) {
  std::string r(8, '\0');
  r[0] = letter;
  r[4] = char(0xFF);
  return r + table;
}

// The ASCII result of that name, "<none>" when absent.
std::string result(const std::string& name) {
  std::vector<char> text(16384);
  if (m_rfind(name.c_str(), text.data(), int(text.size()), nullptr) != 'A') return "<none>";
  return text.data();
}

struct Outcome {
  std::string error; // the m_error text, "" none
  std::string out;   // standard output
};

class Qornet : public ::testing::Test {
protected:
  qor::sim::Platform plat;
  qor::os::VirtualClock& vc = plat.virtual_clock();
  fs::path dir;
  std::string old_root;

  void SetUp() override {
    char tmpl[] = "/tmp/qornet_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    fs::create_directories(dir / "cfg");
    std::ofstream(dir / "cfg" / "qorhw.tbl") << "OTHER udp:127.0.0.1:0/127.0.0.1:1\n";
    if (const char* r = std::getenv("QORROOT")) old_root = r;
    ::setenv("QORROOT", dir.c_str(), 1);
    qorfw_clear_results();
  }
  void TearDown() override {
    if (old_root.empty()) ::unsetenv("QORROOT");
    else ::setenv("QORROOT", old_root.c_str(), 1);
    qorfw_clear_results();
    fs::remove_all(dir);
  }
  static std::string address(const UdpPeer& peer) {
    return "udp:127.0.0.1:0/127.0.0.1:" + std::to_string(peer.sock.port());
  }
  static Outcome run(const char* plugin, std::vector<std::string> args) {
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    Outcome r;
    qor::test::Capture out;
    const int id = qorfw_start(plugin, int(argv.size()), argv.data(), nullptr);
    if (id <= 0) {
      r.error = "start failed";
      return r;
    }
    qorfw_join(id);
    char text[512] = {};
    qorfw_error_text(id, text, sizeof text);
    r.error = text;
    r.out = out.text();
    return r;
  }
};

// GET in the UDP form: one datagram, the reply with its tag on standard
// output, no result set.
TEST_F(Qornet, KwelGetPrintsTheReply) {
  UdpPeer peer(vc, {reply_of('f', "{FREQ=100}")});
  const Outcome r = run(QUB_QORNET, {"qornet", "GET", address(peer), "{FREQ=100}", "KWEL"});
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "Kwel:GET{FREQ=100}\n");
  ASSERT_EQ(peer.requests.size(), 1u);
  EXPECT_EQ(peer.requests[0][0], 'f');
  EXPECT_EQ(peer.requests[0].substr(8), "{FREQ=100}");
  EXPECT_EQ(result("T_FREQ"), "<none>");
}

// TABLE: one result an item; LABEL: the whole reply; both together.
TEST_F(Qornet, ReplyAsResults) {
  struct Case {
    std::vector<std::string> switches;
    const char* label; // expected whole reply under R, or "<none>"
  } cases[] = {{{"/TABLE=T"}, "<none>"}, {{"/LABEL=R", "/TABLE=T"}, "Kwel:RET{A=1,B=22}"}};
  for (const auto& c : cases) {
    qorfw_clear_results();
    UdpPeer peer(vc, {reply_of('g', "{A=1,B=22}")});
    std::vector<std::string> args{"qornet", "MSG", address(peer), "{A}", "KWEL"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    const Outcome r = run(QUB_QORNET, args);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(result("T_A"), "1");
    EXPECT_EQ(result("T_B"), "22");
    EXPECT_EQ(result("R"), c.label);
  }
}

// A result name too long to read ends the run before anything is sent
// (taken as absent, the reply went to standard output).
TEST_F(Qornet, ResultSwitchTooLongIsRefused) {
  for (const char* name : {"LABEL", "TABLE"}) {
    UdpPeer peer(vc, {reply_of('g', "{A=1}")});
    const Outcome r = run(QUB_QORNET, {"qornet", "MSG", address(peer), "{A}", "KWEL",
                                       std::string("/") + name + "=" + std::string(256, 'R')});
    EXPECT_EQ(r.error, std::string("Bad command line: switch /") + name + " value is longer than 255 characters");
    EXPECT_EQ(r.out.find("Kwel:"), std::string::npos) << r.out;
    EXPECT_EQ(peer.requests.size(), 0u);
  }
}

// A device text with no ':' or '/' after its first character is an alias
// of the hardware table.
TEST_F(Qornet, AliasExpandedOrRefused) {
  UdpPeer peer(vc, {reply_of('g', "{A=5}")});
  std::ofstream(dir / "cfg" / "qorhw.tbl") << "MYPEER " << address(peer) << "\n";
  Outcome r = run(QUB_QORNET, {"qornet", "MSG", "MYPEER", "{A=5}", "KWEL", "/LABEL=R"});
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(result("R"), "Kwel:RET{A=5}");
  r = run(QUB_QORNET, {"qornet", "MSG", "MYCARD", "{A=5}", "KWEL"});
  EXPECT_EQ(r.error, "Alias MYCARD not found in HW config file");
  EXPECT_EQ(peer.requests.size(), 1u);
}

// The function is one of five three-character verbs.
TEST_F(Qornet, UnsupportedFunction) {
  for (const char* f : {"SETX", "GE", "get", ""}) {
    const Outcome r = run(QUB_QORNET, {"qornet", f, "udp:127.0.0.1:0/127.0.0.1:1", "{A=1}", "KWEL"});
    EXPECT_EQ(r.error, std::string("Unsupported func=") + f);
  }
}

// The largest reply (8192 bytes with its header) is kept whole under LABEL;
// a ".tbl" message of 8000 bytes goes out whole; a longer message text is
// refused before anything is sent.
TEST_F(Qornet, LargestReplyAndMessage) {
  const std::string big = "{A=" + std::string(8184 - 4, 'x') + "}";
  UdpPeer peer(vc, {reply_of('g', big)});
  const std::string tbl = "{B=" + std::string(8000 - 4, 'y') + "}";
  std::ofstream(dir / "m.tbl") << tbl;
  const Outcome r = run(QUB_QORNET, {"qornet", "MSG", address(peer), (dir / "m.tbl").string(), "KWEL", "/LABEL=R"});
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(result("R"), "Kwel:RET" + big);
  ASSERT_EQ(peer.requests.size(), 1u);
  EXPECT_EQ(peer.requests[0].substr(8), tbl);

  const Outcome too_long =
      run(QUB_QORNET, {"qornet", "MSG", address(peer), "{C=" + std::string(8300, 'z') + "}", "KWEL"});
  EXPECT_EQ(too_long.error, "Message too long for NIO buffer");
  EXPECT_EQ(peer.requests.size(), 1u);
}

// A ".tbl" message that cannot go out whole is refused before anything is
// sent, as a message too long on the command line is: a file longer than
// the 8192 bytes a message holds, and a folder of that name.
TEST_F(Qornet, TableFileTooLongOrAFolderIsRefused) {
  UdpPeer peer(vc, {reply_of('g', "{A=1}")});
  std::ofstream(dir / "long.tbl") << "{K0744=0}" << std::string(9000 - 9, ' ');
  fs::create_directory(dir / "folder.tbl");
  struct Case {
    std::string name;
    std::string error;
  } cases[] = {
      {(dir / "long.tbl").string(), "Table file " + (dir / "long.tbl").string() + " too long for NIO buffer"},
      {(dir / "folder.tbl").string(), "Table file " + (dir / "folder.tbl").string() + " is a folder"},
  };
  for (const Case& c : cases) {
    const Outcome r = run(QUB_QORNET, {"qornet", "MSG", address(peer), c.name, "KWEL"});
    EXPECT_EQ(r.error, c.error) << c.name;
    EXPECT_EQ(r.out.find("Kwel:"), std::string::npos) << c.name << ": " << r.out; // no reply
  }
  EXPECT_EQ(peer.requests.size(), 0u);
}

// A named pipe as the ".tbl" message file or as the hardware alias table
// is refused with a message at once, nothing sent: the open of either
// waited for a writer for ever, deaf to the break word. (A run still
// waiting after 60 s of the host's time is broken off, the pipe's other
// end opened to release the open, and the case fails.)
TEST_F(Qornet, NamedPipesAreRefused) {
  UdpPeer peer(vc, {reply_of('g', "{A=1}")});
  const fs::path message = dir / "pipe.tbl", table = dir / "cfg" / "qorhw.tbl";
  struct Case {
    fs::path fifo;
    std::string device, error, said;
  } cases[] = {
      {message, address(peer), "Table file " + message.string() + " is not a regular file", ""},
      {table, "OTHER", "Alias OTHER not found in HW config file",
       "Err: cannot read the hardware alias table " + table.string() + "\n"},
  };
  for (const Case& c : cases) {
    fs::remove(c.fifo);
    ASSERT_EQ(::mkfifo(c.fifo.c_str(), 0644), 0) << c.fifo;
    const std::string msg = c.fifo == message ? message.string() : "{A=1}";
    const char* argv[] = {"qornet", "MSG", c.device.c_str(), msg.c_str(), "KWEL"};
    qor::test::Capture out;
    const int id = qorfw_start(QUB_QORNET, 5, argv, nullptr);
    ASSERT_GT(id, 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (qorfw_ended(id) != 1 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    const bool ended = qorfw_ended(id) == 1;
    if (!ended) {
      qorfw_set_break(id, 1);
      // The open waits for the pipe's other end to come, not to stay.
      const int other_end = ::open(c.fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (other_end >= 0) ::close(other_end);
    }
    qorfw_join(id);
    char text[512] = {};
    qorfw_error_text(id, text, sizeof text);
    const std::string said = out.text();
    EXPECT_TRUE(ended) << c.fifo << ": the open waited";
    EXPECT_EQ(std::string(text), c.error) << c.fifo;
    if (!c.said.empty()) {
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
    fs::remove(c.fifo);
  }
  EXPECT_EQ(peer.requests.size(), 0u);
}

// No reply, or no socket: the exchange failed.
TEST_F(Qornet, FailedExchange) {
  UdpPeer silent(vc, {});
  Outcome r = run(QUB_QORNET, {"qornet", "MSG", address(silent), "{A=1}", "KWEL"});
  EXPECT_EQ(r.error, "Bad NIO_MSG return status");
  EXPECT_EQ(silent.requests.size(), 1u);
  qor::test::Capture err(qor::test::Stream::Err);
  r = run(QUB_QORNET, {"qornet", "MSG", "udp:127.0.0.1:0/127.0.0.1:99999", "{A=1}", "KWEL"});
  EXPECT_EQ(r.error, "Bad NIO_MSG return status");
}

// A GET whose peer keeps answering another value: after the resend limit
// the exchange failed; the other value is neither printed nor kept.
TEST_F(Qornet, GetWhoseValueNeverComesFails) {
  UdpPeer peer(vc, {reply_of('f', "{FREQ=90}")});
  Outcome r;
  const std::string err = qor::test::captured(
      [&] { r = run(QUB_QORNET, {"qornet", "GET", address(peer), "{FREQ=100}", "KWEL", "/LABEL=R"}); },
      qor::test::Stream::Err);
  EXPECT_EQ(r.error, "Bad NIO_MSG return status");
  EXPECT_EQ(r.out.find("FREQ=90"), std::string::npos) << r.out;
  EXPECT_EQ(result("R"), "<none>");
  EXPECT_NE(err.find("nioMsg: value 100 not seen"), std::string::npos) << err;
  EXPECT_GT(peer.requests.size(), 1u);
}

// ACQ opens an output data file named by the device text from an empty
// header (which has no format, so the framework refuses it); PLY opens an
// input file named by the function word. Nothing is sent to the device.
TEST_F(Qornet, AcqAndPlyOnlyOpenAFile) {
  UdpPeer peer(vc, {reply_of('g', "{A=1}")});
  const std::string out = (dir / "acq.tmp").string();
  Outcome r = run(QUB_QORNET, {"qornet", "ACQ", out, "{A=1}", "KWEL"});
  EXPECT_EQ(r.error, "Err: file " + out + ": unknown format");
  r = run(QUB_QORNET, {"qornet", "PLY", address(peer), "{A=1}", "KWEL"});
  EXPECT_EQ(r.error, "Err: file PLY: No such file or directory");
  EXPECT_TRUE(peer.requests.empty());
}

// set_trslt: items with '=' only, nested items split, names and values cut.
TEST(QornetTrslt, ItemsAsResults) {
  struct Case {
    std::string table;
    std::vector<std::pair<std::string, std::string>> want; // name, value or "<none>"
  } cases[] = {
      {"{A=1,B,C=3}", {{"T_A", "1"}, {"T_B", "<none>"}, {"T_C", "3"}}},
      {"{B,A=1}", {{"T_B", "<none>"}, {"T_A", "1"}}},
      {"{A={B=1,C=2}}", {{"T_B", "1"}, {"T_C", "2"}, {"T_A", "<none>"}}},
      {"{K=}", {{"T_K", ""}}},
      {"{" + std::string(60, 'K') + "=1}",
       {{"T_" + std::string(53, 'K'), "1"}, {"T_" + std::string(54, 'K'), "<none>"}}},
      {"{V=" + std::string(200, 'v') + "}", {{"T_V", std::string(127, 'v')}}},
      {"no table", {}},
  };
  for (const auto& c : cases) {
    qorfw_clear_results();
    set_trslt("T", c.table.c_str());
    for (const auto& [name, value] : c.want) EXPECT_EQ(result(name), value) << c.table << " " << name;
  }
  qorfw_clear_results();
}

TEST(Qubfunc, VerbsEndWithTheirMessage) {
  const std::string unsupported = "Unsupported verb in C++ version: ";
  const std::vector<std::pair<const char*, std::string>> cases = {{"unpack", "UnPack not coded in C++ yet"},
                                                                  {"UNPACK", "UnPack not coded in C++ yet"},
                                                                  {"UNPACKX", unsupported + "UNPACKX"},
                                                                  {"", unsupported}};
  for (const auto& [verb, error] : cases) {
    const char* argv[] = {"qubfunc", verb};
    qor::test::Capture out;
    const int id = qorfw_start(QUB_QUBFUNC, 2, argv, nullptr);
    ASSERT_GT(id, 0);
    EXPECT_EQ(qorfw_join(id), 1);
    char text[256] = {};
    qorfw_error_text(id, text, sizeof text);
    EXPECT_EQ(std::string(text), error);
  }
}

// Through the runner as a child process (the installed plug-ins, real
// sockets) against Python's HTTP server: the paths the two forms ask for.
struct HttpCase {
  std::vector<std::string> args; // after the runner's name
  std::string path;              // asked for
  std::string out;               // the runner's output holds this
};

std::string run_runner_against_python(const HttpCase& c, std::string* path) {
  const std::string server = "/usr/bin/python3 " QUB_TESTS_SUPPORT "/table_http.py 1 'RET?{FREQ=100}'";
  std::FILE* py = popen(server.c_str(), "r");
  if (py == nullptr) return "no python";
  char line[512] = {};
  int port = 0;
  if (std::fgets(line, sizeof line, py) == nullptr || std::sscanf(line, "PORT %d", &port) != 1) {
    pclose(py);
    return "no port";
  }
  std::vector<std::string> args;
  for (std::string a : c.args) {
    const size_t at = a.find("PORT");
    if (at != std::string::npos) a.replace(at, 4, std::to_string(port));
    args.push_back(a);
  }
  // The runner gets the environment the suite started with, without the
  // card settings, and every signal at its default.
  const qor::test::ChildRun run = qor::test::run_child(
      QORFW_RUNNER, args, qor::test::environment_for_child({"QORROOT", "QORSIM", "QORSIMSTATE"}, {}));
  const std::string out = run.out + run.err;
  if (std::fgets(line, sizeof line, py) != nullptr) *path = line;
  pclose(py);
  return out;
}

TEST(QornetRunner, HttpFormsAgainstPython) {
  const HttpCase cases[] = {
      {{"qornet", "SET", "http:127.0.0.1:PORT", "/Ctl/Tuner?FREQ=100"},
       "PATH /Ctl/Tuner/Set/?{FREQ=100}\n",
       "RET?{FREQ=100}\n"},
      {{"qornet", "GET", "http:127.0.0.1:PORT", "{FREQ=100}", "RTAB"},
       "PATH /Results/Get/?{FREQ=100}\n",
       "RET?{FREQ=100}\n"},
  };
  for (const auto& c : cases) {
    std::string path;
    const std::string out = run_runner_against_python(c, &path);
    EXPECT_EQ(path, c.path) << out;
    EXPECT_NE(out.find(c.out), std::string::npos) << out;
  }
}

} // namespace
