#pragma once

// The tool's terminal: log lines scroll above a block of status lines. On a terminal the block is
// redrawn in place; otherwise status lines are printed only when asked to, one after another.

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine::tool {

// Text from a device or the driver made safe for a terminal: TerminalText (device_text.h), after a
// password in a URL ("scheme://user:password@") became "***".
std::string SanitizeText(std::string_view text);

class Console {
  public:
    // `live`: redraw the status block in place (the stream is a terminal).
    Console(FILE* stream, bool live);
    // On standard error, live when it is a terminal and TERM is not "dumb".
    static Console& Standard();

    bool Live() const { return m_live; }
    // One line above the status block. Lines here and in the block pass through TerminalText, so
    // device text in them cannot move the cursor.
    void Line(const std::string& text);
    // Replaces the status block (live), or prints the lines (not live).
    void SetStatus(const std::vector<std::string>& lines);
    // Removes the status block from the screen (live); the next SetStatus draws it again.
    void ClearStatus();

  private:
    void EraseBlockLocked();
    void DrawBlockLocked();
    size_t WidthLocked() const;

    FILE* m_stream;
    const bool m_live;
    std::mutex m_mutex;
    std::vector<std::string> m_status;
    size_t m_drawn = 0;  // status lines on the screen now
};

}  // namespace tessarine::tool
