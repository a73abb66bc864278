// Card command mailbox: one command at a time per card under the card lock,
// the answer from the driver or from IMB1, and the one-time fix-up reset of
// a controller that asks for it.
#include <cstdio>

#include "device/upcalls.h"
#include "device/usbjtag.h"
#include "hw/bridge.h"
#include "hw/commands.h"
#include "hw/drvfunc.h"
#include "hw/memory.h"
#include "os/clock.h"
#include "os/wait.h"
#include "qub.h"

namespace {

namespace hw = qor::hw;

} // namespace

extern "C" {

int32_t qub_acmd(QUBSTRUCT* p, int function, int32_t address, int32_t data, int32_t length) {
  if (function == hw::kCmdJtag && qor::device::usb_link_is_open())
    return qor::device::usb_jtag_command(p, address, data, length);
  if (!p || p->state <= 0 || p->devno < 0) return int32_t(ACMD_TIMEOUT);
  if (p->isY5 && function >= hw::kCmdPing && function <= hw::kCmdRead &&
      uint32_t(address) == p->cbase2 + hw::kFifoOffset)
    address = int32_t(hw::kFifoAddrS5);
  const int32_t check = function ^ address ^ data ^ length;
  if (qub_lock(p, 3) < 0) return int32_t(ACMD_TIMEOUT);
  bool fixed = false;
  for (;;) {
    int32_t cmd[hw::kCmdWords] = {function, address, data, length, check};
    if (io_ctl(p, hw::kDrvCardCommand, 0, cmd, int(sizeof cmd)) == hw::kCmdAnswered) {
      qub_lock(p, 4);
      return cmd[0];
    }
    // Over the USB JTAG link the controller answers every card command it
    // passes on (status 4); a command it left unanswered (its status line
    // said so) finds no card, and the wait's register reads and the bridge
    // dump would each go unanswered over the same link, a status line each.
    if (qor::device::usb_link_is_open()) {
      p->state = QUB_DEAD;
      qub_lock(p, 4);
      return int32_t(ACMD_TIMEOUT);
    }
    for (int i = 0; i < (qor::os::break_set(p) ? 20 : 400); ++i) {
      qor::os::clock().sleep_us(10000);
      if (uint32_t(qub_nv_read_l(p, hw::kRegMcsr)) & hw::kMcsrImb1Full) {
        int32_t answer = qub_nv_read_l(p, hw::kRegImb1);
        qub_lock(p, 4);
        return answer;
      }
    }
    std::printf("QOR-QUB #%d type=%d not responding-%d \n  to %x %x %x %x %x ...\n", p->devno, p->type, p->lcount,
                function, address, data, length, check);
    std::fflush(stdout);
    qor::device::up::card.bridge_dump(p, 0); // the bridge state of a card that does not answer
    // One fix-up per command: a card that still does not answer after its
    // reset is dead, instead of being reset again and again.
    if (!fixed && !qor::os::break_set(p) && qub_fixup(p) > 0) {
      fixed = true;
      continue;
    }
    std::printf("QOR card #%d runtime fix not allowed ... reset card\n", p->devno);
    std::fflush(stdout);
    p->state = QUB_DEAD;
    qub_lock(p, 4);
    return int32_t(ACMD_TIMEOUT);
  }
}

int qub_fixup(QUBSTRUCT* p) {
  if (!p || p->fixing) return 0; // one fix-up per handle at a time
  if (uint32_t(qub_nv_read_l(p, hw::kRegImb4)) != hw::kHeartbeatWantsReset) return 0;
  std::printf("Performing QOR card #%d initial reset ...\n", p->devno);
  std::fflush(stdout);
  p->fixing = 1;
  int r = qor::device::up::card.boot_card(p, 0x1002);
  p->fixing = 0;
  return r;
}

} // extern "C"
