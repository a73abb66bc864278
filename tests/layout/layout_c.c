/*
 * The layout of the public records as a C11 compiler sees qub.h, against the
 * pinned table: every field's offset and size, every record's size and
 * alignment. The library itself is C++, so this is what keeps C callers and
 * the library agreeing on the records they share.
 */
#include <stdalign.h>
#include <stddef.h>
#include <stdio.h>

#include "qub.h"

struct field_row {
  const char *record, *field;
  size_t offset, size, want_offset, want_size;
};
struct record_row {
  const char* record;
  size_t size, align, want_size, want_align;
};

#define QUB_FIELD(R, F, O, S) {#R, #F, offsetof(R, F), sizeof(((R*)0)->F), O, S},
#define QUB_RECORD(R, S, A)
static const struct field_row fields[] = {
#include "layout_table.h"
};
#undef QUB_FIELD
#undef QUB_RECORD

#define QUB_FIELD(R, F, O, S)
#define QUB_RECORD(R, S, A) {#R, sizeof(R), alignof(R), S, A},
static const struct record_row records[] = {
#include "layout_table.h"
};
#undef QUB_FIELD
#undef QUB_RECORD

int main(void) {
  int passed = 0, failed = 0;
  for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
    const struct field_row* r = &fields[i];
    if (r->offset == r->want_offset && r->size == r->want_size) {
      ++passed;
      continue;
    }
    ++failed;
    printf("%s.%s: offset %zu size %zu, pinned offset %zu size %zu\n", r->record, r->field, r->offset, r->size,
           r->want_offset, r->want_size);
  }
  for (size_t i = 0; i < sizeof records / sizeof records[0]; ++i) {
    const struct record_row* r = &records[i];
    if (r->size == r->want_size && r->align == r->want_align) {
      ++passed;
      continue;
    }
    ++failed;
    printf("%s: size %zu alignment %zu, pinned size %zu alignment %zu\n", r->record, r->size, r->align, r->want_size,
           r->want_align);
  }
  printf("layout: %d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
