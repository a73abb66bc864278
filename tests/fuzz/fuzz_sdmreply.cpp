// The response reader of the secure device manager's flash mailbox, on a
// simulated type-9 card whose device manager answers every flash command
// with arbitrary 34-bit response words. Each reader either fails (-1) or
// returns what the responses say, read in order, skipping words without
// the valid bit, within its count of reads.
//
// Input: a selector byte (the reader), a parameter byte, then for the
// transaction reader its count of responses and their expected words and
// masks (5 bytes each), then the response words (5 bytes each, at most 64).
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "boot/flash/agilex_flash.h"
#include "boot/sdm.h"
#include "fuzz_input.h"
#include "platform/sim/boot/fpgasim.h"
#include "platform/sim/jtag/jtagcard.h"
#include "platform/sim/platform.h"
#include "qub.h"

namespace {

constexpr uint64_t kWord = 0x3FFFFFFFFull, kLoose = 0x3FDFFFFFDull;
constexpr int kTransactionReads = 75; // reads of a transaction, valid ones included

struct SdmCard {
  qor::sim::Platform sim;
  QUBSTRUCT h{};
  bool open = false;
  uint32_t jsel = 0;
  std::shared_ptr<qor::sim::AgilexSdm> sdm = std::make_shared<qor::sim::AgilexSdm>();
  std::vector<uint64_t> replies; // what the next flash command is answered with
};

SdmCard& card() {
  static SdmCard* c = [] {
    setenv("QORROOT", "/nonexistent-qor-root", 1);
    unsetenv("QORSIM");
    auto* s = new SdmCard;
    qor::sim::Card& k = s->sim.add_card(0, qor::sim::CardDesc::of_type(9));
    static volatile int32_t brk = 0;
    s->open = qub_open(&s->h, "DEVNO=0,NOLOCK=1,IOM=NONE,TIMEOUT=1", &brk, 0) == 1;
    qor::sim::JtagDevice d;
    d.idcode = 0x34310DD;
    d.irlen = 10;
    d.intel = true;
    d.config = s->sdm;
    k.jtag().chains.add(qor::sim::kChainSite1, d);
    // Every command: the waiting responses are dropped and the input's given.
    s->sdm->mailbox = [s](const std::vector<uint64_t>&, std::deque<uint64_t>& out) {
      out.assign(s->replies.begin(), s->replies.end());
      return true;
    };
    if (s->open) s->jsel = uint32_t(getJTAGsel(&s->h, 1));
    return s;
  }();
  return *c;
}

uint64_t word5(qorfuzz::Input& in) {
  uint64_t w = 0;
  for (int i = 0; i < 5; ++i) w |= uint64_t(in.byte()) << (8 * i);
  return w & kWord;
}

// The valid words among the first `reads` reads of the replies (then empty reads).
std::vector<uint64_t> valid_within(const std::vector<uint64_t>& replies, int reads) {
  std::vector<uint64_t> v;
  for (int i = 0; i < reads && i < int(replies.size()); ++i)
    if (replies[size_t(i)] & 1) v.push_back(replies[size_t(i)]);
  return v;
}

// Sends one command word that ends a command (the device manager then
// takes the replies).
void end_command(SdmCard& c, uint64_t low) {
  agx_sdm_wait_command_space(&c.h, c.jsel, 1, 1);
  agx_dr34_write(&c.h, c.jsel, 0x200000000ull | (low & 0xFFFFFFFFull));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qorfuzz::quiet_stdout();
  card();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SdmCard& c = card();
  if (!c.open) return 0;
  qorfuzz::Input in(data, size);
  const uint8_t sel = in.byte(), param = in.byte();
  const int which = sel % 4;
  int nresp = 0;
  uint64_t expected[8] = {}, masks[8] = {};
  if (which == 0) {
    nresp = 1 + param % 8;
    for (int i = 0; i < nresp; ++i) {
      expected[i] = word5(in);
      masks[i] = word5(in);
    }
  }
  c.replies.clear();
  while (in.left() > 0 && c.replies.size() < 64) c.replies.push_back(word5(in));

  switch (which) {
  case 0: { // a transaction
    const uint64_t cmd[] = {0x100002035ull, 0x10000009Full, 0x200000004ull};
    uint64_t out[8] = {};
    const int r = agx_flash_transaction(&c.h, c.jsel, cmd, 3, expected, masks, nresp, out);
    QUB_FUZZ_CHECK(r == 0 || r == -1);
    const std::vector<uint64_t> v = valid_within(c.replies, kTransactionReads);
    bool pass = int(v.size()) >= nresp;
    for (int i = 0; i < nresp && i < int(v.size()); ++i) {
      if (((v[size_t(i)] ^ expected[i]) & masks[i]) != 0) {
        pass = false;
        break;
      }
    }
    QUB_FUZZ_CHECK((r == 0) == pass);
    if (r == 0)
      for (int i = 0; i < nresp; ++i) QUB_FUZZ_CHECK(out[i] == v[size_t(i)]);
    break;
  }
  case 1: { // an identification read: header 0x4001, then the id word
    uint32_t id = 0xDEADBEEF;
    const int r = agx_flash_read_ident(&c.h, c.jsel, param & 1, &id);
    const std::vector<uint64_t> v = valid_within(c.replies, kTransactionReads);
    const bool pass = v.size() >= 2 && ((v[0] ^ 0x4001) & kLoose) == 0;
    QUB_FUZZ_CHECK((r == 0) == pass);
    QUB_FUZZ_CHECK(r == 0 ? id == uint32_t(v[1] >> 2) : id == 0xDEADBEEF);
    break;
  }
  case 2: { // a digest: header 0x40001, then 16 words (the last ends the packet)
    const std::vector<uint64_t> v = valid_within(c.replies, int(c.replies.size()));
    if (v.size() < 17) break; // fewer would be waited for through the reader's long time-out
    uint8_t digest[64];
    std::memset(digest, 0xA5, sizeof digest);
    const uint32_t address = uint32_t(param) << 12;
    const int r = agx_flash_sha512_mailbox(&c.h, c.jsel, address, 0x1000, digest);
    bool pass = ((v[0] ^ 0x40001) & kLoose) == 0;
    for (size_t k = 1; k <= 16 && pass; ++k) pass = (v[k] & 3) == (k == 16 ? 3u : 1u);
    QUB_FUZZ_CHECK((r == 0) == pass);
    if (r == 0)
      for (int k = 1; k <= 16; ++k)
        for (int j = 0; j < 4; ++j)
          QUB_FUZZ_CHECK(digest[4 * (k - 1) + j] == uint8_t(uint32_t(v[size_t(k)] >> 2) >> (8 * j)));
    break;
  }
  default: { // a long wait for an acknowledgement
    const int polls = 1 + param % 8;
    end_command(c, param);
    const int r = agx_flash_wait_ack_long(&c.h, c.jsel, polls, (param & 8) ? "PROGRAM" : "ERASE");
    const std::vector<uint64_t> v = valid_within(c.replies, polls);
    const bool pass = !v.empty() && ((v[0] ^ 1) & kLoose) == 0;
    QUB_FUZZ_CHECK((r == 0) == pass);
    break;
  }
  }
  return 0;
}
