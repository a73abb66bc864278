// The primitive fuzz_runner starts: it reads every switch it was given
// (its text into buffers of several sizes, then as a number) and every
// argument, through the framework's calls, and checks what they give. A
// switch value that is no number, or longer than the buffer it is read
// into (the largest buffer is tried first), ends it, as it ends any
// primitive.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "qorfw.h"

extern "C" void mainroutine_(void) {
  char names[4096];
  const int count = qorfw_switch_names(names, int(sizeof names));
  QUB_FUZZ_CHECK(count >= -1);
  std::string all = count > 0 ? names : "";
  for (size_t at = 0; count > 0 && at <= all.size();) {
    size_t comma = all.find(',', at);
    if (comma == std::string::npos) comma = all.size();
    const std::string name = all.substr(at, comma - at);
    at = comma + 1;
    QUB_FUZZ_CHECK(!name.empty() && m_get_sswitch(name.c_str()) == 1 && m_get_pswitch(name.c_str()) == 1);
    for (int size : {80, 8, 2, 1}) {
      char text[80];
      std::memset(text, 'x', sizeof text);
      const int n = m_get_uswitch(name.c_str(), text, size);
      QUB_FUZZ_CHECK(n >= -1 && n < size);
      QUB_FUZZ_CHECK(text[0] == '\0' || (n > 0 && std::strlen(text) == size_t(n)));
    }
  }
  // Numbers of the arguments never end the primitive.
  for (int n = 1; n <= 8; ++n) {
    const char* a = m_apick(n);
    const char* u = m_upick(n);
    QUB_FUZZ_CHECK(std::strlen(a) == std::strlen(u));
    (void)m_lpick(n);
    (void)m_dpick(n);
  }
  for (size_t at = 0; count > 0 && at <= all.size();) {
    size_t comma = all.find(',', at);
    if (comma == std::string::npos) comma = all.size();
    const std::string name = all.substr(at, comma - at);
    at = comma + 1;
    (void)m_get_sswitch_def(name.c_str(), 3);
    const double d = m_get_dswitch(name.c_str());
    QUB_FUZZ_CHECK(d == d);
    (void)m_get_switch(name.c_str());
  }
}
