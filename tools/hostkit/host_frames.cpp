/*
 * Implements the frame setters that need more than a plain field write. Each one announces itself
 * through OnCall before it touches the frame, then lets the matching Admit step, where there is
 * one, limit what is stored. Derived hosts change the behaviour by overriding those virtual steps,
 * not the setters.
 */
#include "hostkit/host_frames.h"

#include "hostkit/system_time.h"

namespace tessarine::hostkit {

// ---------------------------------------------------------------------------------------------
// CHostVideoFrame

CHostVideoFrame::CHostVideoFrame(std::unique_ptr<uint8_t[]> buffer, uint32_t size, uint32_t codec,
                                 const char* sourceName)
    : m_buffer(std::move(buffer)), m_size(size), m_codec(codec), m_sourceName(sourceName ? sourceName : "") {}

uint32_t CHostVideoFrame::AdmitDataSize(uint32_t bytes) {
    // With a 1000-byte buffer, 1200 is kept as 1000, so the data size never points past the
    // buffer.
    return bytes < m_size ? bytes : m_size;
}

void CHostVideoFrame::SetDataSize(uint32_t bytes) {
    OnCall("SetDataSize");
    m_dataSize = AdmitDataSize(bytes);
}
void CHostVideoFrame::SetCaptureTimeNow() {
    OnCall("SetCaptureTimeNow");
    m_captureTime = CurrentSystemTime();
    m_captureTimeSet = true;
}
void CHostVideoFrame::SetCaptureTime(const SYSTEMTIME& time) {
    OnCall("SetCaptureTime");
    m_captureTime = time;
    m_captureTimeSet = true;
}

// ---------------------------------------------------------------------------------------------
// CHostAudioFrame

CHostAudioFrame::CHostAudioFrame(uint32_t size, uint32_t codec, const char* sourceName)
    : m_capacity(size), m_codec(codec), m_sourceName(sourceName ? sourceName : "") {}

// The size is changed in place and SetData uses the result: with a capacity of 100, a call with
// 160 bytes keeps the first 100. Null data becomes size 0, so SetData assigns an empty range and
// clears earlier data.
bool CHostAudioFrame::AdmitData(const uint8_t* data, uint32_t& size) {
    if (!data)
        size = 0;
    if (size > m_capacity)
        size = m_capacity;
    return true;
}

bool CHostAudioFrame::AdmitCodecConfig(const uint8_t* data, uint8_t& size) {
    // There is no capacity check here; the 8-bit size already limits the configuration to 255
    // bytes.
    if (!data)
        size = 0;
    return true;
}

void CHostAudioFrame::SetData(const uint8_t* data, uint32_t size) {
    OnCall("SetData");
    if (AdmitData(data, size))
        m_data.assign(data, data + size);
}
void CHostAudioFrame::SetCodecConfig(uint8_t size, const uint8_t* data) {
    OnCall("SetCodecConfig");
    if (AdmitCodecConfig(data, size))
        m_codecConfig.assign(data, data + size);
}
void CHostAudioFrame::SetAudioFormat(uint32_t sampleRate, uint32_t bitsPerSample, bool stereo) {
    OnCall("SetAudioFormat");
    m_sampleRate = sampleRate;
    m_bitsPerSample = bitsPerSample;
    m_stereo = stereo;
}

}  // namespace tessarine::hostkit
