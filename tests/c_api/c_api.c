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
#include "qub_datafile.h"

/* Running totals for the whole program, zero at start because they are static. Only check()
   changes them, and main() turns them into the summary line and the exit status. */
static int passed, failed;

/* Entry points of the processor-module, port, module, network, loader,
   self-test and host network sections: each is taken from C and linked
   with C linkage. */
typedef void (*entry_fn)(void);
/* Taking an address here makes the compiler demand a declaration in the headers and the linker
   demand a symbol with the plain C name, so a function that is absent or has C++ linkage breaks
   the build. The signatures differ, hence the cast to one pointer type. Nothing may be called
   through this table, since a call through a mismatched function type is undefined in C. */
static const entry_fn entries[] = {
    (entry_fn)qub_term_open,
    (entry_fn)qub_term_close,
    (entry_fn)qub_term_link,
    (entry_fn)qub_term_raw,
    (entry_fn)qub_term_dtr,
    (entry_fn)qub_is_root,
    (entry_fn)qub_serial_purge,
    (entry_fn)qub_serial_send,
    (entry_fn)qub_serial_status,
    (entry_fn)qub_serial_reply,
    (entry_fn)qub_serial_get,
    (entry_fn)qub_serial_put,
    (entry_fn)qub_rpb,
    (entry_fn)qub_wpb,
    (entry_fn)qub_rpbx,
    (entry_fn)qub_wpbx,
    (entry_fn)qub_rpm,
    (entry_fn)qub_wpm,
    (entry_fn)qub_jpmemrd,
    (entry_fn)qub_jpmemwr,
    (entry_fn)qub_jpmemmsk,
    (entry_fn)qub_print_pm,
    (entry_fn)qub_drpa,
    (entry_fn)qub_drpw,
    (entry_fn)qub_drpr,
    (entry_fn)qub_drpar,
    (entry_fn)qub_drpc,
    (entry_fn)qub_drprx,
    (entry_fn)qub_drprb,
    (entry_fn)qub_pmstat,
    (entry_fn)qub_setup_sysmon,
    (entry_fn)qub_setup_ioc_clk,
    (entry_fn)qub_cport,
    (entry_fn)qub_mcport,
    (entry_fn)qub_tbport,
    (entry_fn)qub_tuner_config,
    (entry_fn)qub_tuner,
    (entry_fn)qub_tuner_dec,
    (entry_fn)qub_tuner_ovsr,
    (entry_fn)qub_tuner_ratio,
    (entry_fn)qub_tuner_freq,
    (entry_fn)qub_tuner_freq_,
    (entry_fn)qub_mport,
    (entry_fn)qub_enable_module,
    (entry_fn)qub_setkey_module,
    (entry_fn)qub_getkey_module,
    (entry_fn)qub_wmodreg,
    (entry_fn)qub_rmodreg,
    (entry_fn)qub_setup_qsfp,
    (entry_fn)qub_enable_qsfp,
    (entry_fn)qub_dmafunc_stream,
    (entry_fn)qub_stream_aside,
    (entry_fn)qub_dump_qsfps,
    (entry_fn)qub_qsfp_stats,
    (entry_fn)qub_loadsharc,
    (entry_fn)qub_loadppc,
    (entry_fn)qub_loadioc,
    (entry_fn)qub_loadmod,
    (entry_fn)qub_loadjvm,
    (entry_fn)qub_loadslr,
    (entry_fn)qub_dumpslr,
    (entry_fn)qub_loadflash,
    (entry_fn)qub_unloadflash,
    (entry_fn)qub_loadagilex_flash,
    (entry_fn)qub_loadfc,
    (entry_fn)qub_uflash,
    (entry_fn)qub_nvm_stat,
    (entry_fn)qub_disable_nvme,
    (entry_fn)qub_test,
    (entry_fn)qub_nvram,
    (entry_fn)qub_test_ukeb,
    (entry_fn)qub_datafile_header,
    (entry_fn)firkais_generate,
    (entry_fn)bessel_io,
    (entry_fn)qub_str2ip,
    (entry_fn)nioOpen,
    (entry_fn)nioClose,
    (entry_fn)nioMsgn,
    (entry_fn)nioMsg,
    (entry_fn)qub_loadioc_new,
    (entry_fn)qub_loadioc_old,
    (entry_fn)qub_loadflash_spi,
    (entry_fn)qub_unloadflash_spi,
    (entry_fn)qub_setup_ukeb,
    (entry_fn)qub_setflag_ukeb,
    (entry_fn)qub_dump_ukeb,
    (entry_fn)qub_tuner_gc4016,
    (entry_fn)qub_tuner_gc4014,
    (entry_fn)qub_tuner_ad6620,
    (entry_fn)qub_tuner_gcfpga,
    (entry_fn)qub_tuner_qtfpga,
    (entry_fn)qub_dump_ad6620,
    (entry_fn)qub_dump_gc4014,
    (entry_fn)qub_dump_gc4016,
    (entry_fn)qub_dump_gcfpga,
    (entry_fn)qub_fload_ad6620,
    (entry_fn)qub_setup_velmor,
    (entry_fn)qub_setup_dovrel,
    (entry_fn)qub_setup_ostrel,
    (entry_fn)qub_setup_lumbra,
    (entry_fn)qub_setup_d2awg,
    (entry_fn)qub_setup_cxd,
    (entry_fn)qub_setup_valkor,
    (entry_fn)qub_setup_ostrel_gain,
    (entry_fn)qub_setup_sonet,
    (entry_fn)qub_setup_lorvik,
    (entry_fn)qub_setup_mavrin,
    (entry_fn)qub_setup_norvel,
    (entry_fn)qub_setup_ostvik,
    (entry_fn)qub_setup_pelran,
    (entry_fn)qub_enable_velmor,
    (entry_fn)qub_enable_dovrel,
    (entry_fn)qub_enable_ostrel,
    (entry_fn)qub_enable_lumbra,
    (entry_fn)qub_enable_ulvek,
    (entry_fn)qub_enable_d2awg,
    (entry_fn)qub_enable_valkor,
    (entry_fn)qub_enable_borvin,
    (entry_fn)qub_enable_celvar,
    (entry_fn)qub_enable_mavrin,
    (entry_fn)qub_enable_norvel,
    (entry_fn)qub_enable_ostvik,
    (entry_fn)qub_enable_pelran,
    (entry_fn)qub_enable_quovin,
    (entry_fn)qub_enable_torvik,
    (entry_fn)qub_reset_d2a,
    (entry_fn)qub_reset_cdr2d,
    (entry_fn)qub_reset_d2pse,
    (entry_fn)qub_reset_sdds,
    (entry_fn)qub_reset_enkarfiber,
    (entry_fn)qub_reset_kalvan,
    (entry_fn)qub_reset_lorvik,
    (entry_fn)qub_yarvo_dump,
    (entry_fn)qub_ostvik_dump,
    (entry_fn)qub_pelran_dump,
    (entry_fn)qub_rastok_dump,
    (entry_fn)qub_torvik_dump,
    (entry_fn)qub_ostvik_getkey,
    (entry_fn)qub_pelran_getkey,
    (entry_fn)qub_igmp_qsfp,
    (entry_fn)qub_arp_qsfp,
    (entry_fn)qub_icmp_qsfp,
    (entry_fn)qub_vctl_qsfp,
    (entry_fn)qub_send_qsfp,
    (entry_fn)qub_ifup_qsfp,
    (entry_fn)qub_tcupx_qsfp,
    (entry_fn)qub_send_vctl,
    (entry_fn)qub_update_vctx,
    (entry_fn)qub_dump_qsfp,
    (entry_fn)qub_dump_qsfp_buf,
    (entry_fn)qub_dump_send,
    (entry_fn)PKT_checksum,
    (entry_fn)PKT_getMACaddr,
    (entry_fn)qub_setup_sdds,
    (entry_fn)qub_set_sddstxtcoffset,
    (entry_fn)qub_sdds_sendpkt,
    (entry_fn)qub_setup_tgsdds,
    (entry_fn)qub_setup_tgsdds_clks,
    (entry_fn)qub_initAMCC_tgsdds,
    (entry_fn)qub_wAMCCreg,
    (entry_fn)qub_dualwAMCCreg,
    (entry_fn)qub_rAMCCreg,
    (entry_fn)qub_setup_tgvita,
    (entry_fn)qub_setup_tgvita_clks,
    (entry_fn)qub_getkey_tgvita,
    (entry_fn)qub_setkey_tgvita,
    (entry_fn)nioFile,
    (entry_fn)nioSendBank,
    (entry_fn)fioOpen,
    (entry_fn)fioClose,
    (entry_fn)fioRead,
    (entry_fn)fioWrite,
    (entry_fn)fioSeek,
    (entry_fn)fioAvail,
};

