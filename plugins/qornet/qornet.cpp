// qornet: sends one table-text message (MSG, SET or GET) on a socket opened
// from a device address or a hardware alias and hands the reply back to the
// framework; ACQ and PLY only open a data file.
#include "qornet.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "qorfw.h"
#include "qub.h"

namespace {

constexpr int kAliasField = 256;        // the expansion of a hardware alias
constexpr off_t kTableFileBytes = 8192; // the most of a ".tbl" file a message carries

std::string trimmed(const char* text) {
  std::string s(text ? text : "");
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// A device text with no ':' and no '/' after its first character names a
// hardware alias.
bool is_alias(const std::string& device) {
  return !device.empty() && device.find_first_of(":/", 1) == std::string::npos;
}

std::string expand_alias(const std::string& alias) {
  HEADER hw{};
  std::vector<char> field(kAliasField, ' ');
  int found = -1;
  if (m$hwf_open_(&hw) == 1) {
    found = m$hwf_alias_(&hw, alias.data(), field.data(), alias.size(), field.size());
    m$hwf_close_(&hw);
  }
  if (found != 1) m_error(("Alias " + alias + " not found in HW config file").c_str());
  return trimmed(std::string(field.data(), field.size()).c_str());
}

// The form word: RTAB the HTTP form's results path, KWEL the UDP form,
// anything else the HTTP form; only a four-character word counts.
int form_flags(const std::string& form) {
  if (form.size() == 4 && form == "RTAB") return NIO_MSGHTTP | NIO_RESULTS;
  if (form.size() == 4 && form == "KWEL") return NIO_MSGUDP;
  return NIO_MSGHTTP;
}

// A ".tbl" message names the file that holds the table, read by nioMsg; one
// that cannot go out whole (longer than a message holds, or a folder) is
// refused before anything is opened, as a message too long on the command
// line is, and so is one that is no regular file (a named pipe would keep
// the read waiting for a writer for ever, the break word unheard). A file
// that does not open is left to nioMsg, which says so.
void check_table_file(const std::string& message) {
  if (message.size() < 4 || message.compare(message.size() - 4, 4, ".tbl") != 0) return;
  struct stat st {};
  if (::stat(message.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) m_error(("Table file " + message + " is a folder").c_str());
  if (!S_ISREG(st.st_mode)) m_error(("Table file " + message + " is not a regular file").c_str());
  if (st.st_size > kTableFileBytes)
    m_error(("Table file " + message + " too long for NIO buffer").c_str());
}

void exchange(int type, const std::string& device, const std::string& message, const std::string& form) {
  char label[256] = {};
  char prefix[256] = {};
  // A value too long for its buffer ends the run in the framework before
  // anything is sent.
  const bool has_label = m_get_uswitch("LABEL", label, sizeof label) > 0;
  const bool has_table = m_get_uswitch("TABLE", prefix, sizeof prefix) > 0;
  const int flags = form_flags(form);
  // The buffer holds the largest reply (its tag and a NUL) and the message.
  std::vector<char> buffer(NIO_MSG_REPLY, '\0');
  if (message.size() + 1 > buffer.size()) m_error("Message too long for NIO buffer");
  check_table_file(message);
  std::memcpy(buffer.data(), message.data(), message.size());
  const int sock = nioOpen(device.c_str(), 0, flags);
  if (sock <= 0) m_error("Bad NIO_MSG return status");
  const int n = nioMsgn(sock, 0, type, buffer.data(), int(message.size()), int(buffer.size()), flags);
  if (n < 1) {
    nioClose(sock);
    m_error("Bad NIO_MSG return status");
  }
  const std::string reply(buffer.data(), std::strlen(buffer.data()));
  if (has_label) m_arslt(label, reply.substr(0, size_t(n)).c_str());
  if (has_table) set_trslt(prefix, reply.c_str());
  if (!has_label && !has_table) {
    std::printf("%s\n", reply.c_str());
    std::fflush(stdout);
  }
  nioClose(sock);
}

} // namespace

extern "C" {

void mainroutine_(void) {
  const std::string func = trimmed(m_apick(1));
  std::string device = trimmed(m_apick(2));
  const std::string message = trimmed(m_apick(3));
  const std::string form = trimmed(m_apick(4));
  (void)m_get_switch_def("TL", 4096); // read, without effect
  if (is_alias(device)) device = expand_alias(device);
  static const char* const verbs[] = {"MSG", "SET", "GET", "ACQ", "PLY"};
  int verb = -1;
  for (int i = 0; i < 5 && func.size() == 3; ++i)
    if (func == verbs[i]) verb = i;
  if (verb < 0) m_error(("Unsupported func=" + func).c_str());
  CPHEADER in;
  CPHEADER out;
  if (verb <= 2) {
    exchange(verb, device, message, form);
  } else if (verb == 3) {
    m$propagate_(&in, &out);
    m_init(&out, device.c_str(), "", "");
    m_open(&out, QORFW_OUTPUT | QORFW_DESCRIBED);
  } else {
    m_init(&in, func.c_str(), "1000,2000", "S#,C#");
    m_open(&in, QORFW_INPUT | QORFW_DESCRIBED);
  }
  m_sync();
}

} // extern "C"
