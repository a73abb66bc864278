// A bank of packets sent as datagrams behind a card packet header, split
// over the two sockets of a pair when the socket has one (nioSendBank is
// public: qub.h).
#pragma once

#include <cstdint>

#include "qub.h"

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

// The body of the second half's thread: nioSendBank of the second half
// on args->sock, its result in args->result.
void* nioSendBankRun(void* args);

} // extern "C"