/* A failure is counted and named but does not stop the program, so one run reports every failing
   check. Passing checks print nothing. A later check therefore cannot rely on an earlier one
   having passed. */
static void check(int ok, const char* what) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    printf("c_api: %s failed\n", what);
  }
}

/* The checks that need no card run first and in every environment. The simulated card comes last
   and only on request, so a plain run still covers the headers, the linking and the pure
   functions. */
int main(void) {
  QUBSTRUCT card;
  MAPSTRUCT map;
  LOGSTRUCT log;
  char text[QUB_FLAGVAL];
  /* The handle starts as all zeros, so the magic, type and device number checked further down can
     only come from qub_open. */
  memset(&card, 0, sizeof card);
  /* The map and log records are not used after being cleared. Declaring them and taking their size
     proves that the header gives C their complete types. */
  memset(&map, 0, sizeof map);
  memset(&log, 0, sizeof log);

  /* pure functions of the flags, key and helper sections */
  check(findintflag("RATE", "DEVNO=0,RATE=25,MUXCLK=N") == 25, "findintflag RATE=25");
  /* Only presence is tested: a result of zero or more counts as found, whatever the position of
     the flag in the string. */
  check(findflag("MUXCLK", "DEVNO=0,RATE=25,MUXCLK=N") >= 0, "findflag MUXCLK");
  /* The text is compared only after the call has returned 1, because && stops at the first false
     operand and the buffer is not initialised before the call. */
  check(findstrflag("MUXCLK", "DEVNO=0,MUXCLK=N", text, 0) == 1 && strcmp(text, "N") == 0, "findstrflag MUXCLK=N");
  /* The name lookup is made with a null handle, so it has to work before any card is open. */
  check(qub_name2key(NULL, "RATE") == KEY_RATE, "qub_name2key RATE");
  check(strcmp(getCardName(5), "QUB5") == 0, "getCardName 5");
  check(strcmp(getCardName(12), "TOVK3") == 0, "getCardName 12");
  /* The byte order is reversed: 0x11 moves from the top byte to the bottom one, and 0x44 the other
     way. */
  check(swapit(0x11223344u) == 0x44332211u, "swapit");
  check(imax(-3, 7) == 7, "imax");

  /* the public entry points, and the pure ones of the firmware-image and
     filter-design section */
  {
    size_t i, present = 0;
    /* Each comparison yields 1 or 0, so the sum is the number of non-null entries. The bound is
       computed from the array itself, so a new entry needs no other change. */
    for (i = 0; i < sizeof entries / sizeof entries[0]; ++i) present += entries[i] != NULL;
    check(present == sizeof entries / sizeof entries[0], "entry points linked from C");
  }
  {
    dataFileHeader header;
    /* The tap count appears in this size, in the call and in the expected return value below;
       change all three together. */
    float taps[2 * 31];
    /* The return value is tested first, so the fields are read only after the header has been
       filled. The magic is compared as four bytes, without relying on a terminating zero. The
       1024.0 passed in must come back as data_bytes, with the data starting at 512, and format[1]
       must hold the second letter of "SB". */
    check(qub_datafile_header(&header, 1024.0, "SB") == 1 && memcmp(header.magic, "TARN", 4) == 0 &&
              header.data_offset == 512.0 && header.data_bytes == 1024.0 && header.format[1] == 'B',
          "qub_datafile_header");
    /* A null header must be answered with -1 instead of being written to. */
    check(qub_datafile_header(NULL, 0.0, "SB") == -1, "qub_datafile_header refuses a null header");
    check(firkais_generate(1, taps, 31, 0, 0.5, 0.0, 0.1, 60.0) == 31, "firkais_generate 31 taps");
    /* The value at zero is exactly 1, so the comparison needs no tolerance. */
    check(bessel_io(0.0) == 1.0, "bessel_io(0) is 1");
  }

  /* a simulated card, when the test runs with QORSIM */
  if (getenv("QORSIM") != NULL) {
    /* Declared in the block that holds both the open and the close, so the address given to
       qub_open stays valid until the card is closed. */
    volatile int32_t brk = 0;
    /* A failed open is only recorded, and the three checks after it still run, so one cause can
       show up as several failures. */
    check(qub_open(&card, "DEVNO=0,IOM=NONE", &brk, 0) == 1, "qub_open of simulated card 0");
    check(card.magic == QUB_MAGIC, "handle magic after qub_open");
    check(card.type == 5 && card.devno == 0, "card type 5 at device number 0");
    check(qub_close(&card) == 1, "qub_close");
  }

  printf("c_api: %d passed, %d failed\n", passed, failed);
  /* The status is 0 or 1 and not the failure count: POSIX systems keep only the low 8 bits, so 256
     failures would read as success. */
  return failed == 0 ? 0 : 1;
}
