// Table-text messages: a table of key=value items in braces ("{A=1,B={C=2}}")
// sent on a socket of nioOpen, as one UDP datagram behind an 8-byte header
// or as an HTTP GET whose path names the operation, and the readers of
// table text key by key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The message types, NIO_MSG_REPLY, nioMsgn and nioMsg are public (the
// plug-ins send table messages).
#include "qub.h"

extern "C" {

// The longest a GET is resent for a value it does not see (seconds; 60 at
// start); the previous setting.
double nioMsgResendLimit(double seconds);
// One UDP-form message to the socket's peer, no reply awaited: bytes sent.
int nioMsgSend(int sock, int type, const char* text, int length, int flags);
// One UDP-form message received: its sender becomes the socket's peer,
// header byte 0 goes to type, the text after the header (NUL-terminated)
// to text, which holds size bytes (0: NIO_MSG_REPLY). The text length.
int nioMsgRecv(int sock, int* type, char* text, int size, int flags);
// The table text of source (length bytes) into destination (length + 2
// bytes): its length, no NUL.
int formTable(const char* source, int length, char* destination);
// The value a GET must see in its reply, into value (48 bytes): its length,
// 0 when none.
int needMatch(const char* text, int length, char* value);
// 1 when the reply carries the value (either may be a prefix of the other),
// -1 when not.
int hasMatch(const char* reply, int replyLength, const char* value, int valueLength);
// The value of key (a dotted key names a key of a nested table), copied
// NUL-terminated into value of size bytes (0: 56): its length, or -1 with
// an empty value when the key is absent, over 54 characters, or its value
// does not fit.
int fioGetKey(const char* table, const char* key, char* value, int size);
int32_t fioGetKeyL(const char* table, const char* key, int32_t def);
int64_t fioGetKeyX(const char* table, const char* key, int64_t def);
double fioGetKeyD(const char* table, const char* key, double def);
// 1 for 1, T, TRUE, Y, YES, ON; 0 for 0, F, FALSE, NO, OFF (any case); -1
// otherwise; def when absent or empty.
int fioGetKeyState(const char* table, const char* key, int def);
// strncmp of the value with text over the value's length; -1 when absent
// or empty.
int fioGetKeyCmp(const char* table, const char* key, const char* text);

} // extern "C"

namespace qor::net::nio {

// text with what cannot stand in a request target percent-encoded
// (controls, space, DEL, bytes above 0x7F, '%', '#').
std::string request_target(std::string_view text);

} // namespace qor::net::nio
