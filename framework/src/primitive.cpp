// Primitives of the process: each runs a plug-in's mainroutine_ on its own
// thread with its arguments, switches, break word, message queue and
// widgets; mailboxes are queues without a thread (a test, the runner).
// A thread whose primitive ended waits to run the next one: the process
// starts a thread only when every one it has is busy. Results are one
// table for the process. One lock guards all of it.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <pthread.h>
#include <unistd.h>
#include <vector>

#include "internal.h"

namespace qorfw {
namespace {

constexpr int kWidgetsPer = 1000; // widget ids: primitive id * 1000 + n

using FilesRoutine = void (*)(void);

struct Message {
  std::string name;
  int sender = 0, info = 0, count = 0;
  std::vector<uint8_t> data;
};

enum class WidgetKind { List, Long, Double };

// A widget's value and its change flag are read and written together,
// under the widget's own small lock (`busy`, taken through
// std::atomic_ref): its own primitive reads them without the process's
// lock, and a write that fell between its look at the flag and its look at
// the value was seen as one change twice, the first value missed.
struct Widget {
  WidgetKind kind;
  std::string label;
  double value, min, max, step;
  std::vector<std::string> items;
  bool changed = false;
  bool busy = false;
};

// Holds a widget's own lock: a write and a read of value and flag are one
// step each. Held only for those few loads and stores, so a wait for it
// spins.
class WidgetHold {
public:
  explicit WidgetHold(Widget& w) : busy_(w.busy) {
    while (busy_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
  }
  ~WidgetHold() { busy_.store(false, std::memory_order_release); }
  WidgetHold(const WidgetHold&) = delete;
  WidgetHold& operator=(const WidgetHold&) = delete;

private:
  std::atomic_ref<bool> busy_;
};

struct Primitive {
  int id = 0;
  bool mailbox = false;
  std::string name;
  std::vector<std::string> args, upper_args;
  std::map<std::string, std::optional<std::string>> switches;
  int32_t brk = 0; // read and written atomically
  qorfw_options opt{};
  std::deque<Message> inbox;
  std::atomic<size_t> queued{0}; // messages in the inbox, read without the lock
  std::vector<Widget> widgets;
  void (*entry)(void) = nullptr;
  bool synced = false, ended = false;
  int end_code = 0;
  std::string error_text;
  int warnings = 0;
  std::string last_warning;
  // A primitive looked at by qorfw_check_files, not run: the files its
  // plug-in's files routine names; its failures are not printed.
  bool checking = false;
  struct NamedFile {
    std::string role;
    bool writes = false;
    HostFiles files;
  };
  std::vector<NamedFile> files;
};

struct Result {
  char type;
  double number;
  std::string text;
};

std::mutex m;
std::condition_variable cv;
// A thread of primitives between two of them: it waits for `next`. The
// threads never end, so their records (on their own stacks) are never
// destroyed while they wait.
struct IdleThread {
  std::condition_variable wake;
  std::shared_ptr<Primitive> next;
};
// The threads waiting for a primitive, the one that ended last at the back.
std::vector<IdleThread*> idle;
std::map<int, std::shared_ptr<Primitive>> prims;
std::map<std::string, Result> results;
int next_id = 1;
int32_t process_break = 0;
thread_local Primitive* current = nullptr;

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "/NAME" or "/NAME=value": a name of letters, digits and underscores that
// begins with a letter.
bool is_switch(const std::string& a, std::string& name, std::optional<std::string>& value) {
  if (a.size() < 2 || a[0] != '/' || !std::isalpha(static_cast<unsigned char>(a[1]))) return false;
  size_t i = 1;
  while (i < a.size() && (std::isalnum(static_cast<unsigned char>(a[i])) || a[i] == '_')) ++i;
  if (i == a.size()) {
    name = upper(a.substr(1));
    value.reset();
    return true;
  }
  if (a[i] != '=') return false;
  // "/NAME=" keeps its empty value: a text switch reads it as bare, a
  // number switch refuses it (an empty number is not the bare switch's 1).
  name = upper(a.substr(1, i - 1));
  value = a.substr(i + 1);
  return true;
}

std::shared_ptr<Primitive> find(int id) {
  auto it = prims.find(id);
  return it == prims.end() ? nullptr : it->second;
}

// Widget `id` of its owner p, or null.
Widget* widget_of(Primitive& p, int id) {
  const int n = id % kWidgetsPer;
  if (n < 1 || n > int(p.widgets.size())) return nullptr;
  return &p.widgets[size_t(n - 1)];
}

// A widget by id (the lock held). The calling primitive's own widgets,
// which a plug-in reads at every step of its loop, are found without a
// look-up in the table.
Widget* widget(int id) {
  if (id <= 0) return nullptr;
  const int owner = id / kWidgetsPer;
  if (current && current->id == owner) return widget_of(*current, id);
  auto it = prims.find(owner);
  return it == prims.end() ? nullptr : widget_of(*it->second, id);
}

// The switch of the calling primitive: absent (nullptr), bare (empty
// optional) or with a value.
const std::optional<std::string>* switch_of(const char* name) {
  if (!current || !name) return nullptr;
  auto it = current->switches.find(upper(name));
  return it == current->switches.end() ? nullptr : &it->second;
}

// A number of a switch. A value that is not one is a bad command line: it
// ends the primitive (outside a primitive: nullopt, with a message).
std::optional<double> number(const char* name, const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const char* s = text.c_str();
  double v;
  if ((text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ||
      (text.size() > 3 && text[0] == '-' && text[1] == '0' && (text[2] == 'x' || text[2] == 'X')))
    v = double(std::strtoll(s, &end, 16));
  else v = std::strtod(s, &end);
  if (end == s || *end != '\0' || errno == ERANGE || !std::isfinite(v)) {
    const std::string why = "Bad command line: switch /" + upper(name) + "=" + text + " is not a number";
    if (current) fail(why);
    std::printf("%s\n", why.c_str());
    return std::nullopt;
  }
  return v;
}

int to_int(double v) {
  if (v >= double(INT_MAX)) return INT_MAX;
  if (v <= double(INT_MIN)) return INT_MIN;
  return int(v);
}

int widget_init(WidgetKind kind, const char* label, double value, double min, double max, double step,
                std::vector<std::string> items) {
  std::lock_guard g(m);
  Primitive* p = current;
  if (!p) {
    std::printf("Err: a widget needs a primitive\n");
    return -1;
  }
  if (int(p->widgets.size()) >= kWidgetsPer - 1) {
    std::printf("Err: too many widgets\n");
    return -1;
  }
  p->widgets.push_back(Widget{kind, label ? label : "", value, min, max, step, std::move(items), false, false});
  return p->id * kWidgetsPer + int(p->widgets.size());
}

int widget_get(int id, double* value) {
  if (current && current->id == id / kWidgetsPer) {
    // A primitive reads its own widgets (at every step of its loop) without
    // the process's lock: only it adds widgets to its list, so the list
    // stays as it is while it reads. The flag is taken and cleared with the
    // value in one step: a change seen brings its own value.
    Widget* w = widget_of(*current, id);
    if (!w) return -1;
    WidgetHold hold(*w);
    const bool changed = w->changed;
    w->changed = false;
    if (value) *value = w->value;
    return changed ? 1 : 0;
  }
  std::lock_guard g(m);
  Widget* w = widget(id);
  if (!w) return -1;
  WidgetHold hold(*w);
  if (value) *value = w->value;
  return w->changed ? 1 : 0;
}

int widget_put(int id, double value) {
  std::lock_guard g(m);
  Widget* w = widget(id);
  if (!w) return -1;
  WidgetHold hold(*w);
  w->value = value;
  // A write by anyone but the owner is a change the owner sees.
  if (!(current && current->id == id / kWidgetsPer)) w->changed = true;
  return 1;
}

int post(int to, const char* name, int info, int count, const void* data, int bytes, int from) {
  if (!name || bytes < 0 || bytes > QORFW_MSGDATA || (bytes > 0 && !data)) {
    std::printf("Err: message refused (name missing or more than %d data bytes)\n", QORFW_MSGDATA);
    return -1;
  }
  Message msg;
  msg.name.assign(name, strnlen(name, QORFW_MSGNAME));
  msg.sender = from;
  msg.info = info;
  msg.count = count;
  if (bytes > 0) msg.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
  std::lock_guard g(m);
  auto p = find(to);
  if (!p || p->ended) return -1;
  p->inbox.push_back(std::move(msg));
  p->queued.fetch_add(1, std::memory_order_release);
  return 1;
}

int take(Primitive* p, char* name, int* sender, int* info, int* count, void* data, int* bytes) {
  // Most looks find no message: they take no lock.
  if (!p || p->queued.load(std::memory_order_acquire) == 0) return 0;
  std::lock_guard g(m);
  if (p->inbox.empty()) return 0;
  Message msg = std::move(p->inbox.front());
  p->inbox.pop_front();
  p->queued.fetch_sub(1, std::memory_order_relaxed);
  if (name) {
    std::memcpy(name, msg.name.data(), msg.name.size());
    name[msg.name.size()] = '\0';
  }
  if (sender) *sender = msg.sender;
  if (info) *info = msg.info;
  if (count) *count = msg.count;
  const int room = bytes ? std::max(0, *bytes) : 0;
  const int n = std::min(room, int(msg.data.size()));
  if (n > 0 && data) std::memcpy(data, msg.data.data(), size_t(n));
  if (bytes) *bytes = int(msg.data.size());
  return 1;
}

void set_result(const char* name, char type, double number, const char* text) {
  if (!name || !*name) return;
  std::lock_guard g(m);
  results[upper(name)] = Result{type, number, text ? text : ""};
}

int copy_text(const std::string& s, char* text, int size) {
  if (!text || size <= 0) return int(s.size());
  const size_t n = std::min(s.size(), size_t(size - 1));
  std::memcpy(text, s.data(), n);
  text[n] = '\0';
  return int(s.size());
}

// Runs one primitive to its end and marks it ended (the lock taken, then
// held by the caller). Nothing it allocated outlives it on the thread's
// stack while the thread waits for the next one.
std::unique_lock<std::mutex> run_one(Primitive& p) {
  current = &p;
  int code = 0;
  std::string text;
  try {
    p.entry();
  } catch (const Ended& e) {
    code = 1;
    text = e.text;
  } catch (...) {
    code = 1;
    text = "primitive ended by an unexpected exception";
    std::printf("Err: %s\n", text.c_str());
  }
  std::fflush(stdout);
  current = nullptr;
  std::unique_lock g(m);
  p.end_code = code;
  p.error_text = std::move(text);
  p.ended = true;
  cv.notify_all();
  return g;
}

// A thread of primitives: runs its first primitive, then each one handed
// to it, to its end. A primitive's end and its thread's wait for the next
// are one step under the lock: a caller that saw the end finds the thread
// waiting.
void serve(std::shared_ptr<Primitive> p) {
  IdleThread self;
  for (;;) {
    std::unique_lock g = run_one(*p);
    p.reset();
    idle.push_back(&self);
    self.wake.wait(g, [&] { return self.next != nullptr; });
    p = std::move(self.next);
  }
}

// A child of fork has none of its parent's threads: none waits for it.
void forget_idle_threads() { idle.clear(); }
[[maybe_unused]] const int kForkHook = ::pthread_atfork(nullptr, nullptr, forget_idle_threads);

// The arguments and switches of argv (argv[0] the primitive's name).
void take_arguments(Primitive& p, int argc, const char* const* argv) {
  p.name = argv[0];
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i] ? argv[i] : "";
    std::string name;
    std::optional<std::string> value;
    if (is_switch(a, name, value)) {
      p.switches[name] = value;
    } else {
      p.args.push_back(a);
      p.upper_args.push_back(upper(a));
    }
  }
}

// Plug-ins are loaded one at a time: the files routine a plug-in registers
// as it loads (from its static initialisers, on the loading thread) is
// kept for the loaded object.
std::mutex load_lock;
std::atomic<FilesRoutine> registered{nullptr};
std::map<void*, FilesRoutine> files_routines; // under load_lock

void* load_plugin(const char* path, FilesRoutine* files) {
  std::lock_guard g(load_lock);
  registered.store(nullptr);
  void* so = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
  if (so) {
    if (FilesRoutine r = registered.exchange(nullptr)) files_routines[so] = r;
    auto it = files_routines.find(so);
    if (files) *files = it == files_routines.end() ? nullptr : it->second;
  }
  return so;
}

} // namespace

volatile int32_t* break_word() { return current ? &current->brk : &process_break; }

bool break_set() {
  int32_t* w = const_cast<int32_t*>(break_word());
  return __atomic_load_n(w, __ATOMIC_ACQUIRE) != 0;
}

bool in_primitive() { return current != nullptr; }

void fail(const std::string& text) {
  // A primitive only looked at says nothing: its run says it, if it runs.
  if (!(current && current->checking)) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  }
  throw Ended{text};
}

} // namespace qorfw

