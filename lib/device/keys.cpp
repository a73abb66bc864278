// The parameter-key table: names and numbers in their stored order, value
// types, element counts, name/number conversion and the typed accessors.
#include "device/keys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/upcalls.h"
#include "qub.h"

extern "C" {

char keynames[QOR_NKEYROWS][10] = {
    "RATE",     "FREQ",    "DEC",    "GAIN",    "OVSR",     "FRAME",    "ALG",     "FEED",    "TYPE",     "CTYPE",
    "PTYPE",    "PINDEX",  "MTYPE",  "MTYPE1",  "MTYPE2",   "MCHNS",    "CPC",     "CHNS",    "PCICLK",   "PCIBUS",
    "PCIBW",    "PCIREV",  "STATUS", "VERSION", "PRCCLK",   "IOCCLK",   "ICLK",    "PCLK",    "CCLK",     "MCLK",
    "CLKI",     "MSBI",    "IOC",    "IOCIOM",  "IOCALG",   "IOCRAM",   "MOD",     "APP",     "MCLK",     "CBUFSZ",
    "TCOFF",    "SWAP",    "BIT",    "BITS",    "IOCTYPE",  "TINC",     "DRIVER",  "TCMODE",  "IDCODE",   "UIDCODE",
    "USER1",    "USER2",   "PMSTAT", "BSCAN",   "CHAIN",    "RATIO",    "FLGBSET", "FLGBCLR", "TFLGBSET", "TFLGBCLR",
    "CLKDLY",   "IPADDR",  "IPCONN", "IPDISC",  "IPVLAN",   "BREAK",    "CHAN",    "ACTIVE",  "PM1CODE",  "PM2CODE",
    "IOCCODE",  "PMINDEX", "PFIFO",  "AFIFO",   "NFREQ",    "NDEC",     "PMTYPE",  "PMTYPE1", "PMTYPE2",  "DELAY",
    "FLASH",    "VERBOSE", "DETECT", "QALLOC",  "DFREQ",    "PKTLEN",   "CORE",    "MCORE",   "FLAG",     "MCFG",
    "HUNG",     "TPOE",    "CRC32",  "TIMEOUT", "SEQERR",   "SEQFILL",  "PKTHDR",  "ROUTE",   "RFFREQ",   "RFGAIN",
    "RFATTN",   "RFBW",    "RFPWR",  "RFOPTS",  "ATCCALIB", "JTAGPORT", "FPGASIG", "FPGAREV", "GCHIP",    "MREV1",
    "MREV2",    "PMHBT",   "TPD",    "TPDX",    "RMPL",     "WMPL",     "NRATIO",  "INBYTE",  "SYSMON",   "ROUTF",
    "NODMA",    "STATUS",  "MREV",   "RFAIS",   "RFCAIS",   "TODO",     "GAP",     "RSTIME",  "TEMP",     "STATE",
    "DMACHK",   "DMAOFF",  "TCXO",   "DUMP",    "AGCTC",    "AGCCF",    "MBITS",   "TUNCLK",  "MGAIN",    "MFREQ",
    "NTPOFF",   "JOIN",    "LEAVE",  "CONFIG",  "TPSR",     "MPCIO",    "CUID",    "GPS",     "PCINACK",  "EMT",
    "EYESCAN",  "GPSMODE", "LOG",    "PCIGEN",  "PCILANES", "MCORES",   "ADLM",    "NAME",    "DRATE",    "FTTM",
    "HWREV",    "EVCNT",   "RTCLK",  "MGTDUMP", "IPSOCK",   "OPTS",     "IPCFG",   "DRVFLG",  "DCSBN",    "MTOFF",
    "FRAMEDEC", "ENABLE",  "SPEEDS", "FPGADSG", "NFGAIN",   "TABLE",    "TRACE",   "DSGTYPE", "NVME",     "NIOP",
    "NVMS",     "NIOS",    "DEVNO",  "MUTE",    "CSIZE",    "CXFER",    "STIME",   "VCTL",    "NPM",      "NYBW",
    "FBWF",     "PING",    "CNAME",  "QSTAT",   "CORES",    "CYCLO",    "TEST",    "NULL",
};

const int32_t keyindex[QOR_NKEYROWS] = {
    1,      2,      3,   4,   5,   6,   7,   8,   101,    101, 102, 103, 104, 191, 192,       111,       108,    107,
    201,    202,    203, 204, 109, 110, 21,  22,  23,     26,  24,  25,  31,  32,  0x1000,    0x1000,    0x1010, 0x1020,
    0x2000, 0x4000, 25,  112, 9,   11,  33,  34,  113,    114, 115, 116, 117, 118, 119,       120,       121,    122,
    12,     13,     41,  42,  43,  44,  35,  401, 402,    403, 404, 15,  16,  17,  197,       198,       113,    199,
    205,    206,    51,  52,  125, 195, 196, 18,  0x8000, 130, 128, 129, 20,  19,  0x1000000, 0x2000000, 10,     14,
    53,     132,    54,  134, 55,  56,  57,  133, 61,     62,  65,  63,  66,  64,  36,        137,       139,    138,
    136,    193,    194, 135, 140, 141, 142, 143, 58,     59,  76,  144, 37,  109, 105,       67,        68,     38,
    39,     131,    106, 147, 145, 146, 69,  148, 70,     71,  149, 27,  72,  73,  74,        402,       403,    127,
    150,    151,    152, 75,  207, 153, 154, 77,  78,     208, 209, 79,  155, 156, 29,        30,        157,    158,
    159,    160,    405, 80,  406, 161, 162, 164, 28,     165, 166, 167, 81,  350, 360,       169,       170,    171,
    172,    173,    190, 40,  45,  46,  47,  174, 175,    82,  83,  408, 370, 380, 176,       84,        48,     -1,
};

} // extern "C"

