#include "console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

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
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u == '\t')
            c = ' ';
        else if (u < 0x20 || u == 0x7F)
            c = '?';
    }
    return out;
}

Console::Console(FILE* stream, bool live) : stream_(stream), live_(live) {}

Console& Console::Standard() {
    static Console console(stderr, [] {
        const char* term = std::getenv("TERM");
        return isatty(STDERR_FILENO) && term && std::strcmp(term, "dumb") != 0;
    }());
    return console;
}

size_t Console::WidthLocked() const {
    winsize size{};
    if (ioctl(fileno(stream_), TIOCGWINSZ, &size) == 0 && size.ws_col > 1)
        return size.ws_col - 1;
    return 79;
}

void Console::EraseBlockLocked() {
    if (drawn_ > 0) {
        // To the start of the block's first line, then clear to the end of the screen.
        std::fprintf(stream_, "\033[%zuF\033[J", drawn_);
        drawn_ = 0;
    }
}

void Console::DrawBlockLocked() {
    const size_t width = WidthLocked();
    for (const std::string& line : status_) {
        // A wrapped line would break the cursor arithmetic.
        std::fprintf(stream_, "%s\n", line.substr(0, width).c_str());
    }
    drawn_ = status_.size();
}

void Console::Line(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (live_)
        EraseBlockLocked();
    std::fprintf(stream_, "%s\n", text.c_str());
    if (live_)
        DrawBlockLocked();
    std::fflush(stream_);
}

void Console::SetStatus(const std::vector<std::string>& lines) {
    std::lock_guard lock(mutex_);
    status_ = lines;
    if (live_) {
        EraseBlockLocked();
        DrawBlockLocked();
    } else {
        for (const std::string& line : lines)
            std::fprintf(stream_, "%s\n", line.c_str());
    }
    std::fflush(stream_);
}

void Console::ClearStatus() {
    std::lock_guard lock(mutex_);
    if (live_)
        EraseBlockLocked();
    status_.clear();
    std::fflush(stream_);
}

}  // namespace tessarine::tool
