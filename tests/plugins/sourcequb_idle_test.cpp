// sourcequb waiting on a network device that sends nothing, under the
// simulated platform: its waits for data wait for the stream for real
// instead of running virtual time away on a busy core.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

#include "qorfw.h"
#include "sourcequb_update_support.h"
#include "sq_fixture.h"
#include "support/udp_port.h"

namespace {

using qor::test::Capture;


class SourcequbIdle : public sqtest::SourcequbTalk {};

// A run on a network device named by an alias, with nothing sent and no
// timer set in the simulation: while it waits for its first pass, its
// pauses after each look at the stream wait for real, and virtual time
// moves by no more than a poll for each (each pause moved the clock and
// went straight on: a core kept busy, virtual time racing ahead).
TEST_F(SourcequbIdle, AWaitForANetworkDeviceThatSendsNothingWaitsForReal) {
  const int port = qor::test::free_udp_port();
  ASSERT_GT(port, 0);
  std::ofstream(dir / "cfg" / "qorhw.tbl", std::ios::app)
      << "QNIC QORNIC,NIC=0,ADDR=127.0.0.1,PKTLEN=1024,NPORT=" << port << ",PKTMODE=UDP\n";
  qor::os::VirtualClock& clock = c.sim.virtual_clock();
  Capture out;
  const int id = start(sqtest::kPlugin, args("QNIC", "1", "0", {"/SRATE=1e6", "/POLL=0.025", "/REPLAY=2"}));
  ASSERT_GT(id, 0);
  ASSERT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") >= 1; })) << out.text().substr(0, 2000);
  ASSERT_TRUE(until(id, [&] { return clock.pending() == 0; }));
  const uint64_t t0 = clock.time_us(), w0 = clock.input_waits();
  const bool waited = until(id, [&] { return clock.input_waits() >= w0 + 20; });
  const uint64_t t1 = clock.time_us(), w1 = clock.input_waits();
  qorfw_set_break(id, 1);
  const std::string e = finish(id);
  EXPECT_TRUE(waited) << "virtual time moved " << (t1 - t0) << " us";
  EXPECT_LE(t1 - t0, (w1 - w0 + 1) * 25000) << (w1 - w0) << " waits";
  EXPECT_EQ(e, "") << out.text().substr(0, 2000);
}

} // namespace
