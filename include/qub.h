/*
 * qub.h - the public interface of the QUB card library (qorlib).
 *
 * One header for every caller: C programs, the framework plug-ins and the
 * command-line tools. Every function has C linkage, takes the card handle
 * first where it talks to a card, and returns an integer status (1 success,
 * -1 failure, 0 nothing done) unless its comment says otherwise.
 */
#ifndef QUB_H
#define QUB_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "qub_datafile.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
#define QUB_ALIGN8 alignas(8)
#else
#define QUB_ALIGN8 _Alignas(8)
#endif

/* ------------------------------------------------------------------------ */
/* Constants                                                                */
/* ------------------------------------------------------------------------ */

#define QUB_MAGIC 0x05A70123u    /* handle magic word while the handle is valid */
#define QUB_MAXDMAC 76           /* channels on series-5 cards (48 elsewhere) */
#define QUB_DMACWORDS 48         /* words of one DMA channel block */
#define QUB_DMAC_HADDR 0         /* channel block word: bus address of the host ring, in host units */
#define QUB_DMAC_STAT 8          /* channel block word: non-zero while the card runs the channel */
#define QUB_NAPPB 14             /* application block slots */
#define QUB_MAXCORES 16          /* core plan slots */
#define QUB_MAXDEV 12            /* highest device number of a card node */
#define QUB_CFGMAX 4096          /* longest normalised configuration string */
#define QUB_FLAGVAL 256          /* largest flag value copied by findstrflag */
#define QUB_NLOADCRC 32          /* loaded-image CRC slots */
#define ACMD_TIMEOUT 0xFFFF9999u /* card command answer of a card that does not answer */

/* Open state byte (QUBSTRUCT.state) */
#define QUB_CLOSED 0
#define QUB_OPEN 1
#define QUB_LOCKBUSY 2
#define QUB_DEAD (-2)     /* 254: card did not answer */
#define QUB_SHUTDOWN (-1) /* 255: shut down */

/* QUBSTRUCT.flags bits */
#define QUBF_TEST 0x1u
#define QUBF_NOBRK 0x2u
#define QUBF_BIGEND 0x4u
#define QUBF_HS 0x8u
#define QUBF_MUXCLK 0x10u
#define QUBF_PCLK 0x20u
#define QUBF_NOLOCK 0x100u
#define QUBF_NCCLK 0x800u
#define QUBF_BOOT 0x1000u
#define QUBF_LSBX 0x2000u
#define QUBF_CLKI 0x4000u
#define QUBF_MSBI 0x8000u
#define QUBF_WIX 0x10000u
#define QUBF_DUAL 0x20000u
#define QUBF_ALT 0x80000u
#define QUBF_SGO 0x100000u
#define QUBF_TGO 0x200000u
#define QUBF_GGO 0x400000u
#define QUBF_XGO 0x800000u
#define QUBF_BITMASK 0x30000000u
#define QUBF_RGO 0x40000000u

/* Verbose bits (QUBSTRUCT.verbose) */
#define QUBV_PROGRESS 0x1
#define QUBV_DETAIL 0x2
#define QUBV_DUMP 0x4

/* ------------------------------------------------------------------------ */
/* Key numbers                                                              */
/* ------------------------------------------------------------------------ */

enum qub_key {
  KEY_RATE = 1,
  KEY_FREQ = 2,
  KEY_DEC = 3,
  KEY_GAIN = 4,
  KEY_OVSR = 5,
  KEY_FRAME = 6,
  KEY_ALG = 7,
  KEY_FEED = 8,
  KEY_TCOFF = 9,
  KEY_FLAG = 10,
  KEY_SWAP = 11,
  KEY_CHAIN = 12,
  KEY_RATIO = 13,
  KEY_MCFG = 14,
  KEY_BREAK = 15,
  KEY_CHAN = 16,
  KEY_ACTIVE = 17,
  KEY_DELAY = 18,
  KEY_PKTLEN = 19,
  KEY_DFREQ = 20,
  KEY_PRCCLK = 21,
  KEY_IOCCLK = 22,
  KEY_ICLK = 23,
  KEY_CCLK = 24,
  KEY_MCLK = 25,
  KEY_PCLK = 26,
  KEY_TUNCLK = 27,
  KEY_FRAMEDEC = 28,
  KEY_DRATE = 29,
  KEY_FTTM = 30,
  KEY_CLKI = 31,
  KEY_MSBI = 32,
  KEY_BIT = 33,
  KEY_BITS = 34,
  KEY_CLKDLY = 35,
  KEY_ATCCALIB = 36,
  KEY_NODMA = 37,
  KEY_TODO = 38,
  KEY_GAP = 39,
  KEY_MUTE = 40,
  KEY_FLGBSET = 41,
  KEY_FLGBCLR = 42,
  KEY_TFLGBSET = 43,
  KEY_TFLGBCLR = 44,
  KEY_CSIZE = 45,
  KEY_CXFER = 46,
  KEY_STIME = 47,
  KEY_TEST = 48,
  KEY_NFREQ = 51,
  KEY_NDEC = 52,
  KEY_HUNG = 53,
  KEY_CRC32 = 54,
  KEY_SEQERR = 55,
  KEY_SEQFILL = 56,
  KEY_PKTHDR = 57,
  KEY_NRATIO = 58,
  KEY_INBYTE = 59,
  KEY_INBYTE64 = 60,
  KEY_RFFREQ = 61,
  KEY_RFGAIN = 62,
  KEY_RFBW = 63,
  KEY_RFOPTS = 64,
  KEY_RFATTN = 65,
  KEY_RFPWR = 66,
  KEY_RFAIS = 67,
  KEY_RFCAIS = 68,
  KEY_TCXO = 69,
  KEY_AGCTC = 70,
  KEY_AGCCF = 71,
  KEY_MGAIN = 72,
  KEY_MFREQ = 73,
  KEY_NTPOFF = 74,
  KEY_GPS = 75,
  KEY_SYSMON = 76,
  KEY_GPSMODE = 77,
  KEY_LOG = 78,
  KEY_MCORES = 79,
  KEY_OPTS = 80,
  KEY_NFGAIN = 81,
  KEY_NYBW = 82,
  KEY_FBWF = 83,
  KEY_CYCLO = 84,
  KEY_TYPE = 101,
  KEY_CTYPE = 101,
  KEY_PTYPE = 102,
  KEY_PINDEX = 103,
  KEY_MTYPE = 104,
  KEY_MREV = 105,
  KEY_TEMP = 106,
  KEY_CHNS = 107,
  KEY_CPC = 108,
  KEY_STATUS = 109,
  KEY_VERSION = 110,
  KEY_MCHNS = 111,
  KEY_CBUFSZ = 112,
  KEY_IOCTYPE = 113,
  KEY_IOCCODE = 113,
  KEY_TINC = 114,
  KEY_DRIVER = 115,
  KEY_TCMODE = 116,
  KEY_IDCODE = 117,
  KEY_UIDCODE = 118,
  KEY_USER1 = 119,
  KEY_USER2 = 120,
  KEY_PMSTAT = 121,
  KEY_BSCAN = 122,
  KEY_PMTYPE = 125,
  KEY_CONFIG = 127,
  KEY_DETECT = 128,
  KEY_QALLOC = 129,
  KEY_VERBOSE = 130,
  KEY_RSTIME = 131,
  KEY_TPOE = 132,
  KEY_ROUTE = 133,
  KEY_TIMEOUT = 134,
  KEY_PMHBT = 135,
  KEY_GCHIP = 136,
  KEY_JTAGPORT = 137,
  KEY_FPGAREV = 138,
  KEY_FPGASIG = 139,
  KEY_TPD = 140,
  KEY_TPDX = 141,
  KEY_RMPL = 142,
  KEY_WMPL = 143,
  KEY_ROUTF = 144,
  KEY_DMACHK = 145,
  KEY_DMAOFF = 146,
  KEY_STATE = 147,
  KEY_DUMP = 148,
  KEY_MBITS = 149,
  KEY_TPSR = 150,
  KEY_MPCIO = 151,
  KEY_CUID = 152,
  KEY_EMT = 153,
  KEY_EYESCAN = 154,
  KEY_ADLM = 155,
  KEY_NAME = 156,
  KEY_HWREV = 157,
  KEY_EVCNT = 158,
  KEY_RTCLK = 159,
  KEY_MGTDUMP = 160,
  KEY_DRVFLG = 161,
  KEY_DCSBN = 162,
  KEY_MTOFF = 164,
  KEY_ENABLE = 165,
  KEY_SPEEDS = 166,
  KEY_FPGADSG = 167,
  KEY_DSGTYPE = 169,
  KEY_NVME = 170,
  KEY_NIOP = 171,
  KEY_NVMS = 172,
  KEY_NIOS = 173,
  KEY_VCTL = 174,
  KEY_NPM = 175,
  KEY_CORES = 176,
  KEY_DEVNO = 190,
  KEY_MTYPE1 = 191,
  KEY_MTYPE2 = 192,
  KEY_MREV1 = 193,
  KEY_MREV2 = 194,
  KEY_PMTYPE1 = 195,
  KEY_PMTYPE2 = 196,
  KEY_PM1CODE = 197,
  KEY_PM2CODE = 198,
  KEY_PMINDEX = 199,
  KEY_PCICLK = 201,
  KEY_PCIBUS = 202,
  KEY_PCIBW = 203,
  KEY_PCIREV = 204,
  KEY_PFIFO = 205,
  KEY_AFIFO = 206,
  KEY_PCINACK = 207,
  KEY_PCIGEN = 208,
  KEY_PCILANES = 209,
  KEY_APPW = 300,
  KEY_TABLE = 350,
  KEY_TRACE = 360,
  KEY_CNAME = 370,
  KEY_QSTAT = 380,
  KEY_IPADDR = 401,
  KEY_IPCONN = 402,
  KEY_JOIN = 402,
  KEY_IPDISC = 403,
  KEY_LEAVE = 403,
  KEY_IPVLAN = 404,
  KEY_IPSOCK = 405,
  KEY_IPCFG = 406,
  KEY_PING = 408,
  KEY_IOC = 0x1000,
  KEY_IOCIOM = 0x1000,
  KEY_IOCALG = 0x1010,
  KEY_IOCRAM = 0x1020,
  KEY_MOD = 0x2000,
  KEY_APP = 0x4000,
  KEY_FLASH = 0x8000,
  KEY_CORE = 0x1000000,
  KEY_MCORE = 0x2000000,
  KEY_NULL = -1
};

/* ------------------------------------------------------------------------ */
/* Records                                                                  */
/* ------------------------------------------------------------------------ */

/* Host memory map record: one mapped host buffer. */
typedef struct MAPSTRUCT {
  uint64_t paddr;   /* bus address */
  uint64_t bytes;   /* byte count */
  uint64_t offset;  /* RAM-disk offset */
  uint64_t winsize; /* mapped window size */
  char dev[8];      /* device node under /dev/: up to 8 characters, NUL-ended
                         only when shorter; empty maps through /dev/pmem */
  void* vaddr;      /* virtual address */
} MAPSTRUCT;

/* Health record kept in the driver (driver functions 12 and 13): 32 bytes. */
typedef struct LOGSTRUCT {
  int32_t time;    /* host clock, whole seconds since 1970 (modulo 2^32) */
  int32_t temp[5]; /* card, module site 1, module site 2, PM 1, PM 2 (deg C) */
  int32_t status;  /* module status flags */
  int32_t active;  /* active DMA channel count */
} LOGSTRUCT;

/* Port record of the last module port set-up of one site. */
typedef struct QUBPORTREC {
  int32_t dir, rate, gain, bits;
} QUBPORTREC;

/*
 * The card handle. Allocated by the caller, zeroed and filled by qub_open,
 * released by qub_close. Field order is part of the interface.
 */
