// ipmqor: manages a board through its board controller on a USB serial line.
// Most commands are the controller's own text commands, sent and answered
// over the controller protocol; a few open the board as a card through the
// library over the same line.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../own_root.h"
#include "qub.h"

namespace {

constexpr int kMaxDev = 11;
constexpr int64_t kSecond = 1000000;
constexpr int kUploadTimeoutMs = 300000;

// clang-format off
const char* const kUsage[] = {
    " IPMQOR - Integrated Platform Management for devQORs.",
    "            ",
    " Syntax: ipmqor <func> <devno> <file>",
    "            ",
    "  <func>  = status - report power, temperature, fan status and uptime",
    "            power=on|off|cycle|softcycle - turn CPU && FPGA power On|Off",
    "            checkpwr - report power supply status",
    "            drive=on|off|rst - set FPGA to NVME drive enable",
    "            fan=speed - set fan speed 0-100 ",
    "            checkfan - report fan wall status",
    "            pciena=T|F - enable PCIe host interface",
    "            oc2ena=N|L|U|B - enable occulink OC2 ports N=none,L=lower,U=upper,B=both",
    "            pex=n - PCI Express switch config on|off|oc2N|oc2U|oc2L|oc2B where On=oc2N and Off=oc2B",
    "            pmx=n - Processor Module Switch config N=None 1=QUB1, 2=QUB2 B=Both",
    "            extjtag=T|F - enable external JTAG cable interface",
    "            jmod=n - select which module to address jtag commands   Mod={0=XBar,1=PM1,2=PM2,3=GPS}",
    "            jmsk=n - bitmask of which modules to include in jtag chain   Bits={0=XBar,1=PM1,2=PM2,3=IOM,7=UseExtCable}",
    "            uloada - upload arduino code from local file: also uload/ard",
    "            uloadv - upload virtex code from local file: also uload/pz or uload/mz",
    "            uloadf - upload flash code from local file: also uloadf/pz or uloadf/mz",
    "            uptime - elapse time since last Arduino restart",
    "            uuid - report FPGA ID on this JTAG port: also uuid/pz or uuid/mz ",
    "            rev - report hardware and firmware revision",
    "            wdt=on|off|boot|test - enable watchdog timer",
    "         IOC Only:",
    "            power=on|off|onD|onP - turn power on Drives or PCIe only",
    "         GPS Only:",
    "            uloadg - upload and setup GPS code on IOMx site. (ipmqor uloadg - GPS=IOM3) with GPSOPTS=(APWR)",
    "            gstatus - report current GPS status on IOMx site",
    "         Xcvr Only:",
    "            freq=rf - sets freq of all tuners in MHz",
    "            freqN=rf - sets freq of tuner N in MHz (N=1|2) ",
    "            attn=atn - sets attenuation of all tuners in dB",
    "            attnN=atn - sets attenuation of tuner N in dB (N=1|2) ",
    "            ref=0|1|2 - sets the receiver external reference port",
    "            pwr=0|1 - turn tuner power off|on",
    "         uKEB Only:",
    "            reset - reset the FPGA",
    "            sniff - sniff the FPGA PCIe registers",
    "            halt  - halt the FPGA",
    "            dir    - list files on uKEB SD card",
    "            put=fn - upload a local <file> to SD card file <fn>",
    "            get=fn - download to a local <file> the SD card file <fn>",
    "            load=fn - load the SD card file <fn> onto the FPGA",
    "            getregs - list the USB1/2/3 and DP crossbar registers on uKEB",
    "            setreg:a=d - sets a crossbar register at address <a>to <d>",
    "            getreg:a - gets a crossbar register at address <a>",
    "            ",
    "  <devno> = 0|1|2[.#] - zero based index of each device in system (.#=chan optional)",
    "            alias[.#] - assumes a link /dev/qortty-<alias> points to the device (mb,ioc,ar,at,ax,...)",
    "            -[.#]     - assumes default device",
    "            ",
    "  <file>  = local filename or flags string",
    "            loop - to run status or dir continually",
};
// clang-format on

void usage(std::FILE* f) {
  for (const char* line : kUsage) std::fprintf(f, "%s\n", line);
}

// An argument error: its message and the usage on standard error, exit 2.
[[noreturn]] void argument_error() {
  usage(stderr);
  std::exit(2);
}

bool begins(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool alias_ok(std::string_view a) {
  if (a.empty()) return false;
  return std::ranges::all_of(
      a, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; });
}

// The device number a /dev/qortty-<alias> link's target ends with (ttyACM10
// is 10), or -1 when the link cannot be read.
int alias_device(const std::string& alias) {
  char link[256];
  if (qub_term_link(("/dev/qortty-" + alias).c_str(), link, sizeof link) != 1) return -1;
  const std::string target(link);
  size_t i = target.size();
  while (i > 0 && std::isdigit(static_cast<unsigned char>(target[i - 1]))) --i;
  if (i == target.size() || target.size() - i > 3) return -1;
  return std::atoi(target.c_str() + i);
}

struct Device {
  int devno = 0;
  int chan = 0;
  std::string path; // the serial device
};

// Parses the devno argument: a number 0-11, an alias or "-", each with an
// optional ".1"-".4" channel. Refusals exit 2.
Device parse_devno(const std::string& arg) {
  Device d;
  std::string base = arg;
  if (size_t dot = arg.rfind('.'); dot != std::string::npos) {
    std::string c = arg.substr(dot + 1);
    if (c.size() != 1 || c[0] < '1' || c[0] > '4') {
      std::fprintf(stderr, "Illegal devno=%s Allowed=[0-%d].[1-4]\n", arg.c_str(), kMaxDev);
      argument_error();
    }
    d.chan = c[0] - '0';
    base = arg.substr(0, dot);
  }
  std::string alias;
  if (base == "-") {
    char target[256];
    if (qub_term_link("/dev/qortty-mb", target, sizeof target) == 1) alias = "mb";
    else base = "0";
  } else if (!base.empty() && !std::isdigit(static_cast<unsigned char>(base[0]))) {
    if (!alias_ok(base)) {
      std::fprintf(stderr, "Illegal devno=%s Allowed=[0-%d].[1-4]\n", arg.c_str(), kMaxDev);
      argument_error();
    }
    alias = base;
  }
  if (!alias.empty()) {
    d.devno = alias_device(alias);
    if (d.devno < 0) {
      std::fprintf(stderr, "Could not resolve alias=%s\n", alias.c_str());
      std::exit(1);
    }
    d.path = "/dev/qortty-" + alias;
    return d;
  }
  bool digits = !base.empty() && base.size() <= 2 &&
                std::ranges::all_of(base, [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
  int n = digits ? std::atoi(base.c_str()) : -1;
  if (n < 0 || n > kMaxDev) {
    std::fprintf(stderr, "Illegal devno=%s Allowed=[0-%d].[1-4]\n", arg.c_str(), kMaxDev);
    argument_error();
  }
  d.devno = n;
  d.path = "/dev/ttyACM" + std::to_string(n);
  return d;
}

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The number after `key` in the upper-cased flags text (at most `digits`
// digits), or dflt.
int flag_number(const std::string& up, const char* key, int dflt, size_t digits) {
  size_t at = up.find(key);
  if (at == std::string::npos) return dflt;
  at += std::strlen(key);
  size_t n = 0;
  while (n < digits && at + n < up.size() && std::isdigit(static_cast<unsigned char>(up[at + n]))) ++n;
  return n == 0 ? dflt : std::atoi(up.substr(at, n).c_str());
}

// The name a symbolic link names, taken from the folder of the link when
// it is relative; empty when `path` is no link.
std::string link_step(const std::string& path) {
  std::vector<char> to(4096);
  const ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
  if (n <= 0 || size_t(n) >= to.size()) return {};
  std::string next(to.data(), size_t(n));
  const size_t slash = path.rfind('/');
  if (next[0] != '/' && slash != std::string::npos) next = path.substr(0, slash + 1) + next;
  return next;
}

// The name a chain of symbolic links ends at (the name itself when it is
// no link), whether or not a file stands there. A chain too long is left
// where it stopped.
std::string link_end(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    std::string next = link_step(path);
    if (next.empty()) break;
    path = std::move(next);
  }
  return path;
}

// The descriptor a name stands for, or -1: /dev/stdin, /dev/stdout,
// /dev/stderr, or a number in the run's own descriptor folder (/dev/fd,
// /proc/self/fd, /proc/<its pid>/fd or any name of that folder), the name
// itself or one that a chain of symbolic links from it reaches.
int descriptor_named(std::string path) {
  struct stat own {};
  const bool have_own = ::stat("/proc/self/fd", &own) == 0;
  const std::string pid_folder = "/proc/" + std::to_string(::getpid()) + "/fd";
  for (int hop = 0; hop < 40 && !path.empty(); ++hop) {
    if (path == "/dev/stdin") return 0;
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!last.empty() && last.size() <= 9 &&
        std::ranges::all_of(last, [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
      bool ours =
          folder == "/dev/fd" || folder == "/proc/self/fd" || folder == "/proc/thread-self/fd" || folder == pid_folder;
      struct stat st {};
      if (!ours && have_own && ::stat(folder.c_str(), &st) == 0)
        ours = st.st_dev == own.st_dev && st.st_ino == own.st_ino;
      if (ours) return std::atoi(last.c_str());
    }
    path = link_step(path);
  }
  return -1;
}

// A local name that stands for a descriptor the run was started with (see
// descriptor_named): that descriptor, to write the data through, or the
// reason it cannot take them (not open, or open for reading only).
struct Inherited {
  int fd = -1;
  int error = 0;
  bool named() const { return fd >= 0 || error != 0; }
};

// Taken before the run opens descriptors of its own, which the same number
// would otherwise name.
Inherited inherited(const std::string& file) {
  Inherited in;
  const int n = descriptor_named(file);
  if (n < 0) return in;
  const int flags = ::fcntl(n, F_GETFL);
  if (flags < 0 || (flags & O_PATH) != 0 || (flags & O_ACCMODE) == O_RDONLY) in.error = EBADF;
  else in.fd = n;
  return in;
}

// Where the downloaded bytes go: a descriptor, written whole, with the
// count of bytes it took (a FIFO or a terminal has no position to ask) and
// the reason of the first write it refused. The stream over it is
// unbuffered, and such a stream hides a refused write from the caller of
// fwrite: the reason kept here is what tells the download it failed.
struct Sink {
  int fd = -1;
  long bytes = 0;
  int error = 0;
};

ssize_t sink_write(void* cookie, const char* data, size_t size) {
  auto* sink = static_cast<Sink*>(cookie);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(sink->fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (sink->error == 0) sink->error = n < 0 ? errno : EIO;
      return done > 0 ? ssize_t(done) : -1;
    }
    done += size_t(n);
    sink->bytes += n;
  }
  return ssize_t(size);
}

int sink_close(void* cookie) {
  auto* sink = static_cast<Sink*>(cookie);
  const int r = ::close(sink->fd);
  sink->fd = -1;
  return r;
}

// The hidden file of the download under way, for the signal handler below:
// a run that a signal ends removes it, so no partial file stays beside the
// local file. The name is set only while those signals are blocked.
char partial_name[PATH_MAX];
volatile sig_atomic_t partial_set = 0;

// The signals a handler can take whose default action ends the run: sent
// (SIGPIPE when the reader of standard output leaves, SIGQUIT from the
// terminal, the timers, SIGXFSZ past the file size limit) or raised by a
// fault, and the real-time ones.
sigset_t ending_signals() {
  sigset_t set;
  ::sigemptyset(&set);
  for (int sig : {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
                  SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS})
    ::sigaddset(&set, sig);
  ::sigaddset(&set, SIGSTKFLT);
  ::sigaddset(&set, SIGPWR);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) ::sigaddset(&set, sig);
  return set;
}

extern "C" void drop_partial(int sig) {
  if (partial_set != 0) ::unlink(partial_name);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig); // delivered as the handler returns: the run ends by it
}

// Takes the ending signals that the run does not ignore.
void catch_ending_signals(const sigset_t& ending) {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (::sigismember(&ending, sig) != 1) continue;
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = drop_partial;
    ::sigemptyset(&act.sa_mask);
    ::sigaction(sig, &act, nullptr);
  }
}

