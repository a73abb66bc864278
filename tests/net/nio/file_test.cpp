// Archive transfer against a loopback server thread: downloads in chunks,
// uploads behind the header, answers that are not 2xx or end short, and
// names that must be encoded in the request line.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "net/nio/nio.h"
#include "net/nio/nio_fixture.h"
#include "platform/sim/platform.h"
#include "qub.h"
#include "support/capture.h"

namespace {

namespace fs = std::filesystem;
using niotest::Sock;
using qor::test::captured;

// A server of one connection on its own thread: reads the request up to
// its blank line and `extra` bytes more, writes `reply` (or only its first
// `cut` bytes, then closes), then reads what else comes until the client
// closes.
struct ServerThread {
  Sock listener{SOCK_STREAM};
  std::string received;
  std::thread t;

  void start(std::string reply, size_t extra, size_t cut = std::string::npos) {
    t = std::thread([this, reply = std::move(reply), extra, cut] {
      pollfd p{listener.fd, POLLIN, 0};
      if (poll(&p, 1, 10000) != 1) return;
      const int c = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      char buf[65536];
      size_t end = std::string::npos;
      while (end == std::string::npos || received.size() < end + 4 + extra) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 10000) != 1) break;
        const long r = read(c, buf, sizeof buf);
        if (r <= 0) break;
        received.append(buf, size_t(r));
        end = received.find("\r\n\r\n");
      }
      const size_t n = std::min(cut, reply.size());
      for (size_t done = 0; done < n;) {
        const long w = write(c, reply.data() + done, n - done);
        if (w <= 0) break;
        done += size_t(w);
      }
      if (cut == std::string::npos) {
        for (;;) {
          pollfd q{c, POLLIN, 0};
          if (poll(&q, 1, 2000) != 1) break;
          const long r = read(c, buf, sizeof buf);
          if (r <= 0) break;
          received.append(buf, size_t(r));
        }
      }
      close(c);
    });
  }
  ~ServerThread() {
    if (t.joinable()) t.join();
  }
};

struct NioFile : ::testing::Test {
  qor::sim::Platform plat;
  niotest::TempDir tmp{"qubniofile"};
  const fs::path& dir = tmp.path;
  void SetUp() override { ASSERT_FALSE(dir.empty()); }
  static int connect_to(const ServerThread& s) {
    return nioOpen(("tcp:127.0.0.1:" + std::to_string(s.listener.port())).c_str(), 0, 0);
  }
  static std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
};

// A head of exactly 120 bytes, so that the body's magic is at byte 120.
std::string head_120(const std::string& status_and_length) {
  std::string h = status_and_length + "Server: test\r\n";
  const std::string tail = "\r\n";
  h += "X-Pad: " + std::string(120 - h.size() - 7 - 2 - tail.size(), 'p') + "\r\n" + tail;
  return h;
}

std::string body_of(size_t n) {
  std::string b(n, '\0');
  std::memcpy(b.data(), "TARN", 4);
  for (size_t i = 4; i < n; ++i) b[i] = char((i * 131) >> 3);
  return b;
}