typedef struct QUBSTRUCT {
  int32_t type;      /* card type 1-12, 13 virtual, 14 mapped memory, 99 stand-alone PM */
  uint8_t revision;  /* low nibble of the PCI revision byte */
  int8_t ptype;      /* port type of the handle's own port */
  int8_t pindex;     /* index of that port */
  int8_t pmsel;      /* processor modules addressed: 0 none, 1, 2, 3 both */
  int8_t pmindex;    /* PM named by PMI or the PORT prefix, -1 none */
  int8_t nmods;      /* module sites parsed */
  int8_t mtype[2];   /* module class code per site */
  int8_t mrev[2];    /* module revision per site */
  int8_t mpm;        /* processor-module sites (MPM) */
  int8_t npm;        /* processor modules present (NPM) */
  uint8_t pmtype[4]; /* PM type per site */
  int8_t pmrev[4];   /* PM revision per site */
  uint32_t flags;    /* QUBF_* bits */
  int32_t ntuners;   /* tuner count */
  int32_t chns;      /* CHNS: channels of the port */
  uint8_t tchips;    /* tuner chip count */
  uint8_t cpc;       /* channels per chip */
  uint8_t muxclk;    /* port clock source, 255 none */
  uint8_t clkopts;   /* 0x10 XSOE, 0x20 XSAC/external, 0x40 NCCLK, 0x80 XSTRM */
  uint32_t magic;    /* QUB_MAGIC while valid */
  int32_t devno;     /* device number; -2 window being mapped, -3 core-hosted */
  int32_t lcount;    /* recursion count of the card lock */
  int16_t buswidth;  /* bytes per bus word (PCI) or lanes (PCIe) */
  int16_t busclock;  /* MHz (PCI) or 250/500/1000/2000 (PCIe gen 1-4) */
  int8_t state;      /* open state, QUB_CLOSED ... */
  int8_t side;       /* side whose channels count as this handle's */
  int8_t timeout;    /* seconds to wait for a foreign lock holder */
  uint8_t verbose;   /* QUBV_* bits */
  uint32_t pclk;     /* port clock ICLK/PCLK, Hz */
  uint32_t prcclk;   /* processor clock, Hz */
  uint32_t iocclk;   /* I/O controller clock, Hz */
  uint32_t cclk;     /* converter clock, Hz */
  int16_t ovsr[2];   /* oversampling of odd and even ports */
  uint32_t topts;    /* tuner option bits */
  uint8_t hunit;     /* bytes per host-ring unit: 4, or 64 on series 5 */
  uint8_t pktunit;   /* 8, or 32 on family codes 8 and 9 */
  int8_t inp;        /* INP flag */
  uint8_t mbits;     /* module bits */
  uint8_t isY4;      /* series-4 card */
  uint8_t isY5;      /* series-5 card */
  uint8_t tcmode;    /* time-code mode */
  uint8_t tcflags;   /* time-code flags */
  /* tuner chip state */
  int8_t cfirmark;    /* what was last loaded into the CFIR */
  int8_t lastdeffilt; /* AD6620 default filter last loaded */
  int8_t lastfdec;    /* last FPGA decimation (RCF factor on AD6620) */
  int8_t pfirdec;     /* PFIR decimation (CIC2 factor on AD6620) */
  int32_t lastntaps;  /* last filter tap count */
  int16_t pktsize;    /* 64, or 256 on family codes 8 and 9 */
  uint8_t hshift;     /* log2 of hunit */
  int8_t tdmacbase;   /* DMA channel of tuner port p is base + p */
  /* tuner doubles */
  double ratio;                             /* resampler ratio */
  double cfirgain, pfirgain, resgain;       /* DC gains of the loaded filters */
  double tccalib;                           /* ATCCALIB, seconds */
  double soff, wsec, fsec;                  /* time-code offsets of key TCOFF */
  char ioccode[4];                          /* I/O controller code letters, "XXXX" until known */
  uint8_t ilvmember;                        /* interleave member */
  uint8_t ilvcount;                         /* interleave count */
  uint8_t fgen;                             /* family code 0, 7, 8 or 9 */
  uint8_t ntcb;                             /* TCB channel count */
  int32_t dmac[QUB_MAXDMAC][QUB_DMACWORDS]; /* host copies of the channel blocks */
  int32_t appb[QUB_NAPPB][16];              /* host copies of the application blocks */
  int32_t tcb[QUB_MAXDMAC][6];              /* host copies of the transfer control blocks */
  int64_t sindex[QUB_MAXDMAC];              /* stream index: byte offset of the next host access */
  int32_t lastcycle[QUB_MAXDMAC];           /* last seen Hcycle */
  void* cbuf[QUB_MAXDMAC];                  /* host virtual address of each channel's ring */
  int32_t* ttab[4];                         /* tuner tables: channel, chip, link, register address */
  int32_t* iomcmd;                          /* module command block buffer */
  int32_t* iomstate[2];                     /* per-port module state caches */
  int32_t iomcmdn;                          /* words in the module command block */
  int32_t size;                             /* size of the mapped register window */
  uint64_t base;                            /* bus address of a directly mapped register window */
  volatile uint32_t* regs;                  /* mapped register window of fd -99 */
  /* the driver request block, laid out as the driver reads it (24 bytes) */
  QUB_ALIGN8 int32_t function;
  int32_t offset;
  void* buffaddr;
  int32_t bytes;
  int32_t status;
  int32_t fd;            /* device node descriptor; -99 for a mapped window */
  int32_t dataword;      /* scratch word for one-register transfers */
  uint32_t cbase;        /* card memory base 1 (controller block area) */
  uint32_t cbase2;       /* card memory base 2 (card FIFO region) */
  volatile int32_t* brk; /* break word polled by long waits */
  int32_t brkword;       /* the handle's own break word */
  char* config;          /* normalised configuration string, owned */
  void* spare;           /* heap block freed by qub_close */
  uint32_t iomsum[2];    /* module state-block checksum cache per port */
  int32_t mci;           /* current core channel */
  int32_t dsig;          /* card design signature */
  int32_t tkind;         /* tuner kind */
  int32_t lockowner;     /* thread id of the lock holder */
  int32_t tbflags;       /* tuner-bank port flags */
  uint8_t pwropts;       /* 0x80 PWR5OFF */
  int8_t pktmode;        /* PKTMODE */
  uint8_t flashport;     /* FLASHPORT */
  uint8_t qdrx;          /* QDRX */
  uint8_t mcs;           /* MCS */
  int8_t plat;           /* platform kind 0-6 */
  int8_t nio;            /* network engine mode */
  int8_t niop;           /* network engine ports */
  int8_t siop;           /* serial ports / first QSFP port offset */
  uint8_t nioin;         /* 1 when IPORT=NIO */
  int8_t nvme;           /* NVMe engine word, -1 not read */
  uint8_t up12;          /* UP12 */
  int32_t drvver;        /* driver version */
  int32_t nic;           /* NIC */
  /* tuner kind and signature words */
  int32_t fttm;                          /* tuner-bank mode */
  int32_t tclk;                          /* tuner clock, Hz */
  int32_t ctclk;                         /* core tuner clock, Hz */
  int32_t tco, tmdw, tnres, tnps, tcfxo; /* TFDD core parameters */
  uint32_t tcsig;                        /* last core signature read */
  int8_t tcores12, tcores34;             /* tuner cores found in windows 1-2 and 3-4 */
  int8_t ntbanks;                        /* tuner-bank count */
  int8_t pad0;
  float pfirbw;              /* PFIR bandwidth factor, -1 unset */
  int32_t presdec, presovs;  /* pre-resampler decimation and oversampling */
  int32_t resreg, resmn;     /* resampler register and m/n word */
  void* cores[QUB_MAXCORES]; /* core plan */
  void* coreback;            /* core back-pointer, kept across qub_open */
  /* network timers */
  double igmptimer, qsfparmed, vctltimer, vctllast, corepoll, flowlevel, starttime;
  /* external converter state */
  double xlo, xcf, xcfb;
  float xfilt;    /* core filter factor, -1.0 */
  char xtag[4];   /* "None" */
  char xname[16]; /* converter name */
  uint8_t xena, xchan, xloact, xinv;
  int32_t tsig;   /* expected tuner signature */
  int32_t tsigtx; /* 1 for DUC, UDUC, MOD */
  int32_t ouid;   /* OUID */
  /* ---- fields the later subsystems keep ---- */
  uint32_t loadcrc[QUB_NLOADCRC]; /* CRC of the image loaded per slot */
  QUBPORTREC mport[2];            /* last module port set-up per site */
  char socletter[2];              /* soc_load_letter per site */
  uint8_t variant;                /* card variant byte */
  int8_t xstate;                  /* converter state: 0 none, >0 attached, 255 bypass */
  int8_t nxcvr;                   /* converter count */
  uint8_t partmode[2];            /* per-port part-command mode flags */
  int8_t pad1;
  uint64_t qsfpcb; /* word left by the QSFP control-block set-up */
  int32_t streamHeader[16];
  int32_t pktlen;               /* PKTLEN */
  int32_t ssock;                /* stream socket */
  uint32_t sseq;                /* expected sequence number */
  uint32_t cardip;              /* card IPv4 address, first octet first */
  int32_t ipsock;               /* cached IPSOCK */
  uint64_t sthread;             /* stream thread identifier */
  double stime, sfrac;          /* stream start time (1950 epoch) and fraction */
  uint32_t cardbase;            /* card base address word */
  int32_t fixing;               /* a mailbox fix-up is running on this handle */
  char tctext[8];               /* time-code mode text: 7 characters, blank-padded */
  float ntpoff;                 /* host clock minus time code in CPU P mode, seconds */
  int32_t tclastsoy;            /* seconds of year of the last time-code update record */
  double tcdec;                 /* series 5: decimation between module and channel, for the time code */
  uint8_t tcsides[QUB_MAXDMAC]; /* series 5: time-code sides of each channel's module path */
  void* backend;                /* the host backend chosen at open (the library's own) */
  /* ---- what the key dispatch keeps ---- */
  int32_t frame;    /* FRAME: frame word of module ports */
  int32_t coremod;  /* ORed into every processor-module core address */
  int32_t fftframe; /* FFT core frame (CYCLO) */
  int32_t fftovlp;  /* FFT core overlap (CYCLO) */
  double dfreq;     /* DFREQ: channel spacing */
  double vctl;      /* VCTL */
  uint32_t mcgroup; /* type-13 device: stream group address (JOIN) */
  int32_t vlan;     /* type-13 device: VLAN word */
  uint8_t nfgain;   /* NFGAIN */
  uint8_t dsgtype;  /* design type */
  int16_t pad3;
  int32_t reserved[5];
  double tcref[QUB_MAXDMAC]; /* series 5, PRESAMP/PREDLY: each channel's time-code reference count */
  void* ldbuf;               /* series 5: driver DMA buffer that Loads stage through, freed by qub_close */
  uint32_t ldphys;           /* its bus address as a physical-address word */
  int32_t ldpages;           /* its size in 4096-byte pages */
  /* ---- what the core handle keeps ---- */
  char corename[40]; /* name of the last core set up (up to 39 characters) */
  int32_t dmaci;     /* core input channel (card to host), or -(10 x PM + core) without DMA */
  int32_t dmaco;     /* core output channel (host to card), or the same port form */
  MAPSTRUCT cimap;   /* host buffer of the core input channel (0x200000 bytes) */
  MAPSTRUCT comap;   /* host buffer of the core output channel (0x100000 bytes) */
  /* ---- what the QSFP network engine set-up keeps ---- */
  uint32_t nioroute[QUB_MAXDMAC]; /* route word per DMA channel: port, instance, type, streams, mode */
  int32_t nioc;                   /* NIOC: stream count of the last set-up */
  uint8_t niostream[16];          /* per stream: instance | port << 4 */
  uint16_t niohalf[16];           /* route half-word of transmit channels 1-16 */
  uint32_t vctx;                  /* VCTX: context word of VITA-49 streams */
  uint16_t vctxi;                 /* block word of the context packet header, 0 = none */
  uint16_t vctxh;                 /* block word of the stream header's time stamp */
  int32_t vctloff;                /* byte offset of the flow-control packet in its area */
  uint32_t vctlcount;             /* flow-control message counter (16 bits) */
} QUBSTRUCT;