// Whether the file of `st` is the one standard output writes.
bool is_stdout(const struct stat& st) {
  struct stat out {};
  return ::fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino;
}

// The local file of a download. A regular file or an absent name gets the
// data through a temporary file beside it, which takes its place only when
// data came and the exchange ended well: a refused command, a transfer cut
// short or a file the controller does not have leaves the local file as it
// was (or absent). A symbolic link is followed to the name it ends at, so
// the link stays. A name of a descriptor the run was given (/dev/stdout,
// /dev/fd/N) is written through that descriptor, so that the file behind
// it keeps what is written before and after the run. Anything else (a
// FIFO, a device) is written directly, as the data come, and never
// replaced.
class Download {
public:
  Download() = default;
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;
  ~Download() { discard(); }
  // Opens the way to the local file; false (with errno) when it cannot be
  // written: a file an open for writing refuses is refused here, before
  // anything is asked of the controller.
  bool open(const std::string& file, const Inherited& in) {
    target_ = file;
    struct stat st {};
    if (in.named() || (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode))) {
      // Each block goes on as it comes, through (a copy of) the descriptor
      // the run was given, or into the FIFO or device.
      direct_ = true;
      if (in.error != 0) {
        errno = in.error;
        return false;
      }
      const int fd = in.named() ? ::fcntl(in.fd, F_DUPFD_CLOEXEC, 0)
                                : ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (!attach(fd)) return false;
      std::setvbuf(stream_, nullptr, _IONBF, 0);
      stdout_ = ::fstat(sink_.fd, &st) == 0 && is_stdout(st);
      return true;
    }
    target_ = link_end(file);
    mode_t mode = 0666;
    if (::stat(target_.c_str(), &st) == 0) {
      stdout_ = is_stdout(st);
      // Opened for writing, not emptied: the test an open for writing
      // makes (permissions, a program running from it, a read-only mount).
      const int fd = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return false;
      ::close(fd);
      mode = st.st_mode & 07777; // the permissions it has
    } else if (errno != ENOENT) {
      return false;
    } else {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      mode &= ~mask; // those of a new file
    }
    const size_t slash = target_.rfind('/');
    temp_ = (slash == std::string::npos ? std::string() : target_.substr(0, slash + 1)) + ".ipmqor-get-XXXXXX";
    if (temp_.size() >= sizeof partial_name) {
      temp_.clear();
      errno = ENAMETOOLONG;
      return false;
    }
    // The file and its name for the signal handler come together: a signal
    // in between waits until the handler knows the name.
    const sigset_t ending = ending_signals();
    catch_ending_signals(ending);
    sigset_t old;
    ::sigprocmask(SIG_BLOCK, &ending, &old);
    const int fd = ::mkstemp(temp_.data());
    const int e = errno;
    if (fd >= 0) {
      std::memcpy(partial_name, temp_.c_str(), temp_.size() + 1);
      partial_set = 1;
    }
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    if (fd < 0) {
      temp_.clear();
      errno = e;
      return false;
    }
    ::fchmod(fd, mode);
    return attach(fd);
  }
  std::FILE* stream() const { return stream_; }
  // Whether the local file is the program's standard output.
  bool to_stdout() const { return stdout_; }
  // 0 when the data came whole and stand in the local file; else -1 with a
  // message: a write the local file refused says its reason.
  int keep(const std::string& cmd) {
    const bool refused = std::ferror(stream_) != 0;
    const bool closed = std::fclose(stream_) == 0;
    const int close_error = errno;
    stream_ = nullptr;
    if (refused || !closed) {
      const int e = sink_.error != 0 ? sink_.error : refused ? EIO : close_error;
      std::fprintf(stderr, "Error writing local file %s: %s\n", target_.c_str(), std::strerror(e));
      discard();
      return -1;
    }
    if (sink_.bytes <= 0) {
      std::fprintf(stderr, "No data received for %s - local file %s not written\n", cmd.c_str(), target_.c_str());
      discard();
      return -1;
    }
    if (direct_) return 0;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
      std::fprintf(stderr, "Error writing local file %s: %s\n", target_.c_str(), std::strerror(errno));
      discard();
      return -1;
    }
    partial_set = 0;
    temp_.clear();
    return 0;
  }
  // After a download that failed: the reason of a write the local file
  // refused, if one did.
  void say_refused() const {
    if (sink_.error != 0)
      std::fprintf(stderr, "Error writing local file %s: %s\n", target_.c_str(), std::strerror(sink_.error));
  }
  // Drops the temporary file (what went to a FIFO or a device stays sent).
  void discard() {
    if (stream_ != nullptr) std::fclose(stream_);
    else if (sink_.fd >= 0) ::close(sink_.fd);
    stream_ = nullptr;
    sink_.fd = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    partial_set = 0;
    temp_.clear();
  }

