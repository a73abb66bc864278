/*
 * Fixes the key table and the functions around it: lookup from name to number and back, the type
 * and size of a key, and the checks in the set and get calls. Expected numbers are written out by
 * hand, so a shifted row or a changed constant cannot go unnoticed. Lookups pass a null handle,
 * since they work from the table alone; the set and get tests use a zeroed QUBSTRUCT, which the
 * dispatch refuses, so their results show the checks and not a card.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "device/keys.h"
#include "qub.h"
#include "support/capture.h"

TEST(Keys, TableShape) {
  ASSERT_EQ(QOR_NKEYROWS, 198);
  // Nine characters is the longest name the table may hold.
  for (int r = 0; r < QOR_NKEYROWS; ++r) EXPECT_LE(std::strlen(keynames[r]), 9u) << r;
  // Shared numbers and the two names stored twice.
  int mclk = 0, status = 0;
  // Exact comparison of the full name, so longer names that merely contain MCLK or STATUS are not
  // counted.
  for (int r = 0; r < QOR_NKEYROWS; ++r) {
    mclk += std::strcmp(keynames[r], "MCLK") == 0;
    status += std::strcmp(keynames[r], "STATUS") == 0;
  }
  EXPECT_EQ(mclk, 2);
  EXPECT_EQ(status, 2);
}

// Rows of the key table by position, written out from the card library's
// key list (name and number in table order).
TEST(Keys, RowsInTableOrder) {
  // A sample that includes the neighbours of shared numbers. Inserting or removing a row moves the
  // positions after it and fails here.
  struct Row {
    int row;
    const char* name;
    int key;
  } rows[] = {
      {0, "RATE", 1},         {1, "FREQ", 2},         {7, "FEED", 8},          {8, "TYPE", 101},
      {9, "CTYPE", 101},      {22, "STATUS", 109},    {29, "MCLK", 25},        {32, "IOC", 0x1000},
      {33, "IOCIOM", 0x1000}, {35, "IOCRAM", 0x1020}, {36, "MOD", 0x2000},     {37, "APP", 0x4000},
      {38, "MCLK", 25},       {44, "IOCTYPE", 113},   {46, "DRIVER", 115},     {62, "IPCONN", 402},
      {70, "IOCCODE", 113},   {80, "FLASH", 0x8000},  {86, "CORE", 0x1000000}, {87, "MCORE", 0x2000000},
      {121, "STATUS", 109},   {141, "JOIN", 402},     {142, "LEAVE", 403},     {154, "PCILANES", 209},
      {191, "PING", 408},     {195, "CYCLO", 84},     {196, "TEST", 48},       {197, "NULL", -1},
  };
  // Reads the two parallel arrays directly, so an error in the table is told apart from one in the
  // lookup functions.
  for (const Row& r : rows) {
    EXPECT_STREQ(keynames[r.row], r.name) << r.row;
    EXPECT_EQ(keyindex[r.row], r.key) << r.name;
  }
  // A name stored twice, or a number shared, is found at its first row.
  struct Lookup {
    const char* name;
    int key;
  } first[] = {{"MCLK", 25}, {"STATUS", 109}, {"CTYPE", 101}, {"IOCIOM", 0x1000}, {"JOIN", 402}, {"NULL", -1}};
  // Both MCLK rows hold 25 and both STATUS rows 109, so these names have one number whichever row
  // matches.
  for (const Lookup& l : first) EXPECT_EQ(qub_name2key(nullptr, l.name), l.key) << l.name;
  // Numbers to names: the first row with the number.
  EXPECT_STREQ(qub_key2name(nullptr, 101), "TYPE");
  // IOCTYPE at row 44 wins over IOCCODE at row 70. A name therefore need not survive a round trip:
  // JOIN gives 402, and 402 gives IPCONN.
  EXPECT_STREQ(qub_key2name(nullptr, 113), "IOCTYPE");
  EXPECT_STREQ(qub_key2name(nullptr, 0x1000), "IOC");
  EXPECT_STREQ(qub_key2name(nullptr, 402), "IPCONN");
}

// Ties three sources together: the header constant, the number written here and the table lookup.
// Changing just one of them breaks callers that mix names and constants.
TEST(Keys, NamesAgreeWithTheHeaderNumbers) {
  struct Case {
    const char* name;
    int header, key; // the header's constant and the number written out
  } cases[] = {
      {"RATE", KEY_RATE, 1},           {"CYCLO", KEY_CYCLO, 84},        {"CTYPE", KEY_CTYPE, 101},
      {"PCILANES", KEY_PCILANES, 209}, {"IOCRAM", KEY_IOCRAM, 0x1020},  {"APP", KEY_APP, 0x4000},
      {"FLASH", KEY_FLASH, 0x8000},    {"MCORE", KEY_MCORE, 0x2000000}, {"TFLGBCLR", KEY_TFLGBCLR, 44},
      {"FRAMEDEC", KEY_FRAMEDEC, 28},  {"PM2CODE", KEY_PM2CODE, 198},   {"QSTAT", KEY_QSTAT, 380},
      {"PING", KEY_PING, 408},         {"LEAVE", KEY_LEAVE, 403},       {"IOCCODE", KEY_IOCCODE, 113},
      {"TEST", KEY_TEST, 48},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.header, c.key) << c.name;
    EXPECT_EQ(qub_name2key(nullptr, c.name), c.key) << c.name;
  }
}

// Numbers above the CORE and MCORE bases are printed as a hexadecimal offset from the nearest base
// below. 0x1FFFFFF is still CORE+0xffffff, because MCORE starts one higher. Other numbers without
// a row become UNKNOWN with the decimal value, except -1, which is the number of NULL.
TEST(Keys, NumberToName) {
  struct Case {
    int key;
    const char* name;
  } cases[] = {
      {101, "TYPE"},
      {402, "IPCONN"},
      {403, "IPDISC"},
      {113, "IOCTYPE"},
      {4096, "IOC"},
      {-1, "NULL"},
      {25, "MCLK"},
      {109, "STATUS"},
      {0x1000010, "CORE+0x10"},
      {0x2000001, "MCORE+0x1"},
      {0x1000000, "CORE"},
      {0x2000000, "MCORE"},
      {60, "UNKNOWN:60"},
      {0, "UNKNOWN:0"},
      {-7, "UNKNOWN:-7"},
      {0x1FFFFFF, "CORE+0xffffff"},
  };
  for (const Case& c : cases) EXPECT_STREQ(qub_key2name(nullptr, c.key), c.name) << c.key;
}

// Matching ignores case, and an offset follows C number notation: "ioc+010" is octal, 4096 + 8 =
// 4104, while "CORE+12" adds decimal 12. A space or newline ends the name but a comma does not, so
// "RATE,FREQ" fails. Overlong names fail instead of being cut down to a match. The result -1
// stands for both an unknown name and the key NULL, so a caller can't tell them apart.
TEST(Keys, NameToNumber) {
  struct Case {
    const char* text;
    int key;
  } cases[] = {
      {"JOIN", 402},
      {"ioc+010", 4104},
      {"RATE-1", 0},
      {"", -1},
      {"FREQ", 2},
      {"freq", 2},
      {"IOC+0x10", 4112},
      {"CORE+12", 0x100000C},
      {"MOD+5", 8197},
      {"NOSUCH", -1},
      {"RATE x", 1},
      {"RATE,FREQ", -1},
      {"ABCDEFGHIJKLMNOPQ", -1},
      {"RATEXXXXXXXXXXXXX+1", -1},
      {"NULL", -1},
      {"MCORE-0x10", 0x1FFFFF0},
      {"Gain\n", 4},
  };
  for (const Case& c : cases) EXPECT_EQ(qub_name2key(nullptr, c.text), c.key) << c.text;
  EXPECT_EQ(qub_name2key(nullptr, nullptr), -1);
}

// Expects the full sets of double and text keys, so a key added to or dropped from either kind
// fails the test.
TEST(Keys, TypesAndSizes) {
  EXPECT_EQ(qub_getkeytype(nullptr, 164), 'D');
  EXPECT_EQ(qub_getkeytype(nullptr, 156), 'A');
  EXPECT_EQ(qub_getkeytype(nullptr, 0x1000000), 'L');
  EXPECT_EQ(qub_getkeysize(nullptr, 57), 16);
  std::set<int> doubles, texts;
  // Covers negative numbers, the plain keys and the ranges at 0x1000 and 0x2000. Long is the
  // fallback: a number without a row, such as 60, counts as long too.
  for (int k = -100; k < 0x3000; ++k) {
    if (keyIsDouble(k)) doubles.insert(k);
    if (keyIsAscii(k)) texts.insert(k);
    EXPECT_EQ(keyIsLong(k), !keyIsDouble(k) && !keyIsAscii(k)) << k;
  }
  EXPECT_EQ(doubles, (std::set<int>{2,  9,  13, 20, 29, 36, 47, 51, 58,  61,  63, 67,
                                    69, 70, 71, 73, 74, 75, 83, 84, 106, 164, 174}));
  EXPECT_EQ(texts, (std::set<int>{127, 156, 350, 370, 380}));
  struct Size {
    int key, n;
  } sizes[] = {{127, 10}, {57, 16}, {75, 6},  {76, 4}, {9, 3},   {152, 2},
               {156, 2},  {159, 2}, {167, 2}, {1, 1},  {350, 1}, {0x1000005, 1}};
  for (const Size& s : sizes) EXPECT_EQ(qub_getkeysize(nullptr, s.key), s.n) << s.key;
}

// The zeroed handle is refused with -1 and without output, and the caller's buffer keeps its 5.
TEST(Keys, SetAndGetRefuseAHandleWithoutItsMagicWord) {
  QUBSTRUCT h{};
  int32_t v = 5;
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_setkey(&h, 1, KEY_RATE, &v, 4), -1);
  EXPECT_EQ(qub_getkey(&h, 1, KEY_RATE, &v, 4), -1);
  EXPECT_EQ(out_cap.text(), "");
  EXPECT_EQ(v, 5);
}

// A wrong type only warns; the call still goes on to the dispatch. Comparing the entire output
// also shows that the refusal itself prints nothing. The setters hand back its -1, whereas the
// getters return 0, so a getter's result does not reveal a failure.
TEST(Keys, TypedAccessorsWarnAndCallAnyway) {
  QUBSTRUCT h{}; // no magic word: the dispatch refuses the call after the warning
  using qor::test::captured;
  EXPECT_EQ(captured([&] { EXPECT_EQ(qub_setkeyl(&h, 0, KEY_FREQ, 3), -1); }),
            "ERR: qub_setkeyl used on key=2 not of type long\n");
  // A number offset from CORE counts as long, so no warning appears.
  EXPECT_EQ(captured([&] { EXPECT_EQ(qub_setkeyl(&h, 0, KEY_CORE + 4, 3), -1); }), "");
  EXPECT_EQ(captured([&] { EXPECT_EQ(qub_setkeyln(&h, 0, KEY_NAME, 3, 4), -1); }),
            "ERR: qub_setkeyln used on key=156 not of type long\n");
  EXPECT_EQ(captured([&] { EXPECT_EQ(qub_setkeyd(&h, 0, KEY_RATE, 1.0), -1); }),
            "ERR: qub_setkeyd used on key=1 not of type double\n");
  EXPECT_EQ(captured([&] { EXPECT_EQ(qub_getkeyl(&h, 0, KEY_TEMP), 0); }),
            "ERR: qub_getkeyl used on key not of type long\n");
  // nothing written: the word starts at 0
  EXPECT_EQ(captured([&] { EXPECT_EQ(qub_getkeyln(&h, 0, KEY_RATE, 2), 0); }), "");
  EXPECT_EQ(captured([&] { EXPECT_EQ(qub_getkeyd(&h, 0, KEY_RATE), 0.0); }),
            "ERR: qub_getkeyd used on key not of type double\n");
}

// The value passed is a single 32-bit word, so 8 bytes would reach past it. The setter answers -1
// and the getter 0.
TEST(Keys, ByteCountsBeyondOneWordAreRefused) {
  QUBSTRUCT h{};
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_setkeyln(&h, 0, KEY_RATE, 1, 8), -1);
  EXPECT_EQ(qub_getkeyln(&h, 0, KEY_RATE, 8), 0);
  std::string out = out_cap.text();
  EXPECT_EQ(out.find("not available"), std::string::npos); // refused before the call
  EXPECT_NE(out.find("byte count=8"), std::string::npos);
}