/* ------------------------------------------------------------------------ */
/* Card handle                                                              */
/* ------------------------------------------------------------------------ */

int qub_badmagic(QUBSTRUCT* p);
int qub_prettyprint(QUBSTRUCT* p);
const char* getCardName(int type);
int qub_type2name(QUBSTRUCT* p, int kind, int a, int b, char* dst);

/* ------------------------------------------------------------------------ */
/* Configuration-string flags                                               */
/* ------------------------------------------------------------------------ */

int findflagp(const char* name, const char* text);
int findflag(const char* name, const char* text);
int findintflag(const char* name, const char* text);
int findintflagdef(const char* name, const char* text, int def);
double finddblflag(const char* name, const char* text);
double finddblflagdef(const char* name, const char* text, double def);
/* out must hold QUB_FLAGVAL bytes; longer values are refused (-1). */
int findstrflag(const char* name, const char* text, char* out, int mode);
/* Bounded form: out holds outsize bytes; a value that does not fit is refused (-1). */
int findstrflagn(const char* name, const char* text, char* out, size_t outsize, int mode);
int findstrflagx(const char* pattern, const char* text, char* out, int mode, int n);
int findstrflagxn(const char* pattern, const char* text, char* out, size_t outsize, int mode, int n);
int findchoiceflagdef(const char* name, const char* text, const char* choices, int def);
int findmaskflagdef(const char* name, const char* text, const char* choices, int def);
int qub_getstrflag(QUBSTRUCT* p, const char* name, char* out, int mode);
int qub_getintflag(QUBSTRUCT* p, const char* name);
int qub_getintflagdef(QUBSTRUCT* p, const char* name, int def);
double qub_getdblflag(QUBSTRUCT* p, const char* name);
double qub_getdblflagdef(QUBSTRUCT* p, const char* name, double def);

/* ------------------------------------------------------------------------ */
/* Numeric, bit, CRC and bus-address helpers                                */
/* ------------------------------------------------------------------------ */

extern uint8_t bitrev[256];
void prepBitRev(void);

uint32_t long2phys(uint64_t a);
uint64_t phys2long(uint32_t w);
uint32_t int2phys(uint32_t a);
int32_t phys2int(uint32_t w);
uint64_t phys2word(uint32_t w);
uint32_t word2phys(uint64_t n);
uint32_t phys2page(uint32_t w);
uint32_t page2phys(uint32_t pg);
uint64_t long2word(uint64_t a);
uint64_t word2long(uint64_t n);

void udelay(int64_t us);
/* Sleeps us microseconds on the library's clock (the simulated cards' virtual
   time under the simulated platform), in one step: for programs whose waits
   must follow the cards' time without spinning on it. */
void qub_sleep(int64_t us);
/* buffer holds size bytes; returns the length, or 0 when it does not fit */
int getpathn(char* buffer, size_t size, const char* sub);
int getpath(char* buffer, const char* sub); /* buffer of at least 256 bytes */
char* toLower(char* text);
char* f2c(char* text, int len);
void vfill(int32_t value, void* words, int bytes);
int isMC(int32_t code);

uint32_t swapit(uint32_t w);
uint32_t bswap4(uint32_t w);
uint64_t swaplt(uint64_t v);
uint32_t bswap2(uint32_t w);
uint32_t bswap2s(uint32_t w);
void Swap(void* items, int count, int bits);
int flip_endian(void* words, int count);
uint32_t brev4(uint32_t w);
uint32_t bitrev4(uint32_t w);
uint32_t bitrev2(uint32_t w);
uint32_t bitrev1(uint32_t w);
uint32_t bitrevN(uint32_t w, int n);
void prepBitStream(void* words, int bytes);
int ones(uint32_t w, int n);
int pow2ge(int64_t n);
int64_t power2ge(int64_t n);
int64_t qlen(int64_t n);

uint32_t CRC32(uint32_t crc, uint32_t word, int nbits);
/* The CRC32 of a run of 32-bit words (all 32 bits each): the fast form. */
uint32_t CRC32words(uint32_t crc, const uint32_t* words, size_t count);
uint32_t CRC16(uint32_t crc, uint32_t word, int nbits);
uint32_t crc32_le(uint32_t crc, const void* bytes, size_t n);
uint32_t crc32_be(uint32_t crc, const void* bytes, size_t n);
uint32_t crc16_le(uint32_t crc, const void* bytes, size_t n);
uint32_t crc16_be(uint32_t crc, const void* bytes, size_t n);

int imin(int a, int b);
int imax(int a, int b);
int iabs(int a);
double log2_(double x);
double powi_(double base, int n);
double frac(double x);
float fracf(float x);
double wrap(double x);
float wrapf(float x);
double clip(double x, double lo, double hi);
float clipf(float x, float lo, float hi);
int64_t clipl(int64_t x, int64_t lo, int64_t hi);
double sclip(double x, double m);
float sclipf(float x, float m);
int64_t sclipl(int64_t x, int64_t m);
double sinc(double x);
double cosc(double x);
double tanc(double x);
float sincf(float x);
float coscf(float x);
float tancf(float x);
double atan2c(double y, double x);
float atan2cf(float y, float x);
int bitsPerSample(QUBSTRUCT* p, int format);

int32_t s2i(int32_t v);
int64_t s2l(int64_t v);
int16_t i2s(int32_t v);
int32_t l2i(int64_t v);
int16_t l2s(int64_t v);
float i2f(int32_t v);
int64_t i2l(int32_t v);
double i2d(int32_t v);
double l2d(int64_t v);
double f2d(float v);
float d2f(double v);
int32_t d2i(double v);
int64_t d2l(double v);
int32_t f2i(float v);
int64_t ii2l(int32_t hi, uint32_t lo);
int32_t f2x(double x);
double x2f(int32_t n);
int64_t d2x(double x);
double x2d(int64_t n);
int64_t d2fi(double x);
int32_t d2wi(double x);
double fi2d(int64_t n);
int32_t f2si(double x);
double si2f(int32_t n);
double i2fp(int32_t n);
int32_t fp2i(double x);
double invf(double x);
double invfi(int32_t n);
double divf(double a, double b);
double divfi(double a, int32_t b);
double divii(int32_t a, int32_t b);
double mulfi(double a, int32_t b);
double muldi(double a, int32_t b);
double divp2(int k, double x);
double mulp2(int k, double x);
float divfp2(int k, float x);
float mulfp2(int k, float x);

/* ------------------------------------------------------------------------ */
/* Parameter keys                                                           */
/* ------------------------------------------------------------------------ */

int keyIsDouble(int key);
int keyIsAscii(int key);
int keyIsLong(int key);
int qub_getkeytype(QUBSTRUCT* p, int key);
int qub_getkeysize(QUBSTRUCT* p, int key);
int qub_name2key(QUBSTRUCT* p, const char* text);
const char* qub_key2name(QUBSTRUCT* p, int key);
int qub_setkey(QUBSTRUCT* p, int dmac, int key, void* value, int bytes);
int qub_getkey(QUBSTRUCT* p, int dmac, int key, void* value, int bytes);
int qub_setkeyl(QUBSTRUCT* p, int dmac, int key, int32_t value);
int qub_setkeyln(QUBSTRUCT* p, int dmac, int key, int32_t value, int n);
int qub_setkeyd(QUBSTRUCT* p, int dmac, int key, double value);
int32_t qub_getkeyl(QUBSTRUCT* p, int dmac, int key);
int32_t qub_getkeyln(QUBSTRUCT* p, int dmac, int key, int n);
double qub_getkeyd(QUBSTRUCT* p, int dmac, int key);
/* TABLE text: items NAME or NAME=VALUE between optional braces; dir > 0 sets,
   0 sets and reads back, < 0 reads. The text is rewritten (at most max
   characters and a zero, max <= 1023). Returns the rewritten length, or max
   when dir > 0. */
int parsetable(QUBSTRUCT* p, int dmac, char* text, int max, int dir);
int qub_setkeyt(QUBSTRUCT* p, int dmac, char* text);
int qub_getkeyt(QUBSTRUCT* p, int dmac, char* text, int max); /* text holds max + 1 bytes */
int qub_getkeyv(QUBSTRUCT* p, int side, int key);
int32_t qub_name2offset(QUBSTRUCT* p, const char* text);

/* ------------------------------------------------------------------------ */
/* Handle layer, flags, helpers and keys: sizes                             */
/* ------------------------------------------------------------------------ */

#define QUB_NAMEMAX 32 /* bytes qub_type2name may write into dst, with the zero */

/* Driver gateway, register access, card lock and card command mailbox      */
/* ------------------------------------------------------------------------ */

/* Driver request: fills the handle's request block and hands it to the
   driver (or to the mapped-window emulation when fd is -99); the status word,
   0 when the request failed or was not made. */
int io_ctl(QUBSTRUCT* p, int function, int offset, void* buffer, int bytes);
int qub_ioctl(QUBSTRUCT* p, int function, int offset, void* buffer, int bytes);
/* Word i (0 driver version, 1 card count) of the RAM-disk node, -1 on failure. */
int qub_ioctl_version(int i);
int qub_nv_read_b(QUBSTRUCT* p, int off);
int qub_nv_read_w(QUBSTRUCT* p, int off);
int32_t qub_nv_read_l(QUBSTRUCT* p, int off);
int32_t qub_rcfg(QUBSTRUCT* p, int off);
/* Walks the PCI capability list; with fix, copies the PCIe device control
   word into register 0xE4. Returns the value written to 0xE4, 0 when none. */
int32_t qub_cap(QUBSTRUCT* p, int fix);
int qub_rfifo(QUBSTRUCT* p, void* buffer, int bytes, int flags);
int qub_wfifo(QUBSTRUCT* p, const void* buffer, int bytes, int flags);
/* Offsets with bit 29 set address card memory (bit 28 masked write, bit 30
   JTAG window / I/O controller register); others the register space. */
int32_t qub_read(QUBSTRUCT* p, int32_t offset, int32_t* out);
int32_t qub_write(QUBSTRUCT* p, int32_t offset, int32_t* in);
int32_t qub_writem(QUBSTRUCT* p, int32_t offset, int32_t* in, int32_t mask);
int32_t qub_rapp(QUBSTRUCT* p, int port, int32_t* out, int flags);
int32_t qub_wapp(QUBSTRUCT* p, int port, int32_t* in, int flags);

/* Cross-process card lock: modes 1 open, 2 close, 3 lock, 4 unlock, 5 query,
   6 force-clear (refused with -2 while another running process holds the
   card). Returns the lock count, mode 5 1 held / 0 free, -1 on failure. */
int qub_lock(QUBSTRUCT* p, int mode);
int qub_relock(QUBSTRUCT* p, int ms);
int qub_xlock(int dir);

/* Card command: the card's answer, or ACMD_TIMEOUT. */
int32_t qub_acmd(QUBSTRUCT* p, int function, int32_t address, int32_t data, int32_t length);
int qub_fixup(QUBSTRUCT* p);
int qub_reset(QUBSTRUCT* p, int flags);
/* Debug dump of the 16 words of one I/O-module site's status area; 0. */
int dump_iom(QUBSTRUCT* p, int side);

/* ------------------------------------------------------------------------ */
/* Ports and routing words                                                  */
/* ------------------------------------------------------------------------ */

