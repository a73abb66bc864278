// The typed key accessors over the key dispatch (qub_setkey, qub_getkey).
#include <cstdio>

#include "qub.h"

extern "C" {

// ---- typed accessors ---------------------------------------------------------
// They warn about a key of another type and make the call anyway. The n-byte
// forms carry one 32-bit word, so n is at most 4.

int qub_setkeyl(QUBSTRUCT *p, int dmac, int key, int32_t value) {
  if (!keyIsLong(key)) std::printf("ERR: qub_setkeyl used on key=%d not of type long\n", key);
  return qub_setkey(p, dmac, key, &value, 4);
}

int qub_setkeyln(QUBSTRUCT *p, int dmac, int key, int32_t value, int n) {
  if (!keyIsLong(key)) std::printf("ERR: qub_setkeyln used on key=%d not of type long\n", key);
  if (n < 0 || n > 4) {
    std::printf("Err: qub_setkeyln byte count=%d for key=%d is not 0 to 4\n", n, key);
    return -1;
  }
  return qub_setkey(p, dmac, key, &value, n);
}

int qub_setkeyd(QUBSTRUCT *p, int dmac, int key, double value) {
  if (!keyIsDouble(key)) std::printf("ERR: qub_setkeyd used on key=%d not of type double\n", key);
  return qub_setkey(p, dmac, key, &value, 8);
}

int32_t qub_getkeyl(QUBSTRUCT *p, int dmac, int key) {
  if (!keyIsLong(key)) std::printf("ERR: qub_getkeyl used on key not of type long\n");
  int32_t value = 0;
  qub_getkey(p, dmac, key, &value, 4);
  return value;
}

int32_t qub_getkeyln(QUBSTRUCT *p, int dmac, int key, int n) {
  if (!keyIsLong(key)) std::printf("ERR: qub_getkeyln used on key not of type long\n");
  if (n < 0 || n > 4) {
    std::printf("Err: qub_getkeyln byte count=%d for key=%d is not 0 to 4\n", n, key);
    return 0;
  }
  int32_t value = 0;
  qub_getkey(p, dmac, key, &value, n);
  return value;
}

double qub_getkeyd(QUBSTRUCT *p, int dmac, int key) {
  if (!keyIsDouble(key)) std::printf("ERR: qub_getkeyd used on key not of type double\n");
  double value = 0.0;
  qub_getkey(p, dmac, key, &value, 8);
  return value;
}

} // extern "C"