private:
  // The stream over the descriptor; false (with errno) when there is none.
  bool attach(int fd) {
    if (fd < 0) return false;
    sink_ = Sink{fd, 0};
    stream_ = ::fopencookie(&sink_, "wb", cookie_io_functions_t{nullptr, sink_write, nullptr, sink_close});
    if (stream_ == nullptr) {
      const int e = errno;
      discard();
      errno = e;
      return false;
    }
    return true;
  }

  std::string target_, temp_;
  Sink sink_;
  std::FILE* stream_ = nullptr;
  bool direct_ = false;
  bool stdout_ = false;
};

// One exchange of the controller's text protocol.
int exchange(const Device& d, const std::string& func, const std::string& cmd, const std::string& file,
             const Inherited& out) {
  const bool get = begins(cmd, "get="), put = begins(cmd, "put=");
  // Non-blocking for every command: the transfers' waits are bounded by the
  // protocol's own budgets as the others are.
  int fd = qub_term_open(d.path.c_str());
  if (fd < 0) {
    std::fprintf(stderr, "Err opening dev=%s for func=%s. Try ipmqor help.\n", d.path.c_str(), func.c_str());
    std::exit(1);
  }
  qub_term_raw(fd, 0); // file blocks travel as binary
  int purged = qub_serial_purge(fd);
  if (purged > 0) std::fprintf(stderr, "Purging %d bytes of old data\n", purged);
  std::FILE* local = nullptr;
  Download download;
  if (get || put) {
    local = get ? (download.open(file, out) ? download.stream() : nullptr) : std::fopen(file.c_str(), "rb");
    if (local == nullptr) {
      std::fprintf(stderr, "Unable to open local file %s for %s: %s\n", file.c_str(), cmd.c_str(),
                   std::strerror(errno));
      qub_term_close(fd);
      return -1;
    }
  }
  int r = 0;
  char line[64];
  if (qub_serial_send(fd, cmd.c_str()) != 0) {
    std::fprintf(stderr, "Error sending cmd: %s\n", cmd.c_str());
    r = -1;
  } else if (int s = qub_serial_status(fd, line, sizeof line); s == -1) {
    std::fprintf(stderr, "Error getting command status from cmd: %s\n", cmd.c_str());
    r = -1;
  } else if (s < 0) {
    std::string status(line);
    while (!status.empty() && (status.back() == '\n' || status.back() == '\r')) status.pop_back();
    std::fprintf(stderr, "Error getting command status=%s from cmd: %s\n", status.c_str(), cmd.c_str());
    r = -1;
  }
  // The exchange's own text goes to standard output, or to standard error
  // when the downloaded data go to standard output.
  std::FILE* text = get && download.to_stdout() ? stderr : stdout;
  if (r == 0 && local != nullptr) {
    std::fprintf(text, "Start %s ", cmd.c_str());
    std::fflush(text);
    auto tick = [](void* to) {
      std::fputc('.', static_cast<std::FILE*>(to));
      std::fflush(static_cast<std::FILE*>(to));
    };
    r = get ? qub_serial_get(fd, local, tick, text) : qub_serial_put(fd, local, tick, text);
  }
  if (r == 0) {
    r = qub_serial_reply(
        fd,
        [](const char* piece, int length, void* to) {
          std::fwrite(piece, 1, size_t(length), static_cast<std::FILE*>(to));
          std::fflush(static_cast<std::FILE*>(to));
        },
        text);
  }
  if (get) {
    if (r == 0) r = download.keep(cmd);
    else download.say_refused();
  } else if (local != nullptr) {
    std::fclose(local);
  }
  // Only a file that came whole (or went out whole) is done.
  if (r == 0 && local != nullptr) std::fprintf(text, " done\n");
  qub_term_close(fd);
  return r;
}

