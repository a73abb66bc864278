/* A program that hosts a core-model plug-in: the model (core "TST" of
   platform CPU under QORROOT) resolves the library's call-backs (isMatch,
   the HW_* queue ...) from this program, so the program must export them. */
#include <stdio.h>

#include <qub.h>

int main(void) {
  ZIDA* core = core_alloc("TST", "CPU", NULL);
  if (core == NULL) {
    printf("corehost: the core model did not load\n");
    return 1;
  }
  double freq = 2.5e6, back = 0;
  if (core_setkey(core, "D:FREQ", &freq, 8) != 1 || core_getkey(core, "D:FREQ?", &back, 8) != 8 || back != freq) {
    printf("corehost: the core model did not keep its key (%g)\n", back);
    return 1;
  }
  printf("corehost: the core model answered\n");
  return 0;
}
