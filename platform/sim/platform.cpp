#include "platform/sim/platform.h"
#include "platform/sim/jtag/jtagcard.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "hw/boot_hw.h"
#include "hw/bridge.h"
#include "platform/sim/boot/bootsim.h"
#include "platform/sim/boot/busmaster.h"
#include "platform/sim/boot/qspisim.h"
#include "platform/sim/dma/dmaengine.h"
#include "platform/sim/iom/gps/gps.h"
#include "platform/sim/keptstate.h"
#include "platform/sim/pm/tunersim.h"
#include "qub.h"

namespace qor::sim {

namespace {

constexpr int kSemMembers = 16;
// A driver buffer of this size or more lies in huge pages (Buffer::zeroed).
constexpr size_t kHugePage = size_t(2) << 20;

// The semaphore set of a process's simulated platforms: System V key
// kSemKeyPrefix | pid (pids stay below 2^22), never the real card lock's
// 0x5A7. All platforms of the process share it; it is removed when the last
// of them goes or the process exits, and a process making its set first
// removes the sets of processes that are gone without removing theirs.
constexpr key_t kSemKeyPrefix = 0x5A000000;
constexpr key_t kSemKeyMask = key_t(0xFF000000u);

// The semctl argument (the caller defines it).
union SemArg {
  int val;
  semid_ds* buf;
  unsigned short* array;
  seminfo* info;
};

// Removes the simulation's sets whose process is gone.
void remove_orphan_sets() {
  seminfo info{};
  SemArg arg{};
  arg.info = &info;
  const int last = ::semctl(0, 0, SEM_INFO, arg);
  for (int index = 0; index <= last; ++index) {
    semid_ds ds{};
    arg.buf = &ds;
    const int id = ::semctl(index, 0, SEM_STAT, arg);
    if (id < 0) continue;
    const key_t key = ds.sem_perm.__key;
    if ((key & kSemKeyMask) != kSemKeyPrefix) continue;
    const pid_t pid = pid_t(key & ~kSemKeyMask);
    if (pid <= 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) != 0 && errno == ESRCH) ::semctl(id, 0, IPC_RMID);
  }
}

struct ProcessSet {
  std::mutex m;
  int id = -1;
  int users = 0;   // live platforms
  pid_t owner = 0; // the process that made the set (a forked child shares it, never removes it)
  bool at_exit = false;
};

ProcessSet& process_set() {
  static ProcessSet s;
  return s;
}

void remove_process_set() {
  ProcessSet& s = process_set();
  std::lock_guard lk(s.m);
  if (s.id >= 0 && s.owner == ::getpid()) ::semctl(s.id, 0, IPC_RMID);
  s.id = -1;
}

int take_process_set() {
  ProcessSet& s = process_set();
  std::lock_guard lk(s.m);
  ++s.users;
  if (s.id >= 0) return s.id;
  remove_orphan_sets();
  const key_t key = kSemKeyPrefix | key_t(::getpid());
  // A set under this key now was left by an earlier process of this pid.
  if (const int old = ::semget(key, 0, 0); old >= 0) ::semctl(old, 0, IPC_RMID);
  s.id = ::semget(key, kSemMembers, IPC_CREAT | IPC_EXCL | 0600);
  if (s.id < 0) {
    std::perror("simulated platform semget");
    return -1;
  }
  s.owner = ::getpid();
  if (!s.at_exit) s.at_exit = std::atexit(remove_process_set) == 0;
  return s.id;
}

void give_process_set() {
  ProcessSet& s = process_set();
  std::unique_lock lk(s.m);
  if (s.users > 0 && --s.users > 0) return;
  lk.unlock();
  remove_process_set();
}

// Physical-address words, as the driver and the card carry bus addresses.
uint32_t phys_word(uint64_t a) { return long2phys(a); }
uint64_t phys_addr(uint32_t w) { return phys2long(w); }

int fail(int err) {
  errno = err;
  return -1;
}

bool parse_int(std::string_view s, int base, int& out) {
  // Eight digits at most, summed wide: eight hex digits overflow an int.
  if (s.empty() || s.size() > 8) return false;
  int64_t v = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : 99;
    if (d >= base) return false;
    v = v * base + d;
  }
  if (v > INT32_MAX) return false;
  out = int(v);
  return true;
}

int kind_type(std::string_view k) {
  std::string up(k);
  for (char& c : up) c = char(std::toupper(static_cast<unsigned char>(c)));
  if (up.size() == 4 && up.compare(0, 3, "QUB") == 0 && up[3] >= '1' && up[3] <= '9') return up[3] - '0';
  if (up == "ZAV4") return 10;
  if (up == "ZAV2") return 11;
  if (up == "TOVK3") return 12;
  int t = 0;
  if (up.size() > 4 && up.compare(0, 4, "TYPE") == 0 && parse_int(std::string_view(up).substr(4), 10, t) && t >= 1 &&
      t <= 12)
    return t;
  return 0;
}

// A processor-module model by its name (the file stem without "qor", any
// case); null for none.
const hw::PmModel* pm_model(std::string_view name) {
  auto same = [](char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
  };
  for (const hw::PmModel& m : hw::kPmModels) {
    std::string_view stem(m.stem);
    if (stem.starts_with("qor")) stem.remove_prefix(3);
    if (!name.empty() && std::ranges::equal(name, stem, same)) return &m;
  }
  return nullptr;
}

} // namespace

Platform::Platform(Options opt, bool install) : opt_(opt), installed_(install), creator_(::getpid()) {
  semid_ = take_process_set();
  if (installed_) {
    os::set_backend(this);
    os::set_clock(&clock_);
  }
}

