// qubfunc: card functions dispatched by a verb. UNPACK is known but not
// carried out yet; every call ends with an error report.
#include <string>

#include "qorfw.h"

extern "C" void mainroutine_(void) {
  CPHEADER in;
  CPHEADER out;
  const std::string verb = m_upick(1);
  if (verb == "UNPACK") m_error("UnPack not coded in C++ yet");
  m_error(("Unsupported verb in C++ version: " + verb).c_str());
}
