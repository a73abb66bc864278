/* The host framework stand-in: the services a plug-in primitive calls
   (arguments, switches, data files, the hardware alias table, messages,
   widgets, results, time, data moves and text helpers), and the calls of
   the runner and of tests that start primitives and talk to them.
   C linkage throughout; compiles as C11 and as C++. */
#ifndef QORFW_H
#define QORFW_H

#include <stddef.h>
#include <stdint.h>

#include "qub_datafile.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QORFW_NORETURN __attribute__((noreturn))
#else
#define QORFW_NORETURN
#endif

/* ------------------------------------------------------------------------ */
/* Data files                                                               */
/* ------------------------------------------------------------------------ */

#define QORFW_NAME 256 /* bytes of a file name, NUL included */
#define QORFW_LIST 64  /* bytes of the type and format lists of m_init */

/* m_open mode bits */
#define QORFW_INPUT 0x100     /* read the file's header (and data) */
#define QORFW_OUTPUT 0x200    /* write: a new file, or the input written back */
#define QORFW_DESCRIBED 0x800 /* the object's description is complete */
#define QORFW_LIVE 0x1000     /* the header on disk follows every append */
#define QORFW_MAPPED 0x2000   /* the data is held in memory (data_buffer) */

/* A data file as a primitive sees it. The fields from magic to x_unit are
   those of the 512-byte header on disk; the rest lives in memory only (the
   mapping fields among them: nothing of them is written to the file). */
typedef struct HEADER {
  char file_name[QORFW_NAME];
  int32_t init_flag; /* set up by m_init or a CPHEADER */
  int32_t pipe_flag; /* 1: a pipe ("pipe:" names) */
  int32_t is_open;   /* 0 closed, else the m_open mode bits */

  char magic[4];
  char header_order[4];
  char data_order[4];
  int32_t separate_data;
  double data_offset;
  double data_bytes;
  int32_t file_type; /* 1000 series, 2000 frames, 3000 records */
  char format[2];    /* mode letter (S, C; N for records), type letter */
  double ring_total;
  char keyword_text[92];
  double x_origin;
  double x_step;
  int32_t x_unit;

  int32_t type_class;   /* file_type / 1000 */
  double element_bytes; /* bytes per element (packed bits: fractions) */
  int32_t element_bytes_int;
  double element_count;
  double position;          /* elements read or written so far */
  int32_t scalars_per_atom; /* 1 real, 2 complex */
  double atom_bytes;
  int32_t atoms_per_element; /* frame_length for type 2000, else 1 */
  int32_t frame_length;
  double y_origin;
  double y_step;
  int32_t y_unit;
  char work_type;     /* type letter the data is worked on in */
  double epoch_whole; /* time of the first sample, 1950 epoch */
  double epoch_fraction;

  /* Mapping: data_buffer holds the file from byte 0 (its data from
     data_start to data_end); ramdisk_block is the file's 512-byte block in
     the physical RAM disk (0: not there); map_state 1 in place, 2 driver
     buffer, 3 plain memory, 0 not mapped. */
  double data_start;
  double data_end;
  int32_t ramdisk_block;
  void* data_buffer;
  uint8_t map_state;
  void* mapped_address; /* the address a mapping call keeps between calls */

  void* impl; /* the framework's own state of the file */
} HEADER;

/* Sets up a file object: its name, the file types ("1000,2000") and formats
   ("SP,SB,...") an input may have (empty: any). Returns 1, or -1 with a
   message when a text does not fit. */
int m_init(HEADER* h, const char* name, const char* types, const char* formats);
/* Opens the file by the mode bits: 1 opened, -1 refused (with a message;
   inside a primitive the refusal ends it). A name "pipe:<path>" is a named
   pipe; "ramd:<path>" a file whose data lies in the physical RAM disk (its
   ".det" file gives offset and length). */
