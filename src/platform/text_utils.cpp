/*
 * Reads and edits parameter text made of named items, and supplies the string helpers for that
 * work. ExtractValue is the core: the integer and list readers convert what it finds, and
 * BuildChangedParam compares against it to decide whether a parameter needs sending. A missing
 * item and an empty value both come back as an empty string, so callers cannot tell them apart.
 * The functions keep no state between calls.
 */
#include "platform/text_utils.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>

namespace velmora::Utils {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Maps A to Z only and ignores the locale, unlike ToLower, so comparisons do not depend on process
// settings.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// Finds the item whose whole name is the key and returns its value untrimmed. With
// "MaxSpeed=9;Speed=5", key "Speed", separator "=" and delimiter ";", the first hit is at 3, but
// its item is named "MaxSpeed", so the search resumes at the delimiter at 10. The hit at 11 has
// the right name and gives "5". Case matters.
std::string ExtractValue(std::string_view text, std::string_view key, std::string_view separator,
                         std::string_view delimiters) {
    if (key.empty() || separator.empty() || delimiters.empty())
        return {};
    size_t pos = text.find(key);
    while (pos != std::string_view::npos) {
        // Looks back to the delimiter before the hit, because the name must be compared from the
        // start of the item. A hit at 0 has nothing before it, and pos - 1 would wrap.
        const size_t before = pos == 0 ? std::string_view::npos : text.find_last_of(delimiters, pos - 1);
        const size_t itemBegin = before == std::string_view::npos ? 0 : before + 1;
        size_t itemEnd = text.find_first_of(delimiters, pos);
        if (itemEnd == std::string_view::npos)
            itemEnd = text.size();
        const size_t sep = text.find(separator, pos);
        // The separator must lie inside this item; otherwise a key without a value would borrow
        // the separator of a later item.
        if (sep != std::string_view::npos && sep < itemEnd &&
            Trim(text.substr(itemBegin, sep - itemBegin)) == key) {
            const size_t valueBegin = sep + separator.size();
            if (valueBegin < text.size()) {
                size_t valueEnd = text.find_first_of(delimiters, valueBegin);
                if (valueEnd == std::string_view::npos)
                    valueEnd = text.size();
                // An empty value does not end the search, so "A=;A=3" gives "3" for the key "A".
                if (valueEnd > valueBegin)
                    return std::string(text.substr(valueBegin, valueEnd - valueBegin));
            }
        }
        // No other occurrence inside this item can be its whole name: go on after it (a key that
        // holds a delimiter starts on one, so step at least one place).
        const size_t next = std::max(itemEnd, pos + 1);
        pos = next < text.size() ? text.find(key, next) : std::string_view::npos;
    }
    return {};
}

// Returns "key, separator, wanted" only when the value would change. For "Fps=25", wanting "30"
// gives "Fps=30" and wanting "25" gives nothing. A key that is absent counts as changed, while an
// empty wanted value means leave it alone.
std::string BuildChangedParam(std::string_view text, std::string_view key, std::string_view separator,
                              std::string_view delimiters, const std::string& wanted) {
    if (wanted.empty() || wanted == ExtractValue(text, key, separator, delimiters))
        return {};
    std::string param(key);
    param.append(separator).append(wanted);
    return param;
}

std::string BuildChangedParam(std::string_view text, std::string_view key, std::string_view separator,
                              std::string_view delimiters, const char* wanted) {
    // The explicit std::string selects the other overload, and a null pointer becomes an empty
    // string, meaning no change.
    return BuildChangedParam(text, key, separator, delimiters, std::string(wanted != nullptr ? wanted : ""));
}

// Reads leading digits and ignores what follows, so "25fps" gives 25. A missing item or text
// without digits gives 0.
int GetIntValue(std::string_view text, std::string_view key, std::string_view separator,
                std::string_view delimiters) {
    const std::string value = ExtractValue(text, key, separator, delimiters);
    size_t i = 0;
    while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i])))
        ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-'))
        negative = value[i++] == '-';
    long long result = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        // Stops just past INT_MAX + 1, long before long long could overflow. That one extra step
        // is kept so that -2147483648 is still read exactly; larger magnitudes are clamped below.
        result = result * 10 + (value[i] - '0');
        if (result > static_cast<long long>(INT_MAX) + 1)
            break;
    }
    if (negative)
        result = -result;
    if (result > INT_MAX)
        return INT_MAX;
    if (result < INT_MIN)
        return INT_MIN;
    return static_cast<int>(result);
}

