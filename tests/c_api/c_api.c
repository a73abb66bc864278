/*
 * The public header from C: a C11 program that includes qub.h, declares a
 * card handle and a map record, calls functions of the library and links
 * against it. With the simulated platform built in, it opens and closes a
 * simulated card (the test sets QORSIM).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qub.h"

static int passed, failed;

static void check(int ok, const char *what) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    printf("c_api: %s failed\n", what);
  }
}

int main(void) {
  QUBSTRUCT card;
  MAPSTRUCT map;
  LOGSTRUCT log;
  char text[QUB_FLAGVAL];
  memset(&card, 0, sizeof card);
  memset(&map, 0, sizeof map);
  memset(&log, 0, sizeof log);

  /* pure functions of the flags, key and helper sections */
  check(findintflag("RATE", "DEVNO=0,RATE=25,MUXCLK=N") == 25, "findintflag RATE=25");
  check(findflag("MUXCLK", "DEVNO=0,RATE=25,MUXCLK=N") >= 0, "findflag MUXCLK");
  check(findstrflag("MUXCLK", "DEVNO=0,MUXCLK=N", text, 0) == 1 && strcmp(text, "N") == 0,
        "findstrflag MUXCLK=N");
  check(qub_name2key(NULL, "RATE") == KEY_RATE, "qub_name2key RATE");
  check(strcmp(getCardName(5), "QUB5") == 0, "getCardName 5");
  check(strcmp(getCardName(12), "TOVK3") == 0, "getCardName 12");
  check(swapit(0x11223344u) == 0x44332211u, "swapit");
  check(imax(-3, 7) == 7, "imax");

  /* a simulated card, when the test runs with QORSIM */
  if (getenv("QORSIM") != NULL) {
    volatile int32_t brk = 0;
    check(qub_open(&card, "DEVNO=0,IOM=NONE", &brk, 0) == 1, "qub_open of simulated card 0");
    check(card.magic == QUB_MAGIC, "handle magic after qub_open");
    check(card.type == 5 && card.devno == 0, "card type 5 at device number 0");
    check(qub_close(&card) == 1, "qub_close");
  }

  printf("c_api: %d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