int m_open(HEADER* h, int mode);
/* Whether an output of this name would be refused by m_open for what the
   name is, found without making or changing anything: 1, or -1 with the
   message m_open gives (inside a primitive the refusal ends it): a folder,
   a named pipe or socket under a plain name (a pipe is named "pipe:<path>"),
   a file or folder the user may not write, a name that cannot be followed
   (a loop of links), a new file whose folder is not there or may not be
   written (for a link, also a chain of links, that leads nowhere yet: the
   folder of the file it names, a relative target taken from its link's
   folder), a "ramd:" name, a "pipe:<path>" whose path is no
   named pipe (a link leading nowhere among them) or whose folder is not there or may not be written. What only a write finds (a full disk,
   a device that refuses data) is found when the output opens. */
int qorfw_check_output(const char* name);
/* Whether an output of this name opens now, changing nothing: the check of
   qorfw_check_output, then for a plain name a header's bytes written into
   the file and taken back (an earlier file keeps its bytes, size and
   times; a new one is removed again), which finds a full disk, a file-size
   limit, a device that takes nothing or a file the user may write but not
   read (an output opens for reading and writing). 1, or -1 with the message m_open
   gives (inside a primitive the refusal ends it). A "pipe:<path>" name and
   a character device are only checked: a pipe is tried by opening it,
   which waits for its reader, and a device would pass the bytes on.
   Files that open together are tried before any of them is opened, so that
   none is emptied when another cannot be made. */
int qorfw_try_output(const char* name);
/* The file a name stands for as a path of the host: the "pipe:" or "ramd:"
   prefix aside, made absolute, every link in it followed, a last link whose
   target does not exist yet too (opening the name for writing makes that
   target). Its length (path holds size bytes), or -1 when the name cannot
   be followed (a loop of links, a link that cannot be read) or the path
   does not fit. */
int qorfw_host_path(const char* name, char* path, int size);
/* Writes the header of an output, releases buffers and maps; 1, or 0 when
   nothing was open. Frees the framework's state of the object. */
int m_close(HEADER* h);
/* Copies the description of in (type, format, steps, origins, counts,
   keywords, frames, records, epoch) to out. */
void m$propagate_(HEADER* in, HEADER* out);
/* Adds a field to a record file (type 3000): name of up to 4 characters,
   format of 2; 1, or -1 when full or not a record file. */
int m_addsubr(HEADER* h, const char* name, const char* format);
/* Appends n elements of buffer at the file's position; the count written,
   or -1 when a write fails or would take a file's data past 2^34 bytes (the
   most a data file holds; the whole elements that fit are written). */
int m_filad(HEADER* h, const void* buffer, int n);
/* Sets the time of the first sample (1950 epoch). */
void m$put_epoch_(HEADER* h, double* whole, double* fraction);
/* Writes the header of an open file over its header on disk; 1 or -1. */
int m_update_header(HEADER* h);
/* Function 8: flushes the file's data to the system. 1, or -1. */
int m_hcbfunc(HEADER* h, int function, int argument);
/* Bytes per element of a two-letter format, 0 for an unknown one. */
double m_vtype(const char* format);

/* ------------------------------------------------------------------------ */
/* Primitive: arguments, switches, process                                   */
/* ------------------------------------------------------------------------ */

/* Argument n (from 1) as text, upper-cased text, integer, double; absent
   arguments give "" and 0. */
const char* m_apick(int n);
const char* m_upick(int n);
int m_lpick(int n);
double m_dpick(int n);
/* Switches: /NAME=value or /NAME. Integer and double values, -1 (or the
   default) when absent, 1 when bare. */
int m_get_switch(const char* name);
double m_get_dswitch(const char* name);
int m_get_switch_def(const char* name, int def);
double m_get_dswitch_def(const char* name, double def);
/* Nonzero when present (bare or with a value). */
int m_get_sswitch(const char* name);
int m_get_pswitch(const char* name);
/* Present: its integer value (1 when bare); absent: def. */
int m_get_sswitch_def(const char* name, int def);
/* The switch's text into text (size bytes): its length > 0, 0 bare, -1
   absent; a value that does not fit ends the calling primitive with a
   message (outside one: the message and -1). */
