// A simulated board controller: the far end of a board's USB serial line in
// its text command mode, grown from the fake USB JTAG controller. It answers
// the controller protocol (a command and its zero, the "CMD=" status line,
// reply lines with "&\n" continuations, "endCMD") and keeps an SD card for
// dir, put=, get= and load=. Like the JTAG controller it acts only when
// poll() is called (from the virtual clock), so runs are deterministic.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qor::sim {

class BoardController {
public:
  explicit BoardController(int fd); // the controller's end; made non-blocking; owned
  ~BoardController();
  BoardController(const BoardController&) = delete;
  BoardController& operator=(const BoardController&) = delete;

  // Faults.
  bool silent = false;      // never answers
  bool no_status = false;   // answers without the "CMD=" line
  bool no_end = false;      // never sends "endCMD"
  int32_t block_length = 0; // a download's blocks claim this length (0: the true one)
  bool dribble = false;     // sends one byte a poll

  // The SD card: file name to contents.
  std::map<std::string, std::string> sd;
  // Everything received, byte for byte.
  std::vector<uint8_t> received;
  // Where every received byte is appended as well (empty: nowhere).
  std::string log_path;

  // Reads what arrived, answers, writes what is pending.
  void poll();

private:
  void handle();
  void command(const std::string& cmd);
  void send(const std::string& s) { out_.insert(out_.end(), s.begin(), s.end()); }
  void send_le32(int32_t v);
  enum class State { Command, GetSize, PutLength, PutData };
  State state_ = State::Command;
  std::string file_; // the SD file of a transfer
  int32_t put_len_ = 0;
  int fd_;
  std::vector<uint8_t> in_, out_;
};

} // namespace qor::sim
