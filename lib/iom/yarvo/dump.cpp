// The yarvo module's state, printed from the shadow words the set-up left.
#include <cstdint>
#include <cstdio>

#include "iom/d2awg/d2awg.h"
#include "qub.h"

using namespace qor::iom::d2awg;

// Reads the port's shadow words, rebuilds clock values and Si5326 divider fields from them, and
// prints the results. It returns 0 in every case.
extern "C" int qub_yarvo_dump(QUBSTRUCT* p, int port) {
  auto sh = [&](int i) { return shadow(p, port, i); };
  // The fraction word counts millionths: 250 and 500000 give 250.5.
  const double sys_actual = double(sh(kShSysWhole)) + double(sh(kShSysFrac)) / 1e6;
  const double sys_req = double(sh(kShSysReq));
  const double fc = double(sh(kShFcWhole)) + double(sh(kShFcFrac)) / 1e6;
  const uint32_t clat = sh(kShClat) & 0xFFu;
  // Si5326 dividers from registers 25 and 40-45.
  const uint32_t r25 = sh(kShSi25), r40 = sh(kShSi40), r41 = sh(kShSi40 + 1), r42 = sh(kShSi40 + 2),
                 r43 = sh(kShSi40 + 3), r44 = sh(kShSi40 + 4), r45 = sh(kShSi40 + 5);
  // These are raw register fields. The offsets, 4 for the HS dividers and 1 for the others, are
  // added only in the granularity formula.
  const double n1_hs = double((r25 >> 5) & 7u), n2_hs = double((r40 >> 5) & 7u);
  // A 20-bit field, high bits first: 4 bits from register 40, then 8 each from 41 and 42.
  const double n2_ls = double(((r40 & 0xFu) << 16) | ((r41 & 0xFFu) << 8) | (r42 & 0xFFu));
  const double n31 = double(((r43 & 7u) << 16) | ((r44 & 0xFFu) << 8) | (r45 & 0xFFu));
  // The N1_HS divider over the oscillator frequency, in ns. Fields of 0, 6, 499 and 9 for N1_HS,
  // N2_HS, N2_LS and N31 give 4 / (10 x 10 MHz x 500 / 10) = 0.8 ns. The offsets also keep
  // all-zero shadows from dividing by zero; they give 100 ns.
  const double gran = (n1_hs + 4.0) / ((n2_hs + 4.0) * 1e7 * (n2_ls + 1.0) / (n31 + 1.0)) * 1e9;
  // CLAT is an 8-bit two's complement number, so 0xFF is a shift of -1 step.
  const int clat_signed = int(int8_t(uint8_t(clat)));
  std::printf("\n\t****************YARVO Module %d****************\n", port);
  std::printf("\tAWG Interpolation Value \t\t = %d\n", int(sh(kShInterp)));
  std::printf("\tAWG System Clock Actual Value \t\t = %.6f\n", sys_actual);
  std::printf("\tAWG System Clock Requested Value \t = %.6f\n", sys_req);
  std::printf("\tAWG Clock Diff (Actual-Request) \t = %.6f\n", sys_actual - sys_req);
  std::printf("\n\tAWG Center Frequency Actual Value \t = %.6f\n", fc);
  std::printf("\n\tAnyRate CLAT Register Val (HEX) \t = 0x%02x\n", clat);
  std::printf("\tAnyRate CLAT Register Val (DECIMAL) \t = %d\n", clat_signed);
  std::printf("\tCLAT Granularity \t\t\t = %.6f nS\n", gran);
  std::printf("\tCurrent Shift (Granularity * CLAT) \t = %.6f nS\n", gran * clat_signed);
  std::printf("\t**********************************************\n");
  return 0;
}