// Opens the board as a card; a failure ends the run with status 1. A
// controller (QORUIC) is reached only through its USB JTAG link: an open
// whose link did not open (no controller at that device number) is such a
// failure, where every access would go to the driver node instead.
void card_open(QUBSTRUCT* p, const std::string& config) {
  const bool controller = config.rfind("QORUIC,", 0) == 0;
  const int opened = qub_open(p, config.c_str(), nullptr, 0);
  if (opened < 0 || (controller && qub_usblink_isopen() != 1)) {
    if (opened >= 0) qub_close(p);
    std::fprintf(stderr, "Error opening USB QUB device=%s - aborted\n", config.c_str());
    std::exit(1);
  }
}

// Prints the FPGA codes on the board's JTAG port. An ID no FPGA gave is a
// failed read (-1, with a message): the card's no-answer word (no card
// behind the controller), all ones (nothing on the chain the controller
// version names) or an even word (every IEEE 1149.1 ID ends in a 1 bit).
int identify(QUBSTRUCT* p) {
  const auto id = uint32_t(qub_getkeyl(p, 0, 117)), uid = uint32_t(qub_getkeyl(p, 0, 118));
  std::printf("Module ID=%08x UID=%08x\n", unsigned(id), unsigned(uid));
  if (id == ACMD_TIMEOUT) {
    std::fprintf(stderr, "Error reading Module ID: no card answered on this JTAG port\n");
    return -1;
  }
  if (id == 0xFFFFFFFFu || (id & 1u) == 0) {
    std::fprintf(stderr, "Error reading Module ID=%08x: no FPGA answered on this JTAG port\n", unsigned(id));
    return -1;
  }
  return 0;
}

