// Firmware loading: the data-file header, load flags, loaded-image slots and
// the card words that mirror them, and the words of FPGA configuration.
#pragma once

#include <cstdint>

namespace qor::hw {

// ---------------------------------------------------------------------------
// Data-file header (512 bytes, little-endian)
// ---------------------------------------------------------------------------
inline constexpr int kHeaderBytes = 512;
inline constexpr int kKeywordFirst = 164; // keyword text: bytes 164-255
inline constexpr int kKeywordBytes = 92;
inline constexpr int32_t kFileTypeSeries = 1000; // one-dimensional series

// ---------------------------------------------------------------------------
// Load flags word of qub_loadfile
// ---------------------------------------------------------------------------
inline constexpr uint32_t kLoadKindMask = 0xFF000000u;
inline constexpr int kLoadOptionShift = 16;
inline constexpr int kLoadSubShift = 8;
inline constexpr int kLoadPortAny = 0xFF; // port byte standing for -1
inline constexpr int kLoadPortCheck = 99; // read, unpack and CRC only

enum LoadKind : uint32_t {
  kLoadSharc = 0x01000000u,
  kLoadIoc = 0x02000000u,
  kLoadPmFpga = 0x03000000u,
  kLoadFilter = 0x04000000u,
  kLoadPpc = 0x05000000u,
  kLoadFlash = 0x06000000u,
  kLoadCoef = 0x07000000u,
  kLoadIomFpga = 0x08000000u,
  kLoadStratix = 0x09000000u,
  kLoadVirtex = 0x0A000000u,
  kLoadLut = 0x0B000000u,
  kLoadJvm = 0x0C000000u,
  kLoadSlr = 0x0D000000u,
  kLoadIocOnly = 0x0F000000u,
};

// Loaded-image slots: 0 the IOC, 1-2 module sites 1-2, 3-6 processor
// modules 1-4; each mirrored at base 1 | kLoadCrcWords + slot.
inline constexpr int kLoadSlots = 7;
inline constexpr int kSlotIoc = 0;
inline constexpr int kSlotSite1 = 1;
inline constexpr int kSlotPm1 = 3;
inline constexpr uint32_t kLoadCrcWords = 0x79E0;

// Image buffers: flash images round up to these sizes.
inline constexpr int kFlashSmall = 0x20000;
inline constexpr int kFlashMid = 0x200000;
inline constexpr int kFlashLarge = 0x400000;
// The intermediate buffer of a packed image: the image buffer plus this.
inline constexpr int kPackedSlack = 512;
// A bitstream file may end this many bytes short of its length field.
inline constexpr int kBitShortOk = 255;

// Words of a Xilinx bitstream.
inline constexpr uint32_t kBitDummy = 0xFFFFFFFFu;
inline constexpr uint32_t kBitSync = 0xAA995566u;

// IOC registers and commands the loader touches.
inline constexpr int kIocRegLoadDone = 198;   // cleared when the IOC image is already loaded
inline constexpr int kIocRegModuleHold = 208; // cleared before a quenta module's FPGA load
inline constexpr uint32_t kIocSideStartAddr = 3;

// Filter-tap load words by the header's element letter.
inline constexpr int32_t kTapsInt16 = 0x8000000;
inline constexpr int32_t kTapsInt32 = 0x18000000;
inline constexpr int32_t kTapsFloat = 0x28000000;
// Soft-processor load windows of LOAD_JVM options 1 and 2, and the default.
inline constexpr uint32_t kJvmWindow1 = 0x80000000u;
inline constexpr uint32_t kJvmWindow2 = 0x10000000u;
inline constexpr int kDefaultBlock = 4096;
// Core table words of LOAD_LUT and LOAD_COEF.
inline constexpr int32_t kLutData = 0x21;
inline constexpr int32_t kLutFlags = 0x20;
inline constexpr int kCoefBits = 20;

// ---------------------------------------------------------------------------
// FPGA configuration over JTAG (card command 20)
// ---------------------------------------------------------------------------
// Chain instructions of Xilinx devices (14-bit chain form).
inline constexpr uint32_t kXIdcode = 0x3FC9, kXUsercode = 0x3FC8, kXJprogram = 0x3FCB, kXCfgIn = 0x3FC5,
                          kXJstart = 0x3FCC, kXJshutdown = 0x3FCD, kXBypass = 0x3FFF;
// Chain instructions of Intel devices.
inline constexpr uint32_t kIIdcode = 0x3FC06, kIUsercode = 0x3FC07, kIProgram = 0x3FC02, kIStartup = 0x3FC03,
                          kIVir = 0x3FC0E;
// Engine operation words.
inline constexpr uint32_t kOpIrExit = 0x180000DFu; // instruction shift, then idle
inline constexpr uint32_t kOpIrStay = 0x380000DFu; // instruction shift, stay in shift
inline constexpr uint32_t kOpIrStartup = 0x180000F0u;
inline constexpr uint32_t kOpRunTest = 0xF000;
inline constexpr uint32_t kOpIdle = 0xFF;
inline constexpr uint32_t kOpLastWord = 0x80000000u;
inline constexpr uint32_t kOpFifoBlock = uint32_t(-10);
inline constexpr uint32_t kOpStageBlock = uint32_t(-11);
inline constexpr uint32_t kOpLastByteIdle = 128;
inline constexpr uint32_t kOpStratixTail = 0xFF800000u;
inline constexpr uint32_t kStratixTailData = 0x400000;
inline constexpr uint32_t kStageAddr = 0x7A00;   // ORed into base 1
inline constexpr uint32_t kFifoJtag = 0x2000000; // qub_wfifo flags of a JTAG block
inline constexpr int kUsbBulk = 21;              // extjtag frame type of a data block
inline constexpr int kXBlockWords = 512;
inline constexpr int kSBlockBytes = 4096;
inline constexpr int kClass6Waits = 3125;
inline constexpr int kClass7Tail = 62;
inline constexpr int kStratixStartup = 100;
inline constexpr uint32_t kNodeReadA = 0xF03, kNodeReadB = 0xF40; // card command 17 after a PM load

// Results of a good configuration.
inline constexpr uint32_t kXilinxUsercode = 0x5A71D;
inline constexpr uint32_t kStratixMarker = 0x4756; // upper 16 bits of the USERCODE
inline constexpr uint32_t kStratixIdMask = 0x0F000FFFu;
inline constexpr uint32_t kStratixId = 0x020000DDu;
inline constexpr uint32_t kAgilexId1 = 0x34310DD, kAgilexId2 = 0x34320DD;
inline constexpr uint32_t kIdSlowStart = 0x4A52093; // 10 ms more after its load

// Configuration packets of class 2-4 devices.
inline constexpr uint32_t kXPktSync[6] = {0xFFFFFFFFu, 0xAA995566u, 0x30008001u, 7, 0, 0};
inline constexpr uint32_t kXPktCmd[4] = {0x30008001u, 8, 0, 0};

// ---------------------------------------------------------------------------
// Secure device manager of the newest FPGA family
// ---------------------------------------------------------------------------
inline constexpr uint32_t kSdmIrCtl = 0x6003; // instruction shift control word
inline constexpr uint32_t kSdmReset = 0x1F;
inline constexpr uint32_t kSdmIrIdcode = 6;
inline constexpr uint32_t kSdmIrData = 2;
inline constexpr uint32_t kSdmIrCommand = 0x201;
inline constexpr uint32_t kSdmIrResponse = 0x202;
inline constexpr uint32_t kSdmIrStatus = 0x208;
inline constexpr uint32_t kSdmDrFirst = 1;      // first shift of a data register: 32 bits
inline constexpr uint32_t kSdmDrId = 12;        // last shift of the IDCODE
inline constexpr uint32_t kSdmDr34 = 48;        // last shift of a 34-bit word
inline constexpr uint32_t kSdmDrStatus = 0x180; // last shift of the status word
inline constexpr int kSdmFifoSlots = 16;
// Command and response words.
inline constexpr uint64_t kSdmSyncOpen = 0x300000000ull;
inline constexpr uint64_t kSdmSyncLast = 0x200000000ull;
inline constexpr uint64_t kSdmConfigCmd = 0x1F0001001ull;
inline constexpr uint64_t kSdmConfigAck = 0x3C0004001ull;
inline constexpr uint64_t kSdmConfigGo = 0x200000005ull;
inline constexpr uint64_t kSdmFinishCmd = 0x200000004ull;
inline constexpr uint64_t kSdmRespOk = 3;
inline constexpr uint64_t kSdmMaskLoose = 0x3FDFFFFFDull;
inline constexpr uint64_t kSdmMaskWord = 0x3FFFFFFFDull;
inline constexpr uint64_t kSdmMaskFinish = 0x3FC000FFDull;
inline constexpr uint64_t kSdmFinishHdr = 0x4001;
// The bits that open a data block: bits 29-63 of this constant.
inline constexpr uint64_t kSdmBlockLead = 0xE25B0E48DDEBADCCull;
inline constexpr int kSdmBlockLeadFirst = 29;
inline constexpr int kSdmBlockLeadBits = 35;
inline constexpr int kSdmBulkWords = 256;
inline constexpr int kSdmBlockBytes = 4096;
inline constexpr int kSdmPacingUs = 1000;
inline constexpr int kSdmReadyPolls = 6000;
// Stalled progress: sends without the SDM's progress moving before the load fails.
inline constexpr int kSdmStallSends = 8;

// The configuration request's argument word and expected reply per device.
struct SdmConfigWords {
  uint32_t idcode;
  uint64_t argument;
  uint64_t reply;
};
inline constexpr SdmConfigWords kSdmConfig[] = {
    {kAgilexId1, 0x200000000ull | 0x00000001u, (uint64_t(0x41) << 2) | 1},
    {kAgilexId2, 0x200000000ull | 0x00000002u, (uint64_t(0x81) << 2) | 1},
};

// ---------------------------------------------------------------------------
// Soft processors
// ---------------------------------------------------------------------------
inline constexpr uint32_t kSoftWindowMain = 0x600, kSoftWindowMain2 = 0x680, kSoftWindowPm = 0x500;
inline constexpr int32_t kDsocmProbe = 0x1FF8; // two probe words, then the mark
inline constexpr uint32_t kDsocmA = 0x12345678u, kDsocmB = 0x87654321u, kDsocmMark = 0xDEADBEEFu;
inline constexpr uint32_t kCodeStart = 0x2010;
inline constexpr uint32_t kSoftHeartbeat = 0xFD00FFFCu, kSoftFault = 0xFD00FFF8u;
// NVMe controller words in the soft processor's memory (window 0x10000000).
inline constexpr int32_t kNvmLink = 16, kNvmParam = 20, kNvmCommand = 24, kNvmStatus = 28, kNvmVid = 32, kNvmPcs = 36,
                         kNvmIdentify = 0x800, kNvmHeartbeat = 0xFFFC;
inline constexpr uint32_t kNvmIdle = 0x5A700000u;
enum NvmCommand : int { kNvmDisable = 9, kNvmEnable = 6, kNvmQuery = 8, kNvmTpdFrom = 70 };
inline constexpr int kNvmRegBase = 0x48; // driver registers 8 x port + 0x48, + 0x4C

// ---------------------------------------------------------------------------
// IOC and module code loaders
// ---------------------------------------------------------------------------
inline constexpr uint32_t kMcsrHold = 13; // card processors held in reset
inline constexpr uint32_t kMcsrIocHold = 2;
inline constexpr uint32_t kMcsrIocOldLoad = 0x800;
inline constexpr uint32_t kIocImage = 0x8000; // ORed into base 1
inline constexpr uint32_t kIocLoadData = 2048;
inline constexpr int kIocEchoReg = 96;
inline constexpr int32_t kIocEchoValue = 69;
inline constexpr int kIocTail = 16;
inline constexpr int kDrvIocWrite = 7; // driver function: bytes to AIOC
inline constexpr int kIocOldPiece = 1024;
inline constexpr int kModRegSite1 = 70, kModRegSite2 = 134, kModRegBoth = 198;
inline constexpr int kModBlock = 4096;
inline constexpr int kCmdModLoad = 8; // card command of a module code block

} // namespace qor::hw

