// nioFile's reading of a card server's HTTP answer: a mode byte (0: a
// download, 1: an upload, 2: a download through the export path), then the
// whole answer, which a stream socket pair delivers before its end. A
// download that succeeds wrote no more than the answer carried.
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fuzz_input.h"
#include "qub.h"

namespace {

// The local file an upload sends: a 512-byte header and 64 bytes of data.
const std::string& upload_source() {
  static const std::string path = qorfuzz::put_file("upload.tmp", std::vector<uint8_t>(576, 0x5A));
  return path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qorfuzz::no_per_input_leak_scan(argc, argv);
  qorfuzz::quiet_stdout();
  upload_source();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorfuzz::Input in(data, size);
  const int mode = int(in.byte() % 3);
  const std::vector<uint8_t> answer = in.bytes();
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  // The answer waits whole in the socket (a fuzz input is far below its
  // buffer), then the server's side ends; the request it is sent stays
  // unread in the other direction.
  int one = 1 << 20;
  ::setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &one, sizeof one);
  ::setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &one, sizeof one);
  size_t sent = 0;
  while (sent < answer.size()) {
    const ssize_t n = ::send(sv[1], answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += size_t(n);
  }
  ::shutdown(sv[1], SHUT_WR);
  const std::string local = mode == 1 ? upload_source() : qorfuzz::scratch() + "/download.tmp";
  const int rc = nioFile(sv[0], local.c_str(), "fuzz.tmp", mode == 1 ? 1 : mode == 2 ? -1 : 0);
  QUB_FUZZ_CHECK(rc == 0 || rc == -1);
  if (mode != 1 && rc == 0) {
    struct stat st {};
    QUB_FUZZ_CHECK(::stat(local.c_str(), &st) == 0 && uint64_t(st.st_size) <= sent);
  }
  ::close(sv[0]);
  ::close(sv[1]);
  return 0;
}