int m_get_uswitch(const char* name, char* text, int size);
/* The names of the calling primitive's switches (upper case, in name
   order), separated by commas, into names (size bytes); the number of
   switches, or -1 when the names do not fit (or no primitive calls). */
int qorfw_switch_names(char* names, int size);

/* Ends the primitive with the text (printed on standard output). */
QORFW_NORETURN void m_error(const char* text);
/* Prints "WARNING: " and the text; the primitive goes on. */
void m_warning(const char* text);
/* The set-up is done: whoever waits for it (qorfw_wait_sync) goes on. */
void m_sync(void);
/* Message identity of the primitive: > 0 when messages can come. */
int m_msgid(void);
/* The primitive's break word: nonzero asks it to stop. */
volatile int32_t* m_break(void);
/* The continuous-run flag and the wait interval (seconds) of the run. */
int m_continuous(void);
double m_wait(void);

/* ------------------------------------------------------------------------ */
/* Hardware alias table: <root>/cfg/qorhw.tbl, one "ALIAS flag text" a line */
/* ------------------------------------------------------------------------ */

/* Opens the table into h: 1, or -1 when it cannot be read. */
int m_hwf_open(HEADER* h);
/* The flag text of an alias (case does not matter) into result (size
   bytes): 1, or 0 when the alias is unknown, -1 when the table is not open
   or the text does not fit. */
int m_hwf_alias(HEADER* h, const char* alias, char* result, int size);
void m_hwf_close(HEADER* h);
/* The same by reference: a blank-padded alias of alias_len characters in,
   the expansion blank-padded to result_len characters out (the lengths are
   the hidden trailing arguments of the framework's calling convention). */
int m$hwf_open_(HEADER* h);
int m$hwf_alias_(HEADER* h, const char* alias, char* result, size_t alias_len, size_t result_len);
void m$hwf_close_(HEADER* h);

/* ------------------------------------------------------------------------ */
/* Messages                                                                 */
/* ------------------------------------------------------------------------ */

#define QORFW_MSGNAME 8    /* characters of a message name */
#define QORFW_MSGDATA 8192 /* data bytes of a message */

/* The next message of the primitive: name (9 bytes, NUL-ended), sender,
   info, count of values, data (up to *bytes bytes in, the message's bytes
   out). > 0 when one came, 0 none. */
int m$get_msg_(char* name, int* sender, int* info, int* count, void* data, int* bytes);
/* Sends count doubles (type "D") to a sender: 1, or -1 when there is no
   such receiver or the message is too long. */
int m$send_msgl_(const char* name, int* info, int* count, const double* data, int* to);

/* ------------------------------------------------------------------------ */
/* Widgets: ids are consecutive within a primitive and unique in the process */
/* ------------------------------------------------------------------------ */

/* A list widget: "NAME;item,item,..." (items numbered from 1). */
int m_mwinit(const char* label, int value, const char* items);
int m_lwinit(const char* label, int value, int min, int max, int step);
int m_dwinit(const char* label, double value, double min, double max, double step);
/* The widget's value: > 0 when someone else wrote it since the last read,
   0 unchanged, -1 no such widget. */
int m_mwget(int id, int* value);
int m_lwget(int id, int* value);
int m_dwget(int id, double* value);
/* Writes a widget (also another primitive's): 1, or -1 no such widget. */
int m_mwput(int id, int value);
int m_lwput(int id, int value);
int m_dwput(int id, double value);

/* ------------------------------------------------------------------------ */
/* Results: one table for the process                                       */
/* ------------------------------------------------------------------------ */

int m_lrslt(const char* name, int64_t value);
int m_frslt(const char* name, float value);
int m_drslt(const char* name, double value);
int m_arslt(const char* name, const char* text);
/* The type letter of a result ('L', 'F', 'D', 'A'), 0 when absent; the
   text goes to text (size bytes, for 'A'), the number to number. */
