// Data files: the 512-byte header on disk (the shared layout), the file
// object's description, inputs read into memory or mapped in place from the
// physical RAM disk, outputs appended to files or named pipes.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "internal.h"
#include "state.h"

namespace qorfw {
namespace {

constexpr int kHeader = 512;
// Bytes of the header the framework keeps its own fields in.
constexpr size_t kEpochWhole = 56, kEpochFraction = 64;                          // doubles
constexpr size_t kFrameLength = 276, kYOrigin = 280, kYStep = 288, kYUnit = 296; // frames (type 2000)
constexpr size_t kRecordBytes = 276, kRecordFields = 280, kFieldsAt = 284;       // records (type 3000)
constexpr size_t kFieldBytes = 8;
constexpr int kMaxFields = int((kHeader - kFieldsAt) / kFieldBytes);
constexpr uint64_t kMaxImage = 1ull << 34; // largest file held in memory

template <class T> void put(uint8_t* raw, size_t at, T v) { std::memcpy(raw + at, &v, sizeof v); }
template <class T> T get(const uint8_t* raw, size_t at) {
  T v;
  std::memcpy(&v, raw + at, sizeof v);
  return v;
}

bool prefixed(const char* name, const char* prefix) { return std::strncmp(name, prefix, std::strlen(prefix)) == 0; }

std::string path_of(const HEADER* h) {
  std::string n = h->file_name;
  if (prefixed(h->file_name, "pipe:") || prefixed(h->file_name, "ramd:")) n = n.substr(5);
  return n;
}

// The ".det" file of a file with separate data: its name less the last three
// characters, then "det".
std::string det_of(const std::string& path) {
  return path.size() >= 3 ? path.substr(0, path.size() - 3) + "det" : path + "det";
}

double type_bytes(char t) {
  switch (t) {
  case 'B': return 1;
  case 'I': return 2;
  case 'L': return 4;
  case 'X': return 8;
  case 'F': return 4;
  case 'D': return 8;
  case 'P': return 0.125;
  default: return 0;
  }
}

// "<n><type>": n scalars; 'S' one, 'C' two.
double format_bytes(const char* f) {
  int scalars = 0;
  if (f[0] == 'S') scalars = 1;
  else if (f[0] == 'C') scalars = 2;
  else if (f[0] >= '1' && f[0] <= '9') scalars = f[0] - '0';
  return scalars * type_bytes(f[1]);
}

bool in_list(const std::string& list, const std::string& item) {
  if (list.empty()) return true;
  size_t at = 0;
  while (at <= list.size()) {
    size_t c = list.find(',', at);
    if (c == std::string::npos) c = list.size();
    if (list.compare(at, c - at, item) == 0) return true;
    at = c + 1;
  }
  return false;
}

// Writes n bytes; false when not all of them went. *written (when given)
// counts the bytes that did, for a write cut short.
bool write_all(int fd, const void* buf, size_t n, off_t at, bool append, size_t* written = nullptr) {
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  if (written) *written = 0;
  while (n > 0) {
    ssize_t w = append ? ::write(fd, p, n) : ::pwrite(fd, p, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      return false;
    }
    p += w;
    n -= size_t(w);
    at += w;
    if (written) *written += size_t(w);
  }
  return true;
}

bool whole_number(double v) { return std::isfinite(v) && v == std::floor(v); }

std::string number_text(double v) {
  char t[40];
  std::snprintf(t, sizeof t, "%.17g", v);
  return t;
}

// What is wrong with a header read from outside, before any of its numbers
// is used (empty when nothing): every number in its range, and the data it
// claims within the file's real size when the data is read from the file
// (a RAM-disk file's place is checked where it is read).
std::string header_fault(const HEADER* h, uint64_t file_size, bool data_here) {
  if (std::memcmp(h->magic, "TARN", 4) != 0) return "not a data file";
  if (!whole_number(h->data_offset) || h->data_offset < kHeader || h->data_offset > double(1 << 20))
    return "its data offset " + number_text(h->data_offset) + " is not a whole number from 512 to 1048576";
  // (Packed bits may end within a byte: the length need not be whole.)
  if (!std::isfinite(h->data_bytes) || h->data_bytes < 0 || h->data_bytes > double(kMaxImage))
    return "its data length " + number_text(h->data_bytes) + " is not a number of bytes from 0 to 2^34";
  if (h->file_type != 1000 && h->file_type != 2000 && h->file_type != 3000)
    return "its file type " + std::to_string(h->file_type) + " is none of 1000, 2000, 3000";
  if (h->file_type == 2000 && (h->frame_length < 1 || !(h->element_bytes > 0) || h->element_bytes > double(INT32_MAX)))
    return "its frame length " + std::to_string(h->frame_length) + " is out of range";
  if (h->file_type == 3000 && !(h->element_bytes > 0 && h->element_bytes <= double(kMaxImage)))
    return "its record length is out of range";
  const double numbers[] = {h->ring_total, h->x_origin,    h->x_step,        h->y_origin,
                            h->y_step,     h->epoch_whole, h->epoch_fraction};
  for (double v : numbers)
    if (!std::isfinite(v)) return "a number of its header is not finite";
  if (data_here) {
    const double held = std::max(0.0, double(file_size) - h->data_offset);
    if (std::ceil(h->data_bytes) > held)
      return "holds " + number_text(held) + " bytes of data, its header claims " + number_text(h->data_bytes);
  }
  return {};
}

// How many of n elements of that size an output at that position takes
// without its data passing the most a data file holds (n when they all fit:
// one compare).
int elements_that_fit(double position, double element_bytes, int n) {
  if (!((position + n) * element_bytes > double(kMaxImage))) return n;
  const double room = std::floor(double(kMaxImage) / element_bytes - position);
  return int(std::clamp(room, 0.0, double(n)));
}

int refuse_name(const char* name, const std::string& why) {
  const std::string text = std::string("Err: file ") + name + ": " + why;
  if (in_primitive()) fail(text);
  std::printf("%s\n", text.c_str());
  return -1;
}

int refuse(HEADER* h, const std::string& why) { return refuse_name(h->file_name, why); }

// What a file of another kind than a regular file is, for a refusal.
const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a regular file";
}

// The folder a name is in ("." for a bare name).
std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The file a name stands for when it is made: the name itself, or for a
// link (also a chain of them) the name the last link gives, a relative
// target taken from its link's folder, as the open that makes the file
// follows it. Empty with errno ELOOP past the links the system follows.
std::string made_name(std::string path) {
  constexpr int kMaxLinks = 40; // the system's own bound on links followed
  for (int n = 0; n <= kMaxLinks; ++n) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::array<char, 4096> target{};
    const ssize_t len = ::readlink(path.c_str(), target.data(), target.size() - 1);
    if (len <= 0) return path;
    const std::string to(target.data(), size_t(len));
    path = to[0] == '/' ? to : folder_of(path) + "/" + to;
  }
  errno = ELOOP;
  return {};
}

