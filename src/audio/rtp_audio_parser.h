#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/rtp_sequence_check.h"
#include "rtp/time_stamp_converter.h"
#include "rtsp/sdp_response_parser.h"
#include "runtime/driver_interface.h"
#include "runtime/time_stamp.h"

namespace velmora {

namespace ipcapture {
class IAudioFrame;
}

// Implemented by the audio channel: receives every frame the depacketizer made.
class IAudioParserClient {
  public:
    // The frame is valid during the call only. True when it reached the host.
    virtual bool OnAudioFrame(ipcapture::IAudioFrame* frame) = 0;

  protected:
    ~IAudioParserClient() = default;
};

// Puts audio RTP time stamps on the clock of the device's video, where it can (the channel, through
// the sender reports of both streams).
class IAudioClock {
  public:
    // The capture time (file time) of the sample with this RTP time stamp at this clock rate;
    // false when the channel cannot tell it.
    virtual bool MapCaptureTime(uint32_t rtpTimestamp, uint32_t clockRate, uint64_t& captureTime) = 0;

  protected:
    ~IAudioClock() = default;
};

// Rebuilds audio frames from the RTP payloads of one stream: G.711 and G.726 payloads are
// collected until the frame size is reached; AAC in the mpeg4-generic form (RFC 3640) is cut
// into access units by the AU headers the session description lays out, also several units per
// packet and units split over packets. Frames carry codec, format, bit rate, channel index, for
// AAC the decoder configuration, and the capture time of their first sample: from the clock, else
// from the RTP time stamps through a converter of their own at the stream's sample rate.
//
// Threads: one thread at a time feeds packets and sets the format (the channel hands a new
// format over on its packet thread); no lock.
class CBaseRTPAudioParser {
  public:
    CBaseRTPAudioParser(IDriver* driver, uint32_t channelIndex);

    // Appends to the G.711/G.726 collection; false (nothing appended) for null or fewer than 2 bytes.
    virtual bool AppendPayload(const uint8_t* data, size_t size);
    // Makes one host frame of `size` bytes of `buffer` (all of it when size is 0 or larger) and
    // hands it to the client.
    virtual void ProcessAudioFrame(const uint8_t* buffer, size_t bufferSize, size_t size);
    virtual ~CBaseRTPAudioParser();
    // One RTP payload of the stream, in arrival order. `marker` is the RTP marker bit: it ends
    // an AAC access unit split over several packets.
    virtual void OnRtpPacket(const uint8_t* payload, size_t size, uint16_t sequenceNumber, bool marker,
                             uint32_t rtpTimestamp);
    virtual void Reset();
    // The stream ended: hands the G.711/G.726 bytes collected so far to the client as a shorter
    // frame (they are the stream's last samples, not to be lost or joined to the next stream's)
    // and starts afresh; an AAC unit still in pieces is dropped.
    void Flush();

    CBaseRTPAudioParser(const CBaseRTPAudioParser&) = delete;
    CBaseRTPAudioParser& operator=(const CBaseRTPAudioParser&) = delete;

    void SetClient(IAudioParserClient* client) { m_client = client; }
    void SetClock(IAudioClock* clock) { m_clock = clock; }
    // A new stream format; the frame size follows it.
    void SetStreamFormat(const AUDIO_STREAM_FORMAT& format);
    void SetAacParameters(const AAC_PARAMETERS& parameters);
    const AUDIO_STREAM_FORMAT& GetStreamFormat() const { return m_format; }
    const AAC_PARAMETERS& GetAacParameters() const { return m_aac; }
    uint32_t GetFrameSize() const { return m_frameSize; }

    // The frame size a stream format asks for: 250 ms of G.711 at 8 kHz or of G.726, the AAC
    // bound from the bit rate.
    static uint32_t FrameSizeOf(const AUDIO_STREAM_FORMAT& format);
    // The two-byte AAC LC AudioSpecificConfig; false for a sample rate it cannot name.
    static bool BuildAudioSpecificConfig(uint32_t sampleRate, uint8_t channels, uint8_t (&config)[2]);

  private:
    void ParseAacPacket(const uint8_t* payload, size_t size, bool marker);
    void DropFragment() {
        m_fragment.clear();
        m_fragmentSize = 0;
    }
    // The largest access unit the AU header's size field can describe, within the frame limit.
    size_t MaxAccessUnitSize() const;
    void ReportOverflow(size_t bytes);
    // The capture time of the frame about to be made, as SYSTEMTIME.
    SYSTEMTIME FrameCaptureTime();

    CRTPSequenceCheck m_sequence;
    IAudioParserClient* m_client = nullptr;
    IAudioClock* m_clock = nullptr;
    IDriver* m_driver;
    uint32_t m_channelIndex;
    AUDIO_STREAM_FORMAT m_format;
    std::vector<uint8_t> m_payloadBuffer;
    uint32_t m_frameSize;
    // An AAC access unit that arrives in pieces, and the size its AU header announced.
    std::vector<uint8_t> m_fragment;
    size_t m_fragmentSize = 0;
    CTime m_lastOverflowReport;
    bool m_overflowReported = false;
    AAC_PARAMETERS m_aac;
    CTimeStampConverter m_timeStampConverter;
    // The RTP time stamp of the first sample of the frame about to be made.
    uint32_t m_frameTimestamp = 0;
};

}  // namespace velmora