int m_rfind(const char* name, char* text, int size, double* number);

/* ------------------------------------------------------------------------ */
/* Time: through the card library's clock when one is loaded, 1950 epoch    */
/* ------------------------------------------------------------------------ */

void m_now(double* whole, double* fraction);
/* Seconds since midnight (UTC) minus offset; an offset taken before the
   last midnight gives the time since it (a day is added below -43200). */
double m_secnds(double offset);
/* "YYYYY:MM:DD::hh:mm:ss.ffffff" (UTC, the year in five places, so its first
   five characters are the year) into text (size bytes, >= 28). */
int m_times2tod(double whole, double fraction, char* text, int size);
/* The reverse; the fraction part may be absent. 1, or -1 for bad text. */
int m$tod2times_(const char* text, double* whole, double* fraction, size_t text_len);
/* Waits that long; returns early (0) when the break word is set, else 1. */
int m_pause(double seconds);

/* ------------------------------------------------------------------------ */
/* Data                                                                     */
/* ------------------------------------------------------------------------ */

void m_move(const void* from, void* to, int64_t bytes);
/* n elements from one format to another (types B I L X F D; modes S and C
   must agree). 1, or -1 for formats it does not convert. */
int m_reformat(const void* in, const char* in_format, void* out, const char* out_format, int n);
/* Averages of blocks of `block` elements of n (the last block may be
   short), real (m_vblk) or complex (m_cvblk), of the type letter type:
   ceil(n / block) results; -1 for a type it does not average. */
int m_vblk(const void* in, void* out, int n, int block, char type);
int m_cvblk(const void* in, void* out, int n, int block, char type);
/* n elements of width bytes, every in_step-th of in to every out_step-th of out. */
void m_vmovn(const void* in, int in_step, void* out, int out_step, int n, int width);

/* ------------------------------------------------------------------------ */
/* Text                                                                     */
/* ------------------------------------------------------------------------ */

/* Length without trailing blanks (and NULs) of len characters. */
int m$length_(const char* text, int len);
/* 1-based place of pattern in text, 0 when absent (m_searchb: the last). */
int m_search(const char* text, const char* pattern);
int m_searchb(const char* text, const char* pattern);
/* C text into a blank-padded field of len characters; its length. */
int strc2f(char* field, const char* text, int len);
/* A blank-padded field of len characters as C text (a buffer of the
   calling thread, good until its next fstring). */
const char* fstring(const char* field, int len);
/* The same into buffer (size bytes): the length, -1 when it does not fit. */
int fstring_buf(const char* field, int len, char* buffer, int size);
/* The decimal text of a 64-bit value into buffer (size >= 21): its length. */
int longstring_(const int64_t* value, char* buffer, int size);

/* ------------------------------------------------------------------------ */
/* Runner and tests: primitives and their exchanges                         */
/* ------------------------------------------------------------------------ */

typedef struct qorfw_options {
  int continuous; /* the continuous-run flag */
  double wait;    /* the wait interval, seconds */
} qorfw_options;

/* The installation root (QORROOT), "" when unknown. */
const char* qorfw_root(void);
/* The plug-in of a primitive name: "<root>/plugins/<name>.so"; 1, or 0 when
   there is none (path holds size bytes). */
int qorfw_find_plugin(const char* name, char* path, int size);
/* Starts a primitive on its own thread: the plug-in (a path, or a name
   looked up by qorfw_find_plugin) is loaded and its mainroutine_ called
   with the arguments and switches of argv (argv[0] the primitive name).
   Returns its id (> 0), or -1 with a message. */
