#include "audio/rtp_audio_parser.h"

#include <algorithm>

#include "media/bit_reader.h"
#include "media/frame_buffer_limit.h"
#include "platform/clock.h"
#include "platform/exceptions.h"
#include "tessarine/host_frames.h"

// G.711 (PCMU, PCMA) and G.726 (RFC 3551): the payload is the coded samples; payloads are
// concatenated as they come.
//
// mpeg4-generic (RFC 3640, AAC-hbr and the like):
//   +---------+-----------+-----------+---------------+
//   | AU-headers-length (16 bits, in bits) | AU-header 1 ... AU-header n | padding to a byte |
//   +---------+-----------+-----------+---------------+
//   | AU 1 | AU 2 | ... | AU n |           (the data section, units back to back)
//
//   AU-header: AU-size (sizelength bits), AU-index (indexlength bits) for the first header or
//   AU-index-delta (indexdeltalength bits) for the others, then, when the description announces
//   them, CTS-flag [CTS-delta], DTS-flag [DTS-delta], RAP-flag and Stream-state.
//
//   With auxiliarydatasizelength, an auxiliary section follows the header section and is skipped:
//   | auxiliary-data-size (auxiliarydatasizelength bits) | that many bits | padding to a byte |
//
// A unit larger than one packet is sent as fragments: one header per packet, each announcing the
// whole unit's size, the marker bit set on the last fragment only.

namespace velmora {

namespace {

constexpr const char* kProcessAudioFrame = "velmora::CBaseRTPAudioParser::ProcessAudioFrame";
constexpr uint32_t kG711FrameSize = 2000;
constexpr uint32_t kDefaultFrameSize = 8000;
constexpr uint32_t kAacDefaultFrameSize = 2048;
constexpr uint32_t kAacSamplesPerUnit = 1024;  // AAC LC frame

constexpr uint32_t kSampleRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000,  7350};

// An AU header field can be at most this wide; wider lengths from a description are not usable.
constexpr uint32_t kMaxHeaderFieldBits = 32;

class CAudioFrameReleaser {
  public:
    CAudioFrameReleaser(ipcapture::IFrameAllocator* allocator, ipcapture::IAudioFrame* frame)
        : m_allocator(allocator), m_frame(frame) {}
    ~CAudioFrameReleaser() { m_allocator->ReleaseFrame(m_frame); }
    CAudioFrameReleaser(const CAudioFrameReleaser&) = delete;
    CAudioFrameReleaser& operator=(const CAudioFrameReleaser&) = delete;

  private:
    ipcapture::IFrameAllocator* m_allocator;
    ipcapture::IAudioFrame* m_frame;
};

}  // namespace

CBaseRTPAudioParser::CBaseRTPAudioParser(IDriver* driver, uint32_t channelIndex)
    : m_driver(driver), m_channelIndex(channelIndex), m_frameSize(FrameSizeOf(m_format)) {}

CBaseRTPAudioParser::~CBaseRTPAudioParser() = default;

uint32_t CBaseRTPAudioParser::FrameSizeOf(const AUDIO_STREAM_FORMAT& format) {
    switch (format.codec) {
        case ipcapture::kCodecG711ALaw:
        case ipcapture::kCodecG711MuLaw:
            return kG711FrameSize;
        case ipcapture::kCodecG726:
            switch (format.bitRate) {
                case 16000:
                    return 500;
                case 24000:
                    return 750;
                case 32000:
                    return 1000;
                case 40000:
                    return 1250;
                default:
                    return kDefaultFrameSize;
            }
        case ipcapture::kCodecAac:
            return format.bitRate / 16 != 0 ? format.bitRate / 16 : kAacDefaultFrameSize;
        default:
            return kDefaultFrameSize;
    }
}

bool CBaseRTPAudioParser::BuildAudioSpecificConfig(uint32_t sampleRate, uint8_t channels,
                                                   uint8_t (&config)[2]) {
    const uint32_t* found = std::find(std::begin(kSampleRates), std::end(kSampleRates), sampleRate);
    if (found == std::end(kSampleRates))
        return false;
    const uint32_t index = static_cast<uint32_t>(found - std::begin(kSampleRates));
    // object type 2 (AAC LC): 5 bits | frequency index: 4 bits | channels: 4 bits | 3 zero bits
    const uint32_t bits = 2u << 11 | index << 7 | (channels & 0x0Fu) << 3;
    config[0] = static_cast<uint8_t>(bits >> 8);
    config[1] = static_cast<uint8_t>(bits);
    return true;
}

void CBaseRTPAudioParser::SetStreamFormat(const AUDIO_STREAM_FORMAT& format) {
    if (format.sampleRate != m_format.sampleRate) {
        m_timeStampConverter.Reset();
        m_timeStampConverter.SetClockRate(format.sampleRate);
    }
    m_format = format;
    m_frameSize = FrameSizeOf(format);
}

