// A bank of packets sent as datagrams behind a card packet header, split
// over the two sockets of a pair when the socket has one.
#pragma once

#include <cstdint>

// The second half of a bank, run on a thread of its own.
struct nioBankArgs {
  int sock; // the pair's second socket
  int groups;
  int groupsPerAddress;
  const void* header;
  int headerLength;
  int payloadLength;
  const void* data; // the whole bank
  long totalBytes;
  long result; // bytes the half sent, or -1
};

extern "C" {

// Sends totalBytes of payload at data as packets of payloadLength bytes in
// groups (channel number g + 1 in bytes 14-15 of the header, the packet
// count in bytes 4-7 counting on from the header's own), moving to the next
// peer address after every groupsPerAddress groups. Neither the header nor
// the data is written. Bytes sent, or -1 (with a message) for a bank that
// does not divide evenly, bad arguments or a failed send. part: 0.
long nioSendBank(int sock, int groups, int groupsPerAddress, const void* header, int headerLength, int payloadLength,
                 const void* data, long totalBytes, int part);
// The body of the second half's thread: nioSendBank of the second half
// on args->sock, its result in args->result.
void* nioSendBankRun(void* args);

} // extern "C"
