// The secure device manager of the newest FPGA family over JTAG: its
// registers and words, and the SRAM configuration through it.
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "boot/fpga.h"
#include "boot/sdm.h"
#include "hw/commands.h"
#include "hw/firmware_hw.h"
#include "qub.h"

namespace hw = qor::hw;

// Configures an FPGA's SRAM over JTAG by exchanging 34-bit words with its secure device manager.
// loadagilex reads the device id, has sram_begin open the configuration, sends the image in blocks
// and finally asks for completion. The position in the image comes from the progress the device
// reports, not from a count of bytes sent. The instruction register is hidden state between calls:
// agx_ir selects what the next data shifts reach, so reads and writes rely on the selection made
// before them. Times and counts gather in one global profile, which is cleared at the start of a
// load.
agx_profile agx_sram_profile;

namespace {

uint32_t jcmd(QUBSTRUCT* h, uint32_t addr, uint32_t data, uint32_t len) {
  return uint32_t(qub_acmd(h, hw::kCmdJtag, int32_t(addr), int32_t(data), int32_t(len)));
}

// Needs the command register selected, which agx_sdm_wait_command_space leaves behind when it
// succeeds.
void sdm_write(QUBSTRUCT* h, uint32_t jsel, uint64_t w) { agx_dr34_write(h, jsel, w); }

// Reads responses until one passes; 0 or -1.
int read_until(QUBSTRUCT* h, uint32_t jsel, uint64_t expected, uint64_t mask, int polls) {
  for (int i = 0; i < polls; ++i) {
    const uint64_t r = agx_dr34(h, jsel, 0);
    if (((r ^ expected) & mask) == 0) return 0;
    udelay(20000);
  }
  return -1;
}

// The result points into the constant table, so nobody frees it; null means the device is not
// listed.
const hw::SdmConfigWords* config_words(uint32_t id) {
  for (const auto& w : hw::kSdmConfig)
    if (w.idcode == id) return &w;
  return nullptr;
}

// The start of an SRAM configuration: synchronisation and the configuration
// request; 0 or -1.
int sram_begin(QUBSTRUCT* h, uint32_t jsel, uint32_t id) {
  // Room for both words is awaited before the first is written, so the pair goes out without a
  // pause. The same holds for the configuration request below.
  if (agx_sdm_wait_command_space(h, jsel, 2, 50) < 0) {
    std::printf("Agilex synchronization #1 failed\n");
    return -1;
  }
  sdm_write(h, jsel, hw::kSdmSyncOpen);
  sdm_write(h, jsel, hw::kSdmSyncLast);
  if (agx_sdm_wait_response(h, jsel, hw::kSdmRespOk, hw::kSdmMaskLoose, 50) < 0) {
    std::printf("Agilex synchronization #1 failed\n");
    return -1;
  }
  // The response wait above left the response register selected; this wait also selects the
  // command register again for the writes that follow.
  if (agx_sdm_wait_command_space(h, jsel, 2, 50) < 0) {
    std::printf("Agilex synchronization #2 failed\n");
    return -1;
  }
  const hw::SdmConfigWords* cw = config_words(id);
  // The argument and the expected reply differ by device, so an unlisted id ends here, before any
  // configuration word is sent.
  if (cw == nullptr) {
    std::printf("Bad UUID, aboarting load\n");
    std::printf("Agilex synchronization #2 failed\n");
    return -1;
  }
  sdm_write(h, jsel, hw::kSdmConfigCmd);
  sdm_write(h, jsel, cw->argument);
  agx_ir(h, jsel, hw::kSdmIrResponse);
  // Two answers are awaited in order, the general acknowledgement and then the reply particular to
  // this device. Both reads use the register selected just above.
  if (read_until(h, jsel, hw::kSdmConfigAck, hw::kSdmMaskLoose, 50) < 0 ||
      read_until(h, jsel, cw->reply, hw::kSdmMaskWord, 50) < 0) {
    std::printf("Agilex synchronization #2 failed\n");
    return -1;
  }
  // This step is given 300 polls, about 6 s, where the earlier ones have 50.
  if (agx_sdm_wait_command_space(h, jsel, 1, 300) < 0) {
    std::printf("Agilex did not accept configuration request\n");
    return -1;
  }
  sdm_write(h, jsel, hw::kSdmConfigGo);
  if (agx_sdm_wait_response(h, jsel, hw::kSdmRespOk, hw::kSdmMaskLoose, 300) < 0) {
    std::printf("Agilex did not accept configuration request\n");
    return -1;
  }
  return 0;
}

void print_status(const char* what, const agx_config_status& s) {
  std::printf("%s busy=%u error=%u status=%u progress_words=%u raw=0x%010llX\n", what, s.busy, s.error, s.status,
              s.progress_words, (unsigned long long)s.raw);
}

} // namespace