// Reloads the controller's firmware through its boot loader.
int arduino_reload(const Device& d, const std::string& file) {
  if (!qub_is_root()) {
    std::fprintf(stderr, "Arduino reload function must be run as root\n");
    return -1;
  }
  struct stat st {};
  bool bin = file.size() > 4 && file.compare(file.size() - 4, 4, ".bin") == 0;
  if (!bin) {
    std::fprintf(stderr, "Arduino executable %s should end in .bin\n", file.c_str());
    return -1;
  }
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(file.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "Unable to open %s for Arduino load\n", file.c_str());
    return -1;
  }
  char* abs = ::realpath(file.c_str(), nullptr);
  if (abs == nullptr) {
    std::fprintf(stderr, "Unable to open %s for Arduino load\n", file.c_str());
    return -1;
  }
  std::string path(abs);
  std::free(abs);
  int fd = qub_term_open(d.path.c_str());
  if (fd < 0) {
    std::fprintf(stderr, "Unable to open port=%s for Arduino load\n", d.path.c_str());
    return -1;
  }
  std::printf("Reboot Arduino port=%s file=%s\n", d.path.c_str(), path.c_str());
  if (qub_term_raw(fd, 1200) != 0 || qub_term_dtr(fd, 1) != 0 || qub_term_dtr(fd, 0) != 0) {
    std::fprintf(stderr, "Unable to set port=%s to 1200 baud for Arduino load\n", d.path.c_str());
    qub_term_close(fd);
    return -1;
  }
  qub_term_close(fd);
  std::printf("Waiting 5 sec for /dev/ttyACM to rediscover ..\n");
  std::fflush(stdout);
  qub_sleep(5 * kSecond);
  std::string port = "--port=" + d.path;
  std::vector<std::string> v = {"/usr/bin/bossac", "-i", "-d", port, "-U", "true", "-i", "-e", "-w", "-v", path, "-R"};
  std::string shown;
  for (const auto& a : v) shown += (shown.empty() ? "" : " ") + a;
  std::printf("Exec: %s\n", shown.c_str());
  std::fflush(stdout);
  std::vector<const char*> argv;
  for (const auto& a : v) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  int rc = qub_run_program(argv.data(), kUploadTimeoutMs);
  std::printf("Done: %s\n", shown.c_str());
  if (rc != 0) {
    std::fprintf(stderr, "Arduino load failed status=%d\n", rc);
    return -1;
  }
  return 0;
}

