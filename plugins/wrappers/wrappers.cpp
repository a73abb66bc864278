// The host-callable binding layer. Integers and doubles are read through
// their addresses; buffers, records and results are passed on as they
// come. A text field is copied, up to its declared length (or a NUL before
// it) and without its trailing blanks, into a NUL-terminated text of the
// wrapper's own: blanks inside the text stay, and the caller's field is
// neither read beyond its length nor written.
#include "wrappers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qorfw.h"

namespace {

constexpr int kExpansionChars = 128; // of a hardware alias's expansion
constexpr int kCoreNumbers = 100;    // processor module 0-9, core 0-9

// The text of a blank-padded field of len characters: the field as it
// stands, ended by a NUL within it, with the padding blanks at its end
// removed.
std::string text_of(const char* field, size_t len) {
  if (field == nullptr) return {};
  std::string s(field, ::strnlen(field, len));
  // For a field of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
  // string is erased. A null field has already become an empty text.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

} // namespace

extern "C" {

// Builds the configuration text for a core from a device text of the form alias:number|extra,
// where the number may have CORE before it. Returns the length written, 0 with an empty text for a
// mode that does not start with I, or -1 on failure. Except when there is no usable buffer, a
// failure also leaves the text empty, so callers need only test for a negative result.
int core_vq_config(const char* mode, const char* device, char* text, int size) {
  if (text == nullptr || size <= 0) return -1;
  text[0] = '\0';
  if (mode == nullptr || mode[0] != 'I') return 0;
  std::string dev = device ? device : "";
  std::string extra;
  // The part after the bar is cut off before the colon is looked for, so a colon inside it is not
  // mistaken for the one before the core number.
  if (const size_t bar = dev.find('|'); bar != std::string::npos) {
    extra = dev.substr(bar + 1);
    dev.resize(bar);
  }
  if (dev.find(':') == std::string::npos) dev += ":11";
  const size_t colon = dev.find(':');
  const std::string alias = dev.substr(0, colon);
  const char* num = dev.c_str() + colon + 1;
  if (std::strncmp(num, "CORE", 4) == 0) num += 4;
  char* end = nullptr;
  long n = std::strtol(num, &end, 10);
  // Refuses a text without digits, anything left after them, and values outside -99 to 99. The
  // range is tested while n is still long, before the digits are split.
  if (end == num || *end != '\0' || n <= -kCoreNumbers || n >= kCoreNumbers) {
    std::printf("Err: core number in device text %s not understood or out of range\n", device ? device : "");
    return -1;
  }
  // A negative number counts on from 40: -1 becomes 41, which is module 4, core 1. The lowest that
  // still fits is -59, giving 99; -60 gives 100 and is refused by the test below, which the first
  // range test cannot replace.
  if (n < 0) n = 40 - n;
  if (n >= kCoreNumbers) {
    std::printf("Err: core number in device text %s out of range\n", device ? device : "");
    return -1;
  }
  const int pm = int(n / 10);
  const int core = int(n % 10);
  char expansion[kExpansionChars + 1] = {};
  HEADER hw{};
  if (m_hwf_open(&hw) == 1) {
    // A failed look-up clears the buffer, so nothing it may have written gets into the text. With
    // no expansion the text simply starts at the comma before IPORT.
    if (m_hwf_alias(&hw, alias.c_str(), expansion, sizeof expansion) != 1) expansion[0] = '\0';
    m_hwf_close(&hw);
  }
  // The length is tested first because a mode such as "I" has no fourth character to read.
  const int coreio = std::strlen(mode) >= 4 && mode[3] == 'X' ? 0 : 1;
  // The input core is 1 for an odd core number and 2 for an even one. The default 11 thus gives
  // IPORT=PM0CORE1,OPORT=PM1CORE1. The comma before the extra part is written even when that part
  // is empty.
  const int len = std::snprintf(text, size_t(size), "%s,IPORT=PM0CORE%d,OPORT=PM%dCORE%d,COREIO=%d,%s", expansion,
                                (core + 1) % 2 + 1, pm, core, coreio, extra.c_str());
  // snprintf returns the length the full text would have had, so a result of size or more means it
  // was cut. A cut text is discarded, since it could end in the middle of a setting.
  if (len < 0 || len >= size) {
    std::printf("Err: core configuration for device text %s longer than %d characters\n", device ? device : "",
                size - 1);
    text[0] = '\0';
    return -1;
  }
  return len;
}

ZIDA* core_alloc_vq(const char* name, const char* mode, const char* device) {
  if (name == nullptr || mode == nullptr) return nullptr;
  // Modes other than I pass an empty text that outlives the call (a model
  // may keep its argument).
  if (mode[0] != 'I') return core_alloc(name, mode, const_cast<char*>(""));
  char config[512];
  if (core_vq_config(mode, device, config, int(sizeof config)) < 0) return nullptr;
  return core_alloc(name, mode, config);
}

// ---------------------------------------------------------------------------
// Card library calls

int m$qub_open_(QUBSTRUCT* p, const char* config, volatile int32_t* brk, int* mode, size_t config_len) {
  // The length of a text field arrives by value after all the addresses. A null mode address
  // counts as 0 here; the other wrappers read their numbers without such a test, so those
  // addresses must be valid.
  const std::string c = text_of(config, config_len);
  return qub_open(p, c.c_str(), brk, mode ? *mode : 0);
}
int m$qub_close_(QUBSTRUCT* p) { return qub_close(p); }
int m$qub_detect_(int* kind) { return qub_detect(*kind); }
int m$qub_reset_(QUBSTRUCT* p, int* flags) { return qub_reset(p, *flags); }
int m$qub_sniff_(QUBSTRUCT* p, int* port) { return qub_sniff(p, *port); }
int m$qub_setkey_(QUBSTRUCT* p, int* dmac, int* key, void* value, int* bytes) {
  return qub_setkey(p, *dmac, *key, value, *bytes);
}
int m$qub_getkey_(QUBSTRUCT* p, int* dmac, int* key, void* value, int* bytes) {
  return qub_getkey(p, *dmac, *key, value, *bytes);
}
// The type is narrowed to a signed byte before it is widened, so the result does not depend on
// whether plain char is signed: a byte of 0xFF gives -1.
int m$qub_getkeytype_(QUBSTRUCT* p, int* key) { return int(int8_t(qub_getkeytype(p, *key))); }
int m$qub_getkeysize_(QUBSTRUCT* p, int* key) { return qub_getkeysize(p, *key); }
int m$qub_name2key_(QUBSTRUCT* p, const char* name, size_t name_len) {
  // The temporary string lives until the end of the full expression, so its pointer is valid
  // throughout the call but not after it.
  return qub_name2key(p, text_of(name, name_len).c_str());
}
int32_t m$qub_name2offset_(QUBSTRUCT* p, const char* name, size_t name_len) {
  return qub_name2offset(p, text_of(name, name_len).c_str());
}
int m$qub_prettyprint_(QUBSTRUCT* p) { return qub_prettyprint(p); }
int32_t m$qub_read_(QUBSTRUCT* p, int32_t* offset, int32_t* out) { return qub_read(p, *offset, out); }
int32_t m$qub_write_(QUBSTRUCT* p, int32_t* offset, int32_t* in) { return qub_write(p, *offset, in); }
int32_t m$qub_writem_(QUBSTRUCT* p, int32_t* offset, int32_t* in, int32_t* mask) {
  return qub_writem(p, *offset, in, *mask);
}
int32_t m$qub_rapp_(QUBSTRUCT* p, int* port, int32_t* out, int* flags) { return qub_rapp(p, *port, out, *flags); }
int32_t m$qub_wapp_(QUBSTRUCT* p, int* port, int32_t* in, int* flags) { return qub_wapp(p, *port, in, *flags); }
int m$qub_rfifo_(QUBSTRUCT* p, void* buffer, int* bytes, int* flags) { return qub_rfifo(p, buffer, *bytes, *flags); }
int m$qub_wfifo_(QUBSTRUCT* p, const void* buffer, int* bytes, int* flags) {
  return qub_wfifo(p, buffer, *bytes, *flags);
}
int m$qub_map_(QUBSTRUCT* p, void** vaddr, uint32_t* physword, int32_t* size, int* mode) {
  return qub_map(p, vaddr, physword, *size, *mode);
}
int m$qub_mapmem_(QUBSTRUCT* p, MAPSTRUCT* map, int32_t* size, int* mode) { return qub_mapmem(p, map, *size, *mode); }
int m$qub_mapfile_(QUBSTRUCT* p, MAPSTRUCT* map, HEADER* h, int* mode) { return qub_mapfile(p, map, h, *mode); }
int m$qub_file_(QUBSTRUCT* p, HEADER* h, uint32_t* address, uint32_t* size, int* mode) {
  return qub_file(p, h, address, size, *mode);
}
uint32_t m$qub_str2ip_(void* reserved, const char* text, size_t text_len) {
  return qub_str2ip(reserved, text_of(text, text_len).c_str());
}
int m$qub_ioport_(QUBSTRUCT* p, int* ptype, int* pindex, int* dmac, int* dir, int* bits, int* rate, double* fcny,
                  int* dec, int* gain, int* flags) {
  return qub_ioport(p, *ptype, *pindex, *dmac, *dir, *bits, *rate, *fcny, *dec, *gain, *flags);
}
int m$qub_dmasetup_(QUBSTRUCT* p, int* dmac, int* dir, MAPSTRUCT* map, int* block, int* flags) {
  return qub_dmasetup(p, *dmac, *dir, map, *block, *flags);
}
int m$qub_dmafunc_(QUBSTRUCT* p, int* dmac, int* func) { return qub_dmafunc(p, *dmac, *func); }
int64_t m$qub_dmafuncx_(QUBSTRUCT* p, int* dmac, int* func) { return qub_dmafuncx(p, *dmac, *func); }
void m$qub_dma_(QUBSTRUCT* p, int* dmac, int* dir, void* vaddr, uint64_t* paddr, int64_t* bytes, int* block,
                int* flags) {
  qub_dma(p, *dmac, *dir, vaddr, *paddr, *bytes, *block, *flags);
}
int m$qub_dmadump_(QUBSTRUCT* p, int* dmac) { return qub_dmadump(p, *dmac); }
int m$qub_dmastat_(QUBSTRUCT* p, int* dmac, int32_t* index, int32_t* status) {
  return qub_dmastat(p, *dmac, index, status);
}
int m$qub_timecode_(QUBSTRUCT* p, int* dmac, const char* text, int* dec, int* bits, double* offset, double* delta,
                    double* soy, double* fsoy, size_t text_len) {
  return qub_timecode(p, *dmac, text_of(text, text_len).c_str(), *dec, *bits, *offset, *delta, soy, fsoy);
}
// Unlike the call above, offset and delta go on as addresses, because qub_tc can write them: the
// time-code check reads the capture's sample back from offset. Here only dmac and flags are read
// as values.
int m$qub_tc_(QUBSTRUCT* p, int* dmac, double* offset, double* delta, double* soy, double* fsoy, int* flags) {
  return qub_tc(p, *dmac, offset, delta, soy, fsoy, *flags);
}
int m$qub_timer_(QUBSTRUCT* p, int* port, int* rate) { return qub_timer(p, *port, *rate); }
int m$qub_tuner_ovsr_(QUBSTRUCT* p, int* ovsr, int* side, int* flags) {
  return qub_tuner_ovsr(p, *ovsr, *side, *flags);
}
int m$qub_tuner_dec_(QUBSTRUCT* p, int* dec, int* port, int* flags) { return qub_tuner_dec(p, *dec, *port, *flags); }
// The one wrapper that rearranges: every tuner (-1) at the frequency.
double m$qub_tuner_freq_(QUBSTRUCT* p, double* frequency, int* flags) {
  return qub_tuner_freq_(p, -1, *flags, *frequency);
}
int m$qub_loadfc_(QUBSTRUCT* p, int* port, void* taps, int* count, int* flags) {
  return qub_loadfc(p, *port, taps, *count, *flags);
}
int m$qub_loadfile_(QUBSTRUCT* p, const char* name, int* flags, size_t name_len) {
  return qub_loadfile(p, text_of(name, name_len).c_str(), *flags);
}
// The data are not treated as a text field: they have an explicit length and go on unchanged, with
// blanks and NULs kept.
int m$qub_nvram_(QUBSTRUCT* p, const char* data, int* length) { return qub_nvram(p, data, *length); }
int m$qub_test_(QUBSTRUCT* p, int* test, int* verbose) { return qub_test(p, *test, *verbose); }
// From count to gap the addresses themselves are passed on, so the library works on the caller's
// own variables; the other numbers are read here and passed as values.
int m$qub_spec_(QUBSTRUCT* p, void* buffer, int32_t* addr, int* words, int* size, int* count, double* rate, int* jump,
                double* brate, int* gap, int* verbose) {
  return qub_spec(p, buffer, *addr, *words, *size, count, rate, jump, brate, gap, *verbose);
}

// ---------------------------------------------------------------------------
// Core objects

ZIDA* core_alloc_(const char* name, size_t name_len) {
  return core_alloc_vq(text_of(name, name_len).c_str(), "C", "QUB1AUTO:11");
}
int core_open_(ZIDA* core) { return core_open(core); }
void core_close_(ZIDA* core) { core_close(core); }
// The fifth further argument is taken and not used: the library's call has
// four.
int core_process_(ZIDA* core, void* a, void* b, void* c, void* d, void* /*e*/) {
  return core_process(core, a, b, c, d);
}
int core_setkey_(ZIDA* core, const char* name, void* value, int* length, size_t name_len) {
  return core_setkey(core, text_of(name, name_len).c_str(), value, *length);
}
int core_getkey_(ZIDA* core, const char* name, void* value, int* length, size_t name_len) {
  return core_getkey(core, text_of(name, name_len).c_str(), value, *length);
}
// With two text fields, both lengths follow all the other arguments, in the order of the fields.
// Swapping them would cut one text short or read beyond the end of the other.
int core_setfmt_(ZIDA* core, const char* name, const char* format, size_t name_len, size_t format_len) {
  return core_setfmt(core, text_of(name, name_len).c_str(), text_of(format, format_len).c_str());
}

} // extern "C"
