/* The test core model. Entries: CoreQOR_TST (hardware core on a card: at
   open pushes a nested table with a float block, else opens the device it
   was given), CoreCPU_TST and CoreWIX_TST (software), CoreQOR_DUC and
   CoreCPU_fft (names of the loading cases), CoreQOR_MFPP (the peak picker
   an FFT core sets up), CoreQOR_NULL (allocates nothing) and CoreQOR_BARE
   (every operation slot empty). */
#include <stdlib.h>
#include <string.h>

#include "testcore.h"

static int t_init(ZIDA* z) {
  ((TESTCORE*)z)->inits++;
  return 0;
}

static void logkey(TESTCORE* t, const char* name, CORE_KEY* k, int bytes) {
  int i = t->nkeys++;
  if (i >= TESTCORE_LOG) return;
  TESTCORE_KEY* e = &t->keys[i];
  memset(e, 0, sizeof *e);
  strncpy(e->name, name, sizeof e->name - 1);
  e->type = k->type;
  e->len = k->len;
  e->bytes = bytes;
  if (k->type == 'L') e->num = *(int32_t*)k->value;
  else if (k->type == 'F') e->num = *(float*)k->value;
  else if (k->type == 'D') e->num = *(double*)k->value;
  else if (k->len > 0 && k->len < (int)sizeof e->text) memcpy(e->text, k->value, (size_t)k->len);
}

static double num(CORE_KEY* k) {
  if (k->len == 8) return *(double*)k->value;
  if (k->type == 'F') return *(float*)k->value;
  return *(int32_t*)k->value;
}

static int t_set(ZIDA* z, const char* name, CORE_KEY* k, int bytes) {
  TESTCORE* t = (TESTCORE*)z;
  int i;
  logkey(t, name, k, bytes);
  if (isMatch(name, "L:GAIN")) t->gain = (int32_t)num(k);
  else if (isMatch(name, "D:FREQ")) t->freq = num(k);
  else if (isMatch(name, "F:BW")) t->bw = (float)num(k);
  else if (isMatch(name, "D:STARTUP")) t->startup = num(k);
  else if (isMatch(name, "D:GAIN")) t->dgain = num(k);
  else if (isMatch(name, "D:FCNY")) t->fcny = num(k);
  else if (isMatch(name, "L:MUTE")) t->mute = (int32_t)num(k);
  else if (isMatch(name, "S:MODE") || isMatch(name, "A:MODE")) {
    int n = k->len < (int)sizeof t->mode - 1 ? k->len : (int)sizeof t->mode - 1;
    memcpy(t->mode, k->value, (size_t)n);
    t->mode[n] = 0;
  } else if ((i = isMatchIndexed(name, "L:TAP")) >= 0 && i < 16) t->taps[i] = (int32_t)num(k);
  else return 0;
  return 1;
}

static int t_get(ZIDA* z, const char* name, CORE_KEY* k, int bytes) {
  TESTCORE* t = (TESTCORE*)z;
  (void)bytes;
  if (isMatch(name, "D:STARTUP")) {
    if (!t->answers_startup) return 0;
    *(double*)k->value = t->startup;
    return 8;
  }
  if (isMatch(name, "L:GAIN")) {
    *(int32_t*)k->value = t->gain;
    return 4;
  }
  if (isMatch(name, "D:FREQ")) {
    *(double*)k->value = t->freq;
    return 8;
  }
  return -1;
}

/* The model's table: entry 0 the gain, entry 1 a level of a float and a
   block of four floats, entries 2-3 the frequency as 32.32. */
static void push_table(TESTCORE* t) {
  static int32_t arr[6] = {CORE_BUF_MARK, 16, 0, 0, 0, 0};
  float f[4] = {0.5f, -1.0f, 2.25f, 3.0f};
  int i;
  memcpy(&arr[2], f, sizeof f);
  HW_push(&t->z, 5);
  HW_loadHdr(&t->z, 4);
  HW_loadInt(&t->z, t->gain);
  HW_loadHdr(&t->z, 2);
  HW_loadFlt(&t->z, 1.5f);
  HW_loadBuf(&t->z, &arr[2], 'f', 4);
  HW_loadDbl(&t->z, t->freq);
  HW_push(&t->z, 3);
  for (i = 0; i < 4; i++) HW_unloadInt(&t->z, i, &t->reads[i]);
}