extern "C" {

// Wall-clock time, so a difference of two calls is off if the system clock is set between them. A
// failed call gives 0.0.
double agx_wall_secs(void) {
  timeval tv{};
  if (gettimeofday(&tv, nullptr) != 0) return 0.0;
  return double(tv.tv_sec) + double(tv.tv_usec) * 1e-6;
}

void agx_ir(QUBSTRUCT* h, uint32_t jsel, uint32_t ir) { jcmd(h, hw::kSdmIrCtl, ir << 4, jsel | 0xF); }

uint32_t agilex_getuuid(QUBSTRUCT* h, uint32_t jsel) {
  jcmd(h, hw::kSdmReset, 0, jsel | 0xF);
  agx_ir(h, jsel, hw::kSdmIrIdcode);
  const uint32_t a = jcmd(h, hw::kSdmDrFirst, 0, jsel | 0xF0F);
  const uint32_t b = jcmd(h, hw::kSdmDrId, 0, jsel | 0xF0F);
  // The first shift brings the low 29 bits above three bits that are dropped, the second the top
  // three; the cast cuts off the rest.
  const uint32_t id = uint32_t((uint64_t(b) << 29) | (a >> 3));
  std::printf("TQZ: UUID = 0x%x\n", id);
  return id;
}

// The 34 bits go out as 29 and 5, the first part moved up by three: word 0x20000001 is sent as 0x8
// and then 1.
void agx_dr34_write(QUBSTRUCT* h, uint32_t jsel, uint64_t word) {
  jcmd(h, hw::kSdmDrFirst, uint32_t(word << 3), jsel | 0xF);
  jcmd(h, hw::kSdmDr34, uint32_t(word >> 29) & 0x1F, jsel | 0xF);
}

// Shifts a word in while the register's content comes out, so a plain read passes 0. The length
// carries 0xF0F where agx_dr34_write has 0xF, as the answer is used here. The mask keeps bits
// 29-33 of the second part.
uint64_t agx_dr34(QUBSTRUCT* h, uint32_t jsel, uint64_t word) {
  const uint32_t a = jcmd(h, hw::kSdmDrFirst, uint32_t(word << 3), jsel | 0xF0F);
  const uint32_t b = jcmd(h, hw::kSdmDr34, uint32_t(word >> 29) & 0x1F, jsel | 0xF0F);
  return ((uint64_t(b) << 29) & 0x3E0000000ull) | (a >> 3);
}

int agx_sdm_wait_response(QUBSTRUCT* h, uint32_t jsel, uint64_t expected, uint64_t mask, int polls) {
  agx_ir(h, jsel, hw::kSdmIrResponse);
  return read_until(h, jsel, expected, mask, polls);
}

// Leaves the command register selected, so that the caller can write straight away.
int agx_sdm_wait_command_space(QUBSTRUCT* h, uint32_t jsel, int needed, int polls) {
  agx_ir(h, jsel, hw::kSdmIrCommand);
  uint64_t raw = 0;
  unsigned used = 0, free = 0;
  for (int i = 0; i < polls; ++i) {
    raw = agx_dr34(h, jsel, 0);
    used = unsigned(raw & 0xFFF);
    // A used count above the number of slots is taken as a full FIFO; the unsigned subtraction
    // would wrap to a huge free count.
    free = used > unsigned(hw::kSdmFifoSlots) ? 0 : unsigned(hw::kSdmFifoSlots) - used;
    if (int(free) >= needed) return 0;
    udelay(20000);
  }
  std::printf("SDM CMD FIFO: timed out; last raw=0x%09llX used=%u free=%u needed=%u\n", (unsigned long long)raw, used,
              free, unsigned(needed));
  return -1;
}

// Reads 37 bits as 29 and 8, with the request shifted in during the same exchange. Bit 0 is busy,
// bit 1 error, bits 2-31 the progress in words and bits 32-36 the status. Raw 0x401 is busy,
// without error, at 256 words, which is 1024 bytes.
agx_config_status agilex_get_config_status(QUBSTRUCT* h, uint32_t jsel, uint64_t request) {
  agx_ir(h, jsel, hw::kSdmIrStatus);
  const uint32_t a = jcmd(h, hw::kSdmDrFirst, uint32_t(request << 3), jsel | 0xF0F);
  const uint32_t b = jcmd(h, hw::kSdmDrStatus, uint32_t(request >> 29) & 0xFF, jsel | 0xF0F);
  agx_config_status s{};
  s.raw = (a >> 3) | ((uint64_t(b) << 29) & 0x1FE0000000ull);
  s.busy = unsigned(s.raw & 1);
  s.error = unsigned((s.raw >> 1) & 1);
  s.progress_words = unsigned((s.raw >> 2) & 0x3FFFFFFF);
  s.status = unsigned((s.raw >> 32) & 0x1F);
  return s;
}

// The call and its words are counted even when the transfer fails; the result is passed through
// for the caller to judge.
int agx_sram_profile_bulk(QUBSTRUCT* h, uint32_t jsel, int words, uint32_t* data) {
  const double t0 = agx_wall_secs();
  const int r = extjtag(h, hw::kUsbBulk, 0, words, int32_t(jsel | 0xF), reinterpret_cast<int32_t*>(data));
  agx_sram_profile.extjtag_secs += agx_wall_secs() - t0;
  agx_sram_profile.extjtag_calls++;
  agx_sram_profile.words_sent += static_cast<unsigned long>(words);
  return r;
}

// The caller must have selected the data register. Lead bits and data form one stream, packed
// lowest bit first into 32-bit words; full words go in bulk and the rest in a closing scalar
// command. A stream of 70 bits makes two words and leaves 6 bits.
int agilex_send_rbf_block(QUBSTRUCT* h, uint32_t jsel, const uint8_t* data, int bits) {
  double t0 = agx_wall_secs();
  jcmd(h, 1, 0xFFFFFFF8u, jsel | 0xF);
  agx_sram_profile.scalar_secs += agx_wall_secs() - t0;
  std::vector<uint32_t> words;
  words.reserve(size_t(hw::kSdmBulkWords));
  uint64_t acc = 0;
  int have = 0;
  // False means that a full buffer could not be sent; the block is then given up without its
  // closing commands.
  auto push_bit = [&](unsigned b) -> bool {
    acc |= uint64_t(b & 1u) << have;
    if (++have == 32) {
      words.push_back(uint32_t(acc));
      acc = 0;
      have = 0;
      if (int(words.size()) == hw::kSdmBulkWords) {
        if (agx_sram_profile_bulk(h, jsel, int(words.size()), words.data()) < 0) {
          std::printf("SRAM: bulk USB/JTAG transfer failed; stopping configuration\n");
          return false;
        }
        words.clear();
      }
    }
    return true;
  };
  // The lead bits share the accumulator with the data, so the data need not start on a word
  // boundary.
  for (int i = 0; i < hw::kSdmBlockLeadBits; ++i)
    if (!push_bit(unsigned(hw::kSdmBlockLead >> (hw::kSdmBlockLeadFirst + i)))) return -1;
  for (int i = 0; i < bits; ++i)
    if (!push_bit(unsigned(data[i >> 3] >> (i & 7)))) return -1;
  // Sends the whole words still buffered, which the loop passes on only when the buffer is full.
  if (!words.empty() && agx_sram_profile_bulk(h, jsel, int(words.size()), words.data()) < 0) {
    std::printf("SRAM: final bulk USB/JTAG transfer failed; stopping configuration\n");
    return -1;
  }
  t0 = agx_wall_secs();
  // The first argument has two set bits just above the leftover data bits: with 6 left over it is
  // 3 << 6 = 0xC0.
  jcmd(h, uint32_t(3u << have), uint32_t(acc), jsel | 0xF);
  jcmd(h, 0, 0, jsel | 0xF0F);
  agx_sram_profile.scalar_secs += agx_wall_secs() - t0;
  return 0;
}

void agx_sram_profile_report(int ok, double total) {
  const agx_profile& p = agx_sram_profile;
  std::printf("\nSRAM PROFILE PHASES: %s; total %.3fs; begin %.3fs; load %.3fs; finish %.3fs\n", ok ? "PASS" : "FAIL",
              total, p.begin_secs, p.load_secs, p.finish_secs);
  // What remains of the load time once the measured parts are taken out.
  const double other =
      p.load_secs - p.send_secs - p.data_ir_secs - p.status_secs - p.ready_secs - p.pacing_secs - p.progress_secs;
  std::printf(
      "SRAM PROFILE LOAD: blocks=%lu; send %.3fs; data IR %.3fs; CONFIG_STATUS %.3fs; ready-other %.3fs; "
      "pacing %.3fs; progress output %.3fs; other %.3fs\n",
      p.blocks, p.send_secs, p.data_ir_secs, p.status_secs, p.ready_secs, p.pacing_secs, p.progress_secs, other);
  std::printf(
      "SRAM PROFILE SEND: extjtag %.3fs (%lu calls, %lu uint32 words); scalar edges/idle %.3fs; packing/other "
      "%.3fs\n",
      p.extjtag_secs, p.extjtag_calls, p.words_sent, p.scalar_secs, p.send_secs - p.extjtag_secs - p.scalar_secs);
  std::printf("SRAM PROFILE STATUS: CONFIG_STATUS reads=%lu; busy-loop polls=%lu\n", p.status_reads, p.busy_polls);
  std::printf(
      "SRAM PROFILE NOTE: SEND is a breakdown of LOAD send, not an extra cost; blocking calls include "
      "device/USB waiting.\n");
}

} // extern "C"