void CBaseRTPAudioParser::SetAacParameters(const AAC_PARAMETERS& parameters) {
    m_aac = parameters;
    DropFragment();
}

void CBaseRTPAudioParser::Reset() {
    m_sequence.Restart();
    m_payloadBuffer.clear();
}

void CBaseRTPAudioParser::Flush() {
    platform::CallSwallowingExceptions([&] {
        std::vector<uint8_t> frame;
        frame.swap(m_payloadBuffer);
        Reset();
        DropFragment();
        if (m_format.codec != ipcapture::kCodecAac && !frame.empty())
            ProcessAudioFrame(frame.data(), frame.size(), 0);
        // The next stream's time stamps start elsewhere.
        m_timeStampConverter.Reset();
    });
}

bool CBaseRTPAudioParser::AppendPayload(const uint8_t* data, size_t size) {
    if (!data || size < 2)
        return false;
    m_payloadBuffer.insert(m_payloadBuffer.end(), data, data + size);
    return true;
}

void CBaseRTPAudioParser::OnRtpPacket(const uint8_t* payload, size_t size, uint16_t sequenceNumber,
                                      bool marker, uint32_t rtpTimestamp) {
    platform::CallSwallowingExceptions([&] {
        if (!m_sequence.Follows(sequenceNumber)) {
            // A gap loses the part of the frame collected so far; the packet itself still counts.
            Reset();
            DropFragment();
        }
        if (m_format.codec == ipcapture::kCodecAac) {
            if (m_fragment.empty())
                m_frameTimestamp = rtpTimestamp;
            ParseAacPacket(payload, size, marker);
            return;
        }
        if (m_payloadBuffer.empty())
            m_frameTimestamp = rtpTimestamp;
        if (AppendPayload(payload, size) && m_payloadBuffer.size() >= m_frameSize) {
            std::vector<uint8_t> frame;
            frame.swap(m_payloadBuffer);
            ProcessAudioFrame(frame.data(), frame.size(), 0);
        }
    });
}

size_t CBaseRTPAudioParser::MaxAccessUnitSize() const {
    const uint32_t bits = std::min<uint32_t>(m_aac.sizeLength, 31);
    return std::min<size_t>((size_t{1} << bits) - 1, kMaxFrameBytes);
}

void CBaseRTPAudioParser::ReportOverflow(size_t bytes) {
    const uint32_t interval = 10 * m_driver->GetDeviceInfo().dataTimeout;
    if (m_overflowReported && m_lastOverflowReport.GetElapsedMs() <= interval)
        return;
    m_overflowReported = true;
    m_lastOverflowReport.Update();
    m_driver->DebugMessage(kLogFailure,
                           "velmora::CBaseRTPAudioParser::ParseACCData: Audio buffer overflow max=%u "
                           "mAudioBuffer=%u",
                           static_cast<unsigned>(MaxAccessUnitSize()), static_cast<unsigned>(bytes));
}