// Why a name whose stat failed with `stat_error` cannot be made: a new
// file's folder must be there and take it; a link that leads nowhere yet
// makes the file it names, in that file's folder.
std::string new_file_fault(const std::string& path, int stat_error) {
  if (stat_error != ENOENT) return std::strerror(stat_error);
  const std::string made = made_name(path);
  if (made.empty()) return std::strerror(errno);
  if (::access(folder_of(made).c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
  return {};
}

// Why a plain name (no "pipe:" or "ramd:") cannot be opened as an output,
// found without making or changing anything (empty when nothing is
// found): a folder, a named pipe or a socket, a file or folder the user
// may not write, a name that cannot be followed. A device that takes
// writes (/dev/null) is an output.
std::string output_name_fault(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    if (S_ISFIFO(st.st_mode)) return "a named pipe: an output that is a pipe is named pipe:" + path;
    if (S_ISSOCK(st.st_mode)) return "a socket, not a file";
    if (::access(path.c_str(), W_OK) != 0) return std::strerror(errno);
    return {};
  }
  return new_file_fault(path, errno);
}

// Why the named pipe of a "pipe:<path>" output cannot be made or opened,
// found as output_name_fault finds it: a name that is something else than
// a named pipe, or a new one whose folder is not there or takes nothing.
std::string pipe_name_fault(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISFIFO(st.st_mode) ? std::string() : "not a pipe";
  const int stat_error = errno;
  // A link that leads nowhere: the pipe is not made through it (the name
  // is taken), so no pipe is there to open.
  if (stat_error == ENOENT && ::lstat(path.c_str(), &st) == 0) return "not a pipe";
  return new_file_fault(path, stat_error);
}

// Why the file of a plain output name takes no header now, found by writing
// a header's bytes into it and taking them back (empty when it takes them):
// a full disk, a file-size limit, a device that takes nothing. An earlier
// file is written its own first bytes where they are (one shorter than a
// header is grown to one and cut back) and given its times back, so it
// keeps its bytes, its size and its times, and the write needs no room
// beyond what the open's emptying gives. A new file is made and removed
// again. A character device is not written (it would pass the bytes on):
// it is tried by opening it, as a pipe is. The file is opened for reading
// and writing, as the output's open does, so a file the user may write but
// not read is refused here with the open's own message.
std::string header_write_fault(const std::string& path) {
  std::array<uint8_t, kHeader> bytes{};
  int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    // A new file (for a link leading nowhere yet, the file it names).
    const std::string made = made_name(path);
    if (made.empty()) return std::strerror(errno);
    fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return errno == EEXIST ? std::string() : std::strerror(errno);
    const bool took = write_all(fd, bytes.data(), bytes.size(), 0, false);
    const int why = errno;
    ::close(fd);
    ::unlink(made.c_str());
    return took ? std::string() : std::strerror(why);
  }
  if (fd < 0) return std::strerror(errno);
  std::string fault;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    fault = std::strerror(errno);
  } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    fault = kind_of(st.st_mode);
  } else if (!S_ISCHR(st.st_mode)) {
    const bool regular = S_ISREG(st.st_mode);
    const size_t own = regular ? size_t(std::clamp<off_t>(st.st_size, 0, off_t(bytes.size()))) : bytes.size();
    const ssize_t got = read_all(fd, bytes.data(), own, 0);
    if (got < 0) fault = std::strerror(errno);
    else if (!write_all(fd, bytes.data(), regular ? bytes.size() : size_t(got), 0, false)) fault = std::strerror(errno);
    if (regular) {
      if (st.st_size < off_t(bytes.size())) (void)::ftruncate(fd, st.st_size);
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      ::futimens(fd, times);
    }
  }
  ::close(fd);
  return fault;
}

} // namespace

