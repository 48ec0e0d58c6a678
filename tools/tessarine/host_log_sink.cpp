#include "host_log_sink.h"

#include <cctype>
#include <cstdio>

#include "console.h"
#include "hostkit/exception_guard.h"
#include "hostkit/system_time.h"

namespace tessarine::tool {

namespace {

// Records kept for Texts(); older ones are dropped.
constexpr size_t kKeptTexts = 1000;

// How the driver words a failed RTSP session.
constexpr std::string_view kSessionFailure = "RTSP session with device ";

}  // namespace

std::string TimeOfDay() {
    const hostkit::WallClock clock = hostkit::WallClockNow(true);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", clock.tm.tm_hour, clock.tm.tm_min,
                  clock.tm.tm_sec, clock.milliseconds);
    return text;
}

// "cam: RTP packets lost 12, frames dropped 3 for X" gives 12 and 3. The output changes only when
// both numbers are read, so a text that fits halfway leaves the caller's loss as it was.
bool ParseLossRecord(std::string_view text, StreamLoss& loss) {
    constexpr std::string_view kLost = ": RTP packets lost ", kDropped = ", frames dropped ";
    const size_t at = text.find(kLost);
    if (at == std::string_view::npos)
        return false;
    // Moves i past the digits it reads. Ten digits at most keep the value far below the 64-bit
    // limit; no digit at all is a failure.
    auto number = [&](size_t& i, uint64_t& value) {
        size_t digits = 0;
        value = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 10; ++i, ++digits)
            value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        return digits > 0;
    };
    size_t i = at + kLost.size();
    StreamLoss read;
    if (!number(i, read.packetsLost) || text.substr(i, kDropped.size()) != kDropped)
        return false;
    i += kDropped.size();
    if (!number(i, read.framesDropped))
        return false;
    loss = read;
    return true;
}

std::string LevelName(unsigned level) {
    switch (level) {
        case kLogFailure:
            return "error";
        case kLogWarning:
            return "warning";
        case kLogInformation:
            return "info";
        case kLogDebug:
            return "debug";
        case kLogDriverOpened:
            return "opened";
        default:
            return "level " + std::to_string(level);
    }
}

namespace {

// A request whose query runs longer than this (a stream configuration sets a dozen parameters in one)
// keeps its path and "?...".
constexpr size_t kPlainRequestBytes = 100;

std::string ShortenedRequests(std::string_view text) {
    std::string out;
    size_t from = 0;
    for (size_t query = text.find('?'); query != std::string_view::npos; query = text.find('?', query + 1)) {
        const size_t start = text.find_last_of(" (", query);
        const size_t begin = start == std::string_view::npos ? 0 : start + 1;
        const size_t finish = text.find_first_of(" )", query);
        const size_t end = finish == std::string_view::npos ? text.size() : finish;
        if (begin < from || end - begin <= kPlainRequestBytes)
            continue;
        out.append(text.substr(from, query + 1 - from));
        out.append("...");
        from = end;
        query = end - 1;
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace

std::string PlainLogText(std::string_view text) {
    constexpr std::string_view kConfiguration = "!CRIA-CFIA! - ";
    if (text.substr(0, kConfiguration.size()) == kConfiguration)
        return ShortenedRequests(text.substr(kConfiguration.size()));
    // A qualified name: identifier characters and "::" up to the first ": ".
    size_t end = 0;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_' ||
                                 text[end] == ':' || text[end] == '~'))
        ++end;
    const std::string_view name = text.substr(0, end);
    if (end >= 2 && name.find("::") != std::string_view::npos && name.substr(end - 1) == ":" &&
        end < text.size() && text[end] == ' ')
        return ShortenedRequests(text.substr(end + 1));
    return ShortenedRequests(text);
}

// The number counts from 0: with four inputs "(channel 2)" gives 2, with two it is out of range
// and gives -1. An inputCount of 0 also returns 0, so callers compare the result with their own
// array size.
int InputOfLogText(std::string_view text, uint32_t inputCount) {
    if (inputCount <= 1)
        return 0;
    constexpr std::string_view kMark = "(channel ";
    // Goes on after a mark that does not fit, so "(channel x) (channel 1)" still finds input 1.
    for (size_t at = text.find(kMark); at != std::string_view::npos; at = text.find(kMark, at + 1)) {
        size_t i = at + kMark.size();
        uint64_t n = 0;
        size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 10) {
            n = n * 10 + static_cast<uint64_t>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits > 0 && i < text.size() && text[i] == ')' && n < inputCount)
            return static_cast<int>(n);
    }
    return -1;
}

