// A simulated board controller: the far end of a board's USB serial line in
// its text command mode, grown from the fake USB JTAG controller. It answers
// the controller protocol (a command and its zero, the "CMD=" status line,
// reply lines with "&\n" continuations, "endCMD") and keeps an SD card for
// dir, put=, get= and load=. Binary JTAG frames on the same line go to the
// USB JTAG controller of the card behind it, when one is fitted, and go
// unanswered otherwise. Like the JTAG controller it acts only when
// poll() is called (from the virtual clock), so runs are deterministic.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/jtag/lineend.h"
#include "platform/sim/jtag/usbctl.h"

namespace qor::sim {

class BoardController : public LineEnd {
public:
  explicit BoardController(int fd) : LineEnd(fd) {} // the controller's end; made non-blocking; owned

  // Faults.
  bool silent = false;      // never answers
  bool no_status = false;   // answers without the "CMD=" line
  bool no_end = false;      // never sends "endCMD"
  int32_t block_length = 0; // a download's blocks claim this length (0: the true one)
  bool dribble = false;     // sends one byte a poll

  int number = -1; // n of its line /dev/ttyACM<n>

  // The SD card: file name to contents.
  std::map<std::string, std::string> sd;
  // Where every received byte is appended as well (empty: nowhere).
  std::string log_path;
  // Where the controller's events are appended, one a line with the virtual
  // time in microseconds: "<us> command <text>" for each command taken,
  // "<us> boot loader" for a boot-loader request (empty: nowhere).
  std::string events_path;
  // Commands taken, and boot-loader requests (the line touched at 1200 baud:
  // DTR raised and dropped).
  std::vector<std::string> commands;
  int boot_requests = 0;
  // The USB JTAG controller of the card behind this controller: it answers
  // the binary frames (from their sync word to the end of a block frame's
  // data phase) while text commands keep to the text protocol. Without one,
  // frames go unanswered, counted by their first read in jtag_frames.
  std::unique_ptr<UsbController> usb;
  int jtag_frames = 0;

  // Output left on the line from before (what a purge finds), written now.
  void leave_stale(const std::string& text);
  // Reads what arrived, answers, writes what is pending; now_us is the
  // virtual time the events are stamped with.
  void poll(uint64_t now_us = 0);
  // DTR was set to `raised` while the line ran at `baud`.
  void line_changed(int baud, bool raised, uint64_t now_us);

private:
  void handle();
  void command(const std::string& cmd);
  void send(const std::string& s) { out_.insert(out_.end(), s.begin(), s.end()); }
  void send_le32(int32_t v);
  void event(const std::string& what);
  uint64_t now_us_ = 0;
  bool dtr_ = false;
  enum class State { Command, GetSize, PutLength, PutData };
  State state_ = State::Command;
  std::string file_; // the SD file of a transfer
  int32_t put_len_ = 0;
};

} // namespace qor::sim