ssize_t read_all(int fd, void* buf, size_t n, off_t at) {
  uint8_t* p = static_cast<uint8_t*>(buf);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, p + got, n - got, at + off_t(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += size_t(r);
  }
  return ssize_t(got);
}

int open_regular(const std::string& path, int flags, struct stat& st) {
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int why = 0;
  if (::fstat(fd, &st) != 0) why = errno;
  else if (!S_ISREG(st.st_mode)) why = EINVAL;
  else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) why = errno;
  if (why == 0) return fd;
  ::close(fd);
  errno = why;
  return -1;
}

FileState& state(HEADER* h) {
  if (!h->impl) h->impl = new FileState();
  return *static_cast<FileState*>(h->impl);
}

void describe(HEADER* h) {
  h->type_class = h->file_type / 1000;
  if (h->type_class == 3) {
    const FileState* s = static_cast<FileState*>(h->impl);
    h->element_bytes = s ? s->record_bytes : 0;
    h->scalars_per_atom = 1;
    h->atom_bytes = h->element_bytes;
    h->atoms_per_element = 1;
  } else {
    h->scalars_per_atom = h->format[0] == 'C' ? 2 : 1;
    h->atom_bytes = h->scalars_per_atom * type_bytes(h->format[1]);
    h->atoms_per_element = h->type_class == 2 ? std::max(1, h->frame_length) : 1;
    h->element_bytes = h->atom_bytes * h->atoms_per_element;
  }
  // A frame or record too long for an int is refused where it is read; its
  // byte count stays out of the int's range here, never wraps.
  h->element_bytes_int = h->element_bytes < double(INT32_MAX) ? int(h->element_bytes) : INT32_MAX;
  if (!h->work_type) h->work_type = h->format[1];
}

void to_disk(HEADER* h, uint8_t* raw) {
  dataFileHeader d;
  std::memcpy(&d, raw, sizeof d);
  std::memcpy(d.magic, h->magic, 4);
  std::memcpy(d.header_order, h->header_order, 4);
  std::memcpy(d.data_order, h->data_order, 4);
  d.separate_data = h->separate_data;
  d.data_offset = h->data_offset;
  d.data_bytes = h->data_bytes;
  d.file_type = h->file_type;
  std::memcpy(d.format, h->format, 2);
  d.ring_total = h->ring_total;
  std::memcpy(d.keyword_text, h->keyword_text, sizeof d.keyword_text);
  d.x_origin = h->x_origin;
  d.x_step = h->x_step;
  d.x_unit = h->x_unit;
  std::memcpy(raw, &d, sizeof d);
  put(raw, kEpochWhole, h->epoch_whole);
  put(raw, kEpochFraction, h->epoch_fraction);
  if (h->file_type / 1000 == 2) {
    put(raw, kFrameLength, int32_t(h->frame_length));
    put(raw, kYOrigin, h->y_origin);
    put(raw, kYStep, h->y_step);
    put(raw, kYUnit, int32_t(h->y_unit));
  } else if (h->file_type / 1000 == 3) {
    const FileState& s = state(h);
    put(raw, kRecordBytes, int32_t(s.record_bytes));
    put(raw, kRecordFields, int32_t(s.fields.size()));
    for (size_t i = 0; i < s.fields.size(); ++i) {
      uint8_t* f = raw + kFieldsAt + i * kFieldBytes;
      std::memcpy(f, s.fields[i].name, 4);
      std::memcpy(f + 4, s.fields[i].format, 2);
      put(f, 6, s.fields[i].offset);
    }
  }
}