Platform::~Platform() {
  for (auto& c : controllers_)
    if (c.slave >= 0) ::close(c.slave);
  for (auto& [n, slot] : cards_) slot.card->dma_engine().stop_realtime();
  if (!state_path_.empty() && ::getpid() == creator_) save_state();
  if (installed_) os::set_backend(nullptr);
  if (&qor::os::clock() == &clock_) os::set_clock(nullptr);
  for (auto& [fd, node] : nodes_) ::close(fd);
  if (::getpid() == creator_) give_process_set();
}

bool Platform::parse(std::string_view s, std::vector<std::pair<int, CardDesc>>& out) {
  out.clear();
  while (!s.empty()) {
    size_t comma = s.find(',');
    std::string_view item = s.substr(0, comma);
    s = comma == std::string_view::npos ? std::string_view{} : s.substr(comma + 1);
    if (item.empty()) continue;
    size_t colon = item.find(':');
    if (colon == std::string_view::npos) return false;
    int devno = 0, rev = 0;
    if (!parse_int(item.substr(0, colon), 10, devno) || devno > QUB_MAXDEV) return false;
    std::string_view kind = item.substr(colon + 1);
    // I/O modules last, one a site: "/GPS" or "/GPS.<revision>" (1 or 2,
    // default 2), its FPGA running the image of its revision.
    std::vector<int> gps;
    for (size_t slash; (slash = kind.rfind('/')) != std::string_view::npos;) {
      std::string_view m = kind.substr(slash + 1);
      int mrev = 2;
      if (m.size() == 5 && m[3] == '.' && (m[4] == '1' || m[4] == '2')) {
        mrev = m[4] - '0';
        m = m.substr(0, 3);
      }
      if (m.size() != 3 || std::toupper(static_cast<unsigned char>(m[0])) != 'G' ||
          std::toupper(static_cast<unsigned char>(m[1])) != 'P' ||
          std::toupper(static_cast<unsigned char>(m[2])) != 'S')
        break; // the engine's port count of a design ("@qub8qsfp/4"), or no item
      gps.insert(gps.begin(), mrev);
      kind = kind.substr(0, slash);
    }
    if (gps.size() > 2) return false;
    // Processor modules after the kind, one a site: "+KOLVAR"; "+TFDD"
    // (no site) gives the main FPGA its tuner cores.
    std::vector<const hw::PmModel*> pms;
    bool tfdd = false;
    for (size_t plus; (plus = kind.rfind('+')) != std::string_view::npos;) {
      const std::string_view name = kind.substr(plus + 1);
      kind = kind.substr(0, plus);
      if (name.size() == 4 && std::ranges::equal(name, std::string_view("TFDD"), [](char a, char b) {
            return std::toupper(static_cast<unsigned char>(a)) == b;
          })) {
        tfdd = true;
        continue;
      }
      const hw::PmModel* model = pm_model(name);
      if (model == nullptr) return false;
      pms.insert(pms.begin(), model);
    }
    if (pms.size() > 4) return false;
    // The main FPGA's design after '@' (family-8 cards), with the network
    // engine's port count after '/' (8 when not given).
    std::string design;
    int niop = -1;
    if (size_t at = kind.find('@'); at != std::string_view::npos) {
      std::string_view d = kind.substr(at + 1);
      kind = kind.substr(0, at);
      niop = 8;
      if (size_t slash = d.find('/'); slash != std::string_view::npos) {
        if (!parse_int(d.substr(slash + 1), 10, niop) || niop > 16) return false;
        d = d.substr(0, slash);
      }
      if (d.empty() || d.size() > 8) return false;
      for (char c : d) design += char(std::tolower(static_cast<unsigned char>(c)));
    }
    size_t dot = kind.find('.');
    if (dot != std::string_view::npos) {
      if (!parse_int(kind.substr(dot + 1), 16, rev) || rev > 15) return false;
      kind = kind.substr(0, dot);
    }
    int type = kind_type(kind);
    if (type == 0) return false;
    for (auto& [n, d] : out)
      if (n == devno) return false;
    CardDesc desc = CardDesc::of_type(type, rev);
    // Core windows belong to the series-5 cards' main FPGA.
    if (tfdd && (type < 5 || type > 9)) return false;
    desc.tfdd_cores = tfdd;
    if (!design.empty()) {
      if (type != 8) return false;
      for (size_t i = 0; i < design.size(); ++i) desc.design[i] = design[i];
      desc.niop = niop;
    }
    for (size_t i = 0; i < pms.size(); ++i) {
      // The module's FPGA answers its model's IDCODE and takes configuration.
      PmFit f(pms[i]->idcode, pms[i]->type, pms[i]->type);
      f.fpga.config = std::make_shared<XilinxConfig>();
      desc.pms[i] = f;
    }
    for (size_t i = 0; i < gps.size(); ++i) {
      ModuleFit f;
      f.fpga.idcode = 0x4000093; // the GPS module's FPGA
      f.fpga.irlen = 6;
      f.fpga.usercode = 0x5A71D; // its own image runs
      f.model = ModuleModel::Gps;
      f.revision = gps[i];
      desc.modules[i] = f;
    }
    out.emplace_back(devno, desc);
  }
  return !out.empty();
}

