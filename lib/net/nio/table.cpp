// Table-text messages over UDP and HTTP, and the table readers.
#include "net/nio/table.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <string_view>

#include "net/nio/nio.h"
#include "os/backend.h"
#include "os/clock.h"

namespace {

// Builds table-text requests, exchanges them over a socket and reads values out of table text.
// nioMsgn drives a full exchange: it forms the request once, sends it, lets collect gather the
// reply and, for a GET, repeats the round until has_match finds the value that need_match took
// from the message or the resend limit has passed. nioMsgSend and nioMsgRecv are the one-way
// halves of the UDP form. The fioGetKey readers touch no socket; they work through find_key on
// text in memory. The resend limit is the one piece of state kept between calls.
constexpr size_t kReplyBytes = 8192; // reply collected, ".tbl" text read
constexpr int kEmptyPolls = 500;     // of 10 ms each
constexpr int kPollUs = 10000;
constexpr int kResendWaitUs = 100000;
// With the closing NUL this fills the 48 bytes that needMatch's caller provides, so the two sizes
// have to change together.
constexpr size_t kMatchChars = 47;
constexpr size_t kKeyChars = 54;
constexpr int kValueSize = 56;

// Atomic because the limit may be set while another thread is resending; nioMsgn loads it anew
// after each unmatched reply, so a change also reaches a GET already under way.
std::atomic<double> resend_limit_s{60.0};

// Adds the outer braces where missing and turns newlines into commas: "A=1\nB=2" becomes
// "{A=1,B=2}" and an empty source becomes "{}". Each source character yields at most one, so the
// result never exceeds the source by more than the two braces.
std::string form_table(std::string_view src) {
  std::string out;
  out.reserve(src.size() + 2);
  if (src.empty() || src[0] != '{') out += '{';
  for (char c : src) {
    if (c == '\n') {
      // A newline right behind an opening brace is dropped, since a comma there would start the
      // table with an empty item.
      if (!out.empty() && out.back() == '{') continue;
      c = ',';
    }
    // Runs after the newline was turned into a comma, so "A=1,\nB=2" keeps a single comma between
    // its items.
    if (c == ',' && !out.empty() && out.back() == ',') continue;
    out += c;
  }
  if (out.back() != '}') out += '}';
  return out;
}

// What cannot stand in a request target, percent-encoded.
std::string encode_target(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // Unsigned, so that a byte such as 0xE9 indexes hex with 14 and 9 and gives "%E9"; a negative
    // char would index outside the array.
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || c == '%' || c == '#') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// Takes what follows the last '=', up to the last '}', without surrounding quotes: "{A=1,B=2}"
// gives "2". An empty result means there is nothing to wait for, and nioMsgn then accepts the
// first reply.
std::string need_match(std::string_view msg) {
  const size_t eq = msg.rfind('=');
  if (eq == std::string_view::npos) return {};
  size_t end = msg.rfind('}');
  if (end == std::string_view::npos || end < eq) end = msg.size();
  std::string_view v = msg.substr(eq + 1, end - eq - 1);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  if (v.empty() || v.front() == ',') return {};
  return std::string(v.substr(0, kMatchChars));
}

// Compares, ignoring case, the text behind the reply's first '=' with value. Whichever ends first
// decides: value "12" matches both "{A=1}" and "{A=123}". A reply that runs out before a delimiter
// while characters of value remain is no match.
int has_match(std::string_view reply, std::string_view value) {
  size_t pos = reply.find('=');
  if (pos == std::string_view::npos) return -1;
  ++pos;
  if (pos < reply.size() && reply[pos] == '"') ++pos;
  for (size_t i = 0;; ++i, ++pos) {
    if (i >= value.size()) return 1;
    if (pos >= reply.size()) return -1;
    const char c = reply[pos];
    if (c == '}' || c == ',' || c == '"') return 1;
    if (std::tolower(static_cast<unsigned char>(c)) != std::tolower(static_cast<unsigned char>(value[i]))) return -1;
  }
}

const char* reply_word(char letter) {
  switch (letter) {
  case 'e': return "SET";
  case 'f': return "GET";
  case 'g': return "RET";
  case 'h': return "ACK";
  default: return "UNK";
  }
}

// Types 1 to 4 give 'e' to 'h'; 0, 5 and numbers out of range give 0, which leaves the first
// header byte zero.
char type_letter(int type) {
  static const char letters[] = {0, 'e', 'f', 'g', 'h', 0};
  return type >= 0 && type <= 5 ? letters[type] : 0;
}

// The header is eight bytes, zero except for bytes 0, 3 and 4. Byte 4 has bit 0x80 set; nioMsgn
// acknowledges a reply only when that bit is clear in the reply's own header.
std::string udp_request(int type, std::string_view msg) {
  std::string req(8, '\0');
  req[0] = type_letter(type);
  req[3] = 'E';
  req[4] = char(0xFF);
  return req + form_table(msg);
}

// A message that starts with '/' brings its own path in front of the '?': for a GET, "/Dev?A=1"
// becomes "GET /Dev/Get/?{A=1} HTTP/1.1". NIO_RESULTS takes precedence over the type and over such
// a path.
std::string http_request(int type, std::string_view msg, int flags) {
  const size_t q = msg.find('?');
  const size_t from = q == std::string_view::npos ? 0 : q + 1;
  std::string line;
  if (flags & NIO_RESULTS) line = "GET /Results/Get/?";
  else if (type == NIO_MSG) line = "GET /Message/Send?";
  else if (type == NIO_RECV) line = "GET /Message/Recv?";
  else if (!msg.empty() && msg[0] == '/') line = "GET " + encode_target(msg.substr(0, q)) + "/Get/?";
  else line = "GET /Controls/Get/?";
  // The fifth character from the end is the G of "Get/?", so this one write turns any of the Get
  // paths into its Set form, however long the path is.
  if (type == NIO_SET) line[line.size() - 5] = 'S';
  // The table is formed before it is encoded, because form_table must see the raw newlines that
  // encode_target would turn into "%0A".
  return line + encode_target(form_table(msg.substr(std::min(from, msg.size())))) + " HTTP/1.1\r\n\r\n";
}

// Collects one reply: until its last byte is '}', an error, the end of a
// stream, or kEmptyPolls polls with nothing. UDP datagrams count only from
// the peer asked. The last receive result when nothing came.
long collect(int sock, const sockaddr_in& peer, bool udp, std::string& reply) {
  char buf[kReplyBytes];
  long last = 0;
  // The count is not reset when data arrives, so silent polls add up over the whole reply: 500
  // waits of 10 ms allow about 5 s.
  for (int empty = 0; empty < kEmptyPolls;) {
    sockaddr_in from{};
    // The room asked for is never 0, as the loop ends once the reply is full; a read of 0 bytes
    // would look like a closed stream.
    const long r = qor::net::nio::recv_from(sock, buf, kReplyBytes - reply.size(), &from);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      last = 0;
      ++empty;
      qor::net::nio::wait_input(sock, kPollUs);
      continue;
    }
    if (r < 0) {
      perrn("recvfrom");
      last = -1;
      break;
    }
    // Datagrams from others use up the same budget as silent polls, so a steady flow of them
    // cannot keep the loop running.
    if (udp && !qor::net::nio::same_peer(from, peer)) {
      ++empty; // a datagram of another sender is no reply
      continue;
    }
    if (r == 0 && !udp) break; // the peer closed the stream
    reply.append(buf, size_t(r));
    last = r;
    if (reply.size() >= kReplyBytes || (!reply.empty() && reply.back() == '}')) break;
  }
  // Bytes that arrived before an error or a time-out still count as a reply; the error result is
  // returned only when nothing came.
  return reply.empty() ? last : long(reply.size());
}