void from_disk(HEADER* h, const uint8_t* raw) {
  dataFileHeader d;
  std::memcpy(&d, raw, sizeof d);
  std::memcpy(h->magic, d.magic, 4);
  std::memcpy(h->header_order, d.header_order, 4);
  std::memcpy(h->data_order, d.data_order, 4);
  h->separate_data = d.separate_data;
  h->data_offset = d.data_offset;
  h->data_bytes = d.data_bytes;
  h->file_type = d.file_type;
  std::memcpy(h->format, d.format, 2);
  h->ring_total = d.ring_total;
  std::memcpy(h->keyword_text, d.keyword_text, sizeof d.keyword_text);
  h->x_origin = d.x_origin;
  h->x_step = d.x_step;
  h->x_unit = d.x_unit;
  h->epoch_whole = get<double>(raw, kEpochWhole);
  h->epoch_fraction = get<double>(raw, kEpochFraction);
  if (h->file_type / 1000 == 2) {
    h->frame_length = get<int32_t>(raw, kFrameLength);
    h->y_origin = get<double>(raw, kYOrigin);
    h->y_step = get<double>(raw, kYStep);
    h->y_unit = get<int32_t>(raw, kYUnit);
  } else if (h->file_type / 1000 == 3) {
    FileState& s = state(h);
    s.fields.clear();
    s.record_bytes = get<int32_t>(raw, kRecordBytes);
    const int n = std::clamp(get<int32_t>(raw, kRecordFields), 0, kMaxFields);
    for (int i = 0; i < n; ++i) {
      const uint8_t* f = raw + kFieldsAt + size_t(i) * kFieldBytes;
      Field fd{};
      std::memcpy(fd.name, f, 4);
      std::memcpy(fd.format, f + 4, 2);
      fd.offset = get<uint16_t>(f, 6);
      s.fields.push_back(fd);
    }
  }
  h->work_type = 0;
  describe(h);
  h->element_count = h->element_bytes > 0 ? std::floor(h->data_bytes / h->element_bytes) : 0;
}

bool Image::assign(size_t bytes) {
  release();
  if (bytes == 0) return true;
  constexpr size_t kHugePage = size_t(2) << 20;
  if (bytes < kHugePage || bytes + kHugePage < bytes) {
    // The file is read over all of it at once: the pages are made in one
    // go (a fault a page costs far more where the host is virtualised).
    void* m = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (m == MAP_FAILED) return false;
    data_ = static_cast<uint8_t*>(m);
    size_ = bytes;
    return true;
  }
  // A larger image starts on a huge-page boundary in huge pages where the
  // system has them: the read makes each in one fault, where 4 KiB pages
  // cost a fault each to make and about as much again at the kernel's first
  // copy into them.
  void* m = ::mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return false;
  // The mapping's pages before the boundary and after the image's last
  // page go back.
  auto* start = static_cast<uint8_t*>(m);
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  const size_t skip = (kHugePage - reinterpret_cast<uintptr_t>(start) % kHugePage) % kHugePage;
  const size_t used = (bytes + page - 1) / page * page;
  if (skip > 0) ::munmap(start, skip);
  ::munmap(start + skip + used, kHugePage - skip);
  data_ = start + skip;
  size_ = bytes;
  ::madvise(data_, size_, MADV_HUGEPAGE);
  return true;
}

bool Image::map_file(int fd, size_t bytes) {
  release();
  if (bytes == 0) return false;
  void* m = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (m == MAP_FAILED) return false;
  data_ = static_cast<uint8_t*>(m);
  size_ = bytes;
  maps_file_ = true;
  return true;
}

void Image::release() {
  if (data_) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
  maps_file_ = false;
}

// Writes the object's header over the header on disk (and over a mapped
// image's first bytes). An input written back has its header's page mapped
// (its whole image, or the header's page beside a copy): the header goes
// there, with no system call, and reaches the file's readers at once. That
// page may be gone from the file (another process cut it short or made it
// again): the store is guarded, the object keeps that its header is gone
// (header_gone) and nothing more is written into the file.
int write_header(HEADER* h) {
  FileState& s = state(h);
  if (s.fd < 0 || h->pipe_flag || s.header_gone) return -1;
  to_disk(h, s.raw.data());
  uint8_t* page = s.image.maps_file() ? s.image.data() : s.shared_header;
  if (!s.image.empty() && !s.image.maps_file()) std::memcpy(s.image.data(), s.raw.data(), kHeader);
  if (page) {
    if (store_in_file_page(page, s.raw.data(), kHeader)) return 1;
    s.header_gone = true;
    return -1;
  }
  return write_all(s.fd, s.raw.data(), kHeader, 0, false) ? 1 : -1;
}