namespace qor::hw {

// ---------------------------------------------------------------------------
// Clock generator of card type 7 (memory clock) behind the controller's I2C
// master: its registers at kSlrDevice | register
// ---------------------------------------------------------------------------
inline constexpr uint32_t kSlrDevice = 0x2E00000u;     // bus 2, device 0xE0
inline constexpr uint32_t kSlrDeviceOther = 0xD00000u; // the generator of other cards
inline constexpr uint8_t kSlrSignature = 0x26, kSlrSignatureOther = 0x94;
inline constexpr int kSlrType = 7; // the card type with kSlrDevice
enum SlrReg : int {
  kSlrPage = 1,
  kSlrId = 2, // device signature, low byte
  kSlrCal0 = 45,
  kSlrCal1 = 46,
  kSlrCal2 = 47,
  kSlrFcalOvr = 49,  // bit 7: use the copied calibration
  kSlrStatus = 218,  // bit 2: no input clock, bit 4: PLL not locked
  kSlrMsReset = 226, // bit 2: output dividers in reset
  kSlrOutputs = 230, // bits 4-0: outputs disabled
  kSlrFcal0 = 235,
  kSlrFcal1 = 236,
  kSlrFcal2 = 237,
  kSlrLolMask = 241,  // bit 7: loss of lock paused
  kSlrSoftReset = 246 // bit 1
};
inline constexpr uint8_t kSlrNoInput = 0x04, kSlrNoLock = 0x10;
inline constexpr uint8_t kSlrOutputsOff = 0x10, kSlrAllOutputs = 0x1F;
inline constexpr uint8_t kSlrLolRun = 0x65;   // register 241 after the reset
inline constexpr uint8_t kSlrCal2High = 0x14; // register 47 bits 7-2
inline constexpr int kSlrPolls = 1000;        // 1 ms apart
inline constexpr int kSlrResetWaitUs = 25000;
inline constexpr int kSlrPages = 13;

} // namespace qor::hw

