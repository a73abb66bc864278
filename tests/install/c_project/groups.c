/* Calls one function of each group of the library's interface through the
   installed package, on simulated card 0 (QORSIM) where a card is needed:
   the SDDS, QSFP engine, VITA-49 and 10 GbE VITA-49 module calls, the SPI
   flash, a tuner chip, a module's set-up, enable, reset and dump, the IOC
   loading methods, the packet checksum and MAC look-up, the data-file
   access family and the host network transfers.
     groups <scratch folder> */
#include <stdio.h>
#include <string.h>

#include <qub.h>

static int failures = 0;

static void expect(const char* what, long long got, long long want) {
  if (got != want) {
    printf("groups: %s gave %lld, not %lld\n", what, got, want);
    ++failures;
  }
}

/* Reflected CRC-32 of the bytes "12345678" (the usual CRC-32 is the
   complement of this checksum started from all ones): 0x9AE0DAAF. */
static void packets(void) {
  uint32_t words[2];
  memcpy(words, "12345678", 8);
  expect("PKT_checksum", (long long)(PKT_checksum(words, 2, 0, 0xFFFFFFFFu) ^ 0xFFFFFFFFu), 0x9AE0DAAFLL);
  /* No ARP table holds 0.0.0.0. */
  expect("PKT_getMACaddr below 0", PKT_getMACaddr(0) < 0, 1);
}

static void datafiles(const char* folder) {
  char path[1024];
  snprintf(path, sizeof path, "%s/groups.dat", folder);
  const char text[16] = "fio round trip.";
  fioHandle* f = fioOpen(path, FIO_WRITE);
  if (f == NULL) {
    printf("groups: fioOpen for writing failed\n");
    ++failures;
    return;
  }
  expect("fioWrite", fioWrite(f, text, sizeof text), (long long)sizeof text);
  expect("fioClose", fioClose(f), 0);
  f = fioOpen(path, FIO_READ);
  if (f == NULL) {
    printf("groups: fioOpen for reading failed\n");
    ++failures;
    return;
  }
  char back[16] = {0};
  expect("fioAvail", fioAvail(f, sizeof back, -1), (long long)sizeof back);
  expect("fioSeek", fioSeek(f, 0), 0);
  expect("fioRead", fioRead(f, back, sizeof back), (long long)sizeof back);
  expect("fio bytes", memcmp(back, text, sizeof text), 0);
  expect("fioClose", fioClose(f), 0);
}

static void transfers(const char* folder) {
  char path[1024];
  snprintf(path, sizeof path, "%s/no-such-folder/upload.dat", folder);
  /* An upload whose local file cannot be opened, and a bank of three
     groups (a bank is split in two halves), are refused. */
  expect("nioFile", nioFile(-1, path, "upload", 1), -1);
  unsigned char header[64] = {0}, data[24] = {0};
  expect("nioSendBank", nioSendBank(-1, 3, 1, header, 64, 8, data, 24, 0), -1);
}

static void card(QUBSTRUCT* p) {
  int32_t words[32];
  unsigned char flash[16];
  expect("qub_set_sddstxtcoffset", qub_set_sddstxtcoffset(p, 1, 0), 0);
  expect("qub_dump_qsfp_buf", qub_dump_qsfp_buf(p, 0, words), 0);
  /* A channel without a VITA-49 stream has no context to update. */
  expect("qub_update_vctx", qub_update_vctx(p, 1, 0, 0.0), 0);
  (void)qub_getkey_tgvita(p, 1, 1);
  /* The card has no SPI flash the library knows. */
  expect("qub_unloadflash_spi", qub_unloadflash_spi(p, flash, 0, (int)sizeof flash), 0);
  expect("qub_dump_gc4016", qub_dump_gc4016(p, 1), 1);
  expect("qub_setup_velmor", qub_setup_velmor(p, 1, -1, 16, 1000000, 0, 0), 0);
  expect("qub_enable_velmor", qub_enable_velmor(p, 1, 0), 0);
  expect("qub_reset_d2a", qub_reset_d2a(p, 1), 0);
  expect("qub_yarvo_dump", qub_yarvo_dump(p, 1), 0);
  expect("qub_loadioc_new without an image", qub_loadioc_new(p, NULL, -1, 0), -1);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    printf("usage: groups <scratch folder>\n");
    return 2;
  }
  packets();
  datafiles(argv[1]);
  transfers(argv[1]);
  QUBSTRUCT handle;
  memset(&handle, 0, sizeof handle);
  if (qub_open(&handle, "DEVNO=0,IOM=TEST,TIMEOUT=5", NULL, 0) != 1) {
    printf("groups: card 0 did not open\n");
    return 1;
  }
  card(&handle);
  qub_close(&handle);
  if (failures != 0) return 1;
  printf("groups: every group answers\n");
  return 0;
}