// The reply as handed back: the UDP form's tag and text, or the HTTP form's
// text from the reply word in front of its first '?'.
std::string handed_back(const std::string& reply, bool udp) {
  if (udp) {
    std::string out = "Kwel:";
    out += reply_word(reply[0]);
    if (reply.size() > 8) out.append(reply, 8);
    return out;
  }
  // The reply word has three letters, so "RET?{A=1}" is cut out of a longer HTTP answer by
  // stepping back three from the '?'. Without a '?', or with fewer than three characters before
  // it, the whole reply is kept.
  const size_t q = reply.find('?');
  const size_t from = (q == std::string::npos || q < 3) ? 0 : q - 3;
  return reply.substr(from);
}

// On entry msg is the file name, on success it is the file's contents. On failure it is left as it
// was.
bool read_tbl(std::string& msg) {
  std::FILE* f = qor::os::backend().open_file(msg.c_str(), "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "Err: Opening file=%s for read\n", msg.c_str());
    return false;
  }
  // One byte more than a message holds tells a file too long to go whole.
  std::string text(kReplyBytes + 1, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), f));
  const bool unread = std::ferror(f) != 0; // a folder opens but does not read
  std::fclose(f);
  if (unread) {
    std::fprintf(stderr, "Err: Opening file=%s for read\n", msg.c_str());
    return false;
  }
  if (text.size() > kReplyBytes) {
    std::fprintf(stderr, "Err: Table file=%s too long for NIO buffer (more than %zu bytes)\n", msg.c_str(),
                 kReplyBytes);
    return false;
  }
  msg = std::move(text);
  return true;
}

