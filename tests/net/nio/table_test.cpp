// Table-text messages against loopback peers answering in virtual time, and
// the table readers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "net/nio/nio.h"
#include "net/nio/nio_fixture.h"
#include "net/nio/table.h"
#include "platform/sim/platform.h"
#include "support/capture.h"

namespace {

using niotest::HttpPeer;
using niotest::Sock;
using niotest::UdpPeer;
using qor::test::captured;
using qor::test::Stream;

// formTable is given a 256-byte output buffer and returns the length it wrote. The string is built
// from that count, so the tests don't rely on a terminator. Inputs must stay short enough for
// their finished table to fit.
std::string form(const std::string& s) {
  char out[256];
  const int n = formTable(s.data(), int(s.size()), out);
  return std::string(out, size_t(n));
}

// Newlines become commas, missing braces are added and empty fields are dropped, so neither ",,"
// nor a leading newline leaves a stray comma. Text that is already a table comes back unchanged,
// and empty text becomes "{}".
TEST(NioTable, FormTable) {
  EXPECT_EQ(form("A=1\nB=2"), "{A=1,B=2}");
  EXPECT_EQ(form("{A=1,,B=2}"), "{A=1,B=2}");
  EXPECT_EQ(form(""), "{}");
  EXPECT_EQ(form("\nA=1"), "{A=1}");
  EXPECT_EQ(form("{X=1}"), "{X=1}");
}

// When there are several keys the value of the last one counts: "{A=1,B=7}" gives 7. Quotes are
// stripped, and a last key without a value, with or without its "=", gives an empty string and
// length 0.
TEST(NioTable, NeedMatchTakesTheLastValue) {
  struct Case {
    const char* msg;
    const char* value;
  } cases[] = {{"{FREQ=100}", "100"},
               {"/Ctl/Tuner?FREQ=100", "100"},
               {"{A=1,NAME=\"abc\"}", "abc"},
               {"{STATUS}", ""},
               {"{A=}", ""},
               {"{A=,B}", ""},
               {"{A=1,B=7}", "7"}};
  for (const auto& c : cases) {
    char v[48];
    EXPECT_EQ(needMatch(c.msg, int(std::strlen(c.msg)), v), int(std::strlen(c.value))) << c.msg;
    EXPECT_STREQ(v, c.value) << c.msg;
  }
  // needMatch is told no buffer size, so callers must supply 48 bytes. The 60 digits here are cut
  // to 47, which leaves one byte for the terminator.
  const std::string big = "{A=" + std::string(60, '7') + "}";
  char v[48];
  EXPECT_EQ(needMatch(big.data(), int(big.size()), v), 47); // held in 48 bytes
}

// The result is 1 for a match and -1 otherwise, ignoring case and quotes. Against a wanted 100,
// both 10 and 1000 pass because one is the start of the other, while 90 fails. A reply without its
// closing brace fails even though its 10 would be a prefix.
TEST(NioTable, HasMatchAllowsAPrefixEitherWay) {
  struct Case {
    const char* reply;
    const char* value;
    int want;
  } cases[] = {{"{FREQ=90}", "100", -1},  {"{freq=100}", "100", 1},     {"{FREQ=10}", "100", 1},
               {"{FREQ=1000}", "100", 1}, {"{NAME=\"AbC\"}", "abc", 1}, {"{STATUS}", "1", -1},
               {"{FREQ=10", "100", -1}};
  for (const auto& c : cases)
    EXPECT_EQ(hasMatch(c.reply, int(std::strlen(c.reply)), c.value, int(std::strlen(c.value))), c.want) << c.reply;
}

// A dot in the key steps into a nested table, and the result is the length of the value found.
// Asking for B itself returns the whole inner table with its braces, hence 9 characters.
TEST(NioTable, GetKeyReadsNestedTables) {
  const char* t = "{A=1,B={C=2,D=3},AB=9,E=on,F=off,G=-12.5,H=9000000000,I=maybe}";
  char v[56];
  EXPECT_EQ(fioGetKey(t, "B.C", v, 0), 1);
  EXPECT_STREQ(v, "2");
  EXPECT_EQ(fioGetKey(t, "B", v, 0), 9);
  EXPECT_STREQ(v, "{C=2,D=3}");
  EXPECT_EQ(fioGetKey(t, "B.D", v, 0), 1);
  EXPECT_STREQ(v, "3");
  EXPECT_EQ(fioGetKey("{AB=9,B=2}", "B", v, 0), 1); // a whole key, not the tail of AB
  EXPECT_STREQ(v, "2");
  // An absent key also empties the buffer, so the value of an earlier call cannot be mistaken for
  // this one.
  EXPECT_EQ(fioGetKey(t, "Z", v, 0), -1);
  EXPECT_STREQ(v, "");
  // Filling the array with 'x' proves that the reader itself writes the empty string. The
  // 9-character value of B does not fit in 4 bytes and is refused with -1, not cut.
  char small[4] = {'x', 'x', 'x', 'x'};
  std::string err = captured([&] { EXPECT_EQ(fioGetKey(t, "B", small, 4), -1); }, Stream::Err);
  EXPECT_STREQ(small, "");
  EXPECT_NE(err.find("fioGetKey"), std::string::npos);
  // A key of 55 characters is refused with a message. The message has to be checked, because this
  // key is not in the table and -1 alone would look the same as a plain absence.
  const std::string long_key(55, 'K');
  err = captured([&] { EXPECT_EQ(fioGetKey(t, long_key.c_str(), v, 0), -1); }, Stream::Err);
  EXPECT_NE(err.find("fioGetKey"), std::string::npos);
  // The typed readers return their third argument when the key is absent, as -7 shows for Z.
  EXPECT_EQ(fioGetKeyL(t, "B.D", -1), 3);
  EXPECT_EQ(fioGetKeyL(t, "Z", -7), -7);
  // 9000000000 does not fit in 32 bits, so this fails if the value passes through an int on its
  // way.
  EXPECT_EQ(fioGetKeyX(t, "H", 0), 9000000000LL);
  EXPECT_DOUBLE_EQ(fioGetKeyD(t, "G", 0), -12.5);
  // Zero means equal, as with strcmp. A missing key gives -1, so a nonzero result does not tell a
  // different value from an absent one.
  EXPECT_EQ(fioGetKeyCmp(t, "E", "on"), 0);
  EXPECT_NE(fioGetKeyCmp(t, "E", "of"), 0);
  EXPECT_EQ(fioGetKeyCmp(t, "Z", "on"), -1);
}

// A key is found at the start of the text or behind any character that
// cannot be part of a name; never as the tail of a longer key.
TEST(NioTable, GetKeyBehindBlanksAndNewlines) {
  // An underscore counts as part of a name, so B in "{A_B=1, B=2}" reads 2. For "A.C" the search
  // stays within the inner table and finds 4, not the outer C=5.
  struct Case {
    const char* table;
    const char* key;
    const char* want; // nullptr: absent
  } cases[] = {
      {"{A=1, B=2}", "B", "2"},         {"A=1\nB=2", "B", "2"},     {"{A=1,\tB=2}", "B", "2"},
      {"B=5,A=1", "B", "5"},            {"{RFFREQ=1,FREQ=2}", "FREQ", "2"}, {"{RFFREQ=1, XFREQ=3}", "FREQ", nullptr},
      {"{A={ C=4}, C=5}", "A.C", "4"},  {"{A_B=1, B=2}", "B", "2"},
  };
  for (const Case& c : cases) {
    // The "x" makes the check for an empty string on absent keys meaningful.
    char v[56] = "x";
    const int n = fioGetKey(c.table, c.key, v, 0);
    if (c.want == nullptr) {
      EXPECT_EQ(n, -1) << c.table;
      EXPECT_STREQ(v, "") << c.table;
    } else {
      EXPECT_EQ(n, int(std::strlen(c.want))) << c.table;
      EXPECT_STREQ(v, c.want) << c.table;
    }
  }
  EXPECT_EQ(fioGetKeyL("{A=1, B=2}", "B", -1), 2);
}

// Known words give 1 or 0 and an unknown word gives -1; the third argument comes back only for an
// absent key or an empty value. The tests pass 5 because it differs from all three other results.
// Single letters are not treated evenly: F is 0, but N is -1.
TEST(NioTable, GetKeyState) {
  struct Case {
    const char* value;
    int want;
  } cases[] = {{"on", 1},    {"yes", 1}, {"true", 1}, {"T", 1},      {"1", 1},   {"off", 0}, {"no", 0},
               {"false", 0}, {"F", 0},   {"0", 0},    {"maybe", -1}, {"UE", -1}, {"N", -1}};
  for (const auto& c : cases)
    EXPECT_EQ(fioGetKeyState((std::string("{K=") + c.value + "}").c_str(), "K", 5), c.want) << c.value;
  EXPECT_EQ(fioGetKeyState("{K=}", "K", 5), 5);
  EXPECT_EQ(fioGetKeyState("{J=1}", "K", 5), 5);
}

// Each test gets its own platform and clock. vc refers into plat, so plat must stay declared
// before it, since members are initialised in order of declaration.
struct NioMsg : ::testing::Test {
  qor::sim::Platform plat;
  qor::os::VirtualClock& vc = plat.virtual_clock();
  // Local port 0 lets the system choose a free port, so tests don't collide. The peer's port is
  // known only once its socket exists, so the peer must be built before this call. The caller
  // closes the handle.
  int open_udp(const UdpPeer& peer) {
    return nioOpen(("udp:127.0.0.1:0/127.0.0.1:" + std::to_string(peer.sock.port())).c_str(), 0, NIO_MSGUDP);
  }
  int open_http(const HttpPeer& peer) {
    return nioOpen(("http:127.0.0.1:" + std::to_string(peer.listener.port())).c_str(), 0, NIO_MSGHTTP);
  }
};

// Builds a peer's datagram: an 8-byte header with the letter in byte 0 and flags in byte 4, the
// rest zero, followed by the table. The default 0xFF has bit 7 set and so asks for no
// acknowledgement; 0x7F clears that bit and asks for one.
std::string reply_of(char letter, const std::string& table, unsigned char byte4 = 0xFF) {
  std::string r(8, '\0');
  r[0] = letter;
  r[4] = char(byte4);
  return r + table;
}

TEST_F(NioMsg, UdpMessageOfThirteenBytes) {
  UdpPeer peer(vc, {reply_of('g', "{X=1}")});
  const int s = open_udp(peer);
  ASSERT_GT(s, 0);
  // The same array carries the message in and the reply out, so it is sized for the largest reply,
  // not for the five bytes sent.
  char text[NIO_MSG_REPLY] = "{X=1}";
  EXPECT_EQ(nioMsg(s, 0, NIO_MSG, text, 5, NIO_MSGUDP), 13);
  ASSERT_EQ(peer.requests.size(), 1u);
  // The length 13 has to be given, because the header starts with zero bytes and a plain C string
  // would end there.
  EXPECT_EQ(peer.requests[0], std::string("\0\0\0E\xFF\0\0\0{X=1}", 13));
  // The 8-byte header is replaced by an 8-character tag, so the returned 13 is both the datagram's
  // length and the text's length.
  EXPECT_STREQ(text, "Kwel:RET{X=1}");
  EXPECT_TRUE(peer.acks.empty()); // byte 4 bit 7 set: no acknowledgement asked
  nioClose(s);
}

// The tag follows the letter in the reply, not the type that was sent: each case sends NIO_SET,
// which goes out as 'e'. An unknown letter such as 'x' is still delivered, tagged UNK.
TEST_F(NioMsg, UdpReplyWordsAndTheAcknowledgement) {
  struct Case {
    char letter;
    const char* tag;
  } cases[] = {{'e', "Kwel:SET"}, {'f', "Kwel:GET"}, {'g', "Kwel:RET"}, {'h', "Kwel:ACK"}, {'x', "Kwel:UNK"}};
  for (const auto& c : cases) {
    UdpPeer peer(vc, {reply_of(c.letter, "{A=2}", 0x7F)});
    const int s = open_udp(peer);
    char text[64] = "{A=2}";
    EXPECT_EQ(nioMsgn(s, 0, NIO_SET, text, 5, sizeof text, NIO_MSGUDP), 13);
    EXPECT_EQ(std::string(text), std::string(c.tag) + "{A=2}");
    ASSERT_EQ(peer.requests.size(), 1u);
    EXPECT_EQ(peer.requests[0][0], 'e');
    vc.advance(2000); // the peer takes the acknowledgement
    ASSERT_EQ(peer.acks.size(), 1u) << c.tag;
    // The acknowledgement is a bare header with no table: '{' in byte 0 and the reply's 0x7F
    // repeated in byte 4.
    EXPECT_EQ(peer.acks[0], std::string("{\0\0\0\x7F\0\0\0", 8));
    nioClose(s);
  }
}

// A get compares the reply with the value in its own request. Here 90 does not match 100, so the
// request goes out again, and "{freq=100}" then passes whatever its case: 8 header bytes and 10 of
// table make 18.
TEST_F(NioMsg, GetResentUntilTheValueThenAPrefix) {
  UdpPeer peer(vc, {reply_of('f', "{FREQ=90}"), reply_of('f', "{freq=100}")});
  const int s = open_udp(peer);
  char text[NIO_MSG_REPLY] = "{FREQ=100}";
  EXPECT_EQ(nioMsg(s, 0, NIO_GET, text, 10, NIO_MSGUDP), 18);
  EXPECT_EQ(peer.requests.size(), 2u);
  EXPECT_STREQ(text, "Kwel:GET{freq=100}");
  // 10 is a prefix of 100 and is accepted at the first reply, so no second request is sent.
  UdpPeer prefix(vc, {reply_of('f', "{FREQ=10}")});
  const int t = open_udp(prefix);
  // The previous reply has overwritten text, so the request must be written again before each
  // call.
  std::strcpy(text, "{FREQ=100}");
  EXPECT_EQ(nioMsg(t, 0, NIO_GET, text, 10, NIO_MSGUDP), 17);
  EXPECT_EQ(prefix.requests.size(), 1u);
  // "{STATUS}" names no value to wait for, so the first reply ends the call with 8 + 11 = 19.
  UdpPeer status(vc, {reply_of('f', "{STATUS=OK}")});
  const int u = open_udp(status);
  std::strcpy(text, "{STATUS}");
  EXPECT_EQ(nioMsg(u, 0, NIO_GET, text, 8, NIO_MSGUDP), 19);
  EXPECT_EQ(status.requests.size(), 1u);
  nioClose(s);
  nioClose(t);
  nioClose(u);
}

TEST_F(NioMsg, GetNeverSeeingItsValueStopsAtTheLimit) {
  UdpPeer peer(vc, {reply_of('f', "{FREQ=90}")});
  const int s = open_udp(peer);
  // The call returns the limit it replaces, in seconds. The setting outlives the call, so it is
  // put back before the checks; otherwise later tests would run with the short limit.
  const double was = nioMsgResendLimit(2.0);
  char text[NIO_MSG_REPLY] = "{FREQ=100}";
  const uint64_t t0 = vc.time_us();
  std::string err = captured([&] { EXPECT_EQ(nioMsg(s, 0, NIO_GET, text, 10, NIO_MSGUDP), 0); }, Stream::Err);
  nioMsgResendLimit(was);
  EXPECT_STREQ(text, "{FREQ=100}"); // the wrong value is never handed back
  EXPECT_NE(err.find("nioMsg: value 100 not seen"), std::string::npos);
  EXPECT_GE(vc.time_us() - t0, 2000000u);
  EXPECT_LT(vc.time_us() - t0, 3000000u);
  // Between 10 and 22 requests within about two seconds means resends roughly 0.1 to 0.2 s apart.
  EXPECT_GE(peer.requests.size(), 10u);
  EXPECT_LE(peer.requests.size(), 22u);
  nioClose(s);
}

// The peer also sends a reply from a socket on another loopback address. If that one were
// accepted, the result would be 15 bytes with A=666 in place of 13 with A=1.
TEST_F(NioMsg, OnlyThePeerAskedAnswers) {
  UdpPeer peer(vc, {reply_of('g', "{A=1}")});
  Sock foreign(SOCK_DGRAM, "127.0.0.2");
  ASSERT_GE(foreign.fd, 0);
  peer.from_fd = foreign.fd;
  peer.foreign = reply_of('g', "{A=666}");
  const int s = open_udp(peer);
  char text[64] = "{A=1}";
  EXPECT_EQ(nioMsgn(s, 0, NIO_MSG, text, 5, sizeof text, NIO_MSGUDP), 13);
  EXPECT_STREQ(text, "Kwel:RET{A=1}");
  nioClose(s);
}

// Silence gives 0, not the -1 of a refused call, and leaves the request in text. The upper bound
// of 5.2 s shows that the wait is not started over.
TEST_F(NioMsg, SilentPeerGivesNothingAfterFiveSeconds) {
  UdpPeer peer(vc, {});
  const int s = open_udp(peer);
  char text[64] = "{A=1}";
  const uint64_t t0 = vc.time_us();
  EXPECT_EQ(nioMsgn(s, 0, NIO_MSG, text, 5, sizeof text, NIO_MSGUDP), 0);
  EXPECT_STREQ(text, "{A=1}"); // unchanged
  EXPECT_GE(vc.time_us() - t0, 5000000u);
  EXPECT_LT(vc.time_us() - t0, 5200000u);
  nioClose(s);
}

TEST_F(NioMsg, LargestReplyStaysInTheCallersBuffer) {
  // The header takes 8 bytes and "{A=" with "}" another 4, so 8180 letters make a datagram of
  // exactly 8192 bytes.
  const std::string table = "{A=" + std::string(8192 - 8 - 4, 'v') + "}";
  UdpPeer peer(vc, {reply_of('g', table)});
  const int s = open_udp(peer);
  // The 16 extra '#' bytes are a guard: a write past the size given to the call would change the
  // first of them.
  std::vector<char> whole(NIO_MSG_REPLY + 16, '#');
  std::memcpy(whole.data(), "{A=1}", 5);
  EXPECT_EQ(nioMsg(s, 0, NIO_MSG, whole.data(), 5, NIO_MSGUDP), 8192);
  EXPECT_EQ(std::string(whole.data()), "Kwel:RET" + table);
  EXPECT_EQ(whole[NIO_MSG_REPLY], '#');
  // With 64 bytes the text is cut to 63 characters and a terminator. The result is the length
  // kept, not the length received, and the message on stderr is the sign that something was lost.
  std::vector<char> small(64 + 16, '#');
  std::memcpy(small.data(), "{A=1}", 5);
  std::string err =
      captured([&] { EXPECT_EQ(nioMsgn(s, 0, NIO_MSG, small.data(), 5, 64, NIO_MSGUDP), 63); }, Stream::Err);
  EXPECT_EQ(std::string(small.data()), ("Kwel:RET" + table).substr(0, 63));
  EXPECT_EQ(small[64], '#');
  EXPECT_NE(err.find("cut"), std::string::npos);
  nioClose(s);
}

// Text that ends in ".tbl" is taken as a path, and the file's content is put into table form
// before it is sent. The body is compared from byte 8 on, behind the header.
TEST_F(NioMsg, TblFileIsTheMessage) {
  UdpPeer peer(vc, {reply_of('g', "{A=1}")});
  const int s = open_udp(peer);
  const std::string path = ::testing::TempDir() + "nio_msg_test.tbl";
  // The temporary stream closes at the end of this statement, so the content is on disk before
  // nioMsg opens the file.
  std::ofstream(path) << "A=1\nB=2";
  std::vector<char> text(NIO_MSG_REPLY);
  std::strcpy(text.data(), path.c_str());
  EXPECT_EQ(nioMsg(s, 0, NIO_MSG, text.data(), int(path.size()), NIO_MSGUDP), 13);
  ASSERT_EQ(peer.requests.size(), 1u);
  EXPECT_EQ(peer.requests[0].substr(8), "{A=1,B=2}");
  std::remove(path.c_str());
  std::strcpy(text.data(), "/no/such/file.tbl");
  std::string err = captured([&] { EXPECT_EQ(nioMsg(s, 0, NIO_MSG, text.data(), 17, NIO_MSGUDP), -1); }, Stream::Err);
  EXPECT_EQ(err, "Err: Opening file=/no/such/file.tbl for read\n");
  nioClose(s);
}

// A ".tbl" file is sent whole or not at all: 8192 bytes go out whole; a
// longer file, or a folder of that name, is refused with -1 and its message
// before anything is sent.
TEST_F(NioMsg, TblFileLongerThanAMessageOrAFolderIsRefused) {
  UdpPeer peer(vc, {reply_of('g', "{A=1}")});
  const int s = open_udp(peer);
  // The process id keeps parallel runs apart, and remove_all clears what an aborted run with the
  // same id may have left.
  const std::filesystem::path dir = ::testing::TempDir() + "nio_msg_tbl_" + std::to_string(::getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "folder.tbl");
  auto too_long = [&](const char* name) {
    return "Err: Table file=" + (dir / name).string() + " too long for NIO buffer (more than 8192 bytes)\n";
  };
  struct Case {
    const char* name;
    size_t bytes; // of a file "{B=yyy...}"; 0: the folder
    int result;
    std::string err;
  } cases[] = {
      {"whole.tbl", 8192, 13, ""},
      {"over.tbl", 8193, -1, too_long("over.tbl")},
      {"long.tbl", 9000, -1, too_long("long.tbl")},
      {"folder.tbl", 0, -1, "Err: Opening file=" + (dir / "folder.tbl").string() + " for read\n"},
  };
  // Counts the messages that should have reached the peer so far. A refused case must leave it as
  // it is, which shows that nothing was sent.
  size_t sent = 0;
  for (const Case& c : cases) {
    const std::string path = (dir / c.name).string();
    // "{B=" and "}" take 4 bytes, so the file has exactly c.bytes bytes. It is already in table
    // form, so the body sent can be compared with it directly.
    const std::string table = c.bytes == 0 ? "" : "{B=" + std::string(c.bytes - 4, 'y') + "}";
    if (c.bytes != 0) std::ofstream(path) << table;
    std::vector<char> text(NIO_MSG_REPLY);
    std::strcpy(text.data(), path.c_str());
    const std::string err = captured(
        [&] { EXPECT_EQ(nioMsg(s, 0, NIO_MSG, text.data(), int(path.size()), NIO_MSGUDP), c.result) << c.name; },
        Stream::Err);
    EXPECT_EQ(err, c.err) << c.name;
    if (c.result > 0) {
      ASSERT_EQ(peer.requests.size(), ++sent) << c.name;
      EXPECT_EQ(peer.requests.back().substr(8), table) << c.name;
    } else {
      EXPECT_EQ(peer.requests.size(), sent) << c.name;
      EXPECT_EQ(std::string(text.data()), path) << c.name; // the text as it was
    }
  }
  std::filesystem::remove_all(dir);
  nioClose(s);
}

// The halves of a message exchange work separately: a only sends and b only receives. b is opened
// with port 9 as its peer, so the address read back later shows that it has switched to the real
// sender.
TEST_F(NioMsg, MessageSentAndReceivedOnItsOwn) {
  Sock peer(SOCK_DGRAM);
  const int a = nioOpen(("udp:127.0.0.1:0/127.0.0.1:" + std::to_string(peer.port())).c_str(), 0, NIO_MSGUDP);
  const int b = nioOpen("udp:127.0.0.1:0/127.0.0.1:9", 0, NIO_MSGUDP);
  EXPECT_EQ(nioMsgSend(a, NIO_GET, "{A=1}", 5, NIO_MSGUDP), 13);
  char buf[64];
  sockaddr_in from{};
  socklen_t l = sizeof from;
  ASSERT_EQ(recvfrom(peer.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &l), 13);
  EXPECT_EQ(std::string(buf, 13), std::string("f\0\0E\xFF\0\0\0{A=1}", 13));
  // b receives a message from the peer and takes it as its peer.
  const sockaddr_in to = niotest::loopback("127.0.0.1", niotest::port_of(b));
  const std::string m = reply_of('h', "{Q=5}");
  sendto(peer.fd, m.data(), m.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  int type = 0;
  char text[64];
  // The result here is the length of the table alone, 5, without the header that nioMsg counts.
  // The header's letter comes back through type.
  EXPECT_EQ(nioMsgRecv(b, &type, text, sizeof text, NIO_MSGUDP), 5);
  EXPECT_EQ(type, 'h');
  EXPECT_STREQ(text, "{Q=5}");
  sockaddr_in p{};
  getaddr(b, 0, &p);
  EXPECT_EQ(std::string(saddr(&p)), "127.0.0.1:" + std::to_string(peer.port()));
  // Receiving in the HTTP form gives 0 and clears the buffer; "keep" is there to show the
  // clearing.
  std::strcpy(text, "keep");
  EXPECT_EQ(nioMsgRecv(b, &type, text, sizeof text, NIO_MSGHTTP), 0);
  EXPECT_STREQ(text, "");
  nioClose(a);
  nioClose(b);
}

// A message with its own path keeps it and gets Set/ appended; without one, the type and the
// NIO_RESULTS flag choose the path. The body is put into table form before encoding, so in "\r\n"
// the newline turns into a comma and only the carriage return appears, as %0D.
TEST_F(NioMsg, HttpRequestLines) {
  // (type, flags, message, request line)
  const std::tuple<int, int, const char*, const char*> cases[] = {
      {NIO_SET, 0, "/Ctl/Tuner?FREQ=100", "GET /Ctl/Tuner/Set/?{FREQ=100} HTTP/1.1\r\n\r\n"},
      {NIO_GET, 0, "{FREQ=100}", "GET /Controls/Get/?{FREQ=100} HTTP/1.1\r\n\r\n"},
      {NIO_SET, 0, "A=1", "GET /Controls/Set/?{A=1} HTTP/1.1\r\n\r\n"},
      {NIO_MSG, 0, "{A=1}", "GET /Message/Send?{A=1} HTTP/1.1\r\n\r\n"},
      {NIO_RECV, 0, "{A=1}", "GET /Message/Recv?{A=1} HTTP/1.1\r\n\r\n"},
      {NIO_GET, NIO_RESULTS, "{A=1}", "GET /Results/Get/?{A=1} HTTP/1.1\r\n\r\n"},
      {NIO_SET, NIO_RESULTS, "{A=1}", "GET /Results/Set/?{A=1} HTTP/1.1\r\n\r\n"},
      // What cannot stand in a request target is percent-encoded.
      {NIO_SET, 0, "/My Path%?NAME=a b#c\r\nX=\x7F\xC3",
       "GET /My%20Path%25/Set/?{NAME=a%20b%23c%0D,X=%7F%C3} HTTP/1.1\r\n\r\n"},
  };
  for (const auto& [type, flags, msg, line] : cases) {
    // One reply serves all rows, including the get that wants 100: its value 1 is a prefix of 100,
    // so no resend follows and exactly one request is seen.
    HttpPeer peer(vc, {"HTTP/1.1 200 OK\r\n\r\nRET?{A=1}"});
    const int s = open_http(peer);
    ASSERT_GT(s, 0);
    char text[128];
    std::strcpy(text, msg);
    EXPECT_EQ(nioMsgn(s, 0, type, text, int(std::strlen(msg)), sizeof text, NIO_MSGHTTP | flags), 9) << msg;
    ASSERT_EQ(peer.requests.size(), 1u) << msg;
    EXPECT_EQ(peer.requests[0], line);
    EXPECT_STREQ(text, "RET?{A=1}");
    nioClose(s);
  }
}

// The handle stays valid for the caller while the connection beneath it is replaced. The 14 counts
// "RET?" and the 10-character table; the HTTP header is not handed back.
TEST_F(NioMsg, HttpGetReconnectsAndResends) {
  HttpPeer peer(vc, {"HTTP/1.1 200 OK\r\n\r\nRET?{FREQ=90}", "HTTP/1.1 200 OK\r\n\r\nRET?{FREQ=100}"});
  const int s = open_http(peer);
  ASSERT_GT(s, 0);
  char text[128] = "{FREQ=100}";
  EXPECT_EQ(nioMsgn(s, 0, NIO_GET, text, 10, sizeof text, NIO_MSGHTTP), 14);
  EXPECT_STREQ(text, "RET?{FREQ=100}");
  EXPECT_EQ(peer.requests.size(), 2u);
  EXPECT_EQ(peer.conns.size(), 2u); // a new connection for the resend
  nioClose(s);
}

// The resend limit applies to HTTP as it does to UDP: after it the call gives 0, reports the value
// and leaves the request text as it was.
TEST_F(NioMsg, HttpGetNeverSeeingItsValueGivesNothing) {
  HttpPeer peer(vc, {"HTTP/1.1 200 OK\r\n\r\nRET?{FREQ=90}"});
  const int s = open_http(peer);
  ASSERT_GT(s, 0);
  const double was = nioMsgResendLimit(1.0);
  char text[128] = "{FREQ=100}";
  std::string err =
      captured([&] { EXPECT_EQ(nioMsgn(s, 0, NIO_GET, text, 10, sizeof text, NIO_MSGHTTP), 0); }, Stream::Err);
  nioMsgResendLimit(was);
  EXPECT_STREQ(text, "{FREQ=100}");
  EXPECT_NE(err.find("nioMsg: value 100 not seen"), std::string::npos) << err;
  EXPECT_GE(peer.requests.size(), 2u);
  nioClose(s);
}

// Exactly one of the two form flags must be set. Handle 3 was not opened by this test; the message
// shows that the flags are what the call rejects.
TEST_F(NioMsg, FlagsNameOneForm) {
  char text[16] = "{A=1}";
  std::string err = captured([&] { EXPECT_EQ(nioMsgn(3, 0, NIO_MSG, text, 5, 16, 0), -1); }, Stream::Err);
  EXPECT_NE(err.find("neither or both"), std::string::npos);
  err = captured([&] { EXPECT_EQ(nioMsgn(3, 0, NIO_MSG, text, 5, 16, NIO_MSGUDP | NIO_MSGHTTP), -1); }, Stream::Err);
  EXPECT_NE(err.find("neither or both"), std::string::npos);
}

} // namespace