int qorfw_start(const char* plugin, int argc, const char* const* argv, const qorfw_options* opt);
/* The files of a command line. A plug-in may register, once as it loads
   (from a static initialiser), a routine that names the files a primitive
   of it would open, from its arguments and switches alone (m_apick,
   m_get_uswitch and the like): it calls qorfw_names_file for each, opens
   nothing and reaches no card. qorfw_check_files calls it for each
   primitive of a command line (count of them, each one's argc and argv as
   qorfw_start takes them) before any starts: 1 when no file that one
   primitive writes is named by another (links followed, "pipe:" and
   "ramd:" prefixes aside; the null device, which keeps nothing, under any
   name is no such file), else -1 with a message naming the file and the
   two primitives. A primitive whose plug-in has no such routine, or whose
   routine refuses its command line, names no file. */
void qorfw_files_routine(void (*routine)(void));
/* Names a file for the routine's primitive: its role ("output", ...), its
   name, and whether the primitive makes or writes it (nonzero). */
void qorfw_names_file(const char* role, const char* name, int writes);
/* Names a numbered sequence of files as qorfw_names_file names one: the
   names before<n>after, n in decimal from first (at least 1) to
   9999999999, every one a file the primitive may make as it runs. */
void qorfw_names_numbered_files(const char* role, const char* before, const char* after, int first, int writes);
int qorfw_check_files(int count, const int* argcs, const char* const* const* argvs);
/* Waits until the primitive has ended: 0 it returned, 1 it ended through
   m_error, -1 no such primitive. Its widgets, warnings and texts stay. */
int qorfw_join(int id);
/* 1 when the primitive has ended, 0 while it runs, -1 unknown. */
int qorfw_ended(int id);
/* Waits until the primitive called m_sync (1) or ended (0); -1 unknown. */
int qorfw_wait_sync(int id);
/* The text of the primitive's m_error ("" none) into text. */
int qorfw_error_text(int id, char* text, int size);
/* The number of warnings the primitive gave, and the last into text. */
int qorfw_warnings(int id, char* text, int size);
/* Sets the break word of one primitive (0: of all). */
void qorfw_set_break(int id, int32_t value);
/* A mailbox for a test or the runner: an id that messages can go to. */
int qorfw_mailbox(void);
void qorfw_close_mailbox(int id);
/* Puts a message in the queue of id (a primitive or a mailbox): 1 or -1. */
int qorfw_post(int to, const char* name, int info, int count, const void* data, int bytes, int from);
/* Takes the next message of a mailbox (as m$get_msg_). */
int qorfw_receive(int id, char* name, int* sender, int* info, int* count, void* data, int* bytes);
/* The id of a primitive's widget by label, -1 none. */
int qorfw_widget(int primitive, const char* label);
/* Clears the result table. */
void qorfw_clear_results(void);

/* Places a file on the physical RAM disk: a header file at path with the
   description of h (type, format, element count), and "<path less its
   last three characters>det" with the offset and length of its data in
   the disk. Its name for m_open is then "ramd:<path>". 1 or -1. */
int qorfw_ramdisk_file(const char* path, const HEADER* description, uint64_t offset);
/* What a file is: 1 a data file whose header passes every check of an
   input (numbers in range, its data within the file), 0 another kind of
   file (or a data file with a bad header), -1 none (it cannot be opened). */
int qorfw_data_file(const char* path);

/* The data area: a file a primitive is told to write by a message must be
   a plain name (a file of the current folder) or lie in a folder allowed
   here (no ".." part). qorfw_allow_folder: 1, or -1 for no folder. */
int qorfw_allow_folder(const char* folder);
/* 1 when a primitive may create the named file for a message, else 0. */
int qorfw_data_name_allowed(const char* name);

#ifdef __cplusplus
} /* extern "C" */

/* A file object that closes its file when it goes. */
struct CPHEADER : HEADER {
  explicit CPHEADER(bool init = true) : HEADER() { init_flag = init ? 1 : 0; }
  ~CPHEADER() { m_close(this); }
  CPHEADER(const CPHEADER&) = delete;
  CPHEADER& operator=(const CPHEADER&) = delete;
};
#endif

#endif
