#pragma once

// Text helpers for CGI replies ("name=value" items separated by CR, LF or '&'), protocol headers and
// settings values. Free functions without state; narrow byte strings, ASCII only, no locale.

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::Utils {

// Value of the item whose whole name (blanks and tabs around it removed) is `key`; empty when there
// is none. An item with an empty value does not end the search.
std::string ExtractValue(std::string_view text, std::string_view key, std::string_view separator,
                         std::string_view delimiters);
// key + separator + wanted when `wanted` is not empty and differs from the value found; else empty.
std::string BuildChangedParam(std::string_view text, std::string_view key, std::string_view separator,
                              std::string_view delimiters, const std::string& wanted);
std::string BuildChangedParam(std::string_view text, std::string_view key, std::string_view separator,
                              std::string_view delimiters, const char* wanted);
// The value's leading decimal integer; 0 when the value is empty or does not start with one.
int GetIntValue(std::string_view text, std::string_view key, std::string_view separator,
                std::string_view delimiters);
// The non-empty pieces of the value cut at `listSeparator`.
std::vector<std::string> GetListValue(std::string_view text, std::string_view key, std::string_view separator,
                                      std::string_view listSeparator, std::string_view delimiters);

// Without leading and trailing blanks and tabs.
std::string Trim(std::string_view s);
std::string RemoveChars(std::string_view s, std::string_view chars);
// Every occurrence replaced left to right; replaced text is not scanned again.
std::string ReplaceAll(std::string_view s, std::string_view pattern, std::string_view replacement);
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
// Pieces between the delimiters, empty ones kept; nothing after a trailing delimiter.
std::vector<std::string> Split(std::string_view s, char delimiter);
// Joined with ",".
std::string Join(const std::vector<std::string>& items);
// True for an optional sign and decimal digits only (at least one) that fit an int.
bool ParseInt(std::string_view s, int& value);
// printf into a string; `args` is used up.
std::string FormatV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Two hexadecimal characters per byte (other characters count as 0); an odd last character
// becomes a byte of its own.
void HexToBytes(std::string_view hex, std::vector<uint8_t>& bytes);
// ASCII white space: blank, tab, CR, LF, vertical tab, form feed.
bool IsSpace(char c);
bool StartsWith(std::string_view text, std::string_view prefix);
bool Contains(std::string_view text, std::string_view part);
// Equal but for the case of ASCII letters.
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace velmora::Utils