std::unique_ptr<Platform> Platform::from_env(std::string_view setting) {
  auto p = std::make_unique<Platform>(Options{}, false);
  std::vector<std::pair<int, CardDesc>> cards;
  // Board controllers ("acm..." items) first; the rest lists the cards.
  std::string rest;
  bool controllers_ok = true;
  for (std::string_view s = setting; !s.empty();) {
    size_t comma = s.find(',');
    std::string_view item = s.substr(0, comma);
    s = comma == std::string_view::npos ? std::string_view{} : s.substr(comma + 1);
    if (item.starts_with("acm")) {
      controllers_ok = p->add_controller_item(item) && controllers_ok;
    } else if (!item.empty()) {
      rest += std::string(item) + ",";
    }
  }
  if (!controllers_ok || (!rest.empty() && !parse(rest, cards)) || (rest.empty() && p->controllers_.empty())) {
    std::fprintf(stdout, "QORSIM=%.*s is not a list of simulated cards - no cards simulated\n", int(setting.size()),
                 setting.data());
    std::fflush(stdout);
    cards.clear();
  }
  // Each card boots as the boot tests' cards do: qub_reset loads its code
  // from the installation root's firmware.
  // Their bridges' bus masters run the bus throughput test.
  for (auto& [devno, desc] : cards) {
    Card& card = p->add_card(devno, desc);
    p->boots_.push_back(fit_boot(card));
    p->bus_masters_.push_back(fit_bus_master(card, p->boots_.back()->ioc));
    if (desc.tfdd_cores) {
      // One single-channel TFDD core in each of core windows 1 and 2: a
      // 200 MHz tuner clock, output mode 1 (decimations 4 to 4096).
      TunerCoreDesc core;
      core.clock_mhz = 200;
      core.o = 1;
      core.mdw = 12;
      for (uint32_t window : {0x10000000u, 0x20000000u}) fit_card_tuner_core(card, window, core);
      p->tuner_cores_.push_back(fit_card_tuner_cores(card, {0x10000000u, 0x20000000u}, 1));
    }
  }
  // The driver's status file of the simulated host: the RAM disk's place
  // (no RAM disk memory until a program gives it some), 4 KiB pages and no
  // driver RAM allocation. A run never reads the host's own status file.
  char status[160];
  std::snprintf(status, sizeof status,
                "RamStart  : %llu Mby\nRamDisk   : 0 Mby\nRamMapped : 0 Mby\nRamPage   : 4 Kby\nRamAlloc  : 0\n",
                static_cast<unsigned long long>(p->opt_.ramdisk_base >> 20));
  p->set_status_file(status);
  // The wall clock starts at the host's time of day, or at QORSIMWALL
  // (seconds since 1970) so that a run's times are the same every time.
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  double wall = double(tv.tv_sec) + double(tv.tv_usec) * 1e-6;
  // The library counts this clock's time in 64-bit words (microseconds of
  // a transfer's duration, milliseconds, whole seconds since 1950): a start
  // is taken only while its microseconds fit in 2^62, which leaves a run as
  // much again.
  constexpr uint64_t kLastWallUs = uint64_t(1) << 62;
  constexpr double kLastWall = double(kLastWallUs) / 1e6; // 4611686018427.387904 s
  if (const char* w = std::getenv("QORSIMWALL"); w && *w) {
    char* end = nullptr;
    const double v = std::strtod(w, &end);
    if (*end != '\0' || !std::isfinite(v) || v < 0)
      std::printf("QORSIMWALL=%s is not a time in seconds since 1970 - the host's time is used\n", w);
    else if (v > kLastWall)
      std::printf("QORSIMWALL=%s is past the simulated clock's range (%llu.%06llu s) - the host's time is used\n", w,
                  static_cast<unsigned long long>(kLastWallUs / 1000000),
                  static_cast<unsigned long long>(kLastWallUs % 1000000));
    else wall = v;
  }
  p->clock_.set_wall(wall);
  if (const char* kept = std::getenv("QORSIMSTATE"); kept && *kept) p->keep_state(kept);
  if (const char* root = std::getenv("QORSIMROOT"); root && std::string_view(root) == "1") p->set_root(true);
  if (const char* status = std::getenv("QORSIMPROGRAM"); status && *status)
    p->answer_programs(ProgramAnswer::Status, std::atoi(status));
  if (const char* kept = std::getenv("QORSIMSTATE"); kept && *kept) {
    p->program_log_ = std::string(kept) + ".programs";
    p->passthrough_log_ = std::string(kept) + ".passthrough";
    for (auto& c : p->controllers_) {
      c.ctl->log_path = std::string(kept) + ".acm" + std::to_string(c.ctl->number);
      c.ctl->events_path = c.ctl->log_path + ".events";
    }
  }
  return p;
}

namespace {

// The file a state path stands for: a link is followed to the file it names
// (which need not exist yet), so that the link stays. nullopt for a link
// that cannot be read or a chain past 40 links.
std::optional<std::string> linked_file(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> to(size_t(st.st_size > 0 ? st.st_size : 255) + 2);
    const ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
    if (n < 0 || size_t(n) >= to.size()) return std::nullopt;
    const std::string target(to.data(), size_t(n));
    const size_t slash = path.rfind('/');
    path = target[0] == '/' || slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
  }
  return std::nullopt;
}

} // namespace

