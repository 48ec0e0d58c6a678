#pragma once

#include <cstddef>
#include <string>

namespace velmora {

// Line walk shared by the RTSP reply and SDP parsers. A line runs from pos to the first CR or
// LF; the next one starts after CR LF, or after a lone CR or LF. When no line end follows, the
// line is empty and false says the end of the text is reached.
inline bool NextLine(const std::string& text, size_t& pos, std::string& line) {
    const size_t end = pos < text.size() ? text.find_first_of("\r\n", pos) : std::string::npos;
    if (end == std::string::npos) {
        line.clear();
        pos = text.size();
        return false;
    }
    line.assign(text, pos, end - pos);
    pos = end + 1;
    if (text[end] == '\r' && pos < text.size() && text[pos] == '\n')
        ++pos;
    return true;
}

}  // namespace velmora
