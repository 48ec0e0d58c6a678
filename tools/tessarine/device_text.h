#pragma once

// Text that came from a device (model and preset names, parameter values, error texts quoted from
// replies) on its way to the user. A device may send any bytes: escape sequences that would rewrite
// the terminal, bytes that are no UTF-8, names of any length. Valid UTF-8 without control
// characters passes unchanged.

#include <cstddef>
#include <string>
#include <string_view>

namespace tessarine::tool {

// For a terminal: C0 controls, DEL and bytes that are no UTF-8 become "\xNN", encoded C1 controls
// (U+0080 to U+009F) "\u00NN", a tab a blank. The result holds no control character, so escaping
// it again changes nothing.
std::string TerminalText(std::string_view text);

// As TerminalText, but a text longer than `maxBytes` keeps about its first `maxBytes` bytes (whole
// characters) and ends in a mark with its full length: "... (1000 bytes)".
std::string ShortenedTerminalText(std::string_view text, size_t maxBytes);

// A quoted JSON string that is valid UTF-8: bytes that are no UTF-8 become U+FFFD; quote, backslash
// and every control character (C0, DEL, C1) are escaped.
std::string JsonString(std::string_view text);

}  // namespace tessarine::tool
