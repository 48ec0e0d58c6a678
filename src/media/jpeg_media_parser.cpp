/*
 * Cuts JPEG images out of a byte stream that arrives in arbitrary pieces. ProcessData walks the
 * markers of a piece and appends the stretch belonging to an image when its EOI or the end of the
 * piece is reached; m_inImage, m_imageBuffer and m_markerPending carry an unfinished image over to
 * the next call. DeliverImage runs before the buffer is cleared, because it copies the image from
 * there into the host frame.
 */
#include "media/jpeg_media_parser.h"

#include <cstring>

#include "media/rtp_media_parser.h"

namespace velmora {

namespace {

constexpr uint8_t kSof0 = 0xC0;
constexpr uint8_t kSoi = 0xD8;
constexpr uint8_t kEoi = 0xD9;

}  // namespace

void CJpegMediaParser::ProcessData(const uint8_t* data, size_t size) {
    if (!data || size == 0)
        return;
    constexpr size_t kNone = static_cast<size_t>(-1);
    size_t begin = 0;    // the bytes before this are used up
    size_t soi = kNone;  // an image began in these bytes, here

    // A marker split between two reads: its 0xFF ended the last piece.
    if (m_markerPending) {
        m_markerPending = false;
        if (data[0] == kSoi) {
            // Outside an image the earlier 0xFF was not kept, so both marker bytes are written
            // here; assign also drops an image that never reached its EOI.
            m_imageBuffer.assign({0xFF, kSoi});
            m_inImage = true;
            begin = 1;
        } else if (data[0] == kEoi) {
            // In an open image the 0xFF was already stored with the last piece, so only this byte
            // is missing.
            m_imageBuffer.push_back(kEoi);
            if (m_inImage && CheckBufferSize())
                DeliverImage();
            m_imageBuffer.clear();
            m_inImage = false;
            begin = 1;
        }
    }

    for (size_t i = begin; i + 2 <= size;) {
        // The search leaves out the last byte so that data[i + 1] exists; a 0xFF there is left to
        // m_markerPending.
        const uint8_t* marker = static_cast<const uint8_t*>(std::memchr(data + i, 0xFF, size - 1 - i));
        if (!marker)
            break;
        i = static_cast<size_t>(marker - data);
        switch (data[i + 1]) {
            case kSof0:
                // FF C0, length (2), precision (1), height (2), width (2)
                if (size - i >= 10) {
                    m_height = static_cast<uint32_t>(data[i + 5]) << 8 | data[i + 6];
                    m_width = static_cast<uint32_t>(data[i + 7]) << 8 | data[i + 8];
                }
                break;
            case kSoi:
                m_imageBuffer.clear();
                m_inImage = true;
                soi = i;
                break;
            case kEoi:
                if (m_inImage) {
                    // An image carried over continues at begin; one that started in this piece is
                    // copied from its SOI.
                    size_t from = soi == kNone ? begin : soi;
                    m_imageBuffer.insert(m_imageBuffer.end(), data + from, data + i + 2);
                    if (CheckBufferSize())
                        DeliverImage();
                }
                m_imageBuffer.clear();
                m_inImage = false;
                soi = kNone;
                begin = i + 2;
                break;
            default:
                break;
        }
        // One byte, not two: in FF FF D9 the second FF is the one that starts the EOI.
        i += 1;
    }
    m_markerPending = data[size - 1] == 0xFF;
    // Bytes outside an image are not kept.
    if (m_inImage) {
        size_t from = soi == kNone ? begin : soi;
        m_imageBuffer.insert(m_imageBuffer.end(), data + from, data + size);
        // An oversized image is given up, and its remaining bytes are skipped until the next SOI.
        if (!CheckBufferSize()) {
            m_inImage = false;
            m_imageBuffer.clear();
        }
    }
}

void CJpegMediaParser::DeliverImage() {
    // A frame header split between two reads was missed by the walk; the whole image has it.
    const uint8_t* image = m_imageBuffer.data();
    // Nine bytes reach from the marker to the low byte of the width at i + 8.
    for (size_t i = 0; i + 9 <= m_imageBuffer.size(); ++i) {
        if (image[i] == 0xFF && image[i + 1] == kSof0) {
            m_height = static_cast<uint32_t>(image[i + 5]) << 8 | image[i + 6];
            m_width = static_cast<uint32_t>(image[i + 7]) << 8 | image[i + 8];
            break;
        }
        if (image[i] == 0xFF && image[i + 1] == 0xDA)  // the scan: no frame header after it
            break;
    }
    if (!m_receiver || m_width == 0 || m_height == 0)
        return;
    ipcapture::IFrameAllocator* allocator = m_driver->GetFrameAllocator();
    if (!allocator)
        return;
    std::string sourceName = m_driver->GetDriverName();
    uint32_t size = static_cast<uint32_t>(m_imageBuffer.size());
    ipcapture::IVideoFrame* frame =
        allocator->CreateVideoFrame(ipcapture::kCodecJpeg, size, sourceName.c_str());
    if (!frame)
        return;
    CVideoFrameReleaser releaser(allocator, frame);
    uint8_t* buffer = frame->GetBuffer();
    // The memcpy below writes size bytes, so a smaller buffer ends the delivery here.
    if (!buffer || frame->GetSize() < size)
        return;
    frame->SetWidth(m_width);
    frame->SetHeight(m_height);
    frame->SetSizeClass(CRTPMediaParser::GetSizeClass(m_width, m_height));
    frame->SetDataSize(size);
    frame->SetCodec(ipcapture::kCodecJpeg);
    frame->SetCaptureTimeNow();
    std::memcpy(buffer, m_imageBuffer.data(), size);
    m_receiver->OnMediaFrame(frame);
}

}  // namespace velmora