void Platform::keep_state(std::string path) {
  state_path_.clear();
  auto refused = [&](const char* why) {
    std::printf("Simulated card state file %s %s - the cards start powered on and their state is not kept\n",
                path.c_str(), why);
    std::fflush(stdout);
  };
  // Opened as the system follows the path (a descriptor's name under /proc
  // too, whose link names no file) and without waiting: a FIFO with no
  // writer must not hold the run up.
  struct stat st {};
  const int fd = os::open_regular(path, &st);
  if (fd < 0 && errno == ELOOP) return refused("is a loop of links");
  if (fd < 0 && (errno == EISDIR || errno == EINVAL)) return refused("is not a regular file");
  if (fd < 0 && errno != ENOENT) return refused("cannot be read");
  // The file the state is saved to: a link is followed to it, so that the
  // link stays.
  const auto file = linked_file(path);
  if (!file) { // a link that could not be read
    if (fd >= 0) ::close(fd);
    return refused("cannot be read");
  }
  if (fd < 0) {
    state_path_ = *file; // no file: the cards were never powered
    return;
  }
  std::string text;
  char buf[65536];
  constexpr size_t kMaxFile = size_t(1) << 28;
  // A file larger than any state is corrupt without being read.
  const bool too_large = uintmax_t(st.st_size) > kMaxFile;
  ssize_t n = 0;
  while (!too_large && text.size() <= kMaxFile && (n = ::read(fd, buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buf, size_t(n));
  }
  ::close(fd);
  if (n < 0) return refused("cannot be read");
  // An empty file holds no state yet (a file made to be filled).
  const auto kept = too_large || text.size() > kMaxFile ? std::nullopt
                    : text.empty() ? std::optional<std::vector<KeptCard>>(std::vector<KeptCard>{})
                                   : read_kept(text);
  if (!kept) {
    std::printf("Simulated card state file %s is corrupt - the cards start powered on and their state is not saved "
                "over it\n",
                path.c_str());
    std::fflush(stdout);
    return;
  }
  // A file nobody may write (made read-only to keep a state) gives its
  // state and is not saved over: the save renames a new file over it,
  // which its permissions would not stop.
  if ((st.st_mode & 0222) == 0 || ::access(file->c_str(), W_OK) != 0) {
    std::printf("Simulated card state file %s is read-only - the cards take its state, which is not saved over it\n",
                path.c_str());
    std::fflush(stdout);
  } else {
    state_path_ = *file;
  }
  for (const KeptCard& k : *kept) {
    Card* c = card(k.devno);
    if (c && c->desc().type == k.type) give_kept(*c, k);
  }
}

void Platform::save_state() {
  std::vector<KeptCard> kept;
  for (auto& [devno, slot] : cards_) kept.push_back(take_kept(*slot.card));
  const std::string text = kept_text(kept);
  // Written to a new file beside it and renamed over it: a reader never
  // sees half a file. The new file is made afresh (never one that is there
  // already), and takes the permissions of the file it replaces. A path
  // that has become something other than a file since the cards took
  // their state is left alone.
  struct stat st {};
  const bool there = ::stat(state_path_.c_str(), &st) == 0;
  if (there && !S_ISREG(st.st_mode)) {
    std::printf("Simulated card state file %s is not a regular file - the cards' state is not saved\n",
                state_path_.c_str());
    return;
  }
  std::string tmp;
  int fd = -1;
  for (int i = 0; i < 100 && fd < 0; ++i) {
    tmp = state_path_ + ".new" + std::to_string(::getpid()) + "-" + std::to_string(i);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  bool ok = fd >= 0;
  if (ok && there) ok = ::fchmod(fd, st.st_mode & 07777) == 0;
  for (size_t at = 0; ok && at < text.size();) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) at += size_t(n);
  }
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  if (ok) ok = std::rename(tmp.c_str(), state_path_.c_str()) == 0;
  if (!ok) {
    std::printf("Cannot write the simulated card state file %s\n", state_path_.c_str());
    if (fd >= 0) std::remove(tmp.c_str());
  }
}

Card& Platform::add_card(int devno, const CardDesc& desc) {
  // The card is made, and its DMA engine given host memory, before the
  // platform's lock is taken: a card takes its own lock, and the one lock
  // order between the two is card first, platform second (the engine uses
  // host memory under the platform's lock, so no buffer is freed by driver
  // function 5 under a transfer in flight).
  CardSlot slot;
  slot.card = std::make_unique<Card>(devno, desc, &trace_, &clock_);
  slot.window = std::make_unique<std::array<uint32_t, Card::kWindowBytes / 4>>();
  slot.window->fill(0);
  Card* c = slot.card.get();
  c->dma_engine().set_host_memory([this](uint64_t bus, uint64_t len, const DmaEngine::HostUse& use) {
    std::lock_guard lk(m_);
    std::span<uint8_t> m = memory_at(bus, len);
    if (m.size() < len) return false;
    use(m);
    return true;
  });
  {
    std::lock_guard lk(m_);
    std::swap(cards_[devno], slot);
  }
  // A card this one replaced goes outside the platform's lock too.
  return *c;
}

Card* Platform::card(int devno) {
  std::lock_guard lk(m_);
  auto it = cards_.find(devno);
  return it == cards_.end() ? nullptr : it->second.card.get();
}

std::vector<Event> Platform::requests() const {
  std::vector<Event> out;
  for (const Event& e : trace_.all())
    if (e.kind == Event::Request) out.push_back(e);
  return out;
}

std::vector<Event> Platform::commands() const {
  std::vector<Event> out;
  for (const Event& e : trace_.all())
    if (e.kind == Event::Command) out.push_back(e);
  return out;
}

int Platform::open_descriptors() const {
  std::lock_guard lk(m_);
  return int(nodes_.size());
}

volatile uint32_t* Platform::window(int devno) {
  std::lock_guard lk(m_);
  auto it = cards_.find(devno);
  return it == cards_.end() ? nullptr : it->second.window->data();
}

void Platform::Unmap::operator()(uint8_t* p) const { ::munmap(p, bytes); }