int gps(const Device& d, const std::string& func, const std::string& flags, int site) {
  std::string f = flags + ",GPSOPTS=(APWR)";
  std::string config;
  int devno = d.devno;
  if (site == 3) {
    f += ",NOLOCK,NOSIG=0x83,IOM3=GPS";
    site = 9;
  }
  if (site == 9) {
    config = "QORUIC,DEVNO=" + std::to_string(devno) + "," + f + ",IOM=NONE,NOLOG,MUXCLK=N,";
  } else {
    int card = site >= 4 ? 1 : 0;
    int msite = site >= 4 ? site - 3 : site;
    config = "ZORODO,DEVNO=" + std::to_string(card) + ",IOM" + std::to_string(msite) + "=GPS," + f +
             ",IOM=NONE,NOLOG,MUXCLK=N,";
    site = msite;
  }
  auto p = std::make_unique<QUBSTRUCT>();
  card_open(p.get(), config);
  int r = 0;
  if (func == "uloadg") {
    int rev = qub_getGPSrev(p.get(), site);
    if (rev < 0) {
      // Nothing to load or set up where no card answers.
      std::fprintf(stderr, "Error reading GPS revision: no card answered on this JTAG port\n");
      qub_close(p.get());
      return -1;
    }
    int idx = site == 9 ? 0 : site - 1;
    if (idx >= 0 && idx < int(sizeof p->mrev)) p->mrev[idx] = int8_t(rev);
    if (site == 9) r = qub_loadfile(p.get(), rev == 2 ? "qorgpsx_d" : "qorgps_d", 0x0A000009);
    if (r >= 0) r = qub_setup_gps(p.get(), site);
  } else {
    r = qub_dump_gps(p.get(), site);
  }
  qub_close(p.get());
  return r;
}

} // namespace

