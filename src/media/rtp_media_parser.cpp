#include "media/rtp_media_parser.h"

#include <cstring>

#include "media/frame_buffer_limit.h"
#include "platform/exceptions.h"

namespace velmora {

CRTPMediaParser::CRTPMediaParser(IDriver* driver, std::string sourceName)
    : m_driver(driver), m_sourceName(std::move(sourceName)) {}

CRTPMediaParser::~CRTPMediaParser() = default;

void CRTPMediaParser::SetCodecData(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps,
                                   const std::vector<uint8_t>& config) {
    m_sps = sps;
    m_pps = pps;
    m_config = config;
}

void CRTPMediaParser::ProcessPacket(const CRTPPacket& packet) {
    platform::CallSwallowingExceptions([&] {
        // Runs before Assemble, which may set m_frameDelivered for the new frame and so hide that
        // the previous one was lost.
        NoteFrameBoundary(packet.GetTimestamp());
        if (!CheckSequence(packet))
            Reset();
        // The rest of a frame that overflowed is junk up to its marker: even a start it holds
        // would begin a frame cut off at the front.
        if (!m_discardingFrame)
            Assemble(packet);
        // Cleared only after the test above, so the marker packet of an overflowed frame is
        // dropped too and the packet after it is used again.
        if (packet.GetMarker())
            m_discardingFrame = false;
        // A marker the codec took for the frame's end (it emptied the buffer) ends the frame
        // even where a sender keeps one time stamp.
        m_frameEnded = packet.GetMarker() && m_frameBuffer.empty();
    });
}

void CRTPMediaParser::NoteFrameBoundary(uint32_t rtpTimestamp) {
    if (m_frameSeen && rtpTimestamp == m_frameTimestamp && !m_frameEnded)
        return;
    if (m_frameSeen && !m_frameDelivered)
        ++m_framesDropped;
    m_frameSeen = true;
    m_frameDelivered = false;
    m_frameTimestamp = rtpTimestamp;
}

bool CRTPMediaParser::CheckBufferSize() {
    if (CheckFrameBufferLimit(m_driver, m_frameBuffer.size(), "velmora::CRTPMediaParser::CheckBufferSize"))
        return true;
    m_discardingFrame = true;
    return false;
}

// For example, 176x144 is class 1, 352x288 class 2, 704x288 class 3 (704 > 576) and 640x480 class
// 4.
uint32_t CRTPMediaParser::GetSizeClass(uint32_t width, uint32_t height) {
    if (width < 200)
        return 1;
    if (width < 400)
        return 2;
    if (width >= 1024)
        return 4;
    return width > 2 * height ? 3 : 4;
}

ipcapture::IFrameAllocator* CRTPMediaParser::AllocatorForDelivery() const {
    if (!m_client || m_frameBuffer.empty())
        return nullptr;
    return m_driver->GetFrameAllocator();
}

bool CRTPMediaParser::DeliverFrameBuffer(ipcapture::IFrameAllocator* allocator, uint32_t codec) {
    uint32_t size = static_cast<uint32_t>(m_frameBuffer.size());
    return DeliverHostFrame(allocator, codec, size, [&](uint8_t* buffer) {
        std::memcpy(buffer, m_frameBuffer.data(), size);
        return size;
    });
}

void CRTPMediaParser::HandOver(ipcapture::IVideoFrame* frame, uint32_t codec, uint32_t dataSize) {
    SYSTEMTIME time{};
    m_timeStampConverter.GetSystemTime(time);
    frame->SetWidth(m_width);
    frame->SetHeight(m_height);
    frame->SetSizeClass(GetSizeClass(m_width, m_height));
    frame->SetDataSize(dataSize);
    frame->SetCodec(codec);
    frame->SetCaptureTime(time);
    m_frameDelivered = true;
    if (m_frameTimeObserver && m_timeStampConverter.GetFrameTime() != 0)
        m_frameTimeObserver->OnFrameTime(m_timeStampConverter.GetLastRtpTimestamp(),
                                         m_timeStampConverter.GetFrameTime());
    if (!m_client->OnFrame(frame))
        Reset();
}

}  // namespace velmora
