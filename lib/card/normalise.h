// The configuration string of an open: the caller's text joined with the
// global flags file, normalised (upper case, one kind of separator, groups
// only behind "="), and the MUXCLK=PX rewrite.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace qor::card {

inline constexpr size_t kGlobalFlagsMax = 256;

// The name of the global flags file under the installation root.
inline constexpr const char* kGlobalFlagsFile = "cfg/global_flags.cfg";

// The text of the global flags file: its first 256 bytes with trailing bytes
// below 0x20 dropped; nullopt when the file does not open. The file is the
// stream f (closed here; nullptr: it did not open) or the file at path.
std::optional<std::string> read_global_flags(std::FILE* f);
std::optional<std::string> read_global_flags(const std::string& path);

// caller + "," [+ global + ","]; nullopt when the result would not fit in
// QUB_CFGMAX bytes (with room for the MUXCLK rewrite and the zero).
std::optional<std::string> join_config(std::string_view caller, const std::optional<std::string>& global);

// Normalises in place, left to right. False when an item holds a second
// "=" (malformed); the text is then partly normalised.
bool normalise(std::string& s);

// MUXCLK=PX becomes MUXCLK=P|PREFX (the separate flag PREFX).
void rewrite_muxclk_px(std::string& s);

} // namespace qor::card