namespace qor::boot {

int loadagilex(QUBSTRUCT* h, int port, const uint8_t* image, int bytes) {
  agx_profile& prof = agx_sram_profile;
  // prof refers to the global that the send functions also update, so clearing it here makes the
  // report cover this load alone.
  prof = agx_profile{};
  const double start = agx_wall_secs();
  const uint32_t jsel = getJTAGsel(h, port);
  const bool talk = (h->verbose & QUBV_PROGRESS) != 0;
  if (talk) std::fprintf(stderr, "TQZ: try to get uuid...\n");
  // The top four bits of a JTAG id code are the version, so dropping them lets one table entry
  // match every revision of a device.
  const uint32_t id = agilex_getuuid(h, jsel) & 0x0FFFFFFF;
  if (talk) std::fprintf(stderr, "TQZ: loadagilex jsel = 0x%x, jcbs = %d\n", jsel, getJTAGcbs(jsel));
  // Shared failure exit: it prints the line if there is one, reports the profile and gives -1.
  auto fail = [&](const char* line) {
    if (line) std::printf("%s\n", line);
    agx_sram_profile_report(0, agx_wall_secs() - start);
    return -1;
  };
  if (sram_begin(h, jsel, id) < 0) return fail("SRAM begin failed; refusing to send configuration data");
  prof.begin_secs = agx_wall_secs() - start;

  const double load0 = agx_wall_secs();
  agx_config_status s = agilex_get_config_status(h, jsel, 0);
  print_status("After agilex_get_config_status:", s);
  prof.status_timing = 1;
  s = agilex_get_config_status(h, jsel, 7);
  prof.status_reads++;
  if (s.error) {
    std::printf("SRAM start status ERROR raw=0x%010llX\n", (unsigned long long)s.raw);
    return fail(nullptr);
  }
  std::printf("SRAM load: %u RBF bytes; block=%u; pacing=%u us\n", unsigned(bytes), unsigned(hw::kSdmBlockBytes),
              unsigned(hw::kSdmPacingUs));
  uint64_t best = 0; // the furthest progress the SDM reported
  int stalled = 0;
  for (;;) {
    if (s.busy) {
      const double t0 = agx_wall_secs();
      std::printf("SRAM SDM busy: raw=0x%010llX busy=%u status=%u progress=%u bytes\n", (unsigned long long)s.raw,
                  s.busy, s.status, s.progress_words * 4);
      int polls = 0;
      while (s.busy) {
        // The limit counts reads, not time, since the loop has no delay of its own.
        if (++polls > hw::kSdmReadyPolls) {
          std::printf("SRAM SDM TIMEOUT: raw=0x%010llX busy=%u status=%u progress=%u bytes\n",
                      (unsigned long long)s.raw, s.busy, s.status, s.progress_words * 4);
          std::printf("SRAM aborted waiting for ready: current SDM progress=%u/%u bytes\n", s.progress_words * 4,
                      unsigned(bytes));
          return fail("RBF load failed");
        }
        // The request is 1 while the status field is zero and 0 otherwise. These reads count as
        // busy_polls, not as status_reads.
        s = agilex_get_config_status(h, jsel, s.status == 0 ? 1 : 0);
        prof.busy_polls++;
        if (s.error) {
          std::printf("SRAM SDM ERROR: raw=0x%010llX busy=%u status=%u progress=%u bytes polls=%d\n",
                      (unsigned long long)s.raw, s.busy, s.status, s.progress_words * 4, polls);
          std::printf("SRAM aborted waiting for ready: current SDM progress=%u/%u bytes\n", s.progress_words * 4,
                      unsigned(bytes));
          return fail("RBF load failed");
        }
        if (polls % 500 == 0)
          std::printf("SRAM SDM wait poll=%d: raw=0x%010llX busy=%u status=%u progress=%u bytes\n", polls,
                      (unsigned long long)s.raw, s.busy, s.status, s.progress_words * 4);
      }
      std::printf("SRAM SDM ready after %d polls at %u bytes (raw=0x%010llX)\n", polls, s.progress_words * 4,
                  (unsigned long long)s.raw);
      prof.ready_secs += agx_wall_secs() - t0;
    }
    // The device's progress decides what is sent next, so a block it did not take is sent again
    // from the same place.
    const uint64_t offset = uint64_t(s.progress_words) * 4;
    if (offset >= uint64_t(bytes)) break;
    // Sends that bring the progress no further than it ever was, a bounded
    // number of them, fail: progress that falls back and comes again counts
    // as none.
    if (offset <= best && prof.blocks > 0) {
      if (++stalled >= hw::kSdmStallSends) {
        std::printf("SRAM SDM progress stalled at %u/%u bytes\n", unsigned(best), unsigned(bytes));
        return fail("RBF load failed");
      }
    } else {
      stalled = 0;
      best = offset;
    }
    double t0 = agx_wall_secs();
    agx_ir(h, jsel, hw::kSdmIrData);
    prof.data_ir_secs += agx_wall_secs() - t0;
    // The last block is cut to the bytes that remain, so the read stays inside the image.
    const int n = int(std::min<uint64_t>(hw::kSdmBlockBytes, uint64_t(bytes) - offset));
    t0 = agx_wall_secs();
    const int sent = agilex_send_rbf_block(h, jsel, image + offset, n * 8);
    prof.send_secs += agx_wall_secs() - t0;
    prof.blocks++;
    if (sent < 0) return fail("RBF load failed");
    t0 = agx_wall_secs();
    s = agilex_get_config_status(h, jsel, 0);
    prof.status_reads++;
    if (s.error) {
      std::printf("SRAM status ERROR after send from %u: raw=0x%010llX status=%u progress=%u bytes\n", unsigned(offset),
                  (unsigned long long)s.raw, s.status, s.progress_words * 4);
      return fail("RBF load failed");
    }
    // An all-zero status after the start would set the offset back to 0 and send the image from
    // its beginning, so it is read once more and the second answer is used.
    if (s.raw == 0 && offset != 0) {
      std::printf("WARNING: zero CONFIG_STATUS at ofset %u, retring status read\n", unsigned(offset));
      s = agilex_get_config_status(h, jsel, 0);
      prof.status_reads++;
      std::printf("Second CONFIG_STATUS: raw=0x%010llX progress=%u busy=%u error=%u status=%u\n",
                  (unsigned long long)s.raw, s.progress_words * 4, s.busy, s.error, s.status);
    }
    prof.status_secs += agx_wall_secs() - t0;
    t0 = agx_wall_secs();
    std::fputc('.', stdout);
    // A dot without a newline would otherwise stay in the buffer.
    std::fflush(stdout);
    prof.progress_secs += agx_wall_secs() - t0;
    t0 = agx_wall_secs();
    udelay(hw::kSdmPacingUs);
    prof.pacing_secs += agx_wall_secs() - t0;
  }
  prof.load_secs = agx_wall_secs() - load0;
  std::printf("RBF payload accepted: %u bytes\n", unsigned(bytes));
  print_status("Status:", s);

  const double fin0 = agx_wall_secs();
  // Pairs of expected value and mask, in the order of the replies. Where the mask is 1 any odd
  // word passes; {5, 5} needs bits 0 and 2 set, so 7 passes too.
  static const uint64_t kWant[5][2] = {
      {hw::kSdmFinishHdr, hw::kSdmMaskFinish}, {1, hw::kSdmMaskWord}, {1, 1}, {1, 1}, {5, 5}};
  // Each attempt sends the finish command anew and starts matching from the first reply.
  for (int attempt = 1; attempt <= 15; ++attempt) {
    udelay(100000);
    std::printf("Configuration finish attempt %d\n", attempt);
    if (agx_sdm_wait_command_space(h, jsel, 1, 75) < 0) {
      std::printf("No SDM command FIFO space\n");
      continue;
    }
    sdm_write(h, jsel, hw::kSdmFinishCmd);
    agx_ir(h, jsel, hw::kSdmIrResponse);
    int matched = 0;
    for (int i = 0; i < 75 && matched < 5; ++i) {
      const uint64_t r = agx_dr34(h, jsel, 0);
      std::printf("Finish response %d: 0x%09llX\n", i, (unsigned long long)r);
      // Replies that do not match are passed over without losing the matches so far, so the five
      // must come in order but not back to back. The delay falls only on a mismatch.
      if (((r ^ kWant[matched][0]) & kWant[matched][1]) == 0) ++matched;
      else udelay(20000);
    }
    if (matched == 5) {
      prof.finish_secs = agx_wall_secs() - fin0;
      std::printf("Agilex configuration completed\n");
      std::printf("FPGA should now be running\n");
      agx_sram_profile_report(1, agx_wall_secs() - start);
      return bytes;
    }
  }
  prof.finish_secs = agx_wall_secs() - fin0;
  std::printf("Agilex configuration finalization failed\n");
  std::printf("Configure finish failed\n");
  agx_sram_profile_report(0, agx_wall_secs() - start);
  return -1;
}

} // namespace qor::boot