// A character that can stand in a key name.
bool name_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) != 0 || c == '_' || c == '.' || c == '-';
}

// The value of key in table (nested by dots); false when absent.
bool find_key(std::string_view table, std::string_view key, std::string_view& value) {
  // Each pass resolves one part of a dotted key and narrows table to the value found. For "B.C" in
  // "{A=1,B={C=2}}" the first pass yields "{C=2}" and the second "2". A later part may still fail
  // after value was set, so value counts only when the result is true.
  for (;;) {
    const size_t dot = key.find('.');
    const std::string name = std::string(key.substr(0, dot)) + "=";
    size_t at = std::string_view::npos;
    for (size_t i = table.find(name); i != std::string_view::npos; i = table.find(name, i + 1)) {
      // A whole key: at the start of the text or behind a character that
      // cannot be part of a name (a brace, a comma, a blank, a newline),
      // never the tail of a longer key.
      if (i == 0 || !name_char(table[i - 1])) {
        at = i;
        break;
      }
    }
    // A name of size 1 is the bare '=', which comes from an empty key or an empty part such as in
    // "A..B".
    if (at == std::string_view::npos || name.size() == 1) return false;
    const size_t start = at + name.size();
    size_t end = start;
    // Commas inside nested braces belong to the value; at depth 0 a comma or the enclosing table's
    // '}' ends it. Quotes have no effect here, so a comma inside a quoted text ends the value too.
    int depth = 0;
    for (; end < table.size(); ++end) {
      const char c = table[end];
      if (c == '{') ++depth;
      else if (c == '}' && depth > 0) --depth;
      else if ((c == ',' || c == '}') && depth == 0) break;
    }
    value = table.substr(start, end - start);
    if (dot == std::string_view::npos) return true;
    table = value;
    key = key.substr(dot + 1);
  }
}

// The value into a buffer of size bytes, or "" when absent or too long.
bool key_value(const char* table, const char* key, char* out, size_t size) {
  out[0] = '\0';
  // Only a positive length counts, so an empty value ("A=") is treated like an absent key and the
  // typed readers return their default.
  return fioGetKey(table, key, out, int(size)) > 0;
}

bool is_word_of(std::string_view word, std::string_view list) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (list.substr(0, comma) == word) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

} // namespace

