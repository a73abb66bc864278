// Dotted-quad text to IPv4 words, the flag forms, and the multicast hash bin.
#include "net/nio/ipaddr.h"

#include <cctype>

#include "qub.h"

namespace {

// The quad must end within this many characters of the text's start.
constexpr int kQuadChars = 16;

bool separator(char c) {
  return c == '\0' || c == ',' || c == '/' || c == '}' || std::isspace(static_cast<unsigned char>(c));
}

} // namespace

extern "C" {

int numeric_ip(const char* text, uint32_t* ip, int* port) {
  if (text == nullptr) return 0;
  uint32_t word = 0;
  int i = 0;
  for (int field = 0; field < 4; ++field) {
    if (field > 0) {
      if (i >= kQuadChars || text[i] != '.') return 0;
      ++i;
    }
    uint32_t v = 0;
    while (i < kQuadChars && std::isdigit(static_cast<unsigned char>(text[i]))) {
      v = v * 10 + uint32_t(text[i] - '0');
      if (v > 255) return 0;
      ++i;
    }
    word |= v << (8 * field);
  }
  // A digit or dot still standing at the limit: the quad ran past it.
  if (i >= kQuadChars && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) return 0;
  int kind = 1;
  int p = 0;
  if (text[i] == ':') {
    ++i;
    int digits = 0;
    while (std::isdigit(static_cast<unsigned char>(text[i]))) {
      if (++digits > 5) return 0;
      p = p * 10 + (text[i] - '0');
      ++i;
    }
    if (digits == 0 || p > 65535) return 0;
    kind = 2;
  }
  if (!separator(text[i])) return 0;
  if (ip != nullptr) *ip = word;
  if (port != nullptr) *port = p;
  return kind;
}

uint32_t qub_str2ip(void*, const char* text) {
  uint32_t ip = 0;
  return numeric_ip(text, &ip, nullptr) > 0 ? ip : 0;
}

namespace {

// The value text of flag `name` in the configuration, or null.
const char* flag_value(const char* name, const char* config) {
  if (name == nullptr || config == nullptr) return nullptr;
  const int i = findflagp(name, config);
  if (i < 0 || config[i] != '=') return nullptr;
  return config + i + 1;
}

} // namespace

uint32_t convert_ip_addr(const char* name, const char* config) { return qub_str2ip(nullptr, flag_value(name, config)); }

uint32_t convert_ip_addr2(const char* name1, const char* name2, const char* config) {
  const uint32_t ip = convert_ip_addr(name1, config);
  return ip != 0 ? ip : convert_ip_addr(name2, config);
}

int convert_ip_port(const char* name, const char* config) {
  int port = 0;
  return numeric_ip(flag_value(name, config), nullptr, &port) == 2 ? port : 0;
}

int calchash(uint32_t ip) {
  // 01:00:5E and the group's low 23 bits, first octet first.
  const uint8_t mac[6] = {0x01, 0x00, 0x5E, uint8_t((ip >> 8) & 0x7F), uint8_t(ip >> 16), uint8_t(ip >> 24)};
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : mac) {
    for (int b = 0; b < 8; ++b) {
      const bool bit = ((crc ^ (byte >> b)) & 1u) != 0;
      crc = (crc >> 1) ^ (bit ? 0xEDB88320u : 0u);
    }
  }
  return int(crc >> 26);
}

} // extern "C"

namespace qor::net::nio {

uint32_t peer_offset(uint32_t ip, int offset) {
  if (offset <= 0) return ip;
  const uint64_t last = uint64_t(ip >> 24) + uint64_t(offset);
  const uint32_t third = uint32_t((uint64_t((ip >> 16) & 0xFF) + (last >> 8)) & 0xFF);
  return (ip & 0xFFFFu) | (third << 16) | (uint32_t(last & 0xFF) << 24);
}

} // namespace qor::net::nio