std::vector<std::string> GetListValue(std::string_view text, std::string_view key, std::string_view separator,
                                      std::string_view listSeparator, std::string_view delimiters) {
    std::vector<std::string> items;
    const std::string value = ExtractValue(text, key, separator, delimiters);
    if (value.empty() || listSeparator.empty())
        return items;
    size_t start = 0;
    while (start <= value.size()) {
        size_t end = value.find(listSeparator, start);
        if (end == std::string::npos)
            end = value.size();
        // Empty pieces are dropped: "1,,2" split at "," gives "1" and "2".
        if (end > start)
            items.push_back(value.substr(start, end - start));
        start = end + listSeparator.size();
    }
    return items;
}

// Strips blanks and tabs only; line ends stay, unlike with the wider set in IsSpace.
std::string Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return std::string(s);
}

std::string RemoveChars(std::string_view s, std::string_view chars) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (chars.find(c) == std::string_view::npos)
            out += c;
    return out;
}

std::string ReplaceAll(std::string_view s, std::string_view pattern, std::string_view replacement) {
    if (pattern.empty())
        return std::string(s);
    std::string out;
    out.reserve(s.size());
    size_t start = 0;
    for (size_t hit = s.find(pattern); hit != std::string_view::npos; hit = s.find(pattern, start)) {
        out.append(s.substr(start, hit - start)).append(replacement);
        // Continues behind the match in the source text, so inserted text is never searched again.
        // Replacing "a" with "aa" therefore ends.
        start = hit + pattern.size();
    }
    out.append(s.substr(start));
    return out;
}

std::string ToLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string ToUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Keeps empty pieces between delimiters but adds none after a final one: "a,,b" gives three
// pieces, "a," gives one, and empty text gives none.
std::vector<std::string> Split(std::string_view s, char delimiter) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < s.size()) {
        size_t end = s.find(delimiter, start);
        if (end == std::string_view::npos)
            end = s.size();
        pieces.emplace_back(s.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::string Join(const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ',';
        out += items[i];
    }
    return out;
}

// Unlike GetIntValue, accepts only a complete number: blanks, trailing text, a lone sign or a
// value outside int give false, and the output keeps its old value.
bool ParseInt(std::string_view s, int& value) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    if (i == s.size())
        return false;
    long long result = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        result = result * 10 + (s[i] - '0');
        if (result > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    if (negative)
        result = -result;
    if (result > INT_MAX || result < INT_MIN)
        return false;
    value = static_cast<int>(result);
    return true;
}

std::string FormatV(const char* format, va_list args) {
    va_list copy;
    // The measuring pass uses up its argument list, so it works on a copy and leaves args for the
    // pass that writes.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n));
        // The extra byte is for the terminating zero, which lands on the one std::string already
        // keeps after its characters.
        std::vsnprintf(out.data(), out.size() + 1, format, args);
    }
    return out;
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = FormatV(format, args);
    va_end(args);
    return out;
}

// Replaces the old contents of the output. An odd last digit becomes a byte of its own, so "1A2"
// gives 0x1A and 0x02. A character that is not a hex digit counts as 0 and raises no error.
void HexToBytes(std::string_view hex, std::vector<uint8_t>& bytes) {
    auto nibble = [](char c) -> uint8_t {
        if (c >= '0' && c <= '9')
            return static_cast<uint8_t>(c - '0');
        if (c >= 'a' && c <= 'f')
            return static_cast<uint8_t>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F')
            return static_cast<uint8_t>(c - 'A' + 10);
        return 0;
    };
    bytes.clear();
    bytes.reserve((hex.size() + 1) / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        if (i + 1 < hex.size())
            bytes.push_back(static_cast<uint8_t>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
        else
            bytes.push_back(nibble(hex[i]));
    }
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.starts_with(prefix);
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

}  // namespace velmora::Utils
