/* The test core model: a core-model plug-in built by the project into a
   test root. Tests read its record (the core object first) to see what the
   library handed it. */
#ifndef TESTCORE_H
#define TESTCORE_H

#include "qub.h"

#define TESTCORE_LOG 48
#define TESTCORE_REGS 1024

/* One key the model's set operation received. */
typedef struct TESTCORE_KEY {
  char name[100];
  char type;      /* descriptor type letter */
  int len;        /* descriptor length */
  int bytes;      /* byte length argument */
  double num;     /* L, F or D value */
  char text[100]; /* S or A value */
} TESTCORE_KEY;

typedef struct TESTCORE {
  ZIDA z;
  char dev[128]; /* the alloc entry's argument as text, "" when null */
  void* arg;     /* the alloc entry's argument */
  int inits, opens, closes, polls, process1, process2;
  void *pa1, *pa2, *pa3, *pa4;
  int pn;    /* last process count argument */
  int nkeys; /* keys received, first TESTCORE_LOG logged */
  TESTCORE_KEY keys[TESTCORE_LOG];
  /* keys the model knows, matched with isMatch / isMatchIndexed */
  int32_t gain;
  double freq, startup, dgain, fcny;
  float bw;
  char mode[64];
  int32_t taps[16];
  int32_t mute;
  int answers_startup;         /* 1: answers "D:STARTUP?" */
  int fpga;                    /* FPGA_open's result, -99 before */
  int32_t regs[TESTCORE_REGS]; /* own system registers (word index = address / 4) */
  int32_t reads[8];            /* HW_unloadInt of entries 0-7 after the open */
} TESTCORE;

#endif