Platform::Buffer Platform::Buffer::zeroed(uint64_t bus, size_t bytes) {
  Buffer none{bus, std::unique_ptr<uint8_t, Unmap>(nullptr, Unmap{0}), {}};
  // A buffer of a huge page or more starts on a huge-page boundary and asks
  // for huge pages, as a driver's DMA memory is physically contiguous and
  // mapped in large pieces. In 4 KiB pages, each page of a fresh buffer costs
  // a fault at the card's first write and again at the host kernel's first
  // read of it (a write() from the ring); on a virtualised host that is tens
  // of microseconds a page, more than moving the page's bytes many times over.
  const size_t room = bytes >= kHugePage ? bytes + kHugePage : bytes;
  if (bytes == 0 || room < bytes) return none;
  void* m = ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return none;
  auto* p = static_cast<uint8_t*>(m);
  if (room != bytes) {
    // The huge-page-aligned `bytes` inside the mapping stay; what lies
    // before and after them goes back.
    const uintptr_t from = reinterpret_cast<uintptr_t>(p);
    const size_t head = size_t(((from + kHugePage - 1) & ~uintptr_t(kHugePage - 1)) - from);
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const size_t used = (bytes + page - 1) / page * page;
    if (head > 0) ::munmap(p, head);
    if (room - head > used) ::munmap(p + head + used, room - head - used);
    p += head;
    // Where the system has no huge pages, the buffer stays in small ones.
    ::madvise(p, bytes, MADV_HUGEPAGE);
  }
  return Buffer{bus, std::unique_ptr<uint8_t, Unmap>(p, Unmap{bytes}), {p, bytes}};
}

Platform::Buffer* Platform::buffer_at(uint64_t bus) {
  auto it = buffers_.upper_bound(bus);
  if (it == buffers_.begin()) return nullptr;
  --it;
  Buffer& b = it->second;
  return bus < b.bus + b.mem.size() ? &b : nullptr;
}

uint64_t Platform::free_bus(uint64_t size) const {
  // The taken ranges (driver buffers, the RAM disk, registered memory) in
  // address order: the lowest gap from the DMA base that holds size bytes,
  // on a page boundary, or the first page past them all.
  constexpr uint64_t kPage = 4096;
  uint64_t at = (opt_.dma_base + kPage - 1) & ~(kPage - 1);
  auto b = buffers_.begin();
  auto x = external_.begin();
  while (b != buffers_.end() || x != external_.end()) {
    uint64_t start = 0, end = 0;
    if (x == external_.end() || (b != buffers_.end() && b->first <= x->first)) {
      start = b->first;
      end = b->first + b->second.mem.size();
      ++b;
    } else {
      start = x->first;
      end = x->first + x->second.size();
      ++x;
    }
    if (end <= at) continue;
    if (start >= at + size) break;
    at = (end + kPage - 1) & ~(kPage - 1);
  }
  return at;
}

std::span<uint8_t> Platform::dma_memory(uint32_t physword) {
  std::lock_guard lk(m_);
  uint64_t bus = phys_addr(physword);
  Buffer* b = buffer_at(bus);
  if (!b) return {};
  return std::span<uint8_t>(b->mem).subspan(bus - b->bus);
}

std::span<uint8_t> Platform::external_at(uint64_t bus) {
  auto it = external_.upper_bound(bus);
  if (it == external_.begin()) return {};
  --it;
  if (bus >= it->first + it->second.size()) return {};
  return it->second.subspan(bus - it->first);
}

uint64_t Platform::register_memory(std::span<uint8_t> mem) {
  std::lock_guard lk(m_);
  const uint64_t size = (mem.size() + 4095) & ~uint64_t(4095);
  const uint64_t bus = free_bus(size ? size : 4096);
  external_.emplace(bus, mem);
  return bus;
}

void Platform::unregister_memory(uint64_t bus) {
  std::lock_guard lk(m_);
  external_.erase(bus);
}

std::span<uint8_t> Platform::host_memory(uint64_t bus, uint64_t len) {
  std::lock_guard lk(m_);
  return memory_at(bus, len);
}

std::span<uint8_t> Platform::memory_at(uint64_t bus, uint64_t len) {
  std::span<uint8_t> m;
  if (Buffer* b = buffer_at(bus)) m = std::span<uint8_t>(b->mem).subspan(bus - b->bus);
  else m = external_at(bus);
  if (m.size() < len) return {};
  return m.first(len);
}

size_t Platform::dma_buffers() const {
  std::lock_guard lk(m_);
  return buffers_.size();
}

Card* Platform::card_of_window(volatile uint32_t* window) {
  std::lock_guard lk(m_);
  for (auto& [n, slot] : cards_)
    if (window == slot.window->data()) return slot.card.get();
  return nullptr;
}

int Platform::open_node(const qor::os::Node& asked, int flags) {
  (void)flags;
  OpenNode node{NodeKind::Card, -1};
  switch (asked.kind) {
  case qor::os::Node::Kind::Card:
    if (!card(asked.number)) return fail(ENOENT);
    node = {NodeKind::Card, asked.number};
    break;
  case qor::os::Node::Kind::RamDisk: node = {NodeKind::Ram, -1}; break;
  case qor::os::Node::Kind::PhysMem: node = {NodeKind::Mem, -1}; break;
  case qor::os::Node::Kind::DmaMem: node = {NodeKind::Pmem, -1}; break;
  case qor::os::Node::Kind::Named: return fail(ENOENT);
  }
  int fd = ::eventfd(0, EFD_CLOEXEC); // a real descriptor that names no host path
  if (fd < 0) return -1;
  std::lock_guard lk(m_);
  nodes_[fd] = node;
  return fd;
}

int Platform::close(int fd) {
  std::lock_guard lk(m_);
  auto it = nodes_.find(fd);
  if (it == nodes_.end()) return fail(EBADF);
  nodes_.erase(it);
  return ::close(fd);
}