namespace qor::hw {

// ---------------------------------------------------------------------------
// Processor boot RAM of the ELF loader: regions by the low 28 bits of a
// program's virtual address
// ---------------------------------------------------------------------------
inline constexpr uint32_t kElfAddrMask = 0x0FFFFFFFu;
inline constexpr uint32_t kElfLowFrom = 0xD000000u, kElfLowTo = 0xD001000u;   // RAM at va - kElfLowFrom
inline constexpr uint32_t kElfBodyFrom = 0xE000000u, kElfBodyTo = 0xE008000u; // the body, to kElfBodyRam
inline constexpr uint32_t kElfHighFrom = 0xFFFF000u, kElfHighTo = 0x10000000u;
inline constexpr uint32_t kElfHighRam = 0xFFFD000u; // RAM at va - kElfHighRam
inline constexpr uint32_t kElfBodyRam = 0x4000;
inline constexpr uint32_t kElfBlockWord = 0x820; // body block count, big-endian
inline constexpr int kElfBlock = 32;
inline constexpr int kElfMaxZeros = 512;
inline constexpr int kElfHeader = 52, kElfProgram = 32;
inline constexpr int kRamWriteOnly = 1, kRamWriteBody = 11; // qub_ram modes
inline constexpr uint32_t kMcsrPpcHold = 1;
inline constexpr int kPpcHoldWords = 8; // zero FIFO words while held
// A processor module's processor: select-word ORs of card command 17.
inline constexpr uint32_t kPpcHoldA = 0xF04, kPpcHoldB = 0xF40, kPpcRelease = 0xF84;
inline constexpr uint32_t kPpcHeartbeat = 0xFFFC;

} // namespace qor::hw