int main(int argc, char** argv) {
  // The installation root (the GPS modules' images), unless QORROOT names
  // one: the folder above the program's own (bin/ipmqor of a root).
  qub_tools::set_root_from_own_place();
  std::string func = argc > 1 ? argv[1] : "status";
  if (func == "help" || func == "--help" || func == "-h") {
    usage(stdout);
    return 0;
  }
  std::string devarg = argc > 2 ? argv[2] : "-";
  std::string file = argc > 3 ? argv[3] : "none";
  if (argc > 4) {
    std::fprintf(stderr, "Too many arguments\n");
    argument_error();
  }
  Device d = parse_devno(devarg);
  const std::string up = upper(file);
  int loops = std::max(1, flag_number(up, "LOOP=", 1, 9));
  int site = flag_number(up, "GPS=IOM", 3, 1); // one digit
  int ucver = func.find("/pz") != std::string::npos ? 0x91 : func.find("/oz") != std::string::npos ? 0x8A : 0x81;
  std::string cmd = func;
  if (begins(cmd, "freqN=") || begins(cmd, "attnN=")) cmd[4] = char('0' + d.chan);
  const std::string dev = std::to_string(d.devno);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", unsigned(ucver));
  const std::string ucform = "QORUIC,DEVNO=" + dev + ",%s,UCVER=" + hex + ",IOM=NONE,NOLOG,MUXCLK=N,";
  auto with = [&](const std::string& text) {
    std::string s = ucform;
    s.replace(s.find("%s"), 2, text);
    return s;
  };

  // A download's local name that stands for a descriptor (/dev/stdout,
  // /dev/fd/N) names one the run was given: read before the run opens any.
  const Inherited out = begins(cmd, "get=") ? inherited(file) : Inherited{};

  int r = 0;
  for (int loop = 0; loop < loops; ++loop) {
    if (loop > 0) qub_sleep(kSecond);
    if (func == "reset" || func == "sniff" || func == "test" || func == "halt" || func == "tap") {
      auto p = std::make_unique<QUBSTRUCT>();
      card_open(p.get(), "QORUIC,DEVNO=" + dev + "," + file + ",IOM=NONE,NOLOG,MUXCLK=N,");
      if (func == "reset") r = qub_reset(p.get(), 0);
      else if (func == "halt") r = qub_reset(p.get(), 512);
      else if (func == "sniff") r = qub_sniff(p.get(), 0);
      else if (func == "test") r = qub_test(p.get(), 0, 0);
      else r = qub_test_ukeb(p.get());
      qub_close(p.get());
    } else if (func == "uloada" || func == "uload/ard") {
      r = arduino_reload(d, file);
    } else if (begins(func, "uuid")) {
      auto p = std::make_unique<QUBSTRUCT>();
      card_open(p.get(), with(file));
      r = identify(p.get());
      qub_close(p.get());
    } else if (begins(func, "uloadf")) {
      auto p = std::make_unique<QUBSTRUCT>();
      card_open(p.get(), with("VERBOSE"));
      r = qub_loadfile(p.get(), file.c_str(), 0x06000000);
      qub_close(p.get());
    } else if (func == "uloadg" || func == "gstatus" || func == "ustatg" || func == "udumpg") {
      r = gps(d, func, file, site);
    } else if (!begins(func, "uloadv") && !begins(func, "uload/")) {
      r = exchange(d, func, cmd, file, out);
    } else {
      auto p = std::make_unique<QUBSTRUCT>();
      card_open(p.get(), with("VERBOSE"));
      r = qub_loadfile(p.get(), file.c_str(), ucver == 0x91 ? 0x09000000 : 0x0A000000);
      qub_close(p.get());
    }
  }
  std::fflush(stdout);
  return r < 0 ? 1 : 0;
}

// A stub kept for the controller's lock; nothing calls it.
extern "C" int ipmqor_lock() { return 0; }
