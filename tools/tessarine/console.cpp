#include "console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "device_text.h"

namespace tessarine::tool {

std::string SanitizeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t scheme = text.find("://", i);
        if (scheme == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        const size_t authority = scheme + 3;
        out.append(text.substr(i, authority - i));
        i = authority;
        // userinfo ends at '@'; the authority ends at '/', '?', '#' or a blank.
        const size_t end = text.find_first_of("/?# \t\r\n", authority);
        const size_t at = text.rfind('@', end == std::string_view::npos ? text.size() : end);
        if (at == std::string_view::npos || at < authority)
            continue;
        const size_t colon = text.find(':', authority);
        if (colon < at) {
            out.append(text.substr(authority, colon + 1 - authority));
            out.append("***");
            i = at;
        }
    }
    return TerminalText(out);
}

Console::Console(FILE* stream, bool live) : m_stream(stream), m_live(live) {}

Console& Console::Standard() {
    static Console console(stderr, [] {
        const char* term = std::getenv("TERM");
        return isatty(STDERR_FILENO) && term && std::strcmp(term, "dumb") != 0;
    }());
    return console;
}

size_t Console::WidthLocked() const {
    winsize size{};
    // One column stays free so that a full line does not wrap; 79 is the same rule for 80 columns
    // when the size is unknown.
    if (ioctl(fileno(m_stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 1)
        return size.ws_col - 1;
    return 79;
}

void Console::EraseBlockLocked() {
    // Terminals take a count of 0 as 1, which would erase a log line.
    if (m_drawn > 0) {
        // To the start of the block's first line, then clear to the end of the screen.
        std::fprintf(m_stream, "\033[%zuF\033[J", m_drawn);
        m_drawn = 0;
    }
}

void Console::DrawBlockLocked() {
    const size_t width = WidthLocked();
    for (const std::string& line : m_status) {
        // A wrapped line would break the cursor arithmetic.
        std::fprintf(m_stream, "%s\n", line.substr(0, width).c_str());
    }
    m_drawn = m_status.size();
}

void Console::Line(const std::string& text) {
    std::lock_guard lock(m_mutex);
    if (m_live)
        EraseBlockLocked();
    std::fprintf(m_stream, "%s\n", TerminalText(text).c_str());
    if (m_live)
        DrawBlockLocked();
    std::fflush(m_stream);
}

void Console::SetStatus(const std::vector<std::string>& lines) {
    std::lock_guard lock(m_mutex);
    m_status.clear();
    for (const std::string& line : lines)
        m_status.push_back(TerminalText(line));
    if (m_live) {
        EraseBlockLocked();
        DrawBlockLocked();
    } else {
        for (const std::string& line : m_status)
            std::fprintf(m_stream, "%s\n", line.c_str());
    }
    std::fflush(m_stream);
}

void Console::ClearStatus() {
    std::lock_guard lock(m_mutex);
    if (m_live)
        EraseBlockLocked();
    m_status.clear();
    std::fflush(m_stream);
}

}  // namespace tessarine::tool