// The message of an input whose header's page was gone from its file.
constexpr const char* kHeaderGone = "cut short or made again by another process while open: its header is gone, "
                                    "nothing more is written into it";

FileState::~FileState() {
  if (shared_header) ::munmap(shared_header, kHeader);
}

void fill_new_header(HEADER* h) {
  if (!h->magic[0]) std::memcpy(h->magic, "TARN", 4);
  if (!h->header_order[0]) std::memcpy(h->header_order, "EEEI", 4);
  if (!h->data_order[0]) std::memcpy(h->data_order, "EEEI", 4);
  if (h->file_type == 0) h->file_type = 1000;
  h->data_offset = kHeader;
  h->separate_data = 0;
}

} // namespace qorfw

using namespace qorfw;

namespace {

// An input held as a copy: the header and `bytes` of data from byte
// `start` read into fresh memory; an input written back also maps its
// header's page of the file.
int read_image(HEADER* h, size_t start, size_t bytes, bool write_back) {
  FileState& s = state(h);
  if (!s.image.assign(start + bytes)) return refuse(h, std::strerror(errno));
  std::memcpy(s.image.data(), s.raw.data(), kHeader);
  const ssize_t got = read_all(s.fd, s.image.data() + start, bytes, off_t(start));
  if (got < 0) return refuse(h, std::strerror(errno));
  // A file cut short since it was checked is not grown back at close.
  if (size_t(got) != bytes)
    return refuse(h, "holds " + std::to_string(got) + " bytes of data, its header claims " + number_text(h->data_bytes));
  if (write_back) {
    void* m = ::mmap(nullptr, kHeader, PROT_READ | PROT_WRITE, MAP_SHARED, s.fd, 0);
    if (m == MAP_FAILED) return refuse(h, std::strerror(errno));
    s.shared_header = static_cast<uint8_t*>(m);
  }
  return 1;
}

// An input mapped from its file: the file still holds the whole image (a
// file cut short since it was checked is refused before a page of the
// mapping past its end is touched).
int mapped_image_held(HEADER* h, int fd, size_t image_bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refuse(h, std::strerror(errno));
  if (uint64_t(st.st_size) < image_bytes)
    return refuse(h, "holds " + number_text(std::max(0.0, double(st.st_size) - h->data_offset)) +
                         " bytes of data, its header claims " + number_text(h->data_bytes));
  return 1;
}

int open_input(HEADER* h, int mode) {
  if (h->pipe_flag || prefixed(h->file_name, "pipe:")) return refuse(h, "a pipe is an output");
  FileState& s = state(h);
  const std::string path = path_of(h);
  const bool ramd = prefixed(h->file_name, "ramd:");
  const bool write_back = (mode & QORFW_OUTPUT) != 0;
  // An input is read from a regular file.
  struct stat st {};
  s.fd = open_regular(path, write_back ? O_RDWR : O_RDONLY, st);
  if (s.fd < 0 && errno == EINVAL) return refuse(h, std::string(kind_of(st.st_mode)) + ": an input is read from a file");
  if (s.fd < 0) return refuse(h, std::strerror(errno));
  if (read_all(s.fd, s.raw.data(), kHeader, 0) != kHeader) return refuse(h, "shorter than a header");
  from_disk(h, s.raw.data());
  if (std::memcmp(h->magic, "TARN", 4) == 0 && h->element_bytes <= 0) return refuse(h, "unknown format");
  const std::string fault = header_fault(h, uint64_t(st.st_size), !ramd);
  if (!fault.empty()) return refuse(h, fault);
  char type[16];
  std::snprintf(type, sizeof type, "%d", int(h->file_type));
  if (!in_list(s.types, type)) return refuse(h, std::string("file type ") + type + " not one of " + s.types);
  if (!in_list(s.formats, std::string(h->format, 2))) return refuse(h, "format not one of " + s.formats);
  h->data_buffer = nullptr;
  h->ramdisk_block = 0;
  h->data_start = h->data_offset;
  h->data_end = h->data_offset + h->data_bytes;
  if (mode & QORFW_MAPPED) {
    if (ramd) {
      // The data lies in the physical RAM disk: map it there.
      uint64_t where[2] = {0, 0};
      struct stat det_st {};
      const int det = open_regular(det_of(path), O_RDONLY, det_st);
      const ssize_t got = det < 0 ? -1 : read_all(det, where, sizeof where, 0);
      if (det >= 0) ::close(det);
      if (got != ssize_t(sizeof where)) return refuse(h, "no RAM-disk place (" + det_of(path) + ")");
      if (double(where[1]) < h->data_bytes)
        return refuse(h, "its RAM-disk place holds " + std::to_string(where[1]) + " bytes, its header claims " +
                             number_text(h->data_bytes));
      MapRamFn map = lib_mapram();
      RamBaseFn base_of = lib_rambase();
      uint64_t base = 0;
      if (!map || !base_of || base_of(&base) < 1) return refuse(h, "the RAM disk cannot be reached");
      if (where[0] % kHeader != 0) return refuse(h, "RAM-disk place not on a 512-byte block");
      if (where[1] == 0) return refuse(h, "its RAM-disk place holds no bytes");
      // The header names the place by a signed 32-bit block number.
      const uint64_t block = where[0] > UINT64_MAX - base ? UINT64_MAX : (base + where[0]) / kHeader;
      if (block > uint64_t(INT32_MAX))
        return refuse(h, "RAM-disk place lies past block 2147483647, the last a header can name");
      s.ram = map(where[0], where[1]);
      if (!s.ram) return refuse(h, "the RAM disk cannot be mapped");
      s.ram_offset = where[0];
      s.ram_bytes = where[1];
      h->data_buffer = s.ram;
      h->data_start = 0;
      h->data_end = double(where[1]);
      h->ramdisk_block = int32_t(block);
    } else {
      // The header was checked: a whole offset, and a length whose last
      // byte (a packed length may end within it) lies within the file.
      const size_t start = size_t(h->data_offset);
      const size_t bytes = size_t(std::ceil(h->data_bytes));
      // An input written back is its file's own pages, mapped shared: no
      // copy is read at the open nor written back at the close, and what
      // its user writes is in the file at once. Where the file cannot be
      // mapped, the input is a copy written back at the close.
      const int held = write_back && s.image.map_file(s.fd, start + bytes) ? mapped_image_held(h, s.fd, start + bytes)
                                                                            : read_image(h, start, bytes, write_back);
      if (held != 1) return held;
      h->data_buffer = s.image.data();
    }
  }
  h->position = 0;
  h->is_open = mode;
  return 1;
}

int open_output(HEADER* h, int mode) {
  if (prefixed(h->file_name, "ramd:")) return refuse(h, "a RAM-disk file is placed, not written");
  FileState& s = state(h);
  fill_new_header(h);
  h->work_type = 0;
  describe(h);
  if (h->element_bytes <= 0) return refuse(h, "unknown format");
  s.raw.fill(0);
  const std::string path = path_of(h);
  h->data_buffer = nullptr;
  h->ramdisk_block = 0;
  if (prefixed(h->file_name, "pipe:")) {
    struct stat st {};
    if (::mkfifo(path.c_str(), 0644) != 0 && errno != EEXIST) return refuse(h, std::strerror(errno));
    if (::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return refuse(h, "not a pipe");
    // Waits for the reader in steps, so the break word ends the wait.
    for (;;) {
      s.fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (s.fd >= 0) break;
      if (errno != ENXIO) return refuse(h, std::strerror(errno));
      if (m_pause(0.01) == 0) return refuse(h, "no reader before the break");
    }
    ::fcntl(s.fd, F_SETFL, ::fcntl(s.fd, F_GETFL) & ~O_NONBLOCK);
    h->pipe_flag = 1;
    h->data_bytes = h->element_count * h->element_bytes;
    to_disk(h, s.raw.data());
    if (!write_all(s.fd, s.raw.data(), kHeader, 0, true)) return refuse(h, "pipe closed");
  } else {
    const std::string fault = output_name_fault(path);
    if (!fault.empty()) return refuse(h, fault);
    // Without waiting, and a named pipe made in the meantime refused too.
    s.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644);
    if (s.fd < 0) return refuse(h, std::strerror(errno));
    struct stat st {};
    if (::fstat(s.fd, &st) != 0) return refuse(h, std::strerror(errno));
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return refuse(h, kind_of(st.st_mode));
    ::fcntl(s.fd, F_SETFL, ::fcntl(s.fd, F_GETFL) & ~O_NONBLOCK);
    h->pipe_flag = 0;
    h->data_bytes = 0;
    if (write_header(h) != 1) return refuse(h, std::strerror(errno));
  }
  h->position = 0;
  h->is_open = mode;
  return 1;
}

} // namespace

