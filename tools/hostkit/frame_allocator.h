#pragma once

// A thread-safe heap allocator of host frames. Each frame owns its buffer; ReleaseVideoFrame and
// ReleaseFrame free it. Sizes above the maximum are refused, as a recorder refuses them; frames
// another allocator made are left alone.

#include <atomic>
#include <cstdint>

#include "hostkit/host_frames.h"
#include "tessarine/host_frames.h"

namespace tessarine::hostkit {

namespace ip = velmora::ipcapture;

inline constexpr uint32_t kDefaultMaxFrameSize = 16u << 20;

struct FrameAllocatorCounts {
    uint64_t videoCreated = 0;
    uint64_t audioCreated = 0;
    uint64_t refused = 0;  // too large, or out of memory
    uint64_t live = 0;     // created and not released
};

class CFrameAllocator : public ip::IFrameAllocator {
  public:
    explicit CFrameAllocator(uint32_t maxFrameSize = kDefaultMaxFrameSize) : m_maxFrameSize(maxFrameSize) {}
    CFrameAllocator(const CFrameAllocator&) = delete;
    CFrameAllocator& operator=(const CFrameAllocator&) = delete;

    FrameAllocatorCounts Counts() const;

    uint32_t GetMaxFrameSize() override { return m_maxFrameSize; }
    ip::IVideoFrame* CreateVideoFrame(uint32_t codec, uint32_t size, const char* sourceName) override;
    ip::IAudioFrame* CreateAudioFrame(uint32_t codec, uint32_t size, const char* sourceName) override;
    void ReleaseFrame(ip::IAudioFrame* frame) override;
    uint32_t GetFrameCount() override;
    void ReleaseVideoFrame(ip::IVideoFrame* frame) override;

  private:
    const uint32_t m_maxFrameSize;
    std::atomic<uint64_t> m_videoCreated{0};
    std::atomic<uint64_t> m_audioCreated{0};
    std::atomic<uint64_t> m_refused{0};
    std::atomic<int64_t> m_live{0};
};

// A video frame buffer of `size` bytes (at least one), zeroed when asked; null when memory runs out.
std::unique_ptr<uint8_t[]> NewFrameBuffer(uint32_t size, bool zeroed = false);

}  // namespace tessarine::hostkit