/* Sets up a port of any type and binds it to a DMA channel: the channel
   (1 or more), 0 when a set-up bound none (re-initialisation, busy stream),
   -1 on failure. ptype/pindex -1 take the handle's own port; dir < 0 input;
   bits < 0 complex; fcny the tuned frequency as a fraction of the rate;
   flags 0x200 re-initialise only, 0x1000000 plan only. */
int qub_ioport(QUBSTRUCT* p, int ptype, int pindex, int dmac, int dir, int bits, int rate, double fcny, int dec,
               int gain, int flags);
/* Stream port: the stream channel, 0 with flags 0x200 or a busy stream,
   -1 for a port the card does not have. */
int qub_sport(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int bits2, int rate, int flags);
/* Older stream set-up: channel port + 12 (0 with flags 0x200). */
int qub_sport_(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int bits2, int rate, int flags);
/* Link port: the link channel, or -1. */
int qub_lport(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int flags);

/* Feed byte of the IPORT or OPORT flag (default when absent or HOST). */
int parseioport(QUBSTRUCT* p, const char* name, int def);
/* Routing word: pm | port << 8 | IPORT feed << 16 | OPORT feed << 24. */
int32_t setupFeeds(QUBSTRUCT* p, int pm, int port, int dir);
/* Channel that carries a feed byte, 0 when none. */
int feed2dmac(QUBSTRUCT* p, int feed);
/* Crossbar node name ("IOM2-I", ...); alt > 0 the alternate names. The text
   is constant. */
const char* getPortName(int node, int alt);
/* Four-character signature and length word of a module or PM port; 0. */
int getPortSig(QUBSTRUCT* p, int port, int flag, int32_t* sig, int32_t* len);
/* Sample clock of a module port for the MUXCLK source: the actual rate, 0
   when nothing is programmed, -1 out of range. port 1-2, or 0x1000000 the
   I/O controller divider, 0x2000000 the synthesizer. */
int qub_timer(QUBSTRUCT* p, int port, int rate);
/* Opening, mapping, health, closing and detecting cards; converters        */
/* ------------------------------------------------------------------------ */

#define QUB_XCVRREPLY 128 /* bytes of the reply buffer of doXcvrCmd */
#define QUB_DETECTCFG 512 /* bytes of the buffer of qub_detect_config */

/* Opens a card: 1 opened, 0 probe-only open, -1 failure. brk is the
   caller's break word or NULL; mode bits 0, 1 and 8 up go into flags. */
int qub_open(QUBSTRUCT* p, const char* config, volatile int32_t* brk, int mode);
int qub_close(QUBSTRUCT* p);
int qub_cleanup(void);
int qub_detect(int kind);
int qub_detect_card(int devno, int flags);
/* buffer holds QUB_DETECTCFG bytes. */
int qub_detect_config(QUBSTRUCT* p, char* buffer);

/* Host memory mapping. */
typedef struct QUBRAMSTRUCT {
  int ramalloc, ramstart, ramdisk, rammapped, rampage;
} QUBRAMSTRUCT;
QUBRAMSTRUCT* getramstruct(void);
int getrampagesize(void);
void* qubmopenmap(uint64_t phys, uint64_t bytes, const char* name);
void qubmclosemap(uint64_t phys, uint64_t bytes, void* pointer);
int qub_mapmem(QUBSTRUCT* p, MAPSTRUCT* map, int32_t size, int mode);
int qub_map(QUBSTRUCT* p, void** vaddr, uint32_t* physword, int32_t size, int mode);
void* qub_mapram(uint64_t offset, uint64_t bytes);
void qub_unmapram(uint64_t offset, uint64_t bytes, void* pointer);
void qub_unmapcheck(QUBSTRUCT* p, uint32_t physword, uint32_t sizeword);
/* The bus address of the RAM disk into base: 1, or 0 when no RAM-disk handle opens. */
int qub_ramdisk_base(uint64_t* base);

/* Card activity, side checks and the health record. */
int qub_active(QUBSTRUCT* p, int mode);
int checkSide(QUBSTRUCT* p, int side, int clear);
int qub_log(QUBSTRUCT* p, int force);
int qub_shutdown(QUBSTRUCT* p);
int qub_sniff(QUBSTRUCT* p, int port);

/* External converters. */
int doXcvrInit(QUBSTRUCT* p);
double doXcvrFunc(QUBSTRUCT* p, const char* function, double value);
int doXcvrPrep(QUBSTRUCT* p, int action);
/* reply holds QUB_XCVRREPLY bytes. */
int doXcvrCmd(const char* name, const char* command, char* reply);
int dogetstrw(char* buffer, int max, int fd, double seconds);
/* JTAG access, the USB JTAG link and node messages                         */
/* ------------------------------------------------------------------------ */

#define QUB_JTAG_MAXBITS (32 * 65536) /* longest qub_jtag data shift, bits */
#define QUB_USB_MAXWORDS 65536        /* longest data phase of a USB JTAG frame, words */
#define QUB_MSG_MAXBYTES 65535        /* longest node message payload, bytes */
#define QUB_BSCAN_MAXWORDS 1024       /* longest boundary-scan sample of qub_idbscan, words */
#define QUB_JTAG_STAGE 0x7A00u        /* staging words of long shifts: cbase | 0x7A00 ... + 31 */

/* Node message keys (word 0 of a node's message buffer). */
#define QUB_MSG_SEND 0x55000055u  /* host to node, byte count in bits 8-23 */
#define QUB_MSG_REPLY 0xAA0000AAu /* node to host, reply byte count in bits 8-23 */
#define QUB_MSG_CKERR 0x99000099u /* node saw a checksum error */
#define QUB_MSG_HDR 0x200000      /* flags: two header words travel with the message */
#define QUB_MSG_NOWAIT 0x400000   /* flags: do not wait for a reply */

/* JTAG select word of a port: chain code in bits 16-28, device class in bits 29-30. */
uint32_t getJTAGsel(QUBSTRUCT* p, int port);
/* Bit position of an instruction in the shift data word: 28 minus the instruction length. */
int getJTAGcbs(uint32_t jsel);
/* Shifts an instruction and |bits| data bits (bits < 0: the bits read are stored in data).
   data holds ceil(|bits| / 32) words; |bits| is at most QUB_JTAG_MAXBITS. */
int qub_jtag(QUBSTRUCT* p, int port, int instruction, int32_t* data, int bits, int delay);
/* Prints a 1280-bit boundary-scan sample of the port's chain. */
int qub_bscan(QUBSTRUCT* p, int port);
/* Word idx (0 .. QUB_BSCAN_MAXWORDS-1) of a boundary-scan sample; -1 on failure. */
int32_t qub_idbscan(QUBSTRUCT* p, int port, int idx);

/* One request frame over the USB JTAG link; returns the status word, -1 on failure.
   data: 5 command words (type 3), or |second| words (types 5 and 21, at most
   QUB_USB_MAXWORDS; a read sends data[0] and stores the words read). A status of
   0xFFFFFFFF cannot be told from a failure here: the library's own callers use the
   checked form inside the library. */
int extjtag(QUBSTRUCT* p, int type, int32_t first, int32_t second, int32_t third, int32_t* data);
/* Opens the serial device of a USB-attached card as the process-wide USB JTAG link,
   with the "jmod=3" handshake when jmod3 is set. 1 open, 0 not opened, -1 handshake failed. */
int qub_usblink_open(QUBSTRUCT* p, const char* path, int jmod3);
/* Attaches an open descriptor (a stream to a controller) as the link; the link owns it. */
int qub_usblink_attach(int fd);
void qub_usblink_close(void);
int qub_usblink_isopen(void);

/* Node messages. buffer holds max(sbytes, rbytesmax) bytes; nothing is stored past rbytesmax.
   hdr holds two words when flags carry QUB_MSG_HDR (may be NULL otherwise). */
int qub_sendrecv(QUBSTRUCT* p, int node, int32_t* hdr, void* buffer, int sbytes, int rbytesmax, int flags, int tries);
int qub_send(QUBSTRUCT* p, int node, int32_t* hdr, void* buffer, int bytes, int flags);
int qub_recv(QUBSTRUCT* p, int node, int32_t* hdr, void* buffer, int max, int flags);
int qub_msg(QUBSTRUCT* p, int node, int type, int32_t address, void* buffer, int sbytes, int rbytes, int tries);
/* Boot memory of a soft processor; words holds ceil(bytes / 4) words. */
int qub_ram(QUBSTRUCT* p, int port, int32_t* words, int32_t address, int bytes, int mode);
/* DMA channel blocks, card queues and DMA set-up                           */
/* ------------------------------------------------------------------------ */

/* Card address of channel dmac's block, or -1 (1..48, 1..76 on series 5). */
int dmastkloc(QUBSTRUCT* p, int dmac);
/* Staging bytes of a channel; dmac <= 0: the default of the handle's port type. */
int qub_cbufsz(QUBSTRUCT* p, int dmac);
/* Moves n words between a host copy (inside p->dmac or p->appb) and the card:
   dir <= 0 reads, dir > 0 writes. Returns n, or -1 for a pointer outside them. */
int qub_stkupd(QUBSTRUCT* p, int32_t* pointer, int n, int dir);
/* Block move between host memory and card memory; type 0 mailbox words,
   1-4 FIFO forms. dir > 0 writes the card. Returns bytes moved or -1. */
int qub_transfer(QUBSTRUCT* p, void* buffer, int bytes, int address, int dir, int type);
/* Reads the card block of dmac and of its Slave chain into the host copies. */
int loaddmacs(QUBSTRUCT* p, int dmac);
/* Chain entries: -1 query, 0 arm, >= 1 write entry (see the data-path notes). */
int qub_dmachain(QUBSTRUCT* p, int dmac, int entry, MAPSTRUCT* map, int count, int next);
/* Channel queue: op > 0 add, op < 0 remove, op 0 query. */
int qub_dmaqueue(QUBSTRUCT* p, int dmac, int op);
/* Widens 8-bit samples (flags bit 1) and sets bit 0 of 16-bit samples (bit 0). */
int qub_buffer(QUBSTRUCT* p, MAPSTRUCT* map, int a, int b, int n, int flags);
/* Binds channel dmac to the host ring of map; flags 0x1000000 plans only. */
int qub_dmasetup(QUBSTRUCT* p, int dmac, int dir, MAPSTRUCT* map, int block, int flags);
void qub_dma(QUBSTRUCT* p, int dmac, int dir, void* vaddr, uint64_t paddr, int64_t bytes, int block, int flags);
/* Prints the card's queues (0), a channel (1..76) or an APP block (-1..-14). */
int qub_dmadump(QUBSTRUCT* p, int dmac);
/* Time code and wall clock                                                 */
/* ------------------------------------------------------------------------ */

/* Host clock, seconds since 1970-01-01 with microseconds as the fraction. */
double gettime(void);
/* Host clock, seconds since 1950-01-01. */
double qub_time(void);
/* Local time of Unix second t (0: now) as "%Y:%m:%d::%H:%M:%S", in one static
   buffer that each call overwrites. */
const char* qub_time_str(double t);

/* GPS module                                                               */
/* ------------------------------------------------------------------------ */

/* Sets up the GPS module of port (1, 2; 9 the controller's own, with site 1's
   revision): its system register and its soft-processor code. Returns 0. */
int qub_setup_gps(QUBSTRUCT* p, int port);
/* The GPS module's revision (1 or 2), loading its FPGA image when needed;
   -1 when no card answers the read of its user code. */
int qub_getGPSrev(QUBSTRUCT* p, int port);
/* Prints the GPS module's time, position and status (setting the host clock
   as GPS2SYS_WIN and GPS2CHRONY ask); 0, or -1 when it does not answer. */
int qub_dump_gps(QUBSTRUCT* p, int port);

/* Host programs                                                            */
/* ------------------------------------------------------------------------ */

