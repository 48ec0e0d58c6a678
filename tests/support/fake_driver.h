/*
 * Answers the driver interface from public fields, so a test sets the values and the object under
 * test reads them back through the virtual getters. Log messages go the other way: each is
 * formatted, stored under a mutex, and then searched or copied out by the test. The mutex covers
 * the log records alone, so the fields should be set before another thread starts to read them.
 */
#pragma once

// An in-process stand-in for the driver object, for tests of the objects the driver creates
// (channels, clients, readers): it keeps the log records it receives and serves a device record
// and host parameters that the test sets.

#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/driver_interface.h"

namespace tessarine::test {

struct LogRecord {
    unsigned level;
    std::string text;
};

class FakeDriver : public velmora::IDriver {
  public:
    velmora::DEVICE_INFO device;
    std::map<uint32_t, std::string> parameters;
    uint32_t streamType = 3;
    uint32_t channelCount = 1;
    std::pair<uint32_t, uint32_t> deviceValues{1, 1};
    velmora::ipcapture::IFrameAllocator* allocator = nullptr;
    std::string hostDirectory = "./";
    velmora::CHANNEL_PARAMS channelParams;

    std::string GetDeviceName() override { return device.host + ":" + std::to_string(device.port); }

    void DebugMessage(unsigned level, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        // Measuring the text uses up an argument list, so the first pass works on a copy and
        // leaves args for the second.
        va_list copy;
        va_copy(copy, args);
        int n = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        // For a five-character message the string gets size 5 and the second pass is told 6, which
        // puts the terminating zero on the string's own terminator. An empty or failed format
        // still leaves a record, with empty text.
        std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
        if (n > 0)
            std::vsnprintf(text.data(), text.size() + 1, format, args);
        va_end(args);
        // Formatting is done by now, so the lock is held just for the append.
        std::lock_guard lock(m_mutex);
        m_records.push_back({level, std::move(text)});
    }

    std::string GetDriverName() override { return "Tessarine"; }
    std::string GetHostDirectory() override { return hostDirectory; }
    velmora::DEVICE_INFO GetDeviceInfo() override { return device; }
    std::pair<uint32_t, uint32_t> GetDeviceValues() override { return deviceValues; }
    velmora::ipcapture::IFrameAllocator* GetFrameAllocator() override { return allocator; }
    uint32_t GetOptionFlag() override { return 0; }
    uint32_t GetStreamType() override { return streamType; }
    uint32_t GetChannelCount() override { return channelCount; }
    std::string GetParameter(uint32_t key) override {
        auto it = parameters.find(key);
        // An unset key and the text "(none)" both read as empty.
        return it == parameters.end() || it->second == "(none)" ? std::string() : it->second;
    }
    int32_t GetParameterInt(uint32_t key) override {
        auto it = parameters.find(key);
        if (it == parameters.end() || it->second.empty())
            return velmora::kParameterNotSet;
        char* end = nullptr;
        long v = std::strtol(it->second.c_str(), &end, 10);
        // The whole text must be a number: "12" gives 12, while "12x" and "(none)" stop the
        // conversion early and count as not set.
        return *end ? velmora::kParameterNotSet : static_cast<int32_t>(v);
    }
    velmora::CHANNEL_PARAMS GetChannelParams(uint32_t) override { return channelParams; }

    std::vector<LogRecord> Records() const {
        std::lock_guard lock(m_mutex);
        // A copy, so the caller can walk it while other threads go on logging.
        return m_records;
    }
    // True when some record holds `part` in its text (and has `level`, unless level is 0).
    bool Logged(const std::string& part, unsigned level = 0) const {
        std::lock_guard lock(m_mutex);
        for (const auto& r : m_records)
            if (r.text.find(part) != std::string::npos && (level == 0 || r.level == level))
                return true;
        return false;
    }
    void ClearRecords() {
        std::lock_guard lock(m_mutex);
        m_records.clear();
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<LogRecord> m_records;
};

}  // namespace tessarine::test
