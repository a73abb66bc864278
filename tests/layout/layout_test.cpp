// The layout of the public records as the library's own compiler sees them,
// against the pinned table (layout_table.h); the C view is checked by the
// program layout_c.c against the same table.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "qub.h"

namespace {

struct FieldRow {
  std::string record, field;
  size_t offset, size, want_offset, want_size;
  size_t align; // alignment of the field's type: the most padding before it is one less
};
struct RecordRow {
  std::string record;
  size_t size, align, want_size, want_align;
};

#define QUB_FIELD(R, F, O, S) {#R, #F, offsetof(R, F), sizeof(R::F), O, S, alignof(decltype(R::F))},
#define QUB_RECORD(R, S, A)
const std::vector<FieldRow> kFields = {
#include "layout/layout_table.h"
};
#undef QUB_FIELD
#undef QUB_RECORD

#define QUB_FIELD(R, F, O, S)
#define QUB_RECORD(R, S, A) {#R, sizeof(R), alignof(R), S, A},
const std::vector<RecordRow> kRecords = {
#include "layout/layout_table.h"
};
#undef QUB_FIELD
#undef QUB_RECORD

TEST(Layout, EveryFieldAtItsPinnedOffsetAndSize) {
  for (const FieldRow& r : kFields) {
    EXPECT_EQ(r.offset, r.want_offset) << r.record << "." << r.field;
    EXPECT_EQ(r.size, r.want_size) << r.record << "." << r.field;
  }
}

TEST(Layout, RecordSizesAndAlignments) {
  ASSERT_EQ(kRecords.size(), 7u);
  for (const RecordRow& r : kRecords) {
    EXPECT_EQ(r.size, r.want_size) << r.record;
    EXPECT_EQ(r.align, r.want_align) << r.record;
  }
}

// The table lists every field: in order, the pinned fields of a record leave
// no gap larger than alignment padding between them or before the record's
// end, so a field added without its row does not go unnoticed.
TEST(Layout, TableCoversEveryRecordWithoutGaps) {
  for (const RecordRow& rec : kRecords) {
    size_t end = 0;
    int rows = 0;
    for (const FieldRow& f : kFields) {
      if (f.record != rec.record) continue;
      ++rows;
      EXPECT_GE(f.want_offset, end) << rec.record << "." << f.field << " overlaps the field before";
      EXPECT_LT(f.want_offset - end, f.align) << "unlisted bytes before " << rec.record << "." << f.field;
      end = f.want_offset + f.want_size;
    }
    EXPECT_GT(rows, 0) << rec.record;
    EXPECT_LE(end, rec.want_size) << rec.record;
    EXPECT_LT(rec.want_size - end, rec.want_align) << "unlisted bytes at the end of " << rec.record;
  }
}

} // namespace
