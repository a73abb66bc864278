// Inside the framework stand-in: the primitives of the process, their
// exchanges, and the card library's clock as the framework reaches it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "qorfw.h"

namespace qorfw {

// Thrown by m_error: ends the primitive; the runner's thread catches it.
struct Ended {
  std::string text;
};

// The calling thread's primitive: its break word (a word of the process
// when no primitive runs on this thread).
volatile int32_t* break_word();
bool break_set();

// The card library's functions when one is loaded in the process (the
// plug-ins carry it), else nullptr.
using TimeFn = double (*)(void);
using SleepFn = void (*)(int64_t);
using MapRamFn = void* (*)(uint64_t, uint64_t);
using UnmapRamFn = void (*)(uint64_t, uint64_t, void*);
using RamBaseFn = int (*)(uint64_t*);
TimeFn lib_time();
SleepFn lib_sleep();
MapRamFn lib_mapram();
UnmapRamFn lib_unmapram();
RamBaseFn lib_rambase();

// Prints an error of the framework; inside a primitive it ends it.
[[noreturn]] void fail(const std::string& text);
bool in_primitive();

// Copies bytes into memory mapped shared from a file; false when a page of
// it was gone from the file (cut short or made again by another process):
// the store then went to a private page put in its place, and that part of
// the mapping is the file's no longer.
bool store_in_file_page(void* to, const void* from, size_t bytes);

// A regular file opened with `flags` (O_RDONLY or O_RDWR) without waiting:
// a named pipe would wait for a writer for ever, the break word unheard.
// The descriptor, blocking again, with its status in `st`; -1 with errno,
// EINVAL for what is no regular file (`st` then says what it is).
int open_regular(const std::string& path, int flags, struct stat& st);

// Reads n bytes from offset at (fewer at the file's end); -1 on an error.
ssize_t read_all(int fd, void* buf, size_t n, off_t at);

// A file name as a path of the host (without the "pipe:" or "ramd:"
// prefix), every link in it followed, a link whose target does not exist
// yet too (opening the name for writing makes that target). Empty when the
// name cannot be followed (a loop of links, a link that cannot be read).
std::filesystem::path host_path(const std::string& name);

// The files of the host a name stands for, to find the files two
// primitives share: one name's file, or every file of a numbered sequence
// of names.
class HostFiles {
public:
  HostFiles() = default;
  // The file of one name, links followed (none when the name cannot be
  // followed).
  explicit HostFiles(const std::string& name);
  // The files before<n>after, n in decimal from first (at least 1) to
  // 2147483647: those whose numbered part of the name is there, and the
  // names of numbers whose part is not there yet, which the sequence makes
  // when it reaches them.
  HostFiles(const std::string& before, const std::string& after, int first);
  // A file of both that keeps what is written to it (not the null device,
  // which keeps nothing): the name this one and the other one give it;
  // nullopt when they share none.
  std::optional<std::pair<std::string, std::string>> common(const HostFiles& other) const;

private:
  struct Member {
    std::string name;
    std::filesystem::path path;
  };
  long long part_number(const std::string& part) const;
  std::optional<long long> pattern_number(const std::filesystem::path& path) const;
  std::string name_of(long long n) const;
  std::vector<Member> members_;
  // A sequence: the folder its numbered part of the name lies in, the
  // part's text around the number, and what follows the part.
  std::filesystem::path folder_;
  std::string head_, tail_, rest_, before_, after_;
  int first_ = 1;
};

} // namespace qorfw