/* Runs the program argv[0] (an absolute path) with the NULL-terminated
   argument vector argv, without a shell; kills it after timeout_ms. Its exit
   status, or -1 when it could not start, was killed or died of a signal. */
int qub_run_program(const char* const* argv, int timeout_ms);

/* Serial terminals and board controllers                                  */
/* ------------------------------------------------------------------------ */
/* A board controller speaks a text protocol on its serial line: a command
   and its zero, a status line holding "CMD=", file blocks of a 32-bit
   little-endian length and the bytes, and reply lines up to "endCMD". Every
   wait is bounded and counted on the library's clock. */

/* Opens the terminal at path (non-blocking); its descriptor, or -1. */
int qub_term_open(const char* path);
/* Closes a descriptor of qub_term_open; 0, or -1. */
int qub_term_close(int fd);
/* The target of the terminal link at path into target (size bytes, at least
   1, NUL-terminated): 1, or 0 when there is no such link or it does not
   fit. */
int qub_term_link(const char* path, char* target, int size);
/* Raw mode at a baud rate (0 keeps the rate); 0, or -1. */
int qub_term_raw(int fd, int baud);
/* Raises (on != 0) or drops DTR; 0, or -1. */
int qub_term_dtr(int fd, int on);
/* 1 when the program runs as the superuser. */
int qub_is_root(void);
/* Reads the stale characters a controller left on the line (at most 160);
   their count. */
int qub_serial_purge(int fd);
/* Sends the command text and its terminating zero: 0, or -1. */
int qub_serial_send(int fd, const char* command);
/* Reads the status line after a command into line (size bytes, at least 1,
   NUL-terminated): 0 when it holds "CMD=", -1 when no line came, -2 for a
   line without "CMD=". */
int qub_serial_status(int fd, char* line, int size);
/* Passes the reply up to "endCMD" to out, piece by piece as it should be
   printed (length bytes at piece, not NUL-terminated): 0 at "endCMD", -1
   after 10 s without a character (message on standard error). */
int qub_serial_reply(int fd, void (*out)(const char* piece, int length, void* arg), void* arg);
/* A download: asks for 512-byte blocks and appends them to file until the
   controller's last block; tick (may be NULL) is called every tenth block.
   0, or -1 with a message. */
int qub_serial_get(int fd, FILE* file, void (*tick)(void* arg), void* arg);
/* An upload of file in 1024-byte blocks and an empty last block; 0, or -1
   with a message. */
int qub_serial_put(int fd, FILE* file, void (*tick)(void* arg), void* arg);

/* Time-code mode text (TC flag, TCMODE): sets the handle's time-code mode,
   flags and BIT field; returns the mode or -2. flags 0x1000000 re-parses the
   text kept in the handle. */
int qub_parsetc(QUBSTRUCT* p, const char* text, int flags);
/* Time of a sample of input channel dmac. flags 0x1000000: the time of the
   sample *offset, else the capture's own sample into *offset. delta is the
   sample period, seconds per sample. *soy whole seconds of year (1950-epoch
   seconds in CPU mode, beyond the range of 32 bits), *fsoy the fraction.
   Returns 1 (or 2) good, below 1 bad or missing. */
int qub_tc(QUBSTRUCT* p, int dmac, double* offset, double* delta, double* soy, double* fsoy, int flags);
/* Writes serial time-code frames, one per millisecond, into bit 0 of n 16-bit
   samples of the given period starting at time soy + fsoy; returns the frames
   written, -1 on bad arguments. */
int qub_tc_insert(QUBSTRUCT* p, int16_t* samples, int n, double period, int32_t soy, double fsoy);
/* Deprecated form of qub_tc with flags 0x1000000. */
int qub_timecode(QUBSTRUCT* p, int dmac, const char* text, int dec, int bits, double offset, double delta, double* soy,
                 double* fsoy);

/* ------------------------------------------------------------------------ */
/* DMA control, start/stop sequencer and host streaming pointers            */
/* ------------------------------------------------------------------------ */

/* Controls DMA channel dmac by function code: n > 0 start n passes, -2
   continuous, -1 spin, 0 stop, -3 wait, -4 byte index, -5 cycles, -7 load,
   -8 reset, -9 cancel, -10 missed buffers, -11 re-shot, -12 active count,
   -13 status, -14 loop, -15 kill, -16 bury, -17 on demand, -18 index/64,
   -19/-23 start codes, -20 start without direction, -22 raw index.
   Refused (-1) for a bad channel or a card marked dead. */
int qub_dmafunc(QUBSTRUCT* p, int dmac, int func);
/* 64-bit form: -4 the byte index, -22 the raw card index in bytes. */
int64_t qub_dmafuncx(QUBSTRUCT* p, int dmac, int func);
/* Driver status of a channel: *index byte position, *status status word;
   returns the status >> 16. */
int qub_dmastat(QUBSTRUCT* p, int dmac, int32_t* index, int32_t* status);
/* DMA control of card type 9. */
int qub9_dmafunc(QUBSTRUCT* p, int dmac, int func);
/* Waits until the next `bytes` of the channel's host ring are available and
   points *ptr at them; flags 0x1000000 do not wait, 0x2000000 stop at the
   ring end. Bytes available, 0 not ready / timed out, -1 idle or a request
   larger than the ring, -2 index unreadable or break. */
int qub_dmaxptr(QUBSTRUCT* p, int dmac, void** ptr, int bytes, int flags);
/* Copies the next `bytes` between the ring and buf (input: ring to buf),
   wrapping at the ring end; bytes moved or the qub_dmaxptr result. */
int qub_dmaxfer(QUBSTRUCT* p, int dmac, void* buf, int bytes, int flags);

/* ------------------------------------------------------------------------ */
/* Later subsystems add their sections below.                               */
/* ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------ */
/* Firmware files and loaders                                               */
/* ------------------------------------------------------------------------ */

/* Load flags of qub_loadfile: kind in bits 24-31, option 16-23, sub-address
   8-15, port 0-7 (0xFF for -1, 99 to read and check only). */
#define LOADTYPE(flags) ((uint32_t)(flags)&0xFF000000u)
#define LOAD_SHARC 0x01000000
#define LOAD_IOC 0x02000000
#define LOAD_PMFPGA 0x03000000
#define LOAD_FILTER 0x04000000
#define LOAD_PPC 0x05000000
#define LOAD_FLASH 0x06000000
#define LOAD_COEF 0x07000000
#define LOAD_IOMFPGA 0x08000000
#define LOAD_STRATIX 0x09000000
#define LOAD_VIRTEX 0x0A000000
#define LOAD_LUT 0x0B000000
#define LOAD_JVM 0x0C000000
#define LOAD_SLR 0x0D000000
#define LOAD_IOCONLY 0x0F000000
#define QUB_LOADPATH 512 /* longest firmware file path, with the zero */

/* Finds, checks, unpacks and loads a firmware file: the loader's result, 0
   when skipped as loaded (or an unsupported kind), the CRC for port 99
   (which cannot be told from -1 when the CRC is 0xFFFFFFFF: see
   qub_loadcheck), -1 on failure. */
int qub_loadfile(QUBSTRUCT* p, const char* name, int flags);
/* The check-only form of port 99 with status and CRC apart: 1 and *crc set,
   or -1. flags give the kind (and option) as for qub_loadfile; the port is
   ignored. */
int qub_loadcheck(QUBSTRUCT* p, const char* name, int flags, uint32_t* crc);
/* mode > 0 packs inlen bytes of in into out (at most outlen bytes) and gives
   the packed length; otherwise unpacks in into exactly outlen bytes of out
   and gives outlen. -1 on malformed or oversized data. */
int qub_compress(const void* in, int inlen, void* out, int outlen, int mode);
/* 1 when the first n bytes of a and b differ, else 0. */
int chk(const void* a, const void* b, int n);
/* The four bytes at an unaligned address as a little-endian integer. */
int32_t load2i(const void* bytes);

/* FPGA configuration over JTAG. words holds bytes / 4 words. */
int qub_loadvirtex(QUBSTRUCT* p, int port, uint32_t* words, int bytes, int block);
int qub_loadstratix(QUBSTRUCT* p, int port, const void* image, int bytes, int flags);

/* The loaders qub_loadfile runs by kind, callable on an image in memory: the
   loader's result, -1 on failure. */
int qub_loadsharc(QUBSTRUCT* p, void* image, int words, int flags);
int qub_loadppc(QUBSTRUCT* p, int port, void* image, int bytes, int flags);
int qub_loadioc(QUBSTRUCT* p, void* image, int bytes, int flags);
/* The two ways qub_loadioc loads IOC code (the old one for card types 2 and
   11 and revisions up to 4): bytes, or -1 for a bad image. */
int qub_loadioc_new(QUBSTRUCT* p, void* image, int bytes, int flags);
int qub_loadioc_old(QUBSTRUCT* p, void* image, int bytes, int flags);
int qub_loadmod(QUBSTRUCT* p, int site, void* image, int bytes, int flags);
int qub_loadjvm(QUBSTRUCT* p, int port, void* code, int count, uint32_t window);
int qub_loadslr(QUBSTRUCT* p, int port, uint32_t* words, int count);
int qub_dumpslr(QUBSTRUCT* p);
/* Boot flash, and the flash of a processor module. qub_loadflash: 0 when the
   read-back matched, -(n + 1) for n differing words, -1 when refused (nothing
   written). qub_unloadflash reads the stored image back into buffer (bytes
   -1: the device's default size; buffer holds that many bytes): the count
   read, -1 when refused. Callers pass flags 0. */
int qub_loadflash(QUBSTRUCT* p, void* image, int bytes, int flags);
int qub_unloadflash(QUBSTRUCT* p, void* buffer, int bytes, int flags);
/* The SPI flash behind an FPGA's user register on the flash port: bytes
   written from byte start, or read from there into buffer; 0 when refused
   (flash not recognised, a bad range, or the bytes kept across the erase
   could not be read). */
int qub_loadflash_spi(QUBSTRUCT* p, void* image, int start, int bytes);
int qub_unloadflash_spi(QUBSTRUCT* p, void* buffer, int start, int bytes);
int qub_loadagilex_flash(QUBSTRUCT* p, int port, void* image, int bytes, int flags);
/* Filter taps of a tuner port. */
int qub_loadfc(QUBSTRUCT* p, int port, void* taps, int count, int flags);
/* Boot PROM user area (dir > 0 writes) and NVMe status; the NVMe controllers
   of a port, off before its FPGA is configured. */
int qub_uflash(QUBSTRUCT* p, void* data, int bytes, int dir);
int qub_nvm_stat(QUBSTRUCT* p, int dmac, int value);
int qub_disable_nvme(QUBSTRUCT* p, int port);
/* Numbered self-tests (test 3 writes the acquisition/playback test ramp). */
int qub_test(QUBSTRUCT* p, int test, int verbose);
/* Diagnostics: the PCI configuration dump (data not used) and the KEB
   capture front end's trace; 0. */
int qub_nvram(QUBSTRUCT* p, const char* data, int length);
int qub_test_ukeb(QUBSTRUCT* p);

/* Bus throughput test: one bus-master transfer between the card and the
   mapped host buffer at buffer (physical address word addr, words 32-bit
   words); size < 0 output, > 0 input (block length in words). Sets count,
   rate (MB/s), jump, block rate (MB/s) and gap; 1 done, 0 skipped (flag
   SPECDIR names the other direction), -1 time-out or refused. */
int qub_spec(QUBSTRUCT* p, void* buffer, int32_t addr, int words, int size, int* count, double* rate, int* jump,
             double* brate, int* gap, int verbose);

/* ------------------------------------------------------------------------ */
/* Core objects and core-model plug-ins                                     */
/* ------------------------------------------------------------------------ */

