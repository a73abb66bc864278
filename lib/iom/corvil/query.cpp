// The library's plan query for the L-band tuner modules: the sample rate
// and RF frequency a module can reach, worked out on a scratch state block
// (nothing is sent to the module).
#include <array>
#include <cstdint>
#include <cstdio>

#include "hw/modclass.h"
#include "hw/modstate.h"
#include "iom/corvil/corvil.h"
#include "iom/keyargs.h"
#include "part/stv6111.h"

using namespace qor::hw::modstate::corvil;
using qor::iom::set_state_field;
using qor::iom::state_field;
namespace cv = qor::iom::corvil;

namespace {

constexpr int kQueryLband = 1;

} // namespace

extern "C" {

int qub_query(QUBSTRUCT* p, int type, int port, double* info) {
  if (p == nullptr) return -1;
  const int at = port <= 0 ? p->pindex : port;
  const bool lband = (at == 1 || at == 2) && p->mtype[at - 1] == qor::hw::kLb2d;
  if (type != kQueryLband || !lband || info == nullptr) {
    std::printf("Unhandled query type=%d info=%d port=%d\n", type, port, at);
    return -1;
  }
  std::array<int32_t, 18> scratch{};
  int32_t* s = scratch.data();
  set_state_field(s, kRefclk, int32_t(cv::kRefclkMHz));
  set_state_field(s, kVcoref, cv::kVcorefMHz);
  set_state_field(s, kSamprate, info[0]);
  set_state_field(s, kRfFreq, info[1]);
  const int r = corvil_si5338(p, 0, s, 1);
  if (r < 0) {
    std::printf("Unhandled query type=%d info=%d port=%d\n", type, port, at);
    return r;
  }
  uint8_t img[qor::part::kStv6111Regs];
  pt_stv6111_rgc_default(img);
  double rf = info[1];
  pt_stv6111_rgc_rffreq_(img, &rf, state_field<double>(s, kVcoref));
  info[0] = state_field<double>(s, kSamprate);
  info[1] = rf;
  info[2] = cv::kRefclkMHz;
  info[3] = state_field<double>(s, kVcoref);
  return r;
}

} // extern "C"