static int t_open(ZIDA* z) {
  TESTCORE* t = (TESTCORE*)z;
  t->opens++;
  if (z->card != NULL && strcmp(t->dev, "libCore") == 0) {
    if (!HW_isLocal(z)) push_table(t);
    return 1;
  }
  if (t->dev[0] != 0) {
    t->fpga = FPGA_open(z, t->dev);
    return t->fpga == 0 ? 1 : -1;
  }
  return 1;
}

static int t_process(ZIDA* z, void* a1, void* a2, void* a3, void* a4, int n) {
  TESTCORE* t = (TESTCORE*)z;
  t->process1++;
  t->pa1 = a1;
  t->pa2 = a2;
  t->pa3 = a3;
  t->pa4 = a4;
  t->pn = n;
  if (z->card != NULL && t->fpga == 0) return FPGA_process(z, a1, a2, a3);
  return 0;
}

static int t_process2(ZIDA* z, void* a1, void* a3) {
  TESTCORE* t = (TESTCORE*)z;
  t->process2++;
  t->pa1 = a1;
  t->pa3 = a3;
  return 2;
}

static void t_close(ZIDA* z) {
  TESTCORE* t = (TESTCORE*)z;
  t->closes++;
  if (t->fpga == 0) FPGA_close(z);
}

static int t_poll(ZIDA* z) { return ++((TESTCORE*)z)->polls; }

static int32_t t_sysrd(ZIDA* z, int32_t a) { return ((TESTCORE*)z)->regs[((uint32_t)a & 0xFFFu) >> 2]; }

static int t_syswr(ZIDA* z, int32_t a, int32_t v) {
  ((TESTCORE*)z)->regs[((uint32_t)a & 0xFFFu) >> 2] = v;
  return 1;
}

/* The model owns its objects for the life of the process (the library
   never frees a core object): it keeps every one it made. */
static TESTCORE** made;
static size_t nmade, capmade;

static int keep(TESTCORE* t) {
  if (nmade == capmade) {
    size_t cap = capmade ? 2 * capmade : 16;
    TESTCORE** grown = realloc(made, cap * sizeof *grown);
    if (grown == NULL) return 0;
    made = grown;
    capmade = cap;
  }
  made[nmade++] = t;
  return 1;
}

static ZIDA* make(void* arg, int mode, int bare) {
  TESTCORE* t = calloc(1, sizeof *t);
  if (t == NULL) return NULL;
  if (!keep(t)) {
    free(t);
    return NULL;
  }
  t->arg = arg;
  if (arg != NULL) strncpy(t->dev, (const char*)arg, sizeof t->dev - 1);
  t->fpga = -99;
  t->z.mode = mode;
  t->gain = 7;
  t->freq = 0.25;
  /* own system registers: the signature "TFDD" and five parameters */
  t->regs[0x7E0 >> 2] = 0x44444654;
  t->regs[0x7E4 >> 2] = 11;
  t->regs[0x7E8 >> 2] = 12;
  t->regs[0x7EC >> 2] = 13;
  t->regs[0x7F0 >> 2] = 14;
  t->regs[0x7F4 >> 2] = 15;
  if (bare) return &t->z;
  t->z.init = t_init;
  t->z.process = t_process;
  t->z.close = t_close;
  t->z.set = t_set;
  t->z.get = t_get;
  t->z.open = t_open;
  t->z.process2 = t_process2;
  t->z.poll = t_poll;
  t->z.sysrd = t_sysrd;
  t->z.syswr = t_syswr;
  return &t->z;
}

ZIDA* CoreQOR_TST_alloc(void* arg) { return make(arg, 5, 0); }
ZIDA* CoreCPU_TST_alloc(void* arg) { return make(arg, 0, 0); }
ZIDA* CoreWIX_TST_alloc(void* arg) { return make(arg, 5, 0); }
ZIDA* CoreQOR_DUC_alloc(void* arg) { return make(arg, 5, 0); }
ZIDA* CoreCPU_fft_alloc(void* arg) { return make(arg, 0, 0); }
ZIDA* CoreQOR_MFPP_alloc(void* arg) { return make(arg, 5, 0); }
ZIDA* CoreQOR_NULL_alloc(void* arg) {
  (void)arg;
  return NULL;
}
ZIDA* CoreQOR_BARE_alloc(void* arg) { return make(arg, 5, 1); }