/* A core-model plug-in is a shared object under "<root>/core/", named
   "<name>$<PLT>_lin64.so" or "Core<PLT>_<name>.so" (PLT: CPU, WIX, QOR or
   GPU), that exports "Core<PLT>_<name>_alloc": ZIDA *(void *arg). It is
   loaded with lazy binding and global symbols and never unloaded; the calls
   below that it makes back are resolved from the host program, which must
   export them (see the README). */

struct ZIDA;
/* Key descriptor handed to a core's set and get operations (24 bytes). */
typedef struct CORE_KEY {
  int32_t len; /* value length in bytes: 4 L and F, 8 D, text length S and A */
  char unused0[5];
  char type; /* the key name's first character */
  char unused1[6];
  void* value; /* the value (get: where the core stores it) */
} CORE_KEY;

typedef int (*core_op_fn)(struct ZIDA* core);
typedef int (*core_process_fn)(struct ZIDA* core, void* a1, void* a2, void* a3, void* a4, int n);
typedef void (*core_close_fn)(struct ZIDA* core);
typedef int (*core_key_fn)(struct ZIDA* core, const char* name, CORE_KEY* key, int bytes);
typedef int (*core_process2_fn)(struct ZIDA* core, void* a1, void* a3);
typedef int32_t (*core_sysrd_fn)(struct ZIDA* core, int32_t address);
typedef int (*core_syswr_fn)(struct ZIDA* core, int32_t address, int32_t value);

/* The core object (0x100 bytes), allocated by the plug-in's alloc entry; the
   library never frees it. Offsets are part of the plug-in interface. */
typedef struct ZIDA {
  int32_t ctl; /* 0x00 control word last written to system register 0 */
  int32_t unused0[15];
  int32_t cfg0;    /* 0x40 slot 0: the plug-in's */
  int32_t fmts;    /* 0x44 slot 1: input format code bits 0-7, output 8-15 */
  int32_t cfg2;    /* 0x48 slot 2: the plug-in's */
  int32_t mode;    /* 0x4C slot 3: 0-4 software, 5+ hardware, 6 multi-channel */
  int32_t enables; /* 0x50 slot 4: enable bits; top byte to register 0xFFC */
  int32_t unused1[2];
  int32_t scid; /* 0x5C slot 5: sub-core id */
  int32_t mcid; /* 0x60 slot 6: multi-core or channel id */
  int32_t unused2[3];
  int32_t put;  /* 0x70 1: the plug-in wants its queue pushed */
  int32_t ctlx; /* 0x74 slot 7: control extension (bit 20 up) */
  int32_t unused3;
  int32_t qcount; /* 0x7C words in the command queue */
  int32_t unused4[2];
  QUBSTRUCT* card;           /* 0x88 card the core drives, or null */
  core_op_fn init;           /* 0x90 */
  core_process_fn process;   /* 0x98 a1 input, a3 output */
  core_close_fn close;       /* 0xA0 */
  core_key_fn set;           /* 0xA8 */
  core_key_fn get;           /* 0xB0 */
  core_op_fn open;           /* 0xB8 */
  core_process2_fn process2; /* 0xC0 alternate process (a1, a3) */
  void* reserved0;           /* 0xC8 */
  core_op_fn poll;           /* 0xD0 */
  void* reserved1;           /* 0xD8 */
  core_sysrd_fn sysrd;       /* 0xE0 system-register read */
  core_syswr_fn syswr;       /* 0xE8 system-register write */
  void* reserved2;           /* 0xF0 */
  int32_t* queue;            /* 0xF8 command queue, allocated on first use */
} ZIDA;

#define CORE_QUEUE_WORDS 0x40000 /* command queue capacity in words */
#define CORE_BUF_MARK 0x12345678 /* word -2 of an array given to HW_loadBuf */

/* Loads core "name[;PREFIX]" (PREFIX names the variable PREFIXROOT, else
   QORROOT) for platform C, W, Q or G ("QORP": on this library's card p, the
   plug-in gets "libCore"). The object, or null with a message. */
ZIDA* core_alloc(const char* src, const char* plat, void* arg);
int core_init(ZIDA* core);
int core_open(ZIDA* core);
int core_process(ZIDA* core, void* a1, void* a2, void* a3, void* a4);
int core_poll(ZIDA* core);
void core_close(ZIDA* core);
int core_set(ZIDA* core, const char* name, CORE_KEY* key, int bytes);
int core_get(ZIDA* core, const char* name, CORE_KEY* key, int bytes);
int Core_config(ZIDA* core, int slot, int32_t value);
void core_config(ZIDA* core, int slot, int32_t value);
void core_defconfig(ZIDA* core);
int core_setfmt(ZIDA* core, const char* in, const char* out);
int core_setscid(ZIDA* core, int32_t scid);
int core_setmcid(ZIDA* core, int32_t mcid);
int32_t getEnables(ZIDA* core);
int Core_copyZidaToSub(ZIDA* core, ZIDA* sub, int32_t scid);
/* A library-hosted core from a CORE=(NAME=...,...) value into plan slot 0:
   the open operation's result, or -1. */
int core_setup(QUBSTRUCT* p, int port, const char* corestr, const char* sig);
ZIDA* planForChan(QUBSTRUCT* p, int chan);
int set_awg_gain(QUBSTRUCT* p, int port, int chan, int db);

/* Typed keys (L: int32, F: float, D: double, S:/A: text) and key tables. */
int core_setkey(ZIDA* core, const char* name, void* value, int bytes);
int core_getkey(ZIDA* core, const char* name, void* value, int bytes);
double core_s2d(const char* text);
int core_setkeytable(ZIDA* core, const char* text);
int core_setkeyfile(ZIDA* core, const char* path);
int isMatch(const char* key, const char* name);
int isSubMatch(const char* key, const char* group);
const char* subKey(const char* key);
int isMatchIndexed(const char* key, const char* name);
/* Format codes: 0 I, 1 B, 2 N, 3 P, 4 L, 5 X, 6 F, 7 D; +8 complex. */
int getFormat(const char* s);
int form2fmt(const char* s);
int bits2fmt(int bits);
int getFmt(int bits);
int getFormatBits(int32_t w, int dir);
int getFormatBytes(int32_t w, int dir);
int getFormatMode(int32_t w, int dir);
int32_t getFmts(int32_t w);

/* Fixed-point forms and the command queue of a hardware core. */
int32_t f2fptx(float x);
float fptx2f(int32_t v);
int64_t d2dptx(double x);
double dptx2d(int64_t v);
int HW_isLocal(ZIDA* core);
int HW_needsPut(ZIDA* core);
/* Appends w: its index, or -1 when the queue is full. */
int HW_putWord(ZIDA* core, int32_t w);
/* Word i, or 0 outside the queue. */
int32_t HW_getWord(ZIDA* core, int i);
int HW_loadAddr(ZIDA* core, int32_t v);
int HW_loadHdr(ZIDA* core, int32_t n);
int HW_loadSub(ZIDA* core, int32_t s);
int HW_loadInt(ZIDA* core, int32_t v);
int HW_loadInt4(ZIDA* core, int32_t v);
int HW_loadInt2(ZIDA* core, int32_t v);
int HW_loadInt1(ZIDA* core, int32_t v);
int HW_loadFlt(ZIDA* core, float x);
int HW_loadInt8(ZIDA* core, int64_t v);
int HW_loadDbl(ZIDA* core, double x);
/* array is preceded by CORE_BUF_MARK and its size in bytes (words -2, -1);
   type 'f' floats, 'd' doubles, 's' 16-bit pairs, 'b' byte fours, other
   32-bit words. */
int HW_loadBuf(ZIDA* core, const void* array, int type, int n);
int HW_loadObj(ZIDA* core);
int HW_dump(ZIDA* core);
int32_t HW_unloadInt(ZIDA* core, int i, int32_t* out);
int32_t HW_unloadInt4(ZIDA* core, int i, int32_t* out);
int32_t HW_unloadInt2(ZIDA* core, int i, int16_t* out);
int32_t HW_unloadInt1(ZIDA* core, int i, int8_t* out);
int32_t HW_unloadFlt(ZIDA* core, int i, float* out);
int64_t HW_unloadInt8(ZIDA* core, int i, int64_t* out);
int64_t HW_unloadDbl(ZIDA* core, int i, double* out);
/* Stage 5 begin, 3 load and run, 6 update, 4 stop: 0. */
int HW_push(ZIDA* core, int stage);
int32_t FPGA_sysrd(ZIDA* core, int32_t address);
int FPGA_syswr(ZIDA* core, int32_t address, int32_t value);
int FPGA_syswrblk(ZIDA* core, int32_t address, const int32_t* words, int n);
int FPGA_lock(ZIDA* core, int mode);
int core_enable(QUBSTRUCT* p, int chan, int on);
int32_t qub_setcorel(QUBSTRUCT* p, int core, int32_t address, int32_t value);
int32_t qub_setcore(QUBSTRUCT* p, int core, int32_t address, const void* values, int bytes);
int dump_core(QUBSTRUCT* p, int core);
/* Core port helpers: the FFT core's cyclic-frequency increments (nfft, or
   -1); replaces the first pattern in a core description of up to 511
   characters by the decimal n (1, 0 not found, -1 too long); two PM bus
   writes, b to a | 0x101 and c to a | 0x103 (0). */
int set_fftcore_cyclo(QUBSTRUCT* p, int port, int nfft, int overlap, double cyclo);
int lsub(char* buf, const char* pattern, int n);
int loadArray(QUBSTRUCT* p, int node, int32_t a, int32_t b, int32_t c);

/* The card handle of a core whose plug-in runs it on a card: opens device
   (0; "libCore" and "subCore" need nothing), moves ring data through the
   core's two channels, cancels them. */
int FPGA_open(ZIDA* core, const char* device);
int FPGA_process(ZIDA* core, void* in, void* unused, void* out);
int FPGA_close(ZIDA* core);

/* ------------------------------------------------------------------------ */
/* Processor modules: bus, memory windows, DRP ports, status, IOC clocks    */
/* ------------------------------------------------------------------------ */

/* One word over the processor-module bus of node (x: over the gen3 link). */
int32_t qub_rpb(QUBSTRUCT* p, int node, int32_t address);
int32_t qub_wpb(QUBSTRUCT* p, int node, int32_t address, int32_t data);
int32_t qub_rpbx(QUBSTRUCT* p, int node, int32_t address);
int32_t qub_wpbx(QUBSTRUCT* p, int node, int32_t address, int32_t data);
/* Blocks of processor-module memory; the write only reads buffer. */
int qub_rpm(QUBSTRUCT* p, int node, int32_t address, void* buffer, int bytes, int flags);
int qub_wpm(QUBSTRUCT* p, int node, int32_t address, const void* buffer, int bytes, int flags);
/* Processor-module memory through the JTAG window of a port. */
int32_t qub_jpmemrd(QUBSTRUCT* p, int port, int32_t address, int bytes);
int32_t qub_jpmemwr(QUBSTRUCT* p, int port, int32_t address, int32_t data, int bytes);
int32_t qub_jpmemmsk(QUBSTRUCT* p, int port, int32_t address, int32_t mask, int32_t data, int bytes);
int qub_print_pm(QUBSTRUCT* p, int32_t address);
/* DRP ports by select word: address, write, read, address and read, and
   the forms the transceiver dumps use. */
int qub_drpa(QUBSTRUCT* p, uint32_t sel, int address);
int qub_drpw(QUBSTRUCT* p, uint32_t sel, int value);
int qub_drpr(QUBSTRUCT* p, uint32_t sel);
int qub_drpar(QUBSTRUCT* p, uint32_t sel, int address, int mode);
int qub_drpc(QUBSTRUCT* p, uint32_t sel);
int qub_drprx(QUBSTRUCT* p, uint32_t sel, int hi, int lo);
int qub_drprb(QUBSTRUCT* p, uint32_t sel);
/* Processor-module status (key PMSTAT) and system monitor set-up. */
int qub_pmstat(QUBSTRUCT* p, int dmac);
int qub_setup_sysmon(QUBSTRUCT* p, int port);
/* An I/O controller clock source programmed for rate. */
int qub_setup_ioc_clk(QUBSTRUCT* p, int which, int rate);
/* The UKEB capture front end: set-up from the UKEB flags (mode and flag
   word), a flag word sent as given, and the 17 status words of port. */
