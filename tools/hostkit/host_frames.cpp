#include "hostkit/host_frames.h"

#include "hostkit/system_time.h"

namespace tessarine::hostkit {

// ---------------------------------------------------------------------------------------------
// CHostVideoFrame

CHostVideoFrame::CHostVideoFrame(std::unique_ptr<uint8_t[]> buffer, uint32_t size, uint32_t codec,
                                 const char* sourceName)
    : m_buffer(std::move(buffer)), m_size(size), m_codec(codec), m_sourceName(sourceName ? sourceName : "") {}

uint32_t CHostVideoFrame::AdmitDataSize(uint32_t bytes) {
    return bytes < m_size ? bytes : m_size;
}

uint32_t CHostVideoFrame::GetSize() {
    OnCall("GetSize");
    return m_size;
}
uint8_t* CHostVideoFrame::GetBuffer() {
    OnCall("GetBuffer");
    return m_buffer.get();
}
uint32_t CHostVideoFrame::GetDataSize() {
    OnCall("GetDataSize");
    return m_dataSize;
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
SYSTEMTIME CHostVideoFrame::GetCaptureTime() {
    OnCall("GetCaptureTime");
    return m_captureTime;
}
const char* CHostVideoFrame::GetSourceName() {
    OnCall("GetSourceName");
    return m_sourceName.c_str();
}
uint32_t CHostVideoFrame::GetCodec() {
    OnCall("GetCodec");
    return m_codec;
}
void CHostVideoFrame::SetCodec(uint32_t codec) {
    OnCall("SetCodec");
    m_codec = codec;
}
uint32_t CHostVideoFrame::GetHeight() {
    OnCall("GetHeight");
    return m_height;
}
void CHostVideoFrame::SetHeight(uint32_t pixels) {
    OnCall("SetHeight");
    m_height = pixels;
}
uint32_t CHostVideoFrame::GetWidth() {
    OnCall("GetWidth");
    return m_width;
}
void CHostVideoFrame::SetWidth(uint32_t pixels) {
    OnCall("SetWidth");
    m_width = pixels;
}
uint32_t CHostVideoFrame::GetSizeClass() {
    OnCall("GetSizeClass");
    return m_sizeClass;
}
void CHostVideoFrame::SetSizeClass(uint32_t sizeClass) {
    OnCall("SetSizeClass");
    m_sizeClass = sizeClass;
}

// ---------------------------------------------------------------------------------------------
// CHostAudioFrame

CHostAudioFrame::CHostAudioFrame(uint32_t size, uint32_t codec, const char* sourceName)
    : m_capacity(size), m_codec(codec), m_sourceName(sourceName ? sourceName : "") {}

bool CHostAudioFrame::AdmitData(const uint8_t* data, uint32_t& size) {
    if (!data)
        size = 0;
    if (size > m_capacity)
        size = m_capacity;
    return true;
}

bool CHostAudioFrame::AdmitCodecConfig(const uint8_t* data, uint8_t& size) {
    if (!data)
        size = 0;
    return true;
}

void CHostAudioFrame::SetData(const uint8_t* data, uint32_t size) {
    OnCall("SetData");
    if (AdmitData(data, size))
        m_data.assign(data, data + size);
}
const uint8_t* CHostAudioFrame::GetData() {
    OnCall("GetData");
    return m_data.data();
}
uint32_t CHostAudioFrame::GetDataSize() {
    OnCall("GetDataSize");
    return static_cast<uint32_t>(m_data.size());
}
uint32_t CHostAudioFrame::GetCodec() {
    OnCall("GetCodec");
    return m_codec;
}
void CHostAudioFrame::Complete() {
    OnCall("Complete");
    m_complete = true;
}
bool CHostAudioFrame::IsComplete() {
    OnCall("IsComplete");
    return m_complete;
}
const char* CHostAudioFrame::GetSourceName() {
    OnCall("GetSourceName");
    return m_sourceName.c_str();
}
void CHostAudioFrame::SetCaptureTime(const SYSTEMTIME& time) {
    OnCall("SetCaptureTime");
    m_captureTime = time;
}
SYSTEMTIME CHostAudioFrame::GetCaptureTime() {
    OnCall("GetCaptureTime");
    return m_captureTime;
}
uint8_t CHostAudioFrame::GetCodecConfigSize() {
    OnCall("GetCodecConfigSize");
    return static_cast<uint8_t>(m_codecConfig.size());
}
void CHostAudioFrame::SetCodecConfig(uint8_t size, const uint8_t* data) {
    OnCall("SetCodecConfig");
    if (AdmitCodecConfig(data, size))
        m_codecConfig.assign(data, data + size);
}
uint32_t CHostAudioFrame::GetBitrate() {
    OnCall("GetBitrate");
    return m_bitrate;
}
void CHostAudioFrame::SetBitrate(uint32_t bitsPerSecond) {
    OnCall("SetBitrate");
    m_bitrate = bitsPerSecond;
}
const uint8_t* CHostAudioFrame::GetCodecConfig() {
    OnCall("GetCodecConfig");
    return m_codecConfig.data();
}
void CHostAudioFrame::SetChannel(uint8_t channelIndex) {
    OnCall("SetChannel");
    m_channel = channelIndex;
}
uint8_t CHostAudioFrame::GetChannel() {
    OnCall("GetChannel");
    return m_channel;
}
uint32_t CHostAudioFrame::GetSampleRate() {
    OnCall("GetSampleRate");
    return m_sampleRate;
}
uint32_t CHostAudioFrame::GetBitsPerSample() {
    OnCall("GetBitsPerSample");
    return m_bitsPerSample;
}
bool CHostAudioFrame::IsStereo() {
    OnCall("IsStereo");
    return m_stereo;
}
void CHostAudioFrame::SetCodec(uint32_t codec) {
    OnCall("SetCodec");
    m_codec = codec;
}
void CHostAudioFrame::SetAudioFormat(uint32_t sampleRate, uint32_t bitsPerSample, bool stereo) {
    OnCall("SetAudioFormat");
    m_sampleRate = sampleRate;
    m_bitsPerSample = bitsPerSample;
    m_stereo = stereo;
}

}  // namespace tessarine::hostkit
