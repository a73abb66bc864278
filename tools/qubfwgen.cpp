// qubfwgen: the made-up firmware images of the simulated cards.
//
//   qubfwgen ROOT   writes into ROOT/dat the controller code of every
//                   simulated card kind that opens: qor<card>.prm, a
//                   big-endian ELF with a low segment of 8 bytes and a
//                   64-byte body behind the 512-byte firmware header
//                   (format "SB") on types 5 and 6, soft-processor code on
//                   types 7 to 9 (type 7 with qorqub7_slr250.prm, its SL
//                   memory clock list), DSP code on types 3, 4, 10 and 12
//                   with the IOC code they boot with when no I/O module is
//                   fitted (qor<card>_i, _ix, _ii and _iix.prm);
//                   ROOT/dat/qor<model>_hh.prm (_rr for morvan and
//                   nalvik; hestra also _ss, as type 10 loads it) and
//                   qor<model>.prm (qorhestrappc_def.prm for both hestra
//                   models), the FPGA image and processor code of each
//                   processor-module model but orvek; ROOT/dat/qorgpsx_d.prm, qorgps_d.prm
//                   and qorgps.prm, the GPS module's FPGA images (revisions
//                   2 and 1) and soft-processor code; ROOT/dat/qornio.prm,
//                   the QSFP network engine's code; ROOT/dat/tgsamcc.bin,
//                   a made-up PHY firmware of the 10 GbE SDDS module (0x5000
//                   bytes); ROOT/dat/qor<card>_iir, _ii, _oo, _8e1t and
//                   _iirv.prm of types 5 and 6, the IOC code the test
//                   program's acquisition tests load
//
// The simulated cards boot from these images (qub_reset); they come from
// the same builder as the images the boot tests write (fwimage.h). Exit
// status 0 when written, 1 on a failure, 2 for a bad command line.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fwimage.h"
#include "qub.h"

namespace {

using fwimage::Bytes;

bool write_raw(const std::string& path, const Bytes& out) {
  FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f != nullptr && std::fwrite(out.data(), 1, out.size(), f) == out.size();
  if (f != nullptr && std::fclose(f) != 0) ok = false;
  if (!ok) std::printf("qubfwgen: cannot write %s\n", path.c_str());
  return ok;
}

bool write_prm(const std::string& path, const Bytes& data) { return write_raw(path, fwimage::prm(data)); }

// The file-name stem of a card type's images: "qor" and its model name in
// lower case.
std::string card_stem(int type) {
  std::string name = getCardName(type);
  for (char& c : name) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return "qor" + name;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') {
    std::printf("usage: qubfwgen ROOT\n");
    return 2;
  }
  const std::filesystem::path dat = std::filesystem::path(argv[1]) / "dat";
  std::error_code ec;
  std::filesystem::create_directories(dat, ec);
  if (ec) {
    std::printf("qubfwgen: cannot make %s: %s\n", dat.c_str(), ec.message().c_str());
    return 1;
  }
  for (int type = 5; type <= 6; ++type) {
    const std::string name = card_stem(type);
    if (!write_prm((dat / (name + ".prm")).string(), fwimage::controller_elf(0x40))) return 1;
    // The IOC code of the test program's acquisition tests, one image per
    // load type (a few words each, told apart by their first byte).
    uint8_t seed = 0x31;
    for (const char* code : {"_iir", "_ii", "_oo", "_8e1t", "_iirv"})
      if (!write_prm((dat / (name + code + ".prm")).string(),
                     Bytes{seed++, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}))
        return 1;
  }
  // The processor modules the simulation fits (+<PM>): each model's FPGA
  // image as the series-5 cards load it (suffix "rr" for the newest models,
  // else "hh"; the kolvar's is the one whose CRC a second run of the main
  // job finds loaded), hestra's also as a type-10 card loads it ("ss"), and
  // its processor's code: PowerPC code for the hestra models (one file for
  // both), soft-processor code for the others.
  struct Pm {
    const char* stem;
    bool newest, ppc;
  };
  const Pm pms[] = {{"qorhestra", false, true},  {"qorhestrax", false, true}, {"qorilvan", false, false},
                    {"qorjadrik", false, false}, {"qorkolvar", false, false}, {"qorlenvik", false, false},
                    {"qormorvan", true, false},  {"qornalvik", true, false}};
  for (const Pm& pm : pms) {
    const std::string stem = pm.stem;
    if (!write_prm((dat / (stem + (pm.newest ? "_rr" : "_hh") + ".prm")).string(), fwimage::pm_image(256, 0x51)))
      return 1;
    if (!pm.ppc && !write_prm((dat / (stem + ".prm")).string(), fwimage::code_bytes(fwimage::soft_code(30, 0x17))))
      return 1;
  }
  if (!write_prm((dat / "qorhestra_ss.prm").string(), fwimage::pm_image(256, 0x51)) ||
      !write_prm((dat / "qorhestrappc_def.prm").string(), fwimage::ppc_code(0x5C)))
    return 1;
  // The GPS module: the FPGA images of its revisions 2 and 1, and the code
  // of its soft processor.
  if (!write_prm((dat / "qorgpsx_d.prm").string(), fwimage::pm_image(64, 0x62)) ||
      !write_prm((dat / "qorgps_d.prm").string(), fwimage::pm_image(64, 0x61)) ||
      !write_prm((dat / "qorgps.prm").string(), fwimage::code_bytes(fwimage::soft_code(24, 0x29))))
    return 1;
  // The cards of types 7 to 9 (the QUB8 design may carry QSFP ports): their
  // controller is a soft processor, whose code the boot loads; type 7 also
  // sets its SL memory clock from a register list (MEMSPEED 250 MHz).
  for (int type = 7; type <= 9; ++type)
    if (!write_prm((dat / (card_stem(type) + ".prm")).string(), fwimage::code_bytes(fwimage::soft_code(24, 0x40))))
      return 1;
  if (!write_prm((dat / (card_stem(7) + "_slr250.prm")).string(), fwimage::slr_list())) return 1;
  // The cards before series 5 (types 3, 4, 10 and 12): DSP controller code,
  // and the IOC code of a card without I/O modules, which the boot loads by
  // the module kinds' name: "ii" (type 12: "i"), "x" added with the clock
  // multiplexer (MUXCLK), as the test program gives.
  for (int type : {3, 4, 10, 12}) {
    const std::string name = card_stem(type);
    if (!write_prm((dat / (name + ".prm")).string(), fwimage::sharc_image(0x40))) return 1;
    uint32_t seed = 0x11;
    for (const char* code : {"_i", "_ix", "_ii", "_iix"})
      if (!write_prm((dat / (name + code + ".prm")).string(), fwimage::ioc_image(256, seed++))) return 1;
  }
  // The QSFP network engine's code, which the boot loads into the engine's
  // soft processor on cards with QSFP ports.
  if (!write_prm((dat / "qornio.prm").string(), fwimage::code_bytes(fwimage::soft_code(32, 0x33)))) return 1;
  // The 10 GbE SDDS module's PHY firmware: raw bytes, loaded as they stand.
  constexpr size_t kAmccBytes = 0x5000;
  Bytes amcc(kAmccBytes);
  for (size_t i = 0; i < amcc.size(); ++i) amcc[i] = uint8_t(i * 7 + (i >> 8));
  return write_raw((dat / "tgsamcc.bin").string(), amcc) ? 0 : 1;
}