int qub_setup_ukeb(QUBSTRUCT* p);
int qub_setflag_ukeb(QUBSTRUCT* p, int32_t flag);
int qub_dump_ukeb(QUBSTRUCT* p, int port);

/* ------------------------------------------------------------------------ */
/* Core, multi-core and tuner-bank ports; tuners                            */
/* ------------------------------------------------------------------------ */

/* Port set-ups of the kinds qub_ioport dispatches to, with its arguments. */
int qub_cport(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int rate, double fcny, int dec, int gain, int flags);
int qub_mcport(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int rate, double fcny, int dec, int gain,
               int flags);
int qub_tbport(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int rate, double fcny, int dec, int gain,
               int flags);
int qub_tuner_config(QUBSTRUCT* p);
int qub_tuner(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double fcny, int flags);
int qub_tuner_dec(QUBSTRUCT* p, int dec, int port, int flags);
int qub_tuner_ovsr(QUBSTRUCT* p, int ovsr, int side, int flags);
double qub_tuner_ratio(QUBSTRUCT* p, int port, int flags, double ratio);
/* The frequency a tuner really takes for f (clamped and quantised), with its
   32-bit NCO word into *word when word is not NULL; and the frequency a port
   really tunes to for a request f (oversampling and resampler undone). */
double qub_tuner_freq(QUBSTRUCT* p, int port, double f, uint32_t* word);
double qub_tuner_freq_(QUBSTRUCT* p, int port, int flags, double f);
/* One tuner port by chip kind: 0 done, -1 a format, resampler, rate or
   frequency error, -2 a decimation out of range. GC4016 quad
   down-converter chips of tuner kind 2, GC4014 chips of card type 12,
   AD6620 chips of card type 3 (no -2), FPGA tuner cores, QT tuner cores
   (card type 6 and the pre-decimator of QTFD cores; -3 for decimation 4
   without 8-bit input). */
int qub_tuner_gc4016(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double freq, int flags);
int qub_tuner_gc4014(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double freq, int flags);
int qub_tuner_ad6620(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double freq, int flags);
int qub_tuner_gcfpga(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double freq, int flags);
int qub_tuner_qtfpga(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double freq, int flags);
/* Register dumps of a tuner port's chip by chip kind: 1. */
int qub_dump_ad6620(QUBSTRUCT* p, int tuner);
int qub_dump_gc4014(QUBSTRUCT* p, int tuner);
int qub_dump_gc4016(QUBSTRUCT* p, int tuner);
int qub_dump_gcfpga(QUBSTRUCT* p, int tuner);
/* RCF taps of an AD6620 moved from card memory into the chip (scale
   2^(gain/6)): ntaps, or -1 beyond the chip's 256. */
int qub_fload_ad6620(QUBSTRUCT* p, int port, int ntaps, int gain);

/* ------------------------------------------------------------------------ */
/* Module ports, enables, keys and registers                                */
/* ------------------------------------------------------------------------ */

int qub_mport(QUBSTRUCT* p, int side, int dmac, int dir, int bits, int rate, int gain, int flags);
int qub_enable_module(QUBSTRUCT* p, int side, int on);
int32_t qub_setkey_module(QUBSTRUCT* p, int side, int32_t reg, int32_t value);
int32_t qub_getkey_module(QUBSTRUCT* p, int side, int32_t reg);
/* A module register of width bits; the read stores the value in *out. */
int32_t qub_wmodreg(QUBSTRUCT* p, int side, int32_t reg, int32_t value, int width);
int32_t qub_rmodreg(QUBSTRUCT* p, int side, int32_t reg, int32_t* out, int width);
/* A plan query of the module at port (0 or less: the handle's own port).
   Type 1 on an L-band tuner module: info[0] a sample rate and info[1] an RF
   frequency (MHz) in, the achievable ones out, info[2] the reference clock
   and info[3] the RF VCO reference (MHz); the clock plan's result (0 or
   more), negative for a plan it cannot make. info holds four doubles. -1
   for another type or module. */
int qub_query(QUBSTRUCT* p, int type, int port, double* info);

/* The module families' own calls, which qub_mport, qub_enable_module, the
   module reset and the module keys reach through the module found at a
   site. Set-ups of a port (dir > 0 output): 0, or -1 with a message (the
   SONET set-ups give 2 for their full-rate and both-sites modes). */