namespace qor::hw {

// ---------------------------------------------------------------------------
// DSP boot image of the card controller (cards before series 5): 48-bit
// words of 6 bytes; words 0-255 unused, sections from word 256, the last
// 256 words the boot kernel
// ---------------------------------------------------------------------------
inline constexpr int kSharcKernelWords = 256;
inline constexpr int kSharcFirstSection = 256;
inline constexpr int kSharcWalkStop = 258;  // the walk ends at words - this; also the result's offset
inline constexpr int kSharcMinWords = 512;  // unused words and the kernel
inline constexpr int kSharcHeaderWords = 2; // a section header takes two word positions
inline constexpr int kSharcSkipTag = 153;   // a section skipped with kSharcSkipWords after its header
inline constexpr int kSharcSkipWords = 5;
inline constexpr uint32_t kSharcPiece48 = 16384; // 48-bit words per FIFO block (3 FIFO words each)
inline constexpr uint32_t kSharcPiece32 = 16384;
inline constexpr int kSharcFlushWords = 6; // zero FIFO words while held
inline constexpr uint32_t kMcsrSharcReboot = 0x100D;
inline constexpr int kSharcFifoWaitUs = 10000; // a FIFO write that took nothing, and the answer polls
inline constexpr int kSharcEarlyWords = 200;   // before these kernel words, kSharcEarlyWaits waits retry
inline constexpr int kSharcEarlyWaits = 2;
inline constexpr int kSharcFifoStalls = 100;
inline constexpr int kSharcAnswerPolls = 101;
inline constexpr int kSharcBootAttempts = 100;
// The processor's 48-bit memory as the host reads it: bits 47-16 in the
// word at base | a, bits 15-0 in the upper half of the word at base | (a + this).
inline constexpr uint32_t kSharcLowHalf = 4096;

} // namespace qor::hw