int Platform::ioctl(int fd, unsigned long request, void* block) {
  OpenNode node;
  {
    std::lock_guard lk(m_);
    auto it = nodes_.find(fd);
    if (it == nodes_.end()) return fail(EBADF);
    node = it->second;
  }
  if (request != hw::kDriverRequest || (node.kind != NodeKind::Card && node.kind != NodeKind::Ram)) return fail(ENOTTY);
  if (!block) return fail(EFAULT);
  hw::DriverBlock b;
  std::memcpy(&b, block, sizeof b);
  Event e;
  e.kind = Event::Request;
  e.devno = node.devno;
  e.function = b.function;
  e.offset = b.offset;
  e.bytes = b.bytes;
  int rc = driver(node, b);
  int err = errno;
  e.status = rc == 0 ? b.status : -1;
  trace_.add(e);
  if (rc != 0) return fail(err);
  std::memcpy(static_cast<char*>(block) + offsetof(hw::DriverBlock, status), &b.status, sizeof b.status);
  return 0;
}

// The driver functions. Returns 0 with b.status set, or -1 with errno.
int Platform::driver(const OpenNode& node, hw::DriverBlock& b) {
  Card* c = node.kind == NodeKind::Card ? card(node.devno) : nullptr;
  if (node.kind == NodeKind::Card && !c) return fail(ENODEV);
  auto* words = static_cast<int32_t*>(b.buffaddr);
  auto need = [&](int32_t n) { return b.buffaddr != nullptr && b.bytes >= n; };
  b.status = 0;
  switch (b.function) {
  case 0: {
    if (!need(4)) return fail(EFAULT);
    std::lock_guard lk(m_);
    words[0] = opt_.driver_version;
    b.status = 4;
    if (need(8)) {
      words[1] = int32_t(cards_.size());
      b.status = 8;
    }
    return 0;
  }
  case 1:
  case 2: {
    if (!c) return fail(EINVAL);
    if (b.bytes < 0 || (b.bytes > 0 && !b.buffaddr)) return fail(EFAULT);
    auto* bytes = static_cast<uint8_t*>(b.buffaddr);
    const uint32_t off = uint32_t(b.offset);
    const bool fifo = (off & ~3u) == uint32_t(hw::kRegFifo);
    std::lock_guard lk(c->mutex());
    int32_t moved = 0;
    while (moved < b.bytes) {
      int32_t n = std::min<int32_t>(4, b.bytes - moved);
      uint32_t w = 0;
      if (b.function == 1) {
        if (fifo && c->to_host_empty()) break;
        w = c->reg_read(off);
        std::memcpy(bytes + moved, &w, size_t(n));
      } else {
        if (fifo && c->from_host_full()) break;
        std::memcpy(&w, bytes + moved, size_t(n));
        c->reg_write(off, w);
      }
      moved += n;
    }
    b.status = moved;
    return 0;
  }
  case 3: {
    if (!c) return fail(EINVAL);
    if (!need(20)) return fail(EFAULT);
    const Card::Command k{uint32_t(words[0]), uint32_t(words[1]), uint32_t(words[2]), uint32_t(words[3]),
                          uint32_t(words[4])};
    if (std::optional<uint32_t> answer = c->mailbox_command(k)) {
      words[0] = int32_t(*answer);
      b.status = 4;
    }
    return 0;
  }
  case 4: {
    uint64_t size = phys_addr(uint32_t(b.bytes));
    if (size == 0 || size > opt_.dma_limit) return 0;
    size = (size + 4095) & ~uint64_t(4095);
    std::lock_guard lk(m_);
    Buffer buf = Buffer::zeroed(free_bus(size), size_t(size));
    if (buf.mem.empty()) return 0;
    b.status = int32_t(phys_word(buf.bus));
    buffers_.emplace(buf.bus, std::move(buf));
    return 0;
  }
  case 5: {
    std::lock_guard lk(m_);
    auto it = buffers_.find(phys_addr(uint32_t(b.offset)));
    if (it == buffers_.end()) return fail(EINVAL);
    buffers_.erase(it);
    b.status = 1;
    return 0;
  }
  case 6: {
    std::lock_guard lk(m_);
    uint64_t bus = phys_addr(uint32_t(b.offset)), size = phys_addr(uint32_t(b.bytes));
    Buffer* buf = buffer_at(bus);
    uint64_t mapped = buf ? std::min<uint64_t>(size, buf->bus + buf->mem.size() - bus)
                          : std::min<uint64_t>(size, external_at(bus).size());
    b.status = int32_t(phys_word(mapped));
    return 0;
  }
  case 7: {
    if (!c) return fail(EINVAL);
    if (b.bytes < 0 || b.bytes > 1024 || (b.bytes > 0 && !b.buffaddr)) return fail(EINVAL);
    auto* bytes = static_cast<const uint8_t*>(b.buffaddr);
    std::lock_guard lk(c->mutex());
    for (int32_t i = 0; i < b.bytes; ++i) c->byte_write(uint32_t(b.offset), bytes[i]);
    b.status = b.bytes;
    return 0;
  }
  case 11: b.status = int32_t(phys_word(opt_.ramdisk_base)); return 0;
  case 12: {
    if (!(b.bytes == 4 || b.bytes == 32) || !b.buffaddr) return fail(EINVAL);
    std::span<const int32_t> rec(words, size_t(b.bytes / 4));
    if (c) {
      c->store_health(rec);
    } else {
      std::lock_guard lk(m_);
      ram_health_.fill(0);
      std::copy(rec.begin(), rec.end(), ram_health_.begin());
    }
    b.status = b.bytes;
    return 0;
  }
  case 13: {
    if (!need(16)) return fail(EFAULT);
    std::array<int32_t, 8> rec;
    if (c) {
      rec = c->health();
    } else {
      std::lock_guard lk(m_);
      rec = ram_health_;
    }
    std::memcpy(words, rec.data(), 16);
    b.status = 16;
    return 0;
  }
  case 15: {
    if (!c) return fail(EINVAL);
    if (!need(4)) return fail(EFAULT);
    words[0] = int32_t(c->cfg_read(uint32_t(b.offset)));
    b.status = 4;
    return 0;
  }
  case 16: {
    // Passed through to the host's driver; a child run writes each call
    // (node, offset and first word) beside the kept state.
    if (!passthrough_log_.empty()) {
      if (std::FILE* f = std::fopen(passthrough_log_.c_str(), "ab")) {
        std::fprintf(f, "node=%d offset=%d word=%d\n", node.devno, int(b.offset), need(4) ? int(words[0]) : 0);
        std::fclose(f);
      }
    }
    b.status = 4;
    return 0;
  }
  case 99: b.status = 1; return 0;
  default: return fail(EINVAL);
  }
}

