/*
 * Defines the host's video and audio frames and the allocator that makes, counts and frees them. A
 * video frame gets its whole buffer up front and is filled in place, while an audio frame copies
 * in what SetData passes, up to its capacity. The allocator is shared between threads through
 * atomic counters alone; the frames have no lock, so one thread at a time may change a frame.
 */
#pragma once

// A thread-safe heap allocator of host frames. Each frame owns its buffer; ReleaseVideoFrame and
// ReleaseFrame free it. Sizes above the maximum are refused, as a recorder refuses them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tessarine/host_frames.h"

namespace tessarine::tool {

namespace ip = velmora::ipcapture;

// 16 shifted left by 20 is 16777216 bytes, 16 MiB; a request of exactly this size is still
// accepted.
inline constexpr uint32_t kDefaultMaxFrameSize = 16u << 20;

// A writer fills GetBuffer() with at most GetSize() bytes and then calls SetDataSize, since the
// frame cannot tell how much was written.
class HostVideoFrame final : public ip::IVideoFrame {
  public:
    HostVideoFrame(std::unique_ptr<uint8_t[]> buffer, uint32_t size, uint32_t codec, const char* sourceName);

    uint32_t GetSize() override { return size_; }
    uint8_t* GetBuffer() override { return buffer_.get(); }
    uint32_t GetDataSize() override { return dataSize_; }
    // Clamped so that readers are never told of more bytes than the buffer has: 1500 in a
    // 1000-byte frame becomes 1000.
    void SetDataSize(uint32_t bytes) override { dataSize_ = bytes < size_ ? bytes : size_; }
    void SetCaptureTimeNow() override;
    void SetCaptureTime(const SYSTEMTIME& time) override { captureTime_ = time; }
    SYSTEMTIME GetCaptureTime() override { return captureTime_; }
    // The name is fixed at construction, so this pointer stays good until the frame is released.
    const char* GetSourceName() override { return sourceName_.c_str(); }
    uint32_t GetCodec() override { return codec_; }
    void SetCodec(uint32_t codec) override { codec_ = codec; }
    uint32_t GetHeight() override { return height_; }
    void SetHeight(uint32_t pixels) override { height_ = pixels; }
    uint32_t GetWidth() override { return width_; }
    void SetWidth(uint32_t pixels) override { width_ = pixels; }
    uint32_t GetSizeClass() override { return sizeClass_; }
    void SetSizeClass(uint32_t sizeClass) override { sizeClass_ = sizeClass; }

  private:
    std::unique_ptr<uint8_t[]> buffer_;
    uint32_t size_;
    // Stays 0 until SetDataSize, so a new frame reads as empty although its buffer exists.
    uint32_t dataSize_ = 0;
    uint32_t codec_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t sizeClass_ = 0;
    SYSTEMTIME captureTime_{};
    std::string sourceName_;
};

// Unlike a video frame it has no writable buffer: data and codec configuration come in as copies,
// and each set call replaces the one before.
class HostAudioFrame final : public ip::IAudioFrame {
  public:
    HostAudioFrame(uint32_t size, uint32_t codec, const char* sourceName);

    void SetData(const uint8_t* data, uint32_t size) override;
    // The pointer is good until the next SetData or the release; read it together with
    // GetDataSize, as an empty frame may give null.
    const uint8_t* GetData() override { return data_.data(); }
    uint32_t GetDataSize() override { return static_cast<uint32_t>(data_.size()); }
    uint32_t GetCodec() override { return codec_; }
    // One way only: no method sets the flag back, not even a later SetData.
    void Complete() override { complete_ = true; }
    bool IsComplete() override { return complete_; }
    const char* GetSourceName() override { return sourceName_.c_str(); }
    void SetCaptureTime(const SYSTEMTIME& time) override { captureTime_ = time; }
    SYSTEMTIME GetCaptureTime() override { return captureTime_; }
    // The cast loses nothing, because SetCodecConfig takes its size as a uint8_t and so stores at
    // most 255 bytes.
    uint8_t GetCodecConfigSize() override { return static_cast<uint8_t>(codecConfig_.size()); }
    void SetCodecConfig(uint8_t size, const uint8_t* data) override;
    uint32_t GetBitrate() override { return bitrate_; }
    void SetBitrate(uint32_t bitsPerSecond) override { bitrate_ = bitsPerSecond; }
    const uint8_t* GetCodecConfig() override { return codecConfig_.data(); }
    void SetChannel(uint8_t channelIndex) override { channel_ = channelIndex; }
    uint8_t GetChannel() override { return channel_; }
    uint32_t GetSampleRate() override { return sampleRate_; }
    uint32_t GetBitsPerSample() override { return bitsPerSample_; }
    bool IsStereo() override { return stereo_; }
    void SetCodec(uint32_t codec) override { codec_ = codec; }
    void SetAudioFormat(uint32_t sampleRate, uint32_t bitsPerSample, bool stereo) override;

  private:
    // Upper limit for data_, not its present size.
    uint32_t capacity_;
    uint32_t codec_;
    std::vector<uint8_t> data_;
    std::vector<uint8_t> codecConfig_;
    bool complete_ = false;
    uint32_t bitrate_ = 0;
    uint8_t channel_ = 0;
    uint32_t sampleRate_ = 0;
    uint32_t bitsPerSample_ = 0;
    bool stereo_ = false;
    SYSTEMTIME captureTime_{};
    std::string sourceName_;
};

struct FrameAllocatorCounts {
    uint64_t videoCreated = 0;
    uint64_t audioCreated = 0;
    uint64_t refused = 0;  // too large, or out of memory
    uint64_t live = 0;     // created and not released
};

// Keeps no list of its frames, so each one must come back through the release method of its kind
// to be freed.
class HostFrameAllocator : public ip::IFrameAllocator {
  public:
    explicit HostFrameAllocator(uint32_t maxFrameSize = kDefaultMaxFrameSize) : maxFrameSize_(maxFrameSize) {}
    HostFrameAllocator(const HostFrameAllocator&) = delete;
    HostFrameAllocator& operator=(const HostFrameAllocator&) = delete;

    FrameAllocatorCounts Counts() const;

    uint32_t GetMaxFrameSize() override { return maxFrameSize_; }
    ip::IVideoFrame* CreateVideoFrame(uint32_t codec, uint32_t size, const char* sourceName) override;
    ip::IAudioFrame* CreateAudioFrame(uint32_t codec, uint32_t size, const char* sourceName) override;
    void ReleaseFrame(ip::IAudioFrame* frame) override;
    uint32_t GetFrameCount() override;
    void ReleaseVideoFrame(ip::IVideoFrame* frame) override;

  private:
    // Never changes after construction, so threads read it without a lock.
    const uint32_t maxFrameSize_;
    std::atomic<uint64_t> videoCreated_{0};
    std::atomic<uint64_t> audioCreated_{0};
    std::atomic<uint64_t> refused_{0};
    // One count for both kinds of frame. Signed, so that readers can recognise a value below zero
    // and report 0 in its place.
    std::atomic<int64_t> live_{0};
};

// The current time as a UTC SYSTEMTIME.
SYSTEMTIME CurrentSystemTime();

}  // namespace tessarine::tool
