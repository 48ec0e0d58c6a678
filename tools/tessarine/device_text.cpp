#include "device_text.h"

#include <cstdint>

namespace tessarine::tool {

namespace {

// The length of the UTF-8 sequence at `at` and its code point; 0 when the bytes there are no UTF-8
// (overlong forms, surrogates and values above U+10FFFF included).
size_t Utf8Sequence(std::string_view text, size_t at, uint32_t& codePoint) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() - at < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char c = byte(at + i);
        if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF))
            return 0;
        codePoint = (codePoint << 6) | (c & 0x3F);
    }
    return length;
}

// A backslash, then x and two hex digits or u and four.
void AppendEscape(std::string& out, char kind, uint32_t value) {
    static const char kHex[] = "0123456789abcdef";
    out += '\\';
    out += kind;
    for (int shift = kind == 'x' ? 4 : 12; shift >= 0; shift -= 4)
        out += kHex[(value >> shift) & 0xF];
}

bool IsControl(uint32_t codePoint) {
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

// The end of the run of printable ASCII that starts at `at`; for JSON without quote and backslash.
size_t PlainRunEnd(std::string_view text, size_t at, bool json) {
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c < 0x20 || c >= 0x7F || (json && (c == '"' || c == '\\')))
            break;
    }
    return at;
}

// Walks `text`: a run of plain ASCII goes to `plain` whole, a byte that starts no valid UTF-8
// sequence to `invalid`, any other character to `character` with its code point and its bytes.
template <typename Plain, typename Invalid, typename Character>
void Walk(std::string_view text, bool json, Plain plain, Invalid invalid, Character character) {
    for (size_t i = 0; i < text.size();) {
        if (const size_t end = PlainRunEnd(text, i, json); end > i) {
            plain(text.substr(i, end - i));
            i = end;
            continue;
        }
        uint32_t codePoint = 0;
        const size_t length = Utf8Sequence(text, i, codePoint);
        if (length == 0) {
            invalid(static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        character(codePoint, text.substr(i, length));
        i += length;
    }
}

}  // namespace

std::string TerminalText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    Walk(
        text, false, [&](std::string_view run) { out.append(run); },
        [&](unsigned char byte) { AppendEscape(out, 'x', byte); },
        [&](uint32_t codePoint, std::string_view bytes) {
            if (codePoint == '\t')
                out += ' ';
            else if (IsControl(codePoint))
                AppendEscape(out, codePoint < 0x80 ? 'x' : 'u', codePoint);
            else
                out.append(bytes);
        });
    return out;
}

std::string ShortenedTerminalText(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes)
        return TerminalText(text);
    const std::string mark = "... (" + std::to_string(text.size()) + " bytes)";
    size_t keep = maxBytes > mark.size() ? maxBytes - mark.size() : 0;
    // Not inside a character: step back over continuation bytes to its lead byte.
    for (size_t back = 0; back < 3 && keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80;
         ++back)
        --keep;
    return TerminalText(text.substr(0, keep)) + mark;
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    Walk(
        text, true, [&](std::string_view run) { out.append(run); },
        [&](unsigned char) { out += "\xEF\xBF\xBD"; },  // U+FFFD
        [&](uint32_t codePoint, std::string_view bytes) {
            switch (codePoint) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (IsControl(codePoint))
                        AppendEscape(out, 'u', codePoint);
                    else
                        out.append(bytes);
            }
        });
    return out + "\"";
}

}  // namespace tessarine::tool