void* Platform::mmap(size_t length, int prot, int flags, int fd, off_t offset) {
  (void)prot;
  (void)flags;
  std::lock_guard lk(m_);
  auto it = nodes_.find(fd);
  if (it == nodes_.end()) {
    errno = EBADF;
    return MAP_FAILED;
  }
  uint64_t bus = uint64_t(offset);
  if (it->second.kind == NodeKind::Mem) {
    for (auto& [n, slot] : cards_)
      if (slot.card->desc().bar0 == bus && length <= Card::kWindowBytes) return slot.window->data();
  } else if (it->second.kind != NodeKind::Card) {
    Buffer* b = buffer_at(bus);
    // Compared as the room left, so that no length wraps the sum round.
    if (b && length > 0 && length <= b->bus + b->mem.size() - bus) return b->mem.data() + (bus - b->bus);
  }
  errno = EINVAL;
  return MAP_FAILED;
}

int Platform::munmap(void* addr, size_t length) {
  (void)length;
  std::lock_guard lk(m_);
  for (auto& [n, slot] : cards_)
    if (addr == slot.window->data()) return 0;
  for (auto& [bus, b] : buffers_) {
    auto* p = static_cast<uint8_t*>(addr);
    if (p >= b.mem.data() && p < b.mem.data() + b.mem.size()) return 0;
  }
  return fail(EINVAL);
}

uint32_t Platform::window_read(volatile uint32_t* window, uint32_t offset) {
  Card* c = card_of_window(window);
  if (!c) return os::Backend::window_read(window, offset);
  uint32_t v = c->reg_read(offset);
  window[(offset & (Card::kWindowBytes - 4)) / 4] = v;
  return v;
}

void Platform::window_write(volatile uint32_t* window, uint32_t offset, uint32_t value) {
  Card* c = card_of_window(window);
  if (!c) return os::Backend::window_write(window, offset, value);
  window[(offset & (Card::kWindowBytes - 4)) / 4] = value;
  c->reg_write(offset, value);
}

int Platform::semget(int nsems) {
  if (semid_ < 0) return fail(ENOSPC);
  if (nsems > kSemMembers) return fail(EINVAL);
  return semid_;
}

int Platform::semop(int semid, sembuf* ops, size_t nops) { return ::semop(semid, ops, nops); }

int Platform::semctl(int semid, int semnum, int cmd, int arg) { return ::semctl(semid, semnum, cmd, arg); }

void Platform::add_terminal(const os::Terminal& t, std::string target) {
  std::lock_guard lk(m_);
  terminals_[t] = std::move(target);
}

void Platform::set_status_file(std::string text) {
  std::lock_guard lk(m_);
  status_file_ = std::move(text);
}

