// The board controller's serial text protocol, shared by everything that
// talks to a controller or converter over its serial line: a command and its
// zero, the "CMD=" status line, file blocks with 32-bit lengths, and reply
// lines up to "endCMD". Every wait is bounded and counted on the library's
// clock (virtual under the simulation).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace qor::device::serial {

inline constexpr size_t kPurgeMax = 160;      // stale characters read before a command
inline constexpr int kStatusLineMax = 32;     // characters of the status line
inline constexpr double kStatusWait = 1.0;    // seconds for the status line
inline constexpr int kReplyLineMax = 128;     // characters of a reply line
inline constexpr double kReplyWait = 2.0;     // seconds for each reply line
inline constexpr double kSilenceLimit = 10.0; // seconds without a character that end a reply
inline constexpr int32_t kGetBlockSize = 512; // block size asked for on a download
inline constexpr size_t kPutBlockSize = 1024; // block size of an upload
inline constexpr double kBlockWait = 2.0;     // seconds without a byte inside a block

// A line read: the characters that arrived (NUL-terminated), whether a
// newline ended it, and whether the wait ran out.
struct Line {
  int count = 0;
  bool newline = false;
  bool full = false; // size - 1 characters came without a newline
};

// Reads one character at a time into buffer (size > 0) until a newline
// arrives (kept) or size - 1 characters came; an empty read sleeps 10 ms and
// takes 0.01 s off the budget.
Line read_line(char* buffer, int size, int fd, double seconds);

// The characters read including the newline, or -1 when the budget was
// spent or size - 1 characters came without a newline. Always
// NUL-terminated inside the buffer.
int getstrw(char* buffer, int size, int fd, double seconds);

// Reads up to kPurgeMax stale characters; their count.
int purge(int fd);

// Sends the command text and its terminating zero. False when the write
// fails.
bool send_command(int fd, std::string_view command);

// The status line that follows a command. 0 when it holds "CMD=", -1 when
// no line came, -2 for a line without "CMD=" (line holds what came).
int read_status(int fd, std::string& line);

// The reply lines up to "endCMD" (not passed on). Each piece is passed to
// out as it should be printed: a line with its newline; a line holding
// "&\n" up to it, then "." without a line break; what arrived in a wait
// that ended without a line. 0 at "endCMD", -1 after kSilenceLimit seconds
// without a character (message on standard error).
int read_reply(int fd, const std::function<void(std::string_view)>& out);

// A download: sends the block size, then appends each received block (a
// little-endian 32-bit length, at most kGetBlockSize, then the bytes) to
// file until a length of 0 or less. tick is called for every tenth block.
// 0, or -1 with a message (a block too long, the controller silent, a
// write to the file failing).
int get_blocks(int fd, std::FILE* file, const std::function<void()>& tick);

// An upload: sends the file in blocks of a 32-bit length and up to
// kPutBlockSize bytes, and a block of length 0 at the end. 0, or -1.
int put_blocks(int fd, std::FILE* file, const std::function<void()>& tick);

} // namespace qor::device::serial
