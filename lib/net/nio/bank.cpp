// Packet banks over one socket or the two of a pair.
#include "net/nio/bank.h"

#include <cstdio>
#include <cstring>
#include <sys/uio.h>
#include <thread>
#include <vector>

#include "net/nio/nio.h"

namespace {

// Sends a bank of equally sized groups as datagrams, each a patched copy of the caller's header
// followed by one payload. On a paired socket the calling thread sends the first half while a
// second thread sends the other half on the second socket; otherwise one socket carries the whole
// bank. The thread re-enters nioSendBank with part set to kBankHalf, which goes straight to
// sending and so never splits again.
constexpr int kBankHalf = 512; // part: this call sends the second half
constexpr int kHeaderMin = 16; // the count and channel fields lie within
constexpr int kHeaderMax = 1024;

// Sends the groups [first, first + count) of the bank; bytes sent or -1.
long send_groups(int sock, int first, int count, int groupsPerAddress, const void* header, int headerLength,
                 int payloadLength, const uint8_t* data, long perGroup) {
  // The count and channel are patched into a private copy, so the two threads of a split bank
  // don't write to the caller's header or to each other's.
  std::vector<uint8_t> head(static_cast<const uint8_t*>(header), static_cast<const uint8_t*>(header) + headerLength);
  uint32_t count0 = 0;
  std::memcpy(&count0, head.data() + 4, 4);
  uint32_t packets = count0;
  // Groups share an address offset in runs of groupsPerAddress: with 2 per address, groups 0 and 1
  // use offset 0 and group 4 starts at offset 2.
  int offset = first / groupsPerAddress;
  long sent = 0;
  for (int g = first; g < first + count; ++g) {
    const uint16_t channel = uint16_t(g + 1);
    std::memcpy(head.data() + 14, &channel, 2);
    const uint8_t* payload = data + long(g - first) * perGroup * payloadLength;
    for (long p = 0; p < perGroup; ++p, payload += payloadLength) {
      std::memcpy(head.data() + 4, &packets, 4);
      const iovec parts[2] = {{head.data(), size_t(headerLength)},
                              {const_cast<uint8_t*>(payload), size_t(payloadLength)}};
      const long r = qor::net::nio::send_gather(sock, offset, parts, 2, 0);
      if (r < 0) return -1;
      sent += r;
      ++packets;
    }
    if ((g + 1) % groupsPerAddress == 0) {
      ++offset;
      // The packet count runs on through the groups of one address and restarts from the caller's
      // value at the next.
      packets = count0;
    }
  }
  return sent;
}

} // namespace

extern "C" long nioSendBank(int sock, int groups, int groupsPerAddress, const void* header, int headerLength,
                            int payloadLength, const void* data, long totalBytes, int part) {
  if (header == nullptr || data == nullptr || headerLength < kHeaderMin || headerLength > kHeaderMax ||
      payloadLength < 1 || groups < 2 || groupsPerAddress < 1 || totalBytes < 1 || (part != 0 && part != kBankHalf)) {
    std::printf("nioSendBank: bad arguments groups=%d per address=%d header=%d payload=%d total=%ld\n", groups,
                groupsPerAddress, headerLength, payloadLength, totalBytes);
    return -1;
  }
  if (groups % 2 != 0 || totalBytes % (long(payloadLength) * groups) != 0) {
    std::printf("nioSendBank: uneven bank groups=%d payload=%d total=%ld\n", groups, payloadLength, totalBytes);
    return -1;
  }
  // The division is exact after the check above: 65536 bytes in 1024-byte payloads over 8 groups
  // give 8 packets per group.
  const long perGroup = totalBytes / payloadLength / groups;
  const auto* bytes = static_cast<const uint8_t*>(data);
  const int half = groups / 2;
  if (part == kBankHalf)
    return send_groups(sock, half, half, groupsPerAddress, header, headerLength, payloadLength, bytes + totalBytes / 2,
                       perGroup);
  const int second = qor::net::nio::pair_of(sock);
  if (second <= 0)
    return send_groups(sock, 0, groups, groupsPerAddress, header, headerLength, payloadLength, bytes, perGroup);
  // The arguments live on this stack frame, so the thread must be joined before the function
  // returns, even when the first half failed.
  nioBankArgs args{second, groups, groupsPerAddress, header, headerLength, payloadLength, data, totalBytes, 0};
  std::thread other(nioSendBankRun, &args);
  const long first = send_groups(sock, 0, half, groupsPerAddress, header, headerLength, payloadLength, bytes, perGroup);
  other.join();
  // A split bank answers with the join of its halves: 0 when both were
  // sent whole, -1 when either failed.
  return first < 0 || args.result < 0 ? -1 : 0;
}

extern "C" void* nioSendBankRun(void* arguments) {
  auto* a = static_cast<nioBankArgs*>(arguments);
  a->result = nioSendBank(a->sock, a->groups, a->groupsPerAddress, a->header, a->headerLength, a->payloadLength,
                          a->data, a->totalBytes, kBankHalf);
  return nullptr;
}
