/*
 * Creates and frees host frames on the heap and counts them in atomics, so no lock is needed.
 * Create calls count either a frame or a refusal, and m_live rises with a creation and falls with
 * a release. Running out of memory for a buffer or frame object gives null, not an exception.
 */
#include "hostkit/frame_allocator.h"

#include <new>

namespace tessarine::hostkit {

std::unique_ptr<uint8_t[]> NewFrameBuffer(uint32_t size, bool zeroed) {
    const size_t bytes = size ? size : 1;
    return std::unique_ptr<uint8_t[]>(zeroed ? new (std::nothrow) uint8_t[bytes]()
                                             : new (std::nothrow) uint8_t[bytes]);
}

FrameAllocatorCounts CFrameAllocator::Counts() const {
    FrameAllocatorCounts counts;
    counts.videoCreated = m_videoCreated.load();
    counts.audioCreated = m_audioCreated.load();
    counts.refused = m_refused.load();
    const int64_t live = m_live.load();
    // m_live is signed, so a value below zero reads as 0 and not as a huge unsigned count.
    counts.live = live > 0 ? static_cast<uint64_t>(live) : 0;
    return counts;
}

ip::IVideoFrame* CFrameAllocator::CreateVideoFrame(uint32_t codec, uint32_t size, const char* sourceName) {
    std::unique_ptr<uint8_t[]> buffer = size > m_maxFrameSize ? nullptr : NewFrameBuffer(size);
    // The frame takes the buffer over; if the frame object cannot be allocated, the buffer is
    // freed on return.
    CHostVideoFrame* frame =
        buffer ? new (std::nothrow) CHostVideoFrame(std::move(buffer), size, codec, sourceName) : nullptr;
    ++(frame ? m_videoCreated : m_refused);
    if (frame)
        ++m_live;
    return frame;
}

ip::IAudioFrame* CFrameAllocator::CreateAudioFrame(uint32_t codec, uint32_t size, const char* sourceName) {
    // No data buffer is allocated here: the size becomes the capacity that SetData clamps to.
    CHostAudioFrame* frame =
        size > m_maxFrameSize ? nullptr : new (std::nothrow) CHostAudioFrame(size, codec, sourceName);
    ++(frame ? m_audioCreated : m_refused);
    if (frame)
        ++m_live;
    return frame;
}

void CFrameAllocator::ReleaseFrame(ip::IAudioFrame* frame) {
    // The cast gives null for a null pointer or another class of frame, which is then neither
    // deleted nor counted.
    if (auto* own = dynamic_cast<CHostAudioFrame*>(frame)) {
        delete own;
        --m_live;
    }
}

void CFrameAllocator::ReleaseVideoFrame(ip::IVideoFrame* frame) {
    if (auto* own = dynamic_cast<CHostVideoFrame*>(frame)) {
        delete own;
        --m_live;
    }
}

uint32_t CFrameAllocator::GetFrameCount() {
    const int64_t live = m_live.load();
    return live > 0 ? static_cast<uint32_t>(live) : 0;
}

}  // namespace tessarine::hostkit