void CBaseRTPAudioParser::ParseAacPacket(const uint8_t* payload, size_t size, bool marker) {
    const AAC_PARAMETERS& aac = m_aac;
    if (!payload || size < 2 || aac.sizeLength == 0 || aac.sizeLength > kMaxHeaderFieldBits ||
        aac.indexLength > kMaxHeaderFieldBits || aac.indexDeltaLength > kMaxHeaderFieldBits ||
        aac.ctsDeltaLength > kMaxHeaderFieldBits || aac.dtsDeltaLength > kMaxHeaderFieldBits ||
        aac.streamStateIndication > kMaxHeaderFieldBits ||
        aac.auxiliaryDataSizeLength > kMaxHeaderFieldBits) {
        DropFragment();
        return;
    }
    const size_t headerBits = size_t{payload[0]} << 8 | payload[1];
    const size_t headerBytes = (headerBits + 7) / 8;
    if (headerBits == 0 || 2 + headerBytes > size) {
        DropFragment();
        return;
    }

    // Cut the AU sizes out of the header section.
    CBitReader reader(payload + 2, headerBytes);
    std::vector<size_t> sizes;
    while (reader.BitPosition() < headerBits) {
        const size_t unitSize = reader.ReadBits(aac.sizeLength);
        reader.SkipBits(sizes.empty() ? aac.indexLength : aac.indexDeltaLength);
        if (aac.ctsDeltaLength && reader.ReadBit())
            reader.SkipBits(aac.ctsDeltaLength);
        if (aac.dtsDeltaLength && reader.ReadBit())
            reader.SkipBits(aac.dtsDeltaLength);
        if (aac.randomAccessIndication)
            reader.SkipBits(1);
        reader.SkipBits(aac.streamStateIndication);
        if (reader.Overrun() || reader.BitPosition() > headerBits) {
            DropFragment();
            return;
        }
        sizes.push_back(unitSize);
    }

    size_t dataOffset = 2 + headerBytes;
    if (aac.auxiliaryDataSizeLength) {
        CBitReader auxiliary(payload + dataOffset, size - dataOffset);
        const size_t auxiliaryBits = auxiliary.ReadBits(aac.auxiliaryDataSizeLength);
        auxiliary.SkipBits(auxiliaryBits);
        if (auxiliary.Overrun()) {
            DropFragment();
            return;
        }
        dataOffset += (aac.auxiliaryDataSizeLength + auxiliaryBits + 7) / 8;
    }
    const uint8_t* data = payload + dataOffset;
    const size_t dataSize = size - dataOffset;

    // A fragment: one header whose unit is larger than this packet's data, or the rest of one.
    if (sizes.size() == 1 && (sizes[0] > dataSize || !m_fragment.empty())) {
        const size_t unitSize = sizes[0];
        if (!m_fragment.empty() && unitSize != m_fragmentSize) {
            DropFragment();  // a header that does not continue the unit under way
            if (unitSize <= dataSize) {
                ParseAacPacket(payload, size, marker);
                return;
            }
        }
        if (unitSize > MaxAccessUnitSize()) {
            ReportOverflow(unitSize);
            DropFragment();
            return;
        }
        if (m_fragment.size() + dataSize > unitSize) {
            DropFragment();  // more bytes than the header announced
            return;
        }
        m_fragmentSize = unitSize;
        m_fragment.insert(m_fragment.end(), data, data + dataSize);
        if (!marker)
            return;
        if (m_fragment.size() == unitSize) {
            std::vector<uint8_t> unit;
            unit.swap(m_fragment);
            DropFragment();
            ProcessAudioFrame(unit.data(), unit.size(), 0);
        } else {
            DropFragment();
        }
        return;
    }

    // Whole units back to back; a header that promises more data than the packet holds spoils
    // the packet.
    size_t total = 0;
    for (size_t unitSize : sizes)
        total += unitSize;
    if (total > dataSize)
        return;
    size_t offset = 0;
    for (size_t unitSize : sizes) {
        if (unitSize != 0)
            ProcessAudioFrame(data + offset, unitSize, 0);
        offset += unitSize;
        m_frameTimestamp += kAacSamplesPerUnit;  // the units of a packet follow each other
    }
}

SYSTEMTIME CBaseRTPAudioParser::FrameCaptureTime() {
    // The converter follows every frame, so that it is ready when the clock cannot tell.
    uint64_t time = m_timeStampConverter.Convert(m_frameTimestamp);
    uint64_t mapped = 0;
    if (m_clock && m_format.sampleRate != 0 &&
        m_clock->MapCaptureTime(m_frameTimestamp, m_format.sampleRate, mapped))
        time = mapped;
    SYSTEMTIME systemTime{};
    if (!platform::FileTimeToSystemTime(time, &systemTime))
        platform::GetSystemTime(&systemTime);
    return systemTime;
}

void CBaseRTPAudioParser::ProcessAudioFrame(const uint8_t* buffer, size_t bufferSize, size_t size) {
    ipcapture::IFrameAllocator* allocator = m_driver->GetFrameAllocator();
    if (!allocator || !buffer || bufferSize == 0)
        return;
    const size_t length = size != 0 && size < bufferSize ? size : bufferSize;
    const std::string driverName = m_driver->GetDriverName();
    ipcapture::IAudioFrame* frame =
        allocator->CreateAudioFrame(m_format.codec, static_cast<uint32_t>(length), driverName.c_str());
    if (!frame) {
        m_driver->DebugMessage(kLogFailure, "%s: Unable to allocate  memory for audio frame!",
                               kProcessAudioFrame);
        return;
    }
    CAudioFrameReleaser releaser(allocator, frame);

    bool accepted = false;
    platform::CallSwallowingExceptions([&] {
        if (m_format.codec == ipcapture::kCodecAac) {
            uint8_t config[2];
            if (!m_aac.config.empty() && m_aac.config.size() < 256)
                frame->SetCodecConfig(static_cast<uint8_t>(m_aac.config.size()), m_aac.config.data());
            else if (BuildAudioSpecificConfig(m_format.sampleRate, m_format.channels, config))
                frame->SetCodecConfig(2, config);
        }
        frame->SetData(buffer, static_cast<uint32_t>(length));
        frame->SetAudioFormat(m_format.sampleRate, m_format.bitsPerSample, m_format.channels == 2);
        frame->SetBitrate(m_format.bitRate);
        frame->SetChannel(static_cast<uint8_t>(m_channelIndex));
        frame->SetCaptureTime(FrameCaptureTime());
        frame->Complete();
        accepted = m_client && m_client->OnAudioFrame(frame);
    });
    if (!accepted) {
        const DEVICE_INFO device = m_driver->GetDeviceInfo();
        m_driver->DebugMessage(kLogFailure, "%s: Audio-frame processing error, camera %s:%u",
                               kProcessAudioFrame, device.host.c_str(), static_cast<unsigned>(device.port));
        Reset();
    }
}

}  // namespace velmora
