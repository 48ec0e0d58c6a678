/*
 * Creates video and audio frames on the heap, hands them out as raw interface pointers and frees
 * them on release. A create call checks the size first, then allocates; either failure adds to
 * refused_ and returns null, while success adds to the created and live counts. The caller holds
 * the frame until the matching release call deletes it and lowers live_.
 */
#include "host_frame_allocator.h"

#include <chrono>
#include <ctime>
#include <new>

namespace tessarine::tool {

SYSTEMTIME CurrentSystemTime() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The remainder keeps only the part below one second, which time_t cannot hold: 1700000000123
    // ms gives 123.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    SYSTEMTIME time{};
    // tm counts years from 1900 and months from 0, SYSTEMTIME from year 0 and month 1: 124 and 0
    // become 2024 and 1. Both number Sunday as 0, so the weekday needs no shift.
    time.wYear = static_cast<uint16_t>(tm.tm_year + 1900);
    time.wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
    time.wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
    time.wDay = static_cast<uint16_t>(tm.tm_mday);
    time.wHour = static_cast<uint16_t>(tm.tm_hour);
    time.wMinute = static_cast<uint16_t>(tm.tm_min);
    time.wSecond = static_cast<uint16_t>(tm.tm_sec);
    time.wMilliseconds = static_cast<uint16_t>(ms);
    return time;
}

HostVideoFrame::HostVideoFrame(std::unique_ptr<uint8_t[]> buffer, uint32_t size, uint32_t codec,
                               const char* sourceName)
    : buffer_(std::move(buffer)), size_(size), codec_(codec), sourceName_(sourceName ? sourceName : "") {}

void HostVideoFrame::SetCaptureTimeNow() {
    captureTime_ = CurrentSystemTime();
}

HostAudioFrame::HostAudioFrame(uint32_t size, uint32_t codec, const char* sourceName)
    : capacity_(size), codec_(codec), sourceName_(sourceName ? sourceName : "") {}

// Copies the bytes and replaces earlier data. With a capacity of 1000, 1500 bytes are cut to the
// first 1000; null data empties the frame.
void HostAudioFrame::SetData(const uint8_t* data, uint32_t size) {
    if (!data)
        size = 0;
    if (size > capacity_)
        size = capacity_;
    data_.assign(data, data + size);
}

void HostAudioFrame::SetCodecConfig(uint8_t size, const uint8_t* data) {
    if (!data)
        size = 0;
    codecConfig_.assign(data, data + size);
}

void HostAudioFrame::SetAudioFormat(uint32_t sampleRate, uint32_t bitsPerSample, bool stereo) {
    sampleRate_ = sampleRate;
    bitsPerSample_ = bitsPerSample;
    stereo_ = stereo;
}

FrameAllocatorCounts HostFrameAllocator::Counts() const {
    FrameAllocatorCounts counts;
    counts.videoCreated = videoCreated_.load();
    counts.audioCreated = audioCreated_.load();
    counts.refused = refused_.load();
    // The loads are separate, so counts taken while other threads work can come from slightly
    // different moments.
    const int64_t live = live_.load();
    counts.live = live > 0 ? static_cast<uint64_t>(live) : 0;
    return counts;
}

ip::IVideoFrame* HostFrameAllocator::CreateVideoFrame(uint32_t codec, uint32_t size, const char* sourceName) {
    if (size > maxFrameSize_) {
        ++refused_;
        return nullptr;
    }
    // The nothrow form turns a lack of memory into the null return below. Size 0 still gets one
    // byte, though the frame reports 0.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size ? size : 1]);
    HostVideoFrame* frame =
        buffer ? new (std::nothrow) HostVideoFrame(std::move(buffer), size, codec, sourceName) : nullptr;
    if (!frame) {
        ++refused_;
        return nullptr;
    }
    ++videoCreated_;
    ++live_;
    return frame;
}

ip::IAudioFrame* HostFrameAllocator::CreateAudioFrame(uint32_t codec, uint32_t size, const char* sourceName) {
    if (size > maxFrameSize_) {
        ++refused_;
        return nullptr;
    }
    // The size is only a limit here; the storage is allocated when SetData copies into it.
    HostAudioFrame* frame = new (std::nothrow) HostAudioFrame(size, codec, sourceName);
    if (!frame) {
        ++refused_;
        return nullptr;
    }
    ++audioCreated_;
    ++live_;
    return frame;
}

void HostFrameAllocator::ReleaseFrame(ip::IAudioFrame* frame) {
    // The cast gives null for a null pointer or a frame of another class, and such a frame is
    // neither deleted nor counted.
    if (auto* own = dynamic_cast<HostAudioFrame*>(frame)) {
        delete own;
        --live_;
    }
}

void HostFrameAllocator::ReleaseVideoFrame(ip::IVideoFrame* frame) {
    if (auto* own = dynamic_cast<HostVideoFrame*>(frame)) {
        delete own;
        --live_;
    }
}

uint32_t HostFrameAllocator::GetFrameCount() {
    const int64_t live = live_.load();
    return live > 0 ? static_cast<uint32_t>(live) : 0;
}

}  // namespace tessarine::tool