// The per-input vectors get their final size here and are never resized; the range checks
// elsewhere rely on that.
HostLogSink::HostLogSink(Printer printer, unsigned maxLevel, uint32_t inputCount)
    : m_printer(std::move(printer)),
      m_maxLevel(maxLevel),
      m_inputCount(inputCount),
      m_lastErrors(inputCount),
      m_sessionFailures(inputCount),
      m_losses(inputCount) {}

void HostLogSink::Post(ip::CDebugInfoIf* record) {
    if (!record)
        return;
    // A record that cannot be printed is dropped.
    hostkit::CallSwallowingExceptions([&] {
        const unsigned level = record->GetLevel();
        const char* raw = record->GetText();
        const std::string text = SanitizeText(raw ? raw : "");
        const bool problem = level == kLogFailure || level == kLogWarning;
        if (level == kLogFailure)
            ++m_failures;
        else if (level == kLogWarning)
            ++m_warnings;
        {
            std::lock_guard lock(m_mutex);
            if (problem && !text.empty()) {
                const int input = InputOfLogText(text, m_inputCount);
                const bool ofInput = input >= 0 && static_cast<size_t>(input) < m_lastErrors.size();
                (ofInput ? m_lastErrors[static_cast<size_t>(input)] : m_lastDeviceError) = PlainLogText(text);
                if (const size_t at = text.find(kSessionFailure); at != std::string::npos)
                    (ofInput ? m_sessionFailures[static_cast<size_t>(input)] : m_deviceSessionFailure) =
                        text.substr(at);
            }
            StreamLoss loss;
            if (level == kLogDebug && ParseLossRecord(text, loss)) {
                const int input = InputOfLogText(text, m_inputCount);
                if (input >= 0 && static_cast<size_t>(input) < m_losses.size())
                    m_losses[static_cast<size_t>(input)] = loss;
            }
            if (m_texts.size() == kKeptTexts)
                m_texts.erase(m_texts.begin(), m_texts.begin() + kKeptTexts / 2);
            m_texts.push_back(text);
        }
        const unsigned shown = level == kLogDriverOpened ? unsigned{kLogInformation}
                               : level == kLogDebug      ? 4u
                                                         : level;
        if (m_printer && shown <= m_maxLevel)
            m_printer(TimeOfDay() + " [" + LevelName(level) + "] " +
                      (m_maxLevel < kLogInformation ? PlainLogText(text) : text));
    });
}

// An input without an error gives an empty string, not the device's error; only an index out of
// range, such as -1, selects that one.
std::string HostLogSink::LastError(int input) const {
    std::lock_guard lock(m_mutex);
    if (input < 0 || static_cast<size_t>(input) >= m_lastErrors.size())
        return m_lastDeviceError;
    return m_lastErrors[static_cast<size_t>(input)];
}

std::string HostLogSink::SessionFailure(int input) const {
    std::lock_guard lock(m_mutex);
    if (input < 0 || static_cast<size_t>(input) >= m_sessionFailures.size())
        return m_deviceSessionFailure;
    return m_sessionFailures[static_cast<size_t>(input)];
}

StreamLoss HostLogSink::Loss(int input) const {
    std::lock_guard lock(m_mutex);
    // Losses have no device-wide slot, so an index out of range gives zeros.
    if (input < 0 || static_cast<size_t>(input) >= m_losses.size())
        return {};
    return m_losses[static_cast<size_t>(input)];
}

std::vector<std::string> HostLogSink::Texts() const {
    std::lock_guard lock(m_mutex);
    return m_texts;
}

}  // namespace tessarine::tool