int qub_setup_velmor(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
int qub_setup_dovrel(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
int qub_setup_ostrel(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
int qub_setup_lumbra(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
int qub_setup_d2awg(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
int qub_setup_cxd(QUBSTRUCT* p, int side, int dir, int rate, int gain);
/* ES revision 1: rate in samples per second. */
int qub_setup_valkor(QUBSTRUCT* p, int site, int dir, int rate);
/* The input gain of an A2D revision 13 port (dB, clamped to -4..20): 0. */
int qub_setup_ostrel_gain(QUBSTRUCT* p, int side, int gain);
int qub_setup_sonet(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain);
int qub_setup_lorvik(QUBSTRUCT* p, int site, int dir);
int qub_setup_mavrin(QUBSTRUCT* p, int site, int dir);
int qub_setup_norvel(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain);
int qub_setup_ostvik(QUBSTRUCT* p, int site, int dir, int rate, int gain);
int qub_setup_pelran(QUBSTRUCT* p, int site, int dir, int rate, int gain);
/* Enables (on non-zero) and disables of a module's port: 0 (-1 when the
   10 GbE SDDS module does not come up). */
int qub_enable_velmor(QUBSTRUCT* p, int site, int on);
int qub_enable_dovrel(QUBSTRUCT* p, int site, int on);
int qub_enable_ostrel(QUBSTRUCT* p, int site, int on);
int qub_enable_lumbra(QUBSTRUCT* p, int site, int on);
int qub_enable_ulvek(QUBSTRUCT* p, int site, int on);
int qub_enable_d2awg(QUBSTRUCT* p, int site, int on);
int qub_enable_valkor(QUBSTRUCT* p, int site, int on);
int qub_enable_borvin(QUBSTRUCT* p, int site, int on);
int qub_enable_celvar(QUBSTRUCT* p, int site, int on);
int qub_enable_mavrin(QUBSTRUCT* p, int site, int on);
int qub_enable_norvel(QUBSTRUCT* p, int site, int on);
int qub_enable_ostvik(QUBSTRUCT* p, int site, int on);
int qub_enable_pelran(QUBSTRUCT* p, int site, int on);
int qub_enable_quovin(QUBSTRUCT* p, int site, int on);
int qub_enable_torvik(QUBSTRUCT* p, int site, int on);
/* Resets of a module's port: 0. */
int qub_reset_d2a(QUBSTRUCT* p, int site);
int qub_reset_cdr2d(QUBSTRUCT* p, int site);
int qub_reset_d2pse(QUBSTRUCT* p, int site);
int qub_reset_sdds(QUBSTRUCT* p, int site);
int qub_reset_enkarfiber(QUBSTRUCT* p, int site);
int qub_reset_kalvan(QUBSTRUCT* p, int site);
int qub_reset_lorvik(QUBSTRUCT* p, int site);
/* State dumps of a module (flags 0): 0. */
int qub_yarvo_dump(QUBSTRUCT* p, int port);
int qub_ostvik_dump(QUBSTRUCT* p, int side, int flags);
int qub_pelran_dump(QUBSTRUCT* p, int side, int flags);
int qub_rastok_dump(QUBSTRUCT* p, int side, int flags);
int qub_torvik_dump(QUBSTRUCT* p, int side, int flags);
/* Register key reads of the SONET modules of revisions 6 and 7. */
int32_t qub_ostvik_getkey(QUBSTRUCT* p, int side, int32_t addr);
int32_t qub_pelran_getkey(QUBSTRUCT* p, int side, int32_t addr);

/* ------------------------------------------------------------------------ */
/* Network streams and the QSFP engine                                      */
/* ------------------------------------------------------------------------ */

/* Binds a DMA channel to its network streams: 0, or -1 with a message for
   a stream the engine cannot run (a port, instance, multiplex or stream
   count out of range, or a control block that cannot be built). */
int qub_setup_qsfp(QUBSTRUCT* p, int dmac, int dir, int bits, int rate, int flags);
int qub_enable_qsfp(QUBSTRUCT* p, int dmac, int on);
/* qub_dmafunc of a channel streamed through the network engine. */
int qub_dmafunc_stream(QUBSTRUCT* p, int dmac, int func);
/* What the UDP input stream of a network or RAM-disk handle set aside since
   the start of channel dmac (0 is taken as 1), kept after its stop until the
   next start or the close: up to n counts into counts, in the order of the
   kinds below (datagrams not from the stream's peer, short or long without
   a place to take, late or repeated, not a packet of the mode; VITA-49
   context packets, left out as the mode has them; places zero-filled for
   packets never received; packets parked ahead that a jump of the sequence
   dropped). The datagrams set aside (neither the context packets nor the
   places included), or -1 when the handle has not streamed that channel. */
enum {
  QUB_ASIDE_FOREIGN,
  QUB_ASIDE_SHORT,
  QUB_ASIDE_LONG,
  QUB_ASIDE_LATE,
  QUB_ASIDE_SIGNATURE,
  QUB_ASIDE_CONTEXT,
  QUB_ASIDE_MISSING,
  QUB_ASIDE_DROPPED,
  QUB_ASIDE_KINDS
};
int64_t qub_stream_aside(QUBSTRUCT* p, int dmac, int64_t* counts, int n);
int qub_dump_qsfps(QUBSTRUCT* p, int flags);
int qub_qsfp_stats(QUBSTRUCT* p, int dmac, void* text, int flags);

/* The parameter record of one stream being set up (on the caller's stack).
   Addresses have their first octet in the most significant byte. */
typedef struct PKTSTRUCT {
  int32_t pkty;    /* packet mode: -1 AUTO, 0 NONE, 1 ETH, 2 UDP, 3 QOR, 4 SDDS, 5-9 VITA-49 forms */
  char form[4];    /* 'S' or 'C', then the sample type */
  int32_t size;    /* payload bytes per packet */
  uint32_t myip;   /* own IPv4 address; 0 = none */
  uint32_t mcip;   /* destination IPv4 address; 0xFFFFFFFF = none (broadcast) */
  int32_t port;    /* UDP port (source and destination) */
  int64_t rate;    /* sample rate, Hz */
  int64_t freq;    /* RF frequency, Hz */
  int64_t bw;      /* bandwidth, Hz */
  int64_t eth;     /* destination MAC, first byte high; <= 0 not known */
  int32_t gain;    /* RF gain */
  int32_t chan;    /* channel or stream identifier */
  uint32_t flgs;   /* packet flags */
  int32_t tcsec;   /* start time, seconds since 1970 */
  uint32_t tcfrac; /* start time fraction, units of 250 ps */
  int32_t ncps;    /* channels per stream */
  int32_t nfps;    /* frames per stream */
  int32_t ncpa;    /* channels per atom */
  uint32_t oui;    /* VITA-49 class identifier OUI */
  int32_t nmux;    /* streams multiplexed onto the port */
  int32_t imux;    /* index of this stream within the multiplex */
  int32_t temp;    /* board temperature at set-up */
} PKTSTRUCT;

/* Control traffic of QSFP port isfp (from 1) through the engine: the IGMP
   frame of rec's group loaded (0; -1 for an address that is no group), the
   MAC of ip by ARP (the MAC, the cached one, or -1), a ping (round-trip
   milliseconds or -1), the flow-control frame of channel dmac loaded (0). */
int qub_igmp_qsfp(QUBSTRUCT* p, PKTSTRUCT* rec, int isfp);
int64_t qub_arp_qsfp(QUBSTRUCT* p, PKTSTRUCT* rec, int isfp, uint32_t ip);
int qub_icmp_qsfp(QUBSTRUCT* p, PKTSTRUCT* rec, int isfp);
int qub_vctl_qsfp(QUBSTRUCT* p, int dmac, PKTSTRUCT* rec, int isfp);
/* A ping (mode 0: milliseconds or -1), a join (1) or a leave (2) of ip
   (first octet in the low byte) on QSFP port isfp (0: port 1); other modes
   do nothing; 0. */
int qub_send_qsfp(QUBSTRUCT* p, int isfp, uint32_t ip, int mode);
/* QSFP ports brought up (stage 0: reset and initialised) or started after
   the engine code (stage 1): ports. */
int qub_ifup_qsfp(QUBSTRUCT* p, int ports, int stage);
/* The VITA-49 streams of channel dmac: the start time stamp loaded, one
   flow-control packet sent (level 0..1, now in 1950 seconds), one context
   field rewritten after a key changed (nothing on a channel without one):
   0. */
int qub_tcupx_qsfp(QUBSTRUCT* p, int dmac, int32_t whole, double frac);
int qub_send_vctl(QUBSTRUCT* p, int dmac, double level, double now);
int qub_update_vctx(QUBSTRUCT* p, int dmac, int key, double value);
/* Engine dumps: the engine state, its 32 buffer words into out (32
   words), the send buffer of a port: 0. */
int qub_dump_qsfp(QUBSTRUCT* p, int unused);
int qub_dump_qsfp_buf(QUBSTRUCT* p, int unused, int32_t* out);
int qub_dump_send(QUBSTRUCT* p, int isfp);
/* Reflected CRC-32 (polynomial 0xEDB88320, no final complement) over count
   32-bit words, from bit `bit` of the first word, starting from crc. */
uint32_t PKT_checksum(const uint32_t* words, int count, int bit, uint32_t crc);
/* The MAC of ip from the host's ARP table: the MAC, -1 when the table or
   the address is missing, -2 for a table that is empty or cannot be read. */
int64_t PKT_getMACaddr(uint32_t ip);

/* The SDDS modules: a port's set-up (dir > 0 output, rate in samples per
   second: 0 or -1), the transmit time-code offset in quarter nanoseconds,
   and n 16-bit words written to template words b.. and sent as a frame. */
int qub_setup_sdds(QUBSTRUCT* p, int port, int dir, int rate, int bits);
int qub_set_sddstxtcoffset(QUBSTRUCT* p, int side, int64_t offset);
int qub_sdds_sendpkt(QUBSTRUCT* p, int port, int b, int n, const uint16_t* words);
/* The 10 GbE SDDS modules: a port's set-up (-1, else the port-sharing
   mode), the PHY and output clocks, the PHY firmware (0 or -1), and PHY
   registers (MMD << 16 | register) over MDIO: one port's, both ports' at
   once, a read (16 bits). */
int qub_setup_tgsdds(QUBSTRUCT* p, int site, int dir, int rate, int bits, int tgports);
int qub_setup_tgsdds_clks(QUBSTRUCT* p, int port, int dir, int rate, int bits);
int qub_initAMCC_tgsdds(QUBSTRUCT* p);
void qub_wAMCCreg(QUBSTRUCT* p, int port, uint32_t reg, uint32_t value);
void qub_dualwAMCCreg(QUBSTRUCT* p, int port, uint32_t reg, uint32_t value);
int qub_rAMCCreg(QUBSTRUCT* p, int port, uint32_t reg);
/* The 10 GbE VITA-49 modules: a port's set-up (-1, else tgports; port 2:
   0), the PHY clocks (0), and the module keys (a register read; a write:
   0). */
int qub_setup_tgvita(QUBSTRUCT* p, int site, int dir, int rate, int bits, int tgports);
int qub_setup_tgvita_clks(QUBSTRUCT* p);
uint32_t qub_getkey_tgvita(QUBSTRUCT* p, int port, int key);
int qub_setkey_tgvita(QUBSTRUCT* p, int port, int key);

/* ------------------------------------------------------------------------ */
/* Firmware images and filter design (no card access)                       */
/* ------------------------------------------------------------------------ */

/* Virtual-address regions (low 28 bits) of the series-5 controller code's
   ELF image that its loader takes: the low RAM from QUB_ELF_LOW, the body
   from QUB_ELF_BODY. */
#define QUB_ELF_LOW 0x0D000000u
#define QUB_ELF_BODY 0x0E000000u

/* A new data-file header: zero, the magic and byte-order tags, data at byte
   512, file type 1000, the two format letters, data_bytes and a unit
   abscissa. 1, or -1 for a null pointer. */
int qub_datafile_header(struct dataFileHeader* h, double data_bytes, const char* format);
/* The Kaiser-window designer: ntaps complex float pairs into taps (ntaps <= 0:
   the length that att and tw need), at most 65536 taps; the taps designed, 0
   for none. bessel_io is the modified Bessel function I0 of its window. */
int firkais_generate(int type, float* taps, int ntaps, int flags, double fc, double bw, double tw, double att);
double bessel_io(double x);

/* ------------------------------------------------------------------------ */
/* Host network I/O                                                         */
/* ------------------------------------------------------------------------ */

/* IPv4 word of an address-and-port text, 0 when the text is no address.
   The first argument is not used. */
uint32_t qub_str2ip(void* reserved, const char* text);

/* nioOpen's flags. */
enum {
  NIO_MCAST = 0x1,      /* UDP: join the remote group (224..239), bind to it */
  NIO_MSGUDP = 0x10,    /* table messages over UDP; non-blocking, default buffers */
  NIO_MSGHTTP = 0x20,   /* table messages over HTTP (TCP by default); non-blocking */
  NIO_RESULTS = 0x40,   /* the results path of the HTTP form */
  NIO_PAIR = 0x100,     /* a second socket of the same address (local port + 10) */
  NIO_SECOND = 0x200,   /* this is the second of a pair */
  NIO_BINDPEER = 0x400, /* UDP: bind to the remote side, record each sender */
  NIO_BIGBUF = 0x800    /* 16 MiB socket buffers instead of 128 KiB */
};

/* Table-text message types. */
enum { NIO_MSG = 0, NIO_SET = 1, NIO_GET = 2, NIO_RET = 3, NIO_ACK = 4, NIO_RECV = 5 };

/* The reply of the plain nioMsg fits this many bytes (the largest reply,
   its 8-byte tag and a NUL). */
enum { NIO_MSG_REPLY = 8192 + 8 + 1 };

/* A socket number (> 0), or -1 socket creation or address text refused, -2
   blocking mode, -3 reuse or buffer sizing, -4 bind, connect or a host name
   that does not resolve, -5 multicast join, TTL or socket number out of
   range. Nothing of a failed open stays open. */
int nioOpen(const char* address, int reserved, int flags);
/* Closes the socket and the second of its pair. */
int nioClose(int sock);
/* Sends the message (text, length bytes; a name ending in ".tbl" is read
   from that file, refused when it holds more than 8192 bytes or cannot be
   read) on the socket, in the UDP (flags 0x10) or HTTP (0x20) form, and
   writes the reply into text, which holds size bytes: the reply length, 0
   when nothing came back, -1 on error. A GET carrying a value is
   sent again until the reply shows it, up to the resend limit; a GET whose
   value no reply showed by then gives 0 with a message, text unchanged. */
int nioMsgn(int sock, int offset, int type, char* text, int length, int size, int flags);
/* nioMsgn with a text buffer of NIO_MSG_REPLY bytes. */
int nioMsg(int sock, int offset, int type, char* text, int length, int flags);

/* Archive transfer of a data file to or from a card server over HTTP (a TCP
   socket of nioOpen): mode > 0 uploads localPath as the archive name, mode
   0 downloads that archive into localPath, mode < 0 downloads it through the
   export path. 0 when the transfer finished (an answer without
   Content-Length moves nothing); -1 with a message when the local file
   cannot be opened, an upload source is shorter than its 512-byte header,
   the answer is not 2xx, or the transfer ends short of the answer's size. */
int nioFile(int sock, const char* localPath, const char* name, int mode);
/* Sends totalBytes of payload at data as packets of payloadLength bytes in
   groups behind header (the 64-byte card packet header: channel number
   g + 1 in bytes 14-15, the packet count in bytes 4-7 counting on from the
   header's own), moving to the next peer address after every
   groupsPerAddress groups; a socket with a pair sends the second half on
   the second socket. Neither the header nor the data is written. Bytes
   sent, or -1 (with a message) for a bank that does not divide evenly, bad
   arguments or a failed send. part: 0. */
long nioSendBank(int sock, int groups, int groupsPerAddress, const void* header, int headerLength, int payloadLength,
                 const void* data, long totalBytes, int part);

/* Data files in the framework's data-file format: plain files, files whose
   data lies in a separate ".det" file, real-time ring files that a writer
   and its readers share through the header's running total, and files
   whose data is a window of the host's physical RAM disk ("ramd:" names).
   fioOpen's flags: */
enum {
  FIO_READ = 0x1,   /* alone: read only; with FIO_WRITE: read-write */
  FIO_WRITE = 0x2,  /* alone: read-write, created when missing */
  FIO_HEADER = 0x4, /* the file begins with a data-file header */
  FIO_RING = 0x8,   /* the data is a real-time ring (needs FIO_HEADER) */
  FIO_RAMD = 0x20,  /* set by fioOpen for "ramd:" names */
  FIO_TRACE = 0x40  /* trace messages on standard output */
};

/* One open data file (made by fioOpen, released by fioClose). */
typedef struct fioHandle {
  dataFileHeader header; /* the file's header; ring_total follows the ring */
  int fd;                /* descriptor of the data, -2 for a mapped RAM-disk window */
  int fdh;               /* descriptor of the file opened by name */
  int32_t data_start;    /* data_offset of the header (0 without header) */
  int flags;
  int64_t data_length; /* data_bytes of the header: the data length or the ring size */
  int64_t position;    /* byte position in the data (a ring: bytes this handle moved) */
  int64_t ring_offset; /* position modulo the ring size, as last computed */
  uint64_t ram_offset;
  uint64_t ram_length;
  void* mapped; /* the RAM-disk window, or null */
} fioHandle;

/* The open file, or null (with a message) for a missing name, flags that
   give no access, a file that cannot be opened, a header cut short or
   without "TARN", header numbers not finite, negative or past 2^62, a data
   start past 2^31 - 1 or past the file, a ring of size 0 or without header,
   a separate data file missing or its name too short, a RAM-disk window
   empty, shorter than the data or not mapped. A "ramd:" name opens the file
   named without the prefix. A file holding less data than its header
   announces (still being written) opens: reads take what is there. */
fioHandle* fioOpen(const char* name, int flags);
/* 0; -1 for a null handle. */
int fioClose(fioHandle* handle);
/* Bytes moved, 0 when a ring has nothing to give yet, -1 on a ring-size
   error or a bad handle or length. */
long fioRead(fioHandle* handle, void* buffer, long length);
long fioWrite(fioHandle* handle, const void* data, long length);
/* 0, or -1 when the seek did not land at data start + offset (the position
   becomes offset either way). */
int fioSeek(fioHandle* handle, int64_t offset);
/* Bytes that may move now (direction > 0 write, < 0 read); -1 on a
   ring-size error. */
long fioAvail(fioHandle* handle, long length, int direction);

#ifdef __cplusplus
}
#endif

#endif /* QUB_H */