extern "C" {

// With a limit of 0 a GET is sent once, and a reply without the value ends it at once.
double nioMsgResendLimit(double seconds) { return resend_limit_s.exchange(seconds); }

int formTable(const char* source, int length, char* destination) {
  // A null source is accepted with length 0. The text is built in a string before it is copied, so
  // destination may overlap source as long as it has room for length + 2 bytes.
  if (destination == nullptr || length < 0 || (source == nullptr && length > 0)) return -1;
  const std::string t = form_table(std::string_view(source ? source : "", size_t(length)));
  std::memcpy(destination, t.data(), t.size());
  return int(t.size());
}

int needMatch(const char* text, int length, char* value) {
  if (value) value[0] = '\0';
  if (text == nullptr || length <= 0) return 0;
  const std::string v = need_match(std::string_view(text, size_t(length)));
  if (value) std::memcpy(value, v.c_str(), v.size() + 1);
  return int(v.size());
}

int hasMatch(const char* reply, int replyLength, const char* value, int valueLength) {
  if (reply == nullptr || value == nullptr || replyLength < 0 || valueLength < 0) return -1;
  return has_match(std::string_view(reply, size_t(replyLength)), std::string_view(value, size_t(valueLength)));
}

// text holds the message on entry and the reply on return, and size is its full room including the
// NUL. It is written only when a reply is handed back, so after 0 or -1 it still holds the
// message.
int nioMsgn(int sock, int offset, int type, char* text, int length, int size, int flags) {
  if (text == nullptr || length < 0 || size <= 0) {
    std::fprintf(stderr, "nioMsg: no message text or reply room\n");
    return -1;
  }
  const bool udp = (flags & NIO_MSGUDP) != 0;
  if (udp == ((flags & NIO_MSGHTTP) != 0)) {
    std::fprintf(stderr, "nioMsg: flags 0x%x name neither or both of the UDP (0x10) and HTTP (0x20) forms\n", flags);
    return -1;
  }
  std::string msg(text, size_t(length));
  if (msg.size() >= 4 && msg.compare(msg.size() - 4, 4, ".tbl") == 0 && !read_tbl(msg)) return -1;
  // Has to follow read_tbl, because for a ".tbl" message the value to look for is in the file's
  // contents, not in its name.
  const std::string want = type == NIO_GET ? need_match(msg) : std::string();
  const std::string req = udp ? udp_request(type, msg) : http_request(type, msg, flags);
  qor::os::Clock& clock = qor::os::clock();
  const uint64_t start = clock.now_us();
  for (;;) {
    if (nioSend(sock, offset, req.data(), int(req.size()), 0) < 0) return -1;
    sockaddr_in peer{};
    getaddr(sock, offset, &peer);
    std::string reply;
    const long got = collect(sock, peer, udp, reply);
    // Silence (0) or a receive error (-1) ends the call here; only a reply that lacks the wanted
    // value leads to a resend.
    if (reply.empty()) return int(got);
    // A reply with bit 0x80 of byte 4 clear is acknowledged with its own header, padded to eight
    // bytes and marked '{' in byte 0. This comes before the match test, so replies that are then
    // passed over are acknowledged as well.
    if (udp && reply.size() >= 5 && (static_cast<unsigned char>(reply[4]) & 0x80) == 0) {
      std::string ack = reply.substr(0, 8);
      ack.resize(8, '\0');
      ack[0] = '{';
      nioSend(sock, offset, ack.data(), int(ack.size()), 0);
    }
    const std::string out = handed_back(reply, udp);
    // The start is clamped because substr throws when it lies past the end, as it would for a UDP
    // reply shorter than its header.
    if (want.empty() ||
        has_match(udp ? std::string_view(reply).substr(std::min<size_t>(8, reply.size())) : out, want) > 0) {
      size_t n = out.size();
      if (n + 1 > size_t(size)) {
        std::fprintf(stderr, "nioMsg: reply of %zu bytes cut to the %d bytes given\n", n, size - 1);
        n = size_t(size) - 1;
      }
      std::memcpy(text, out.data(), n);
      text[n] = '\0';
      // "Kwel:" and the reply word take eight characters, as many as the header they replace, so
      // both lengths agree for replies of eight bytes or more. For a reply of 5 bytes the text has
      // 8 characters but 5 is returned.
      return udp ? int(std::min(reply.size(), n)) : int(n);
    }
    // A reply without the value is no answer to the GET: after the resend
    // limit nothing has come back (text keeps the message).
    const double limit = resend_limit_s.load();
    if (double(clock.now_us() - start) >= limit * 1e6) {
      std::fprintf(stderr, "nioMsg: value %s not seen in %g s of resending; no reply handed back\n", want.c_str(),
                   limit);
      return 0;
    }
    if (!udp) nioRecon(sock, -1);
    // Keeps a peer that answers at once with an old value from being asked more than about ten
    // times a second.
    nudelay(kResendWaitUs);
    if (!udp) nioRecon(sock, 1);
  }
}

// text must have room for NIO_MSG_REPLY bytes however short the message is, since the reply is
// written over it.
int nioMsg(int sock, int offset, int type, char* text, int length, int flags) {
  return nioMsgn(sock, offset, type, text, length, NIO_MSG_REPLY, flags);
}

int nioMsgSend(int sock, int type, const char* text, int length, int flags) {
  if (!(flags & NIO_MSGUDP) || text == nullptr || length < 0) {
    std::fprintf(stderr, "nioMsgSend: only the UDP form (flags 0x10) with a message text is sent\n");
    return -1;
  }
  // A ".tbl" name is not opened here, unlike in nioMsgn; it would go out as table text.
  const std::string req = udp_request(type, std::string_view(text, size_t(length)));
  return nioSend(sock, 0, req.data(), int(req.size()), 0);
}

int nioMsgRecv(int sock, int* type, char* text, int size, int flags) {
  if (flags & NIO_MSGHTTP) {
    if (text) text[0] = '\0';
    return 0;
  }
  if (!(flags & NIO_MSGUDP)) return 0;
  if (size <= 0) size = NIO_MSG_REPLY;
  char buf[kReplyBytes + 8];
  sockaddr_in from{};
  const long r = qor::net::nio::recv_from(sock, buf, sizeof buf, &from);
  if (r < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    perrn("recvfrom");
    return -1;
  }
  if (r == 0) return 0;
  qor::net::nio::set_peer(sock, from);
  // The caller gets the header's letter, not a message type number: a datagram starting with 'f'
  // gives 102.
  if (type) *type = static_cast<signed char>(buf[0]);
  // A datagram of eight bytes or fewer carries no text: text stays untouched, without a NUL, and
  // the datagram's own size is returned.
  if (r <= 8 || text == nullptr) return int(r);
  size_t n = size_t(r) - 8;
  if (n + 1 > size_t(size)) {
    std::fprintf(stderr, "nioMsgRecv: message of %zu bytes cut to the %d bytes given\n", n, size - 1);
    n = size_t(size) - 1;
  }
  std::memcpy(text, buf + 8, n);
  text[n] = '\0';
  return int(n);
}

int fioGetKey(const char* table, const char* key, char* value, int size) {
  if (size <= 0) size = kValueSize;
  if (value) value[0] = '\0';
  if (table == nullptr || key == nullptr || value == nullptr) return -1;
  if (std::strlen(key) > kKeyChars) {
    std::fprintf(stderr, "fioGetKey: key of over %zu characters: %.60s...\n", kKeyChars, key);
    return -1;
  }
  std::string_view v;
  if (!find_key(table, key, v)) return -1;
  // A value that does not fit is refused, not cut, since a shortened number would read as a
  // different one. The default 56 bytes hold 55 characters.
  if (v.size() + 1 > size_t(size)) {
    std::fprintf(stderr, "fioGetKey: value of %s over %d characters\n", key, size - 1);
    return -1;
  }
  std::memcpy(value, v.data(), v.size());
  value[v.size()] = '\0';
  return int(v.size());
}

// Text that is present but not a number gives 0, not def, and trailing text is ignored: "12abc"
// gives 12. The base is fixed at 10, so "0x10" gives 0.
int32_t fioGetKeyL(const char* table, const char* key, int32_t def) {
  char v[kMatchChars + 1];
  return key_value(table, key, v, sizeof v) ? int32_t(std::strtol(v, nullptr, 10)) : def;
}

int64_t fioGetKeyX(const char* table, const char* key, int64_t def) {
  char v[kMatchChars + 1];
  return key_value(table, key, v, sizeof v) ? int64_t(std::strtoll(v, nullptr, 10)) : def;
}

double fioGetKeyD(const char* table, const char* key, double def) {
  char v[kValueSize];
  return key_value(table, key, v, sizeof v) ? std::strtod(v, nullptr) : def;
}

// An unknown word gives -1 and not def, so a caller can tell a misspelt state from a missing one.
int fioGetKeyState(const char* table, const char* key, int def) {
  char v[kValueSize];
  if (!key_value(table, key, v, sizeof v)) return def;
  std::string up(v);
  for (char& c : up) c = char(std::toupper(static_cast<unsigned char>(c)));
  if (is_word_of(up, "1,T,TRUE,Y,YES,ON")) return 1;
  if (is_word_of(up, "0,F,FALSE,NO,OFF")) return 0;
  return -1;
}

int fioGetKeyCmp(const char* table, const char* key, const char* text) {
  char v[kMatchChars + 1];
  if (text == nullptr || !key_value(table, key, v, sizeof v)) return -1;
  // Only the value's length is compared, so a value "AB" equals the text "ABC", while "ABC"
  // differs from "AB". A negative result can also come from the comparison and does not prove that
  // the key is absent.
  return std::strncmp(v, text, std::strlen(v));
}

} // extern "C"

namespace qor::net::nio {

std::string request_target(std::string_view text) { return encode_target(text); }

} // namespace qor::net::nio
