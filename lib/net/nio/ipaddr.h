// IPv4 addresses as the library writes them: a 32-bit word with the first
// octet of the dotted quad in the low byte (10.1.2.3 is 0x0302010A), read
// from address text ("a.b.c.d" or "a.b.c.d:port") and from configuration
// flags whose value is such a text.
#pragma once

#include <cstdint>

extern "C" {

// 0 when the text is no dotted quad, 1 for an address, 2 for an address and
// a port; ip and port (either may be null) receive what was read. A field
// left empty counts as 0; a field above 255, a port above 65535, a quad not
// ended within 16 characters or followed by anything but a separator (end,
// ',', '/', '}', white space) is no address.
int numeric_ip(const char* text, uint32_t* ip, int* port);
// The address of the configuration flag `name` (its value after "NAME="), 0
// when the flag is absent or its value is no address.
uint32_t convert_ip_addr(const char* name, const char* config);
// That of name1, else that of name2.
uint32_t convert_ip_addr2(const char* name1, const char* name2, const char* config);
// The port after the colon of the flag's value, 0 when absent.
int convert_ip_port(const char* name, const char* config);
// The bin (0..63) of a multicast group in a 64-bin hash filter: the top six
// bits of the CRC register over the group's Ethernet address.
int calchash(uint32_t ip);

} // extern "C"

namespace qor::net::nio {

// A neighbouring peer: ip with offset (> 0) added to its last octet and the
// carry out of that octet added to the third; ip itself for offset 0 or less.
uint32_t peer_offset(uint32_t ip, int offset);

} // namespace qor::net::nio
