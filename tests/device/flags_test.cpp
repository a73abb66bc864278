/*
 * Pins down how flags are looked up in comma-separated configuration text such as
 * "IOM=(A2D,D2A),RATE=2M". The position searches come first, then the functions that turn a value
 * into an integer, a double, a string, a choice number or a bit mask, and last the wrappers that
 * take the text from a handle. Most tests walk a table of cases, and where a message matters they
 * capture the output and compare it too. Absent flags, bare names and bad values give different
 * results from one function to the next, so callers depend on these exact tables.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qub.h"
#include "support/capture.h"

// findflag gives the index of the name's first character and findflagp the index just behind its
// last; both give -1 if the name is not found. In "ABC=1,AB=2" the item AB starts at 6 and ends at
// 8. A dotted name looks inside a group, and its position is that of the last part, counted from
// the start of the whole text.
TEST(Flags, FindFlagPositions) {
  struct Case {
    const char *name, *text;
    int end;   // findflagp
    int start; // findflag
  } cases[] = {
      {"AB", "ABC=1,AB=2", 8, 6},
      {"ABC", "ABC=1,AB=2", 3, 0},
      {"TEST", "TESTX", -1, -1},
      {"TEST", "TESTX,TEST", 10, 6},
      {"TEST", "IOM=(A2D,D2A),TEST", 18, 14},
      {"A2D", "IOM=(A2D,D2A),TEST", -1, -1},
      {"D2A", "IOM=(A2D,D2A),TEST", -1, -1},
      {"A.C", "A=(B=5,C=6)", 8, 7},
      {"C", "A=(B=5,C=6)", -1, -1},
      {"A.C", "A=(B=1),C=2", -1, -1}, // C is not inside A's group
      {"A.C", "A=5,C=6", -1, -1},     // A has no group
      {"A.C", "A,", -1, -1},          // nothing behind the name
      {"A", "(A,B)", 2, 1},
      {"B", "A|B", 3, 2},
      {"B", "A+B,", 3, 2},
      {"B", "A B,", 3, 2},
      {"B", "A\nB,", 3, 2},
      {"B", "AB,", -1, -1},
      {"X", "Y=X,", -1, -1}, // values are not names
      {"", "A,", -1, -1},
      {"A", "", -1, -1},
      // Items behind long values, runs of separators and groups inside
      // values: positions counted by hand.
      {"B", "A,,B", 4, 3},
      {"B", "A=1 2,B=3", 7, 6},
      {"B", "A=x+B", 5, 4},                    // "+" separates inside a value too
      {"C", "LONGVALUE=abcdefgh(ijk)lmn,C", 28, 27},
      {"B", "XYZ=(Q,R)B,", -1, -1},            // ")" does not start an item
      {"B", "A=((x),B)", -1, -1},              // still inside A's group
      {"B", "A=((x)),B", 9, 8},
      {"B", "A)B", -1, -1},                    // a close with no open ends the search
      {"A.B", "Q=(B=1),A=(XYZ=(B=2),B=3)", 22, 21},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findflagp(c.name, c.text), c.end) << c.name << " in " << c.text;
    EXPECT_EQ(findflag(c.name, c.text), c.start) << c.name << " in " << c.text;
  }
  // A null name or text counts as not found.
  EXPECT_EQ(findflagp(nullptr, "A"), -1);
  EXPECT_EQ(findflagp("A", nullptr), -1);
}

// K, M and G are powers of two and E is a decimal exponent, applied in turn: 1KE1 is 1024 * 10 =
// 10240. A leading zero does not mean octal. A bare name is 1, an empty value 0 and an absent flag
// -1, so a plain -1 can't be told from X=-1. A bad suffix warns but keeps the digits read before
// it.
TEST(Flags, IntegerValues) {
  struct Case {
    const char* text;
    int value;
    const char* warning;
  } cases[] = {
      {"X=0x1F", 31, ""},
      {"X=0X10,", 16, ""},
      {"X=2K", 2048, ""},
      {"X=-3M", -3 * (1 << 20), ""},
      {"X=1G", 1 << 30, ""},
      {"X=1E3", 1000, ""},
      {"X=1KE1", 10240, ""},
      {"X=5E-1", 0, ""},
      {"X=2E+2", 200, ""},
      {"X=3E-0", 3, ""},
      {"X=2.5", 2, ""},
      {"X=2.95", 3, ""},
      {"X=-2.5", -2, ""},
      {"X=12Q", 12, "Unrecognized numeric input flag=X text=12Q\n"},
      {"X=12Q,Y=1", 12, "Unrecognized numeric input flag=X text=12Q\n"},
      {"X=+7", 7, ""},
      {"X=010", 10, ""},
      {"X=", 0, ""},
      {"X,Y=3", 1, ""},
      {"X", 1, ""},
      {"Y=3", -1, ""},
      {"A=(X=5)", -1, ""},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so that a warning can't be counted against the next one.
    qor::test::Capture out_cap;
    EXPECT_EQ(findintflag("X", c.text), c.value) << c.text;
    EXPECT_EQ(out_cap.text(), c.warning) << c.text;
  }
  qor::test::Capture out_cap2;
  EXPECT_EQ(findintflag("A.X", "A=(X=5),B"), 5);
  EXPECT_EQ(findintflag("A.C", "A=(B=5,C=6)"), 6);
  EXPECT_EQ(out_cap2.text(), "");
}

TEST(Flags, IntegerDefaults) {
  EXPECT_EQ(findintflagdef("X", "Y=1", 42), 42);
  // An explicit -1 is kept here; the default is for an absent flag. The double version below
  // behaves differently.
  EXPECT_EQ(findintflagdef("X", "X=-1", 42), -1);
  EXPECT_EQ(findintflagdef("X", "X", 42), 1);
  EXPECT_EQ(findintflagdef("X", "X=7", 42), 7);
}

TEST(Flags, DoubleValues) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"X=1.25", 1.25}, {"X=5E-3", 0.005}, {"X=-1", -1.0}, {"X=1.5E+2", 150.0},    {"X=.5", 0.5},    {"X=7", 7.0},
      {"X=ABC", 0.0},   {"X", 1.0},        {"Y=2", -1.0},  {"X=-0.125,Y", -0.125}, {"X=1.2.3", 1.2}, {"X=2.5K", 2.5},
  };
  // Compared without a tolerance: 5E-3 must give the very same double as the literal 0.005. The K
  // suffix has no effect here, unlike in the integer form.
  for (const Case& c : cases) EXPECT_EQ(finddblflag("X", c.text), c.value) << c.text;
  // A value of exactly -1 is treated like an absent flag and gives the default, while -2 passes
  // through.
  EXPECT_EQ(finddblflagdef("X", "X=-1", 3.5), 3.5);
  EXPECT_EQ(finddblflagdef("X", "Y=1", 3.5), 3.5);
  EXPECT_EQ(finddblflagdef("X", "X=-2", 3.5), -2.0);
  EXPECT_EQ(finddblflagdef("X", "X", 3.5), 1.0);
}

// The result is the length of the value. A group keeps its parentheses and inner commas; outside a
// group a second "=" or a "|" ends the value, but "+" does not, although the position search does
// split there. Mode 1 gives upper case throughout, mode -1 lower case up to the slash, and mode 0
// leaves the text alone.
TEST(Flags, StringValues) {
  struct Case {
    const char* text;
    int mode;
    int len;
    const char* value;
  } cases[] = {
      {"A=(B=5,C=6),D", 0, 9, "(B=5,C=6)"},
      {"A=(B=(C=1)),D", 0, 9, "(B=(C=1))"},
      {"A=B=1", 0, 1, "B"},
      {"A=x|y", 0, 1, "x"},
      {"A=x+y,", 0, 3, "x+y"},
      {"A=abc/Def", 1, 7, "ABC/DEF"},
      {"A=ABC/DEF", -1, 7, "abc/DEF"},
      {"A=AbC/dEf", 0, 7, "AbC/dEf"},
      {"A=,B", 0, 0, ""},
      {"A=last", 0, 4, "last"},
      {"X=(A=v),A=w", 0, 1, "w"},
  };
  for (const Case& c : cases) {
    char out[QUB_FLAGVAL];
    EXPECT_EQ(findstrflag("A", c.text, out, c.mode), c.len) << c.text;
    EXPECT_STREQ(out, c.value) << c.text;
  }
  char out[QUB_FLAGVAL] = "keep";
  EXPECT_EQ(findstrflag("A", "A,B=1", out, 0), -1);
  EXPECT_EQ(findstrflag("A", "B=1", out, 0), -1);
  // A flag that is absent or has no value leaves the caller's buffer untouched, so a preset
  // default survives.
  EXPECT_STREQ(out, "keep");
}

TEST(Flags, StringValuesAreBounded) {
  std::string text = "A=" + std::string(QUB_FLAGVAL, 'v') + ",";
  // Eight bytes more than the function may use, filled with '#', so that a write past the
  // documented size shows up.
  char out[QUB_FLAGVAL + 8];
  std::memset(out, '#', sizeof out);
  qor::test::Capture out_cap;
  EXPECT_EQ(findstrflag("A", text.c_str(), out, 0), -1);
  EXPECT_NE(out_cap.text().find("longer than 255"), std::string::npos);
  EXPECT_EQ(out[QUB_FLAGVAL], '#'); // nothing written behind the documented size
  // One character less leaves room for the closing NUL, which then takes the last place.
  text = "A=" + std::string(QUB_FLAGVAL - 1, 'v') + ",";
  EXPECT_EQ(findstrflag("A", text.c_str(), out, 0), QUB_FLAGVAL - 1);
  EXPECT_EQ(out[QUB_FLAGVAL - 1], '\0');

  char small[4];
  qor::test::Capture out_cap2;
  EXPECT_EQ(findstrflagn("A", "A=abcd", small, sizeof small, 0), -1);
  out_cap2.text();
  // Unlike an absent flag, a value that is too long clears the buffer; "abcd" would need 5 bytes.
  EXPECT_STREQ(small, "");
  EXPECT_EQ(findstrflagn("A", "A=abc", small, sizeof small, 0), 3);
  EXPECT_STREQ(small, "abc");
}

// For n = 2 mode 0 tries IOM2, then plain IOM, then the template IOMX, in which each X becomes the
// number: AXBX gives A2B2. Mode 9 goes to the template alone and fails without one. A value found
// under a numbered name is not substituted, so PM3=QX stays QX.
TEST(Flags, NumberedPatternForms) {
  struct Case {
    const char* text;
    int mode, n;
    const char* value;
  } cases[] = {
      {"IOM2=D2A,IOM=A2D,IOMX=AXB", 0, 2, "D2A"},
      {"IOM1=D2A,IOM=A2D,IOMX=AXB", 0, 2, "A2D"},
      {"IOMX=AXBX", 0, 2, "A2B2"},
      {"IOM2=D2A,IOM=A2D,IOMX=AXB", 9, 2, "A2B"},
      {"IOM2=D2A", 9, 2, nullptr},
      {"PM3=QX", 1, 3, "QX"},
  };
  for (const Case& c : cases) {
    char out[QUB_FLAGVAL];
    const char* pattern = c.text[0] == 'P' ? "PMx" : "IOMx";
    int r = findstrflagx(pattern, c.text, out, c.mode, c.n);
    if (c.value == nullptr) {
      EXPECT_EQ(r, -1) << c.text;
    } else {
      EXPECT_EQ(r, int(std::strlen(c.value))) << c.text;
      EXPECT_STREQ(out, c.value) << c.text;
    }
  }
  char small[4];
  qor::test::Capture out_cap;
  EXPECT_EQ(findstrflagxn("IOMx", "IOMX=XXX", small, sizeof small, 0, 12), -1); // 121212 does not fit
  out_cap.text();
  EXPECT_EQ(findstrflagxn("IOMx", "IOMX=XX", small, 8, 0, 3), 2);
}

// Choices count from 1 and match in either case, but only as whole items: both TW and TWOS fail
// against TWO. A number is taken as it stands. Absent, bare and unmatched flags all give the
// default, and just the unmatched one prints a message.
TEST(Flags, Choices) {
  const char* list = "ONE,TWO,THREE";
  struct Case {
    const char* text;
    int value;
    const char* message;
  } cases[] = {
      {"C=TWO", 2, ""},
      {"C=THREE,D", 3, ""},
      {"C=ONE", 1, ""},
      {"C=two", 2, ""},
      {"C=3", 3, ""},
      {"D=TWO", -5, ""},
      {"C", -5, ""},
      {"C=TW", -5, "Err finding TW in ONE,TWO,THREE for flag=C\n"},
      {"C=TWOS", -5, "Err finding TWOS in ONE,TWO,THREE for flag=C\n"},
  };
  for (const Case& c : cases) {
    qor::test::Capture out_cap;
    EXPECT_EQ(findchoiceflagdef("C", c.text, list, -5), c.value) << c.text;
    EXPECT_EQ(out_cap.text(), c.message) << c.text;
  }
}

// The first choice is bit 0, so A,B,C,D are 1, 2, 4 and 8. A list that opens with a plain item
// starts from 0, one that opens with a sign or ~ starts from the default: with 6, (+A|-B) is 6 + 1
// - 2 = 5 and (~C) is 6 - 4 = 2. Unknown items are reported and skipped. A bare flag or a value
// without parentheses gives -1, not the default.
TEST(Flags, Masks) {
  const char* abcd = "A,B,C,D";
  struct Case {
    const char* text;
    const char* choices;
    int def, value;
    const char* message;
  } cases[] = {
      {"M=(A|C)", abcd, 6, 5, ""},
      {"M=(+A|-B)", abcd, 6, 5, ""},
      {"M=(~C)", abcd, 6, 2, ""},
      {"M=(ALL|-B)", abcd, 6, 13, ""},
      {"M=(ALL)", abcd, 6, 15, ""},
      {"M=(DEF)", abcd, 6, 6, ""},
      {"M=(DEFAULT|+D)", abcd, 6, 14, ""},
      {"M=(NONE)", abcd, 6, 0, ""},
      {"M=(-A|B)", abcd, 7, 4, ""}, // the clear stays in force for B
      {"M=(A|X)", abcd, 6, 1, "Err finding X in A,B,C,D for flag=M\n"},
      {"M=(A)", "AB,AC,B", 0, 3, ""}, // every choice that begins with the item
      {"M=9", abcd, 6, 9, ""},
      {"N=(A)", abcd, 6, 6, ""},
      {"M", abcd, 6, -1, "Mask flag=M must be valued in M\n"},
      {"M=A", abcd, 6, -1, "Bad mask flag=M syntax FLG=(A|B|C) in M=A\n"},
  };
  for (const Case& c : cases) {
    qor::test::Capture out_cap;
    EXPECT_EQ(findmaskflagdef("M", c.text, c.choices, c.def), c.value) << c.text;
    EXPECT_EQ(out_cap.text(), c.message) << c.text;
  }
}

TEST(Flags, HandleWrappersReadTheConfigurationString) {
  // The configuration string as the open leaves it (normalised), with values
  // the open itself would refuse (a list of modules): written in, so that the
  // wrappers are seen to read the text as it stands.
  QUBSTRUCT h{};
  // The handle only points at this array, so it must live as long as h is used.
  char config[] = "DEVNO=0,IOM=(A2D,D2A),RATE=2M,GAIN=1.5,NAME=abc,";
  h.config = config;
  char out[QUB_FLAGVAL];
  EXPECT_EQ(qub_getstrflag(&h, "IOM", out, 0), 9);
  EXPECT_STREQ(out, "(A2D,D2A)");
  EXPECT_EQ(qub_getintflag(&h, "RATE"), 2 << 20);
  EXPECT_EQ(qub_getintflagdef(&h, "PORT", 4), 4);
  EXPECT_EQ(qub_getdblflag(&h, "GAIN"), 1.5);
  EXPECT_EQ(qub_getdblflagdef(&h, "FREQ", 2.5), 2.5);

  // A zeroed handle has no configuration string; the wrappers then answer as for an absent flag,
  // and a null handle does the same.
  QUBSTRUCT empty{};
  EXPECT_EQ(qub_getstrflag(&empty, "IOM", out, 0), -1);
  EXPECT_EQ(qub_getintflag(&empty, "RATE"), -1);
  EXPECT_EQ(qub_getintflagdef(&empty, "RATE", 4), 4);
  EXPECT_EQ(qub_getdblflag(&empty, "GAIN"), -1.0);
  EXPECT_EQ(qub_getdblflagdef(nullptr, "GAIN", 2.5), 2.5);
}
