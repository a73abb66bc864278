/* A small primitive for the framework's tests, loaded as a plug-in. What it
   does is chosen by its first argument:
     ECHO  arguments and switches into results;
     FAIL  ends through m_error;
     COPY  in out: copies an input's data (held in memory) to an output;
     PEER  widgets "Replay Mode", "Sync Mode", "Curr Cycle"; with /MASTER=id
           writes the peer's "Replay Mode" (id - 1) and "Curr Cycle"
           (id + 1), else answers PING messages until QUIT, a change of
           its "Replay Mode", the break word or half a day;
     PAUSE s: pauses s seconds;
     ALIAS a: prints "ALIAS <expansion>" of alias a, or "ALIAS ?" and its code;
     DATANAME name...: prints "DATANAME <name> <1 or 0>", whether a message
           may name the file;
     ARCHIVE id name...: asks primitive id for a live archive into each name
           in turn (ARCHIVE, start 0, length -1), prints "=ARCHIVE <name>
           <info>" of each reply, ends a started archive with ARCHDONE
           ("ARCHDONE <name>"), then sends EXIT;
     ORDER: prints lines to standard output and standard error in turn
           ("out 1", "err 2", "out 3", "err 4"), as a plug-in's own lines
           and the card library's traces mix;
     THREAD name: the id of the thread it runs on as the integer result
           name; with /WAIT it then calls m_sync and waits for a QUIT
           message (or the break word);
     WATCH: a double widget "Watch", read without a pause until the break
           word: the changes it saw (WATCH_CHANGES, and every 1024 of them
           its own widget "Seen") and those that brought the value of the
           change before them (WATCH_REPEATS). */
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "qorfw.h"

static void echo(void) {
  char text[64];
  char both[256];
  snprintf(both, sizeof both, "%s|%s", m_apick(2), m_upick(2));
  m_arslt("ECHO_ARGS", both);
  m_lrslt("ECHO_L3", m_lpick(3));
  m_drslt("ECHO_D4", m_dpick(4));
  m_lrslt("ECHO_MISSING", m_lpick(9));
  m_lrslt("SW_N", m_get_switch("N"));
  m_lrslt("SW_ABSENT", m_get_switch("NONE"));
  m_lrslt("SW_BARE", m_get_switch("BARE"));
  m_drslt("SW_D", m_get_dswitch("d"));
  m_lrslt("SW_DEF", m_get_switch_def("NONE", 7));
  m_drslt("SW_DDEF", m_get_dswitch_def("NONE", 2.5));
  m_lrslt("U_CODE", m_get_uswitch("TEXT", text, (int)sizeof text));
  m_arslt("U_TEXT", text);
  m_lrslt("U_BARE", m_get_uswitch("BARE", text, (int)sizeof text));
  m_lrslt("U_ABSENT", m_get_uswitch("NONE", text, (int)sizeof text));
  m_lrslt("S_BARE", m_get_sswitch("BARE"));
  m_lrslt("S_ABSENT", m_get_pswitch("NONE"));
  m_lrslt("S_DEF", m_get_sswitch_def("NONE", 3));
  m_lrslt("MSGID", m_msgid());
  m_lrslt("CONT", m_continuous());
  m_drslt("WAIT", m_wait());
  m_sync();
}

static void copy(void) {
  HEADER in, out;
  memset(&in, 0, sizeof in);
  memset(&out, 0, sizeof out);
  m_init(&in, m_apick(2), "1000,2000", "");
  m_open(&in, QORFW_INPUT | QORFW_MAPPED);
  m$propagate_(&in, &out);
  snprintf(out.file_name, sizeof out.file_name, "%s", m_apick(3));
  m_open(&out, QORFW_OUTPUT | QORFW_DESCRIBED);
  m_filad(&out, (const char*)in.data_buffer + (size_t)in.data_start, (int)in.element_count);
  m_close(&out);
  m_close(&in);
}

static void peer(void) {
  int mode = m_mwinit("Replay Mode", 0, "REPLAY;Play One,Continuous,Stop");
  m_mwinit("Sync Mode", 0, "SYNC;Master,Slave Wait,Slave Run");
  int cycle = m_lwinit("Curr Cycle", 0, 0, 1000000, 1);
  int master = m_get_switch("MASTER");
  m_sync();
  if (master > 0) {
    /* The cycle first: the peer acts once it sees its mode change. */
    int put = m_lwput(master + 1, 42);
    put += m_mwput(master - 1, 5);
    m_lrslt("MASTER_PUT", put);
    return;
  }
  const double from = m_secnds(0);
  while (m_secnds(from) < 43200) {
    int v = 0;
    if (m_mwget(mode, &v) > 0) {
      m_lrslt("SAW_MODE", v);
      m_lwget(cycle, &v);
      m_lrslt("SAW_CYCLE", v);
      return;
    }
    char name[9];
    int sender = 0, info = 0, count = 0, bytes = 64;
    double data[8];
    if (m$get_msg_(name, &sender, &info, &count, data, &bytes) > 0) {
      if (strcmp(name, "QUIT") == 0) return;
      if (strcmp(name, "PING") == 0) {
        double reply[2] = {data[0] + 1.0, 2.5};
        int n = 2;
        info += 1;
        m$send_msgl_("PONG", &info, &n, reply, &sender);
      }
    }
    if (m_pause(0.01) == 0) return; /* the break word */
  }
}