namespace {

// Key numbers of the ASCII keys and the element counts that are not 1.
struct KeyCount {
  int key;
  int count;
};
constexpr KeyCount kCounts[] = {{KEY_CONFIG, 10}, {KEY_PKTHDR, 16}, {KEY_GPS, 6},   {KEY_SYSMON, 4}, {KEY_TCOFF, 3},
                                {KEY_CUID, 2},    {KEY_NAME, 2},    {KEY_RTCLK, 2}, {KEY_FPGADSG, 2}};

// A key's name may carry a signed offset: NAME+OFF or NAME-OFF.
constexpr int kNameMax = 16;
constexpr int kOffsetMax = 30;

} // namespace

extern "C" {

int keyIsDouble(int key) {
  switch (key) {
  case KEY_FREQ:
  case KEY_TCOFF:
  case KEY_RATIO:
  case KEY_DFREQ:
  case KEY_DRATE:
  case KEY_ATCCALIB:
  case KEY_STIME:
  case KEY_NFREQ:
  case KEY_NRATIO:
  case KEY_RFFREQ:
  case KEY_RFBW:
  case KEY_RFAIS:
  case KEY_TCXO:
  case KEY_AGCTC:
  case KEY_AGCCF:
  case KEY_MFREQ:
  case KEY_NTPOFF:
  case KEY_GPS:
  case KEY_FBWF:
  case KEY_CYCLO:
  case KEY_TEMP:
  case KEY_MTOFF:
  case KEY_VCTL: return 1;
  default: return 0;
  }
}

int keyIsAscii(int key) {
  return key == KEY_CONFIG || key == KEY_NAME || key == KEY_TABLE || key == KEY_CNAME || key == KEY_QSTAT;
}

int keyIsLong(int key) { return !keyIsDouble(key) && !keyIsAscii(key); }

int qub_getkeytype(QUBSTRUCT* p, int key) {
  (void)p;
  if (keyIsDouble(key)) return 'D';
  if (keyIsAscii(key)) return 'A';
  return 'L';
}

int qub_getkeysize(QUBSTRUCT* p, int key) {
  (void)p;
  for (const KeyCount& c : kCounts)
    if (c.key == key) return c.count;
  return 1;
}

int qub_name2key(QUBSTRUCT* p, const char* text) {
  (void)p;
  if (text == nullptr) return -1;
  char name[kNameMax + 1];
  int n = 0;
  const char* sign = nullptr;
  for (; n <= kNameMax; ++n) {
    unsigned char c = (unsigned char)text[n];
    if (c <= ' ' || c >= 128) break;
    if (c == '+' || c == '-') {
      sign = text + n;
      break;
    }
    if (n == kNameMax) return -1; // longer than any name
    name[n] = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  name[n] = '\0';
  long offset = 0;
  if (sign != nullptr) {
    char num[kOffsetMax + 1];
    int k = 0;
    for (; k < kOffsetMax && sign[k] > ' '; ++k) num[k] = sign[k];
    num[k] = '\0';
    offset = std::strtol(num, nullptr, 0);
  }
  for (int row = 0; row < QOR_NKEYROWS; ++row)
    if (std::strcmp(keynames[row], name) == 0) return int32_t(uint32_t(keyindex[row]) + uint32_t(offset));
  return -1;
}

// Keys without a row are spelled into a per-thread buffer, valid until the
// thread's next such call.
const char* qub_key2name(QUBSTRUCT* p, int key) {
  (void)p;
  for (int row = 0; row < QOR_NKEYROWS; ++row)
    if (keyindex[row] == key) return keynames[row];
  static thread_local char keyname[32];
  if (key >= KEY_MCORE) std::snprintf(keyname, sizeof keyname, "MCORE+0x%x", unsigned(key - KEY_MCORE));
  else if (key >= KEY_CORE) std::snprintf(keyname, sizeof keyname, "CORE+0x%x", unsigned(key - KEY_CORE));
  else std::snprintf(keyname, sizeof keyname, "UNKNOWN:%d", key);
  return keyname;
}

// ---- typed accessors ---------------------------------------------------------
// They warn about a key of another type and make the call anyway. The n-byte
// forms carry one 32-bit word, so n is at most 4.

int qub_setkeyl(QUBSTRUCT* p, int dmac, int key, int32_t value) {
  if (!keyIsLong(key)) std::printf("ERR: qub_setkeyl used on key=%d not of type long\n", key);
  return qor::device::up::card.set_key(p, dmac, key, &value, 4);
}

int qub_setkeyln(QUBSTRUCT* p, int dmac, int key, int32_t value, int n) {
  if (!keyIsLong(key)) std::printf("ERR: qub_setkeyln used on key=%d not of type long\n", key);
  if (n < 0 || n > 4) {
    std::printf("Err: qub_setkeyln byte count=%d for key=%d is not 0 to 4\n", n, key);
    return -1;
  }
  return qor::device::up::card.set_key(p, dmac, key, &value, n);
}

int qub_setkeyd(QUBSTRUCT* p, int dmac, int key, double value) {
  if (!keyIsDouble(key)) std::printf("ERR: qub_setkeyd used on key=%d not of type double\n", key);
  return qor::device::up::card.set_key(p, dmac, key, &value, 8);
}

int32_t qub_getkeyl(QUBSTRUCT* p, int dmac, int key) {
  if (!keyIsLong(key)) std::printf("ERR: qub_getkeyl used on key not of type long\n");
  int32_t value = 0;
  qor::device::up::card.get_key(p, dmac, key, &value, 4);
  return value;
}

int32_t qub_getkeyln(QUBSTRUCT* p, int dmac, int key, int n) {
  if (!keyIsLong(key)) std::printf("ERR: qub_getkeyln used on key not of type long\n");
  if (n < 0 || n > 4) {
    std::printf("Err: qub_getkeyln byte count=%d for key=%d is not 0 to 4\n", n, key);
    return 0;
  }
  int32_t value = 0;
  qor::device::up::card.get_key(p, dmac, key, &value, n);
  return value;
}

double qub_getkeyd(QUBSTRUCT* p, int dmac, int key) {
  if (!keyIsDouble(key)) std::printf("ERR: qub_getkeyd used on key not of type double\n");
  double value = 0.0;
  qor::device::up::card.get_key(p, dmac, key, &value, 8);
  return value;
}

} // extern "C"
