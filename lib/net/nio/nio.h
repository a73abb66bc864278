// Host network I/O: IPv4 sockets opened from one address text, raw sends
// and receives, the microsecond delay and the wall clock. Sockets go
// through the backend table (the simulated platform keeps them on
// loopback); every wait goes through the library's clock.
//
// Per-socket state lives in process-wide tables indexed by the socket
// number (1..1023): the peer, the open flags, the protocol and the second
// socket of a pair.
#pragma once

#include <cstddef>
#include <cstdint>

// nioOpen, nioClose and nioOpen's flags are public (the plug-ins open
// sockets).
#include "qub.h"

struct sockaddr_in;
struct iovec;

enum : int { NIO_UDP = 1, NIO_TCP = 2 };

extern "C" {

// Bytes sent or -1. offset > 0 sends to a neighbouring peer (its last
// octet plus offset); pace > 0 waits that many microseconds after the send,
// pace < 0 sets the wait between tries of a send that would block (10 ms
// otherwise). A send that makes no progress for 5 s fails.
int nioSend(int sock, int offset, const void* data, int length, int pace);
// Bytes received, 0 when nothing is waiting, -1 on error. Never waits.
int nioRecv(int sock, int reserved, void* buffer, int size);
// how < 0 dissolves the connection; else connects to the latest TCP peer.
int nioRecon(int sock, int how);
// The protocol (NIO_UDP, NIO_TCP), or -1 for text that is no address (host
// names over 63 characters, ports not decimal or above 65535). Host
// buffers hold 64 characters.
int parseAddr(const char* text, char* localHost, int* localPort, char* remoteHost, int* remotePort,
              int defaultProtocol);
// 0, or -1 when the name does not resolve (the address is then 0.0.0.0).
int loadAddr(const char* host, int port, sockaddr_in* address);
// "a.b.c.d:port" into buffer (size bytes, NUL-terminated).
void addr2str(const sockaddr_in* address, char* buffer, int size);
// The same in a buffer of the calling thread, overwritten by its next call.
const char* saddr(const sockaddr_in* address);
// The socket's peer with the offset applied; 16.
int getaddr(int sock, int offset, sockaddr_in* address);
void nudelay(int microseconds);
// Seconds since 1970-01-01.
double nioTime(void);
void* nioAlloc(size_t size);
int nioFree(void* block);
// "nioErr <tag> : <system text>" for the current error number.
void perrn(const char* tag);
void perrnu(const char* tag, const char* address);

} // extern "C"

namespace qor::net::nio {

constexpr int kSockets = 1024;
constexpr int kHostChars = 64;
// A send that would block is given up after this long without progress.
constexpr uint64_t kSendStallUs = 5000000;

// The table entries of a socket (zero for numbers outside 0..1023).
int protocol_of(int sock);
int flags_of(int sock);
int pair_of(int sock);
// Records a UDP socket's peer (the sender of a table message).
void set_peer(int sock, const sockaddr_in& peer);

// Waits up to step_us of the library's clock for input on the socket; true
// when some is waiting. Under virtual time the socket is polled briefly for
// real and the clock then moves by the step.
bool wait_input(int sock, uint64_t step_us);
// One receive that never waits: bytes, 0 when nothing is waiting, -1 with
// errno; from (may be null) receives the sender.
long recv_from(int sock, void* buffer, size_t size, sockaddr_in* from);
// nioSend of the parts as one datagram (or stream write), gathered from
// where they lie: bytes sent or -1.
long send_gather(int sock, int offset, const iovec* parts, int count, int pace);
// Same address and port.
bool same_peer(const sockaddr_in& a, const sockaddr_in& b);

} // namespace qor::net::nio