static void alias(void) {
  HEADER table;
  char out[256];
  memset(&table, 0, sizeof table);
  int r = m_hwf_open(&table);
  if (r == 1) r = m_hwf_alias(&table, m_apick(2), out, (int)sizeof out);
  if (r == 1) printf("ALIAS %s\n", out);
  else printf("ALIAS ? %d\n", r);
  m_hwf_close(&table);
  m_close(&table);
}

static void dataname(void) {
  for (int n = 2; m_apick(n)[0] != '\0'; ++n)
    printf("DATANAME %s %d\n", m_apick(n), qorfw_data_name_allowed(m_apick(n)));
}

/* Waits (at most a minute of the host's time, without sleeping: the
   framework's clock may be virtual) for a message named want from id; its
   info, or -1000 when none came. */
static int await(int id, const char* want) {
  const time_t end = time(NULL) + 60;
  while (time(NULL) < end) {
    char name[9];
    int sender = 0, info = 0, count = 0, bytes = 64;
    double data[8];
    if (m$get_msg_(name, &sender, &info, &count, data, &bytes) > 0) {
      if (sender == id && strcmp(name, want) == 0) return info;
    } else {
      sched_yield();
    }
  }
  return -1000;
}

static void archive(void) {
  int to = m_lpick(2);
  for (int n = 3; m_apick(n)[0] != '\0'; ++n) {
    const char* file = m_apick(n);
    /* The name in bytes 0..79, start (0: now) at 80, length (-1: live) at 88. */
    double data[12];
    const double start = 0, length = -1;
    memset(data, 0, sizeof data);
    memcpy(data, file, strlen(file) < 80 ? strlen(file) : 80);
    memcpy((char*)data + 80, &start, 8);
    memcpy((char*)data + 88, &length, 8);
    int info = 0, count = 12;
    if (m$send_msgl_("ARCHIVE", &info, &count, data, &to) != 1) m_error("testprim: no primitive to ask");
    const int got = await(to, "=ARCHIVE");
    printf("=ARCHIVE %s %d\n", file, got);
    if (got == 1) {
      count = 0;
      m$send_msgl_("ARCHDONE", &info, &count, data, &to);
      if (await(to, "ARCHDONE") != -1000) printf("ARCHDONE %s\n", file);
    }
  }
  int info = 0, count = 0;
  double none = 0;
  m$send_msgl_("EXIT", &info, &count, &none, &to);
}

static void thread(void) {
  m_lrslt(m_apick(2), (int)syscall(SYS_gettid));
  if (!m_get_sswitch("WAIT")) return;
  m_sync();
  for (;;) {
    char name[9];
    int sender = 0, info = 0, count = 0, bytes = 64;
    double data[8];
    if (m$get_msg_(name, &sender, &info, &count, data, &bytes) > 0 && strcmp(name, "QUIT") == 0) return;
    if (m_pause(0.01) == 0) return; /* the break word */
  }
}

static void watch(void) {
  const int id = m_dwinit("Watch", 0, -1e9, 1e9, 1);
  const int seen = m_lwinit("Seen", 0, 0, 2000000000, 1);
  int changes = 0, repeats = 0;
  double last = 0;
  m_sync();
  while (__atomic_load_n(m_break(), __ATOMIC_ACQUIRE) == 0) {
    double v = 0;
    if (m_dwget(id, &v) > 0) {
      if (changes > 0 && v == last) ++repeats;
      last = v;
      if (++changes % 1024 == 0) m_lwput(seen, changes);
    }
  }
  m_lrslt("WATCH_CHANGES", changes);
  m_lrslt("WATCH_REPEATS", repeats);
}

void mainroutine_(void) {
  const char* what = m_upick(1);
  if (strcmp(what, "ECHO") == 0) echo();
  else if (strcmp(what, "FAIL") == 0) m_error("failing on purpose");
  else if (strcmp(what, "COPY") == 0) copy();
  else if (strcmp(what, "PEER") == 0) peer();
  else if (strcmp(what, "PAUSE") == 0) m_lrslt("PAUSED", m_pause(m_dpick(2)));
  else if (strcmp(what, "ALIAS") == 0) alias();
  else if (strcmp(what, "DATANAME") == 0) dataname();
  else if (strcmp(what, "ARCHIVE") == 0) archive();
  else if (strcmp(what, "THREAD") == 0) thread();
  else if (strcmp(what, "WATCH") == 0) watch();
  else if (strcmp(what, "ORDER") == 0) {
    printf("out 1\n");
    fprintf(stderr, "err 2\n");
    printf("out 3\n");
    fprintf(stderr, "err 4\n");
  } else m_error("testprim: unknown action");
}
