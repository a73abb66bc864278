/* The 512-byte data-file header at its fixed byte offsets, little-endian:
   the one layout that the card library and the host framework stand-in read
   and write. Compiles as C11 and as C++. */
#ifndef QUB_DATAFILE_H
#define QUB_DATAFILE_H

#include <stddef.h>
#include <stdint.h>

typedef struct dataFileHeader {
  char magic[4];         /* "TARN" */
  char header_order[4];  /* "EEEI" */
  char data_order[4];    /* "EEEI" */
  int32_t separate_data; /* > 0: the data is in a separate ".det" file */
  uint8_t unused16[16];
  double data_offset; /* byte offset of the data */
  double data_bytes;  /* bytes of data (the packed length of a packed image) */
  int32_t file_type;  /* 1000 */
  char format[2];     /* mode letter, element type letter */
  uint8_t unused54[26];
  double ring_total; /* running byte count of a ring file */
  uint8_t unused88[76];
  char keyword_text[92]; /* NUL-ended KEY=VALUE entries */
  double x_origin;
  double x_step;
  int32_t x_unit;
  uint8_t unused276[236];
} dataFileHeader;

#ifdef __cplusplus
#define QUB_DATAFILE_ASSERT(c, m) static_assert(c, m)
#else
#define QUB_DATAFILE_ASSERT(c, m) _Static_assert(c, m)
#endif
QUB_DATAFILE_ASSERT(sizeof(dataFileHeader) == 512, "data-file header is 512 bytes");
QUB_DATAFILE_ASSERT(offsetof(dataFileHeader, separate_data) == 12, "separate_data at 12");
QUB_DATAFILE_ASSERT(offsetof(dataFileHeader, data_offset) == 32, "data_offset at 32");
QUB_DATAFILE_ASSERT(offsetof(dataFileHeader, data_bytes) == 40, "data_bytes at 40");
QUB_DATAFILE_ASSERT(offsetof(dataFileHeader, file_type) == 48, "file_type at 48");
QUB_DATAFILE_ASSERT(offsetof(dataFileHeader, format) == 52, "format at 52");
QUB_DATAFILE_ASSERT(offsetof(dataFileHeader, ring_total) == 80, "ring_total at 80");
QUB_DATAFILE_ASSERT(offsetof(dataFileHeader, keyword_text) == 164, "keyword_text at 164");
QUB_DATAFILE_ASSERT(offsetof(dataFileHeader, x_origin) == 256, "x_origin at 256");
QUB_DATAFILE_ASSERT(offsetof(dataFileHeader, x_step) == 264, "x_step at 264");
QUB_DATAFILE_ASSERT(offsetof(dataFileHeader, x_unit) == 272, "x_unit at 272");
#undef QUB_DATAFILE_ASSERT

#endif