extern "C" {

double m_vtype(const char* format) {
  if (!format || !format[0] || !format[1]) return 0;
  return format_bytes(format);
}

int m_init(HEADER* h, const char* name, const char* types, const char* formats) {
  if (!h) return -1;
  FileState& s = state(h);
  h->init_flag = 1;
  const char* n = name ? name : "";
  if (std::strlen(n) >= sizeof h->file_name || (types && std::strlen(types) >= QORFW_LIST) ||
      (formats && std::strlen(formats) >= QORFW_LIST)) {
    std::printf("Err: m_init: name or lists too long\n");
    return -1;
  }
  std::snprintf(h->file_name, sizeof h->file_name, "%s", n);
  s.types = types ? types : "";
  s.formats = formats ? formats : "";
  // A new file takes the first type and format of the lists.
  if (h->file_type == 0 && !s.types.empty()) h->file_type = std::atoi(s.types.c_str());
  if (!h->format[0] && s.formats.size() >= 2) std::memcpy(h->format, s.formats.data(), 2);
  describe(h);
  return 1;
}

int m_open(HEADER* h, int mode) {
  if (!h) return -1;
  if (h->is_open) return refuse(h, "already open");
  if (!h->file_name[0]) return refuse(h, "no name");
  state(h);
  if (mode & QORFW_INPUT) return open_input(h, mode);
  if (mode & QORFW_OUTPUT) return open_output(h, mode);
  return refuse(h, "neither input nor output");
}

int qorfw_check_output(const char* name) {
  if (!name || !name[0]) return refuse_name("", "no name");
  if (prefixed(name, "ramd:")) return refuse_name(name, "a RAM-disk file is placed, not written");
  const std::string fault = prefixed(name, "pipe:") ? pipe_name_fault(name + 5) : output_name_fault(name);
  return fault.empty() ? 1 : refuse_name(name, fault);
}

int qorfw_try_output(const char* name) {
  if (qorfw_check_output(name) != 1) return -1;
  if (prefixed(name, "pipe:")) return 1;
  const std::string fault = header_write_fault(name);
  return fault.empty() ? 1 : refuse_name(name, fault);
}

int m_close(HEADER* h) {
  if (!h) return 0;
  int r = 0;
  if (h->impl) {
    FileState& s = state(h);
    if (h->is_open) {
      r = 1;
      if (s.fd >= 0 && !h->pipe_flag && (h->is_open & QORFW_OUTPUT)) {
        if (h->is_open & QORFW_INPUT) {
          // An input written back: its data from a copy in memory, then its
          // header (an input mapped from its file is already there). Into a
          // file another process cut short or made again meanwhile, neither.
          if (!s.image.empty() && !s.image.maps_file() && !s.header_gone)
            write_all(s.fd, s.image.data() + size_t(h->data_offset), s.image.size() - size_t(h->data_offset),
                      off_t(h->data_offset), false);
        } else {
          h->data_bytes = h->position * h->element_bytes;
          h->element_count = h->position;
        }
        // A close (also from a destructor) never ends the primitive: a
        // header found gone here is only said.
        if (write_header(h) != 1 && s.header_gone && !s.gone_said) {
          s.gone_said = true;
          std::printf("Err: file %s: %s\n", h->file_name, kHeaderGone);
        }
      }
    }
    if (s.ram) {
      if (UnmapRamFn unmap = lib_unmapram()) unmap(s.ram_offset, s.ram_bytes, s.ram);
    }
    if (s.fd >= 0) ::close(s.fd);
    delete static_cast<FileState*>(h->impl);
    h->impl = nullptr;
  }
  h->is_open = 0;
  h->data_buffer = nullptr;
  h->ramdisk_block = 0;
  return r;
}

void m$propagate_(HEADER* in, HEADER* out) {
  if (!in || !out) return;
  std::memcpy(out->magic, in->magic, 4);
  std::memcpy(out->header_order, in->header_order, 4);
  std::memcpy(out->data_order, in->data_order, 4);
  out->file_type = in->file_type;
  std::memcpy(out->format, in->format, 2);
  std::memcpy(out->keyword_text, in->keyword_text, sizeof out->keyword_text);
  out->x_origin = in->x_origin;
  out->x_step = in->x_step;
  out->x_unit = in->x_unit;
  out->frame_length = in->frame_length;
  out->y_origin = in->y_origin;
  out->y_step = in->y_step;
  out->y_unit = in->y_unit;
  out->element_count = in->element_count;
  out->data_bytes = in->data_bytes;
  out->epoch_whole = in->epoch_whole;
  out->epoch_fraction = in->epoch_fraction;
  out->work_type = in->work_type;
  if (in->impl || out->impl) {
    FileState& o = state(out);
    if (in->impl) {
      o.fields = state(in).fields;
      o.record_bytes = state(in).record_bytes;
    }
  }
  describe(out);
}

int m_addsubr(HEADER* h, const char* name, const char* format) {
  if (!h || !name || !format || std::strlen(format) < 2) return -1;
  FileState& s = state(h);
  const double bytes = format_bytes(format);
  if (h->file_type / 1000 != 3 || int(s.fields.size()) >= kMaxFields || bytes < 1 || std::strlen(name) > 4) {
    std::printf("Err: m_addsubr %s %s refused\n", name, format);
    return -1;
  }
  Field f{};
  std::memset(f.name, ' ', 4);
  std::memcpy(f.name, name, std::strlen(name));
  std::memcpy(f.format, format, 2);
  f.offset = uint16_t(s.record_bytes);
  s.fields.push_back(f);
  s.record_bytes += int(bytes);
  describe(h);
  return 1;
}

int m_filad(HEADER* h, const void* buffer, int n) {
  if (!h || !h->impl || !(h->is_open & QORFW_OUTPUT) || n <= 0 || !buffer) return 0;
  FileState& s = state(h);
  // A data file holds at most 2^34 bytes of data, as its reader takes them:
  // a write past that writes the whole elements that fit and is refused, so
  // the file stays readable (a pipe's stream has no such bound).
  const int fit = h->pipe_flag ? n : elements_that_fit(h->position, h->element_bytes, n);
  const size_t bytes = size_t(std::ceil(fit * h->element_bytes));
  const off_t at = off_t(h->data_offset + std::floor(h->position * h->element_bytes));
  size_t written = 0;
  if (!write_all(s.fd, buffer, bytes, at, h->pipe_flag != 0, &written)) {
    const int why = errno;
    // The whole elements of a write cut short did reach the file: the
    // header counts them, so it describes what the file holds.
    const double whole = std::floor(double(written) / h->element_bytes);
    h->position += std::min(whole, double(fit));
    std::printf("Err: file %s: %s\n", h->file_name, std::strerror(why));
    return -1;
  }
  h->position += fit;
  if ((h->is_open & QORFW_LIVE) && !h->pipe_flag) {
    h->data_bytes = h->position * h->element_bytes;
    write_header(h);
  }
  if (fit < n) {
    std::printf("Err: file %s: %d of %d elements refused: a data file holds at most 2^34 bytes of data\n",
                h->file_name, n - fit, n);
    return -1;
  }
  return n;
}

void m$put_epoch_(HEADER* h, double* whole, double* fraction) {
  if (!h) return;
  h->epoch_whole = whole ? *whole : 0;
  h->epoch_fraction = fraction ? *fraction : 0;
}

int m_update_header(HEADER* h) {
  if (!h || !h->impl || !h->is_open) return -1;
  if (!(h->is_open & QORFW_INPUT)) h->data_bytes = h->position * h->element_bytes;
  const int r = write_header(h);
  FileState& s = state(h);
  if (r != 1 && s.header_gone) {
    // Its file is no longer what the run writes into: inside a primitive
    // the run ends here, with a failure.
    s.gone_said = true;
    return refuse(h, kHeaderGone);
  }
  return r;
}

int m_hcbfunc(HEADER* h, int function, int) {
  if (!h || !h->impl || !h->is_open) return -1;
  if (function != 8) {
    std::printf("Err: m_hcbfunc function %d not served\n", function);
    return -1;
  }
  // Appends go to the file system as they are made; the flush makes the
  // header on disk current, so a reader of the growing file sees every
  // element written so far. It leaves writing to the disk to the system.
  if (h->pipe_flag) return 1;
  return m_update_header(h);
}

int qorfw_data_file(const char* path) {
  if (!path) return -1;
  struct stat st {};
  const int fd = open_regular(path, O_RDONLY, st);
  if (fd < 0) return errno == EINVAL ? 0 : -1;
  std::array<uint8_t, kHeader> raw{};
  const bool read = read_all(fd, raw.data(), kHeader, 0) == kHeader;
  ::close(fd);
  if (!read) return 0;
  HEADER h{};
  from_disk(&h, raw.data());
  const bool good = h.element_bytes > 0 && header_fault(&h, uint64_t(st.st_size), true).empty();
  delete static_cast<FileState*>(h.impl);
  return good ? 1 : 0;
}

int qorfw_ramdisk_file(const char* path, const HEADER* description, uint64_t offset) {
  if (!path || !description) return -1;
  HEADER h{};
  std::memcpy(&h, description, sizeof h);
  h.impl = nullptr;
  fill_new_header(&h);
  h.work_type = 0;
  describe(&h);
  if (h.type_class == 3 || h.element_bytes <= 0) {
    std::printf("Err: %s: unknown format\n", path);
    return -1;
  }
  if (!(h.data_bytes > 0)) h.data_bytes = h.element_count * h.element_bytes;
  h.separate_data = 1;
  std::array<uint8_t, kHeader> raw{};
  to_disk(&h, raw.data());
  const uint64_t where[2] = {offset, uint64_t(h.data_bytes)};
  int ok = -1;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int det = ::open(det_of(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0 && det >= 0 && write_all(fd, raw.data(), raw.size(), 0, false) &&
      write_all(det, where, sizeof where, 0, false))
    ok = 1;
  else std::printf("Err: %s: %s\n", path, std::strerror(errno));
  if (fd >= 0) ::close(fd);
  if (det >= 0) ::close(det);
  return ok;
}

} // extern "C"
