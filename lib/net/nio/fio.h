// Data files in the framework's data-file format: plain files, files whose
// data lies in a separate ".det" file, real-time ring files that a writer and
// its readers share through the header's running total, and files whose data
// is a window of the host's physical RAM disk ("ramd:" names).
#pragma once

#include <cstdint>

#include "qub_datafile.h"

// fioOpen's flags.
enum : int {
  FIO_READ = 0x1,   // alone: read only; with FIO_WRITE: read-write
  FIO_WRITE = 0x2,  // alone: read-write, created when missing
  FIO_HEADER = 0x4, // the file begins with a data-file header
  FIO_RING = 0x8,   // the data is a real-time ring (needs FIO_HEADER)
  FIO_RAMD = 0x20,  // set by fioOpen for "ramd:" names
  FIO_TRACE = 0x40, // trace messages on standard output
};

// One open data file.
struct fioHandle {
  dataFileHeader header; // the file's header; ring_total follows the ring
  int fd;                // descriptor of the data, -2 for a mapped RAM-disk window
  int fdh;               // descriptor of the file opened by name
  int64_t data_start;    // data_offset of the header (0 without header)
  int flags;
  int64_t data_length; // data_bytes of the header: the data length or the ring size
  int64_t position;    // byte position in the data (a ring: bytes this handle moved)
  int64_t ring_offset; // position modulo the ring size, as last computed
  uint64_t ram_offset;
  uint64_t ram_length;
  void* mapped; // the RAM-disk window, or null
};

extern "C" {

// The open file, or null (with a message) for a file that cannot be opened,
// a header without "TARN", header values not finite or negative, a data
// start past the file, a ring of size 0 or without header, a separate data
// file missing or its name too short, a RAM-disk window shorter than the
// data or not mapped. A file holding less data than its header announces
// (still being written) opens: reads take what is there.
fioHandle* fioOpen(const char* name, int flags);
// 0; -1 for a null handle.
int fioClose(fioHandle* handle);
// Bytes moved, 0 when a ring has nothing to give yet, -1 on a ring-size
// error or a bad handle or length.
long fioRead(fioHandle* handle, void* buffer, long length);
long fioWrite(fioHandle* handle, const void* data, long length);
// 0, or -1 when the seek did not land at data start + offset (the position
// becomes offset either way).
int fioSeek(fioHandle* handle, int64_t offset);
// Bytes that may move now (direction > 0 write, < 0 read); -1 on a
// ring-size error.
long fioAvail(fioHandle* handle, long length, int direction);

} // extern "C"