// 2,000,000 bytes through the export path: two chunks (two progress
// lines), byte exact, starting with the magic.
TEST_F(NioFile, DownloadsTheArchiveInChunks) {
  ServerThread server;
  const std::string body = body_of(2000000);
  const std::string head = head_120("HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n");
  ASSERT_EQ(head.size(), 120u);
  server.start(head + body, 0);
  const int s = connect_to(server);
  ASSERT_GT(s, 0);
  const fs::path local = dir / "got.tmp";
  int r = 1;
  const std::string said = captured([&] { r = nioFile(s, local.c_str(), "set1.tmp", -1); });
  EXPECT_EQ(r, 0) << said;
  EXPECT_EQ(nioClose(s), 0);
  server.t.join();
  EXPECT_EQ(server.received, "GET /Archive/Export/set1.tmp HTTP/1.1\r\n\r\n");
  const std::string got = read_file(local);
  EXPECT_EQ(got.size(), 2000000u);
  EXPECT_TRUE(got == body);
  size_t lines = 0;
  for (size_t at = 0; (at = said.find("\rnioFile fn=", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 2u) << said;
  EXPECT_NE(said.find("sz=2000000 off=2000000 pc=100"), std::string::npos) << said;
}

// Answers that move nothing or end badly.
TEST_F(NioFile, AnswersWithoutLengthNotOkOrShort) {
  struct Case {
    const char* what;
    std::string reply;
    size_t cut;
    int result;
    size_t file_bytes;
  };
  const std::string body = body_of(5000);
  const Case cases[] = {
      {"no Content-Length", "HTTP/1.1 200 OK\r\nServer: test\r\n\r\n" + body, std::string::npos, 0, 0},
      {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 5000\r\n\r\n" + body, std::string::npos, -1, 0},
      {"stopped mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + body, 1000, -1, 1000 - 41},
  };
  for (const Case& c : cases) {
    ServerThread server;
    server.start(c.reply, 0, c.cut);
    const int s = connect_to(server);
    ASSERT_GT(s, 0);
    const fs::path local = dir / "got.tmp";
    int r = 1;
    const std::string said = captured([&] { r = nioFile(s, local.c_str(), "x.tmp", 0); });
    EXPECT_EQ(r, c.result) << c.what << ": " << said;
    if (c.result < 0) {
      EXPECT_NE(said.find("nioFile err"), std::string::npos) << c.what << ": " << said;
    }
    EXPECT_EQ(nioClose(s), 0);
    server.t.join();
    EXPECT_EQ(read_file(local).size(), c.file_bytes) << c.what;
  }
}

// A name with a space and CR LF goes out encoded, in one request line.
TEST_F(NioFile, NameIsEncodedInTheRequestLine) {
  ServerThread server;
  server.start("HTTP/1.1 200 OK\r\n\r\n", 0);
  const int s = connect_to(server);
  ASSERT_GT(s, 0);
  const fs::path local = dir / "got.tmp";
  EXPECT_EQ(captured([&] { EXPECT_EQ(nioFile(s, local.c_str(), "a b\r\nGET /x", 0), 0); }), "");
  EXPECT_EQ(nioClose(s), 0);
  server.t.join();
  EXPECT_EQ(server.received, "GET /Archive/a%20b%0D%0AGET%20/x HTTP/1.1\r\n\r\n");
}

// An upload sends the request with the 512-byte header in one piece, then
// the data from byte 512 as far as the answer's size.
TEST_F(NioFile, UploadsBehindTheHeader) {
  std::string file = body_of(512 + 3000);
  const fs::path local = dir / "up.tmp";
  std::ofstream(local, std::ios::binary) << file;
  ServerThread server;
  server.start("HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n", 512);
  const int s = connect_to(server);
  ASSERT_GT(s, 0);
  int r = 1;
  const std::string said = captured([&] { r = nioFile(s, local.c_str(), "up.tmp", 1); });
  EXPECT_EQ(r, 0) << said;
  EXPECT_EQ(nioClose(s), 0);
  server.t.join();
  EXPECT_TRUE(server.received == "GET /Archive/Import/up.tmp HTTP/1.1\r\n\r\n" + file);
  EXPECT_NE(said.find(" time="), std::string::npos) << said;

  // A source shorter than its header is refused before anything is sent.
  const fs::path tiny = dir / "tiny.tmp";
  std::ofstream(tiny, std::ios::binary) << std::string(511, 'x');
  ServerThread idle;
  const int s2 = connect_to(idle);
  ASSERT_GT(s2, 0);
  const std::string refused = captured([&] { r = nioFile(s2, tiny.c_str(), "tiny.tmp", 1); });
  EXPECT_EQ(r, -1);
  EXPECT_NE(refused.find("nioFile err"), std::string::npos) << refused;
  EXPECT_EQ(nioClose(s2), 0);
  // Missing local file for upload.
  const std::string missing = captured([&] { r = nioFile(s2, (dir / "none").c_str(), "n", 1); });
  EXPECT_EQ(r, -1);
  EXPECT_NE(missing.find("nioFile err opening file="), std::string::npos) << missing;
}

// python3's http.server as the card server (the host clock; the server is
// an outside process): an archive of 2,000,000 bytes arrives byte exact, a
// name it does not have gives -1.
TEST(NioFilePython, DownloadsFromPythonsHttpServer) {
  const niotest::TempDir tmp("qubniopy");
  const fs::path& dir = tmp.path;
  ASSERT_FALSE(dir.empty());
  fs::create_directory(dir / "Archive");
  const std::string body = body_of(2000000);
  std::ofstream(dir / "Archive" / "set1.tmp", std::ios::binary) << body;
  int port = 0;
  {
    Sock spare(SOCK_STREAM);
    port = spare.port();
  }
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl("/usr/bin/python3", "python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", dir.c_str(),
          std::to_string(port).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Up when it accepts a connection (10 s at the most).
  bool up = false;
  for (int i = 0; i < 500 && !up; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = niotest::loopback("127.0.0.1", port);
    up = connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (!up) poll(nullptr, 0, 20);
  }
  EXPECT_TRUE(up);
  const std::string address = "tcp:127.0.0.1:" + std::to_string(port);
  if (up) {
    const int s = nioOpen(address.c_str(), 0, 0);
    EXPECT_GT(s, 0);
    const fs::path local = dir / "got.tmp";
    int r = 1;
    const std::string said = captured([&] { r = nioFile(s, local.c_str(), "set1.tmp", 0); });
    EXPECT_EQ(r, 0) << said;
    EXPECT_EQ(nioClose(s), 0);
    std::ifstream f(local, std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(got.size(), 2000000u);
    EXPECT_TRUE(got == body);

    const int s2 = nioOpen(address.c_str(), 0, 0);
    EXPECT_GT(s2, 0);
    const std::string missing = captured([&] { r = nioFile(s2, local.c_str(), "none.tmp", 0); });
    EXPECT_EQ(r, -1);
    EXPECT_NE(missing.find("answer not 2xx"), std::string::npos) << missing;
    EXPECT_EQ(nioClose(s2), 0);
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

} // namespace