int Platform::open_terminal(const os::Terminal& t) {
  std::string target;
  {
    std::lock_guard lk(m_);
    auto it = terminals_.find(t);
    if (it == terminals_.end()) {
      errno = ENOENT;
      return -1;
    }
    target = it->second;
  }
  return ::open(target.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

bool Platform::terminal_link(const std::string& path, std::string& target) {
  std::lock_guard lk(m_);
  auto it = links_.find(path);
  if (it == links_.end()) return false;
  target = it->second;
  return true;
}

BoardController* Platform::add_board_controller(int n, const std::string& alias) {
  int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (m < 0) return nullptr;
  if (::grantpt(m) != 0 || ::unlockpt(m) != 0) {
    ::close(m);
    return nullptr;
  }
  std::string slave = ::ptsname(m);
  // A raw slave kept open: the line stays raw between the program's opens.
  int keep = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (keep < 0) {
    ::close(m);
    return nullptr;
  }
  termios tio{};
  if (::tcgetattr(keep, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::tcsetattr(keep, TCSANOW, &tio);
  }
  const std::string path = "/dev/ttyACM" + std::to_string(n);
  add_terminal(os::Terminal::named(path), slave);
  add_terminal(os::Terminal::usb_link(n), slave);
  if (!alias.empty()) {
    add_terminal(os::Terminal::named("/dev/qortty-" + alias), slave);
    std::lock_guard lk(m_);
    links_["/dev/qortty-" + alias] = path;
  }
  Controller c;
  c.slave = keep;
  c.ctl = std::make_unique<BoardController>(m);
  BoardController* ctl = c.ctl.get();
  ctl->number = n;
  struct Poll {
    BoardController* ctl;
    os::VirtualClock::Timer* timer = nullptr;
  };
  auto poll = std::make_shared<Poll>(Poll{ctl});
  c.poller = std::make_unique<os::VirtualClock::Timer>(clock_, [poll](uint64_t now) {
    poll->ctl->poll(now);
    poll->timer->at(now + 1);
  });
  os::VirtualClock::Timer* t = c.poller.get();
  poll->timer = t;
  t->at(0);
  controllers_.push_back(std::move(c));
  return ctl;
}

namespace {

// The main FPGA of a card behind a board controller, on the chain port 0
// reaches: an Intel-family part on type-9 cards, a Xilinx part (chain
// 0x1030 on type-8 cards) on the others. Its USERCODE tells the card:
// 0x5A700000, the type times 16, the revision.
std::pair<uint32_t, JtagDevice> main_fpga(const CardDesc& d) {
  JtagDevice f;
  f.usercode = 0x5A700000u | uint32_t(d.type) << 4 | uint32_t(d.revision & 15);
  if (d.type == 9) {
    f.idcode = 0x034310DDu;
    f.irlen = 10;
    f.intel = true;
    return {kChainMain, f};
  }
  f.idcode = 0x03651093u;
  f.irlen = 6;
  return {d.type == 8 ? kChainMain | 0x20 : kChainMain, f};
}

} // namespace

void Platform::fit_card_behind(Controller& c, int n, CardDesc desc) {
  auto fpga = main_fpga(desc);
  std::shared_ptr<AgilexBootFlash> flash;
  if (desc.type == 9) {
    // The FPGA with its boot flash; the flash update reaches it on the
    // chain of port 1 (site 1's, when no module is fitted there).
    flash = fit_agilex_boot_flash(fpga.second);
    if (desc.modules[0].fpga.idcode == 0) desc.chains.devices.push_back({kChainSite1, fpga.second});
  }
  desc.chains.devices.push_back(fpga);
  c.card = std::make_unique<Card>(n, desc, &trace_, &clock_);
  c.boot = fit_boot(*c.card);
  c.ctl->usb = std::make_unique<UsbController>();
  drive_card(*c.ctl->usb, *c.card);
  if (flash) link_agilex_boot_flash(*c.ctl->usb, flash);
}

bool Platform::add_controller_item(std::string_view item) {
  // acm<n>[=alias][:<card>][!silent|!nostatus|!noend|!block<len>|!dribble|!stale|!gps[.<rev>]]...
  item.remove_prefix(3);
  std::vector<std::string_view> faults;
  for (size_t bang; (bang = item.rfind('!')) != std::string_view::npos;) {
    faults.push_back(item.substr(bang + 1));
    item = item.substr(0, bang);
  }
  // The card behind the controller: a card item without its device number.
  std::optional<CardDesc> behind;
  if (size_t colon = item.find(':'); colon != std::string_view::npos) {
    std::vector<std::pair<int, CardDesc>> one;
    if (!parse("0:" + std::string(item.substr(colon + 1)), one) || one.size() != 1) return false;
    behind = one[0].second;
    item = item.substr(0, colon);
  }
  std::string alias;
  if (size_t eq = item.find('='); eq != std::string_view::npos) {
    alias = std::string(item.substr(eq + 1));
    item = item.substr(0, eq);
    if (alias.empty()) return false;
  }
  int n = 0;
  if (!parse_int(item, 10, n) || n > 99) return false;
  BoardController* ctl = add_board_controller(n, alias);
  if (ctl == nullptr) return false;
  if (behind) fit_card_behind(controllers_.back(), n, *behind);
  ctl->sd["a.dat"] = std::string();
  for (int i = 0; i < 1300; ++i) ctl->sd["a.dat"].push_back(char('a' + i % 26));
  for (std::string_view f : faults) {
    if (f == "silent") ctl->silent = true;
    else if (f == "nostatus") ctl->no_status = true;
    else if (f == "noend") ctl->no_end = true;
    else if (f == "dribble") ctl->dribble = true;
    else if (f == "stale") ctl->leave_stale("Power=on\nendCMD\n"); // an earlier reply nobody read
    else if (f.starts_with("block") && parse_int(f.substr(5), 10, ctl->block_length)) continue;
    else if (f == "gps" || f == "gps.1" || f == "gps.2") {
      // The controller's own GPS module (JTAG port 9), its image running:
      // it lives on the chains of the card behind the controller.
      Card* card = controllers_.back().card.get();
      if (card == nullptr) return false;
      JtagDevice fpga; // it takes the image the set-up loads
      fpga.idcode = 0x4000093;
      fpga.irlen = 6;
      fpga.usercode = 0x5A71D;
      fpga.config = std::make_shared<XilinxConfig>();
      card->jtag().chains.add(kChainController, fpga);
      if (!make_gps(*card, 9, f == "gps.1" ? 1 : 2, true)) return false;
    } else return false;
  }
  return true;
}

int Platform::set_serial_dtr(int fd, bool raised) {
  ++dtr_changes_;
  // The controller on the other end of the line sees the change with the
  // line's speed then.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  termios tio{};
  const int baud = ::tcgetattr(fd, &tio) == 0 && ::cfgetospeed(&tio) == B1200 ? 1200 : 0;
  for (auto& c : controllers_) {
    struct stat cs {};
    if (c.slave >= 0 && ::fstat(c.slave, &cs) == 0 && cs.st_rdev == st.st_rdev) {
      c.ctl->line_changed(baud, raised, clock_.time_us());
      break;
    }
  }
  return 0;
}

std::FILE* Platform::open_install_file(std::string_view name) { return os::open_set_install_file(name); }

std::FILE* Platform::open_net_config(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return nullptr;
  return os::open_set_install_file("var/etc/" + std::string(name));
}

bool Platform::read_status_file(std::string& text) {
  std::lock_guard lk(m_);
  if (!status_file_) return false;
  text = *status_file_;
  return true;
}

} // namespace qor::sim
