// A framework data file whose data lies in the RAM disk: its ".det" place
// file (the data's offset in the RAM disk and its length, two 64-bit
// words) as input, under a header of 2-byte elements whose count the input
// gives. An input opened in place maps only what lies in the simulated RAM
// disk, and the file's data ends where the place says.
#include <span>
#include <string>

#include "fuzz_input.h"
#include "platform/sim/platform.h"
#include "qorfw.h"
#include "qub.h"

extern "C" int qub_ramdisk_base(uint64_t* base);

namespace {

constexpr size_t kDisk = 1 << 20; // the simulated RAM disk's bytes

struct Host {
  qor::sim::Platform sim;
  std::span<uint8_t> disk = sim.add_ramdisk(kDisk);
};

Host& host() {
  static Host* h = new Host;
  return *h;
}

} // namespace

// The framework finds the RAM disk's calls in the process.
void* (*volatile keep_mapram)(uint64_t, uint64_t) = &qub_mapram;
int (*volatile keep_rambase)(uint64_t*) = &qub_ramdisk_base;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qorfuzz::no_per_input_leak_scan(argc, argv);
  qorfuzz::quiet_stdout();
  setenv("QORROOT", "/nonexistent-qor-root", 1);
  unsetenv("QORSIM");
  host();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorfuzz::Input in(data, size);
  HEADER d{};
  d.format[0] = 'S';
  d.format[1] = 'I';
  d.file_type = 1000;
  d.element_count = double(in.u32() % (kDisk / 2 + 16));
  const std::string path = qorfuzz::scratch() + "/ring.tmp";
  if (qorfw_ramdisk_file(path.c_str(), &d, 0) != 1) return 0;
  // The place file as the input has it (of any length).
  qorfuzz::put_file("ring.det", in.bytes());
  CPHEADER h;
  if (m_init(&h, ("ramd:" + path).c_str(), "1000", "SI") != 1) return 0;
  if (m_open(&h, QORFW_INPUT | QORFW_MAPPED) == 1) {
    QUB_FUZZ_CHECK(h.data_buffer != nullptr);
    QUB_FUZZ_CHECK(h.data_start == 0 && h.data_end > 0 && h.data_end <= double(kDisk));
    const auto* first = static_cast<const uint8_t*>(h.data_buffer);
    const auto disk = host().disk;
    QUB_FUZZ_CHECK(first >= disk.data() && first + size_t(h.data_end) <= disk.data() + disk.size());
    m_close(&h);
  }
  return 0;
}
