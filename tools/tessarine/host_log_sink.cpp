#include "host_log_sink.h"

#include <cxxabi.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "console.h"

namespace tessarine::tool {

namespace {

// Records kept for Texts(); older ones are dropped.
constexpr size_t kKeptTexts = 1000;

std::string TimeOfDay() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&seconds, &tm);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms));
    return text;
}

}  // namespace

std::string LevelName(unsigned level) {
    switch (level) {
        case kLogFailure:
            return "error";
        case kLogWarning:
            return "warning";
        case kLogInformation:
            return "info";
        case kLogDriverOpened:
            return "opened";
        default:
            return "level " + std::to_string(level);
    }
}

int InputOfLogText(std::string_view text, uint32_t inputCount) {
    if (inputCount <= 1)
        return 0;
    constexpr std::string_view kMark = "(channel ";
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

HostLogSink::HostLogSink(Printer printer, unsigned maxLevel, uint32_t inputCount)
    : printer_(std::move(printer)), maxLevel_(maxLevel), inputCount_(inputCount), lastErrors_(inputCount) {}

void HostLogSink::Post(ip::CDebugInfoIf* record) {
    if (!record)
        return;
    try {
        const unsigned level = record->GetLevel();
        const char* raw = record->GetText();
        const std::string text = SanitizeText(raw ? raw : "");
        const bool problem = level == kLogFailure || level == kLogWarning;
        if (level == kLogFailure)
            ++failures_;
        else if (level == kLogWarning)
            ++warnings_;
        {
            std::lock_guard lock(mutex_);
            if (problem && !text.empty()) {
                const int input = InputOfLogText(text, inputCount_);
                if (input >= 0 && static_cast<size_t>(input) < lastErrors_.size())
                    lastErrors_[static_cast<size_t>(input)] = text;
                else
                    lastDeviceError_ = text;
            }
            if (texts_.size() == kKeptTexts)
                texts_.erase(texts_.begin(), texts_.begin() + kKeptTexts / 2);
            texts_.push_back(text);
        }
        const unsigned shown = level == kLogDriverOpened ? unsigned{kLogInformation} : level;
        if (printer_ && shown <= maxLevel_)
            printer_(TimeOfDay() + " [" + LevelName(level) + "] " + text);
    } catch (abi::__forced_unwind&) {
        throw;  // the driver is ending its thread
    } catch (...) {
        // A record that cannot be printed is dropped; the driver never sees a host exception.
    }
}

std::string HostLogSink::LastError(int input) const {
    std::lock_guard lock(mutex_);
    if (input < 0 || static_cast<size_t>(input) >= lastErrors_.size())
        return lastDeviceError_;
    return lastErrors_[static_cast<size_t>(input)];
}

std::vector<std::string> HostLogSink::Texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
}

}  // namespace tessarine::tool
