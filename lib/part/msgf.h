// The bounded error-text buffer of the planners (no card access).
#pragma once

#include <cstddef>

namespace qor::part {

// Appends the formatted text to the zero-terminated text in buf. Nothing
// when buf is null or size is 0; appends only while the current length is
// below size - 1 and never writes past size bytes (the tail is cut). A buf
// without a terminator inside its size is left alone.
void msgf(char* buf, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

} // namespace qor::part
