// The flag readers of configuration strings: a flag name and a
// configuration text from the input, through every reader.
#include <cstring>

#include "fuzz_input.h"
#include "qub.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qorfuzz::quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorfuzz::Input in(data, size);
  const int mode = int(int8_t(in.byte())); // < 0 lower case, 0 as given, > 0 upper case, 9 pattern
  const int site = in.byte() % 5;
  const std::vector<char> name = qorfuzz::cstr(in.text());
  const std::vector<char> text = qorfuzz::cstr(in.rest());
  const char *n = name.data(), *t = text.data();

  // The index behind a name lies behind its first character and inside the
  // text; the name starts between the text's start and that index.
  const int at = findflagp(n, t);
  QUB_FUZZ_CHECK(at == -1 || (0 < at && size_t(at) <= std::strlen(t)));
  const int start = findflag(n, t);
  QUB_FUZZ_CHECK(at == -1 ? start == -1 : (0 <= start && start <= at));
  const int value = findintflag(n, t);
  QUB_FUZZ_CHECK(findintflagdef(n, t, 7) == (at < 0 ? 7 : value));
  finddblflag(n, t);
  finddblflagdef(n, t, 0.5);
  // An absent flag gives the reader's default.
  const int choice = findchoiceflagdef(n, t, "ALPHA,BETA,GAMMA,DELTA", -5);
  const int mask = findmaskflagdef(n, t, "ALPHA,BETA,GAMMA,DELTA", 5);
  if (at < 0) QUB_FUZZ_CHECK(choice == -5 && mask == 5);

  // A value is zero-terminated inside the buffer and its length returned.
  std::vector<char> out(QUB_FLAGVAL);
  int r = findstrflag(n, t, out.data(), mode);
  if (r >= 0) QUB_FUZZ_CHECK(r < QUB_FLAGVAL && std::strlen(out.data()) == size_t(r));
  r = findstrflagx(n, t, out.data(), mode, site);
  if (r >= 0) QUB_FUZZ_CHECK(r < QUB_FLAGVAL && std::strlen(out.data()) == size_t(r));

  std::vector<char> small(6);
  r = findstrflagn(n, t, small.data(), small.size(), mode);
  if (r >= 0) QUB_FUZZ_CHECK(size_t(r) < small.size() && std::strlen(small.data()) == size_t(r));
  r = findstrflagxn(n, t, small.data(), small.size(), mode, site);
  if (r >= 0) QUB_FUZZ_CHECK(size_t(r) < small.size() && std::strlen(small.data()) == size_t(r));
  return 0;
}