using namespace qorfw;

extern "C" {

// ---- arguments and switches ----------------------------------------------

const char* m_apick(int n) {
  if (!current || n < 1 || n > int(current->args.size())) return "";
  return current->args[size_t(n - 1)].c_str();
}

const char* m_upick(int n) {
  if (!current || n < 1 || n > int(current->upper_args.size())) return "";
  return current->upper_args[size_t(n - 1)].c_str();
}

double m_dpick(int n) {
  const char* a = m_apick(n);
  if (!*a) return 0.0;
  char* end = nullptr;
  const double v = std::strtod(a, &end);
  if (end == a || *end != '\0' || !std::isfinite(v)) {
    std::printf("WARNING: argument %d (%s) is not a number\n", n, a);
    return 0.0;
  }
  return v;
}

int m_lpick(int n) { return to_int(m_dpick(n)); }

double m_get_dswitch_def(const char* name, double def) {
  const auto* s = switch_of(name);
  if (!s) return def;
  if (!s->has_value()) return 1.0;
  return number(name, **s).value_or(def);
}

int m_get_switch_def(const char* name, int def) {
  const auto* s = switch_of(name);
  if (!s) return def;
  if (!s->has_value()) return 1;
  auto v = number(name, **s);
  return v ? to_int(*v) : def;
}

int m_get_switch(const char* name) { return m_get_switch_def(name, -1); }
double m_get_dswitch(const char* name) { return m_get_dswitch_def(name, -1.0); }
int m_get_sswitch(const char* name) { return switch_of(name) ? 1 : 0; }
int m_get_pswitch(const char* name) { return switch_of(name) ? 1 : 0; }
int m_get_sswitch_def(const char* name, int def) { return m_get_switch_def(name, def); }

int m_get_uswitch(const char* name, char* text, int size) {
  const auto* s = switch_of(name);
  if (text && size > 0) text[0] = '\0';
  if (!s) return -1;
  if (!s->has_value()) return 0;
  const std::string& v = **s;
  if (!text || size <= 0 || v.size() >= size_t(size)) {
    // Taken as absent, the caller would go on without what was asked for
    // (another port, no flags, a reply to standard output): inside a
    // primitive it ends the run, as a switch that is no number does.
    const std::string why = "Bad command line: switch /" + upper(name) + " value is longer than " +
                            std::to_string(std::max(size, 1) - 1) + " characters";
    if (current) fail(why);
    std::printf("%s\n", why.c_str());
    return -1;
  }
  std::memcpy(text, v.c_str(), v.size() + 1);
  return int(v.size());
}

int qorfw_switch_names(char* names, int size) {
  if (names && size > 0) names[0] = '\0';
  if (!current || !names || size <= 0) return -1;
  std::string all;
  for (const auto& [name, value] : current->switches) all += (all.empty() ? "" : ",") + name;
  if (all.size() >= size_t(size)) return -1;
  std::memcpy(names, all.c_str(), all.size() + 1);
  return int(current->switches.size());
}

// ---- process ---------------------------------------------------------------

void m_error(const char* text) { fail(text ? text : ""); }

void m_warning(const char* text) {
  std::printf("WARNING: %s\n", text ? text : "");
  std::lock_guard g(m);
  if (current) {
    ++current->warnings;
    current->last_warning = text ? text : "";
  }
}

void m_sync(void) {
  std::lock_guard g(m);
  if (current) current->synced = true;
  cv.notify_all();
}

int m_msgid(void) { return current ? current->id : 0; }
volatile int32_t* m_break(void) { return break_word(); }
int m_continuous(void) { return current ? current->opt.continuous : 0; }
double m_wait(void) { return current ? current->opt.wait : 0.0; }

// ---- messages --------------------------------------------------------------

int m$get_msg_(char* name, int* sender, int* info, int* count, void* data, int* bytes) {
  return take(current, name, sender, info, count, data, bytes);
}

int m$send_msgl_(const char* name, int* info, int* count, const double* data, int* to) {
  if (!info || !count || !to || *count < 0 || *count > QORFW_MSGDATA / 8 || (*count > 0 && !data)) {
    std::printf("Err: m$send_msgl_ refused (at most %d values)\n", QORFW_MSGDATA / 8);
    return -1;
  }
  return post(*to, name, *info, *count, data, *count * 8, current ? current->id : 0);
}

int qorfw_post(int to, const char* name, int info, int count, const void* data, int bytes, int from) {
  return post(to, name, info, count, data, bytes, from);
}

int qorfw_receive(int id, char* name, int* sender, int* info, int* count, void* data, int* bytes) {
  std::shared_ptr<Primitive> p;
  {
    std::lock_guard g(m);
    p = find(id);
  }
  return take(p.get(), name, sender, info, count, data, bytes);
}

int qorfw_mailbox(void) {
  auto p = std::make_shared<Primitive>();
  p->mailbox = true;
  std::lock_guard g(m);
  p->id = next_id++;
  prims[p->id] = p;
  return p->id;
}

void qorfw_close_mailbox(int id) {
  std::lock_guard g(m);
  auto p = find(id);
  if (p && p->mailbox) prims.erase(id);
}

// ---- widgets ---------------------------------------------------------------

int m_mwinit(const char* label, int value, const char* items) {
  std::vector<std::string> list;
  std::string all = items ? items : "";
  const size_t semi = all.find(';');
  std::string rest = semi == std::string::npos ? all : all.substr(semi + 1);
  size_t at = 0;
  while (!rest.empty() && at <= rest.size()) {
    size_t comma = rest.find(',', at);
    if (comma == std::string::npos) comma = rest.size();
    list.push_back(rest.substr(at, comma - at));
    at = comma + 1;
  }
  return widget_init(WidgetKind::List, label, value, 0, double(list.size()), 1, std::move(list));
}

int m_lwinit(const char* label, int value, int min, int max, int step) {
  return widget_init(WidgetKind::Long, label, value, min, max, step, {});
}

int m_dwinit(const char* label, double value, double min, double max, double step) {
  return widget_init(WidgetKind::Double, label, value, min, max, step, {});
}

int m_mwget(int id, int* value) {
  double v = 0;
  const int r = widget_get(id, &v);
  if (r >= 0 && value) *value = to_int(v);
  return r;
}

int m_lwget(int id, int* value) { return m_mwget(id, value); }
int m_dwget(int id, double* value) { return widget_get(id, value); }
int m_mwput(int id, int value) { return widget_put(id, value); }
int m_lwput(int id, int value) { return widget_put(id, value); }
int m_dwput(int id, double value) { return widget_put(id, value); }

int qorfw_widget(int primitive, const char* label) {
  std::lock_guard g(m);
  auto p = find(primitive);
  if (!p || !label) return -1;
  for (size_t i = 0; i < p->widgets.size(); ++i)
    if (p->widgets[i].label == label) return p->id * kWidgetsPer + int(i) + 1;
  return -1;
}

// ---- results ---------------------------------------------------------------

int m_lrslt(const char* name, int64_t value) {
  set_result(name, 'L', double(value), nullptr);
  return 1;
}
int m_frslt(const char* name, float value) {
  set_result(name, 'F', value, nullptr);
  return 1;
}
int m_drslt(const char* name, double value) {
  set_result(name, 'D', value, nullptr);
  return 1;
}
int m_arslt(const char* name, const char* text) {
  set_result(name, 'A', 0, text);
  return 1;
}

int m_rfind(const char* name, char* text, int size, double* number) {
  if (text && size > 0) text[0] = '\0';
  if (!name) return 0;
  std::lock_guard g(m);
  auto it = results.find(upper(name));
  if (it == results.end()) return 0;
  if (number) *number = it->second.number;
  if (it->second.type == 'A') copy_text(it->second.text, text, size);
  return it->second.type;
}

void qorfw_clear_results(void) {
  std::lock_guard g(m);
  results.clear();
}

// ---- primitives ------------------------------------------------------------

const char* qorfw_root(void) {
  const char* r = std::getenv("QORROOT");
  return r ? r : "";
}

int qorfw_find_plugin(const char* name, char* path, int size) {
  if (!name || !*name || !path || size <= 0) return 0;
  auto exists = [](const std::string& p) { return ::access(p.c_str(), R_OK) == 0; };
  std::vector<std::string> tries;
  if (std::strchr(name, '/')) {
    tries.push_back(name);
  } else {
    const std::string root = qorfw_root();
    if (!root.empty()) {
      tries.push_back(root + "/plugins/" + name + ".so");
      tries.push_back(root + "/plugins/lib" + name + ".so");
    }
  }
  for (const auto& t : tries) {
    if (!exists(t)) continue;
    if (t.size() >= size_t(size)) return 0;
    std::memcpy(path, t.c_str(), t.size() + 1);
    return 1;
  }
  return 0;
}

int qorfw_start(const char* plugin, int argc, const char* const* argv, const qorfw_options* opt) {
  if (!plugin || argc < 1 || !argv || !argv[0]) {
    std::printf("Err: no primitive to start\n");
    return -1;
  }
  char path[4096];
  if (!qorfw_find_plugin(plugin, path, int(sizeof path))) {
    std::printf("Err: no plug-in %s (root \"%s\")\n", plugin, qorfw_root());
    return -1;
  }
  // Global, so a plug-in's card library serves the framework's clock and
  // the next plug-ins.
  void* so = load_plugin(path, nullptr);
  if (!so) {
    std::printf("Err: cannot load %s: %s\n", path, dlerror());
    return -1;
  }
  auto entry = reinterpret_cast<void (*)(void)>(dlsym(so, "mainroutine_"));
  if (!entry) {
    std::printf("Err: %s has no mainroutine_\n", path);
    return -1;
  }
  auto p = std::make_shared<Primitive>();
  p->entry = entry;
  if (opt) p->opt = *opt;
  take_arguments(*p, argc, argv);
  std::lock_guard g(m);
  p->id = next_id++;
  prims[p->id] = p;
  // The thread that ended a primitive last runs this one, else a new one.
  if (!idle.empty()) {
    IdleThread* t = idle.back();
    idle.pop_back();
    t->next = p;
    t->wake.notify_one();
    return p->id;
  }
  try {
    std::thread(serve, p).detach();
  } catch (const std::system_error& e) {
    prims.erase(p->id);
    std::printf("Err: no thread for %s: %s\n", p->name.c_str(), e.what());
    return -1;
  }
  return p->id;
}

int qorfw_join(int id) {
  std::unique_lock g(m);
  auto p = find(id);
  if (!p || p->mailbox) return -1;
  cv.wait(g, [&] { return p->ended; });
  return p->end_code;
}

int qorfw_ended(int id) {
  std::lock_guard g(m);
  auto p = find(id);
  if (!p || p->mailbox) return -1;
  return p->ended ? 1 : 0;
}

int qorfw_wait_sync(int id) {
  std::unique_lock g(m);
  auto p = find(id);
  if (!p || p->mailbox) return -1;
  cv.wait(g, [&] { return p->synced || p->ended; });
  return p->synced ? 1 : 0;
}

int qorfw_error_text(int id, char* text, int size) {
  std::lock_guard g(m);
  auto p = find(id);
  return p ? copy_text(p->error_text, text, size) : -1;
}

int qorfw_warnings(int id, char* text, int size) {
  std::lock_guard g(m);
  auto p = find(id);
  if (!p) return -1;
  copy_text(p->last_warning, text, size);
  return p->warnings;
}

int qorfw_host_path(const char* name, char* path, int size) {
  if (!name || !path || size < 1) return -1;
  const std::string p = host_path(name).string();
  if (p.empty() || p.size() >= size_t(size)) return -1;
  std::memcpy(path, p.c_str(), p.size() + 1);
  return int(p.size());
}

void qorfw_files_routine(void (*routine)(void)) { registered.store(routine); }

void qorfw_names_file(const char* role, const char* name, int writes) {
  if (!current || !current->checking || !name || !*name) return;
  current->files.push_back(Primitive::NamedFile{role ? role : "file", writes != 0, HostFiles(name)});
}

void qorfw_names_numbered_files(const char* role, const char* before, const char* after, int first, int writes) {
  if (!current || !current->checking || !before || !after || (!*before && !*after)) return;
  current->files.push_back(Primitive::NamedFile{role ? role : "file", writes != 0, HostFiles(before, after, first)});
}

int qorfw_check_files(int count, const int* argcs, const char* const* const* argvs) {
  if (count < 2 || !argcs || !argvs) return 1;
  struct Named {
    int primitive;
    std::string plugin;
    Primitive::NamedFile file;
  };
  std::vector<Named> all;
  for (int k = 0; k < count; ++k) {
    const char* const* argv = argvs[k];
    if (argcs[k] < 1 || !argv || !argv[0]) continue;
    // A primitive that cannot start says so when it is started.
    char path[4096];
    FilesRoutine routine = nullptr;
    if (!qorfw_find_plugin(argv[0], path, int(sizeof path)) || !load_plugin(path, &routine) || !routine) continue;
    Primitive look;
    look.checking = true;
    take_arguments(look, argcs[k], argv);
    Primitive* const was = current;
    current = &look;
    try {
      routine();
    } catch (...) {
      // A command line the primitive refuses is refused by its run.
    }
    current = was;
    for (auto& f : look.files) all.push_back(Named{k + 1, look.name, std::move(f)});
  }
  for (size_t j = 0; j < all.size(); ++j)
    for (size_t i = 0; i < j; ++i) {
      const Named &a = all[i], &b = all[j];
      if (a.primitive == b.primitive || !(a.file.writes || b.file.writes)) continue;
      const auto shared = a.file.files.common(b.file.files);
      if (!shared) continue;
      std::printf("Err: %s %s of primitive %d (%s) is the %s of primitive %d (%s): choose another name\n",
                  b.file.role.c_str(), shared->second.c_str(), b.primitive, b.plugin.c_str(), a.file.role.c_str(),
                  a.primitive, a.plugin.c_str());
      std::fflush(stdout);
      return -1;
    }
  return 1;
}

void qorfw_set_break(int id, int32_t value) {
  std::lock_guard g(m);
  if (id == 0) {
    __atomic_store_n(&process_break, value, __ATOMIC_RELEASE);
    for (auto& [k, p] : prims) __atomic_store_n(&p->brk, value, __ATOMIC_RELEASE);
    return;
  }
  if (auto p = find(id)) __atomic_store_n(&p->brk, value, __ATOMIC_RELEASE);
}

} // extern "C"
