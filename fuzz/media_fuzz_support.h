/*
 * Supplies the host side that a media parser needs, so that fuzz targets and benchmarks can run
 * one alone. A parser gets its allocator from Driver, fills the frames that it creates and hands
 * them to Client, which reads them through to the reported data size. FeedPackets turns fuzz input
 * into RTP packets for the parser, and FuzzDepacketizer sets up the whole chain before calling it.
 * Frame sizes are kept exact and data sizes unchecked, so that a parser's mistake becomes a bad
 * memory access that a sanitizer can report.
 */
#pragma once

// A minimal driver and host for the depacketizer fuzz targets.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "media/http_media_parser.h"
#include "media/rtp_media_parser.h"
#include "rtp/rtp_packet.h"
#include "support/rtp_datagram.h"

namespace fuzz {

namespace ip = velmora::ipcapture;

class Frame final : public ip::IVideoFrame {
  public:
    // The buffer has exactly the requested size, with no slack to hide a write past its end.
    explicit Frame(uint32_t size) : m_buffer(size) {}
    uint32_t GetSize() override { return static_cast<uint32_t>(m_buffer.size()); }
    uint8_t* GetBuffer() override { return m_buffer.data(); }
    uint32_t GetDataSize() override { return m_dataSize; }
    // Stored without a check against the buffer. A value that is too large makes Client::Touch
    // read past the end, which is how the mistake shows.
    void SetDataSize(uint32_t bytes) override { m_dataSize = bytes; }
    void SetCaptureTimeNow() override {}
    void SetCaptureTime(const SYSTEMTIME&) override {}
    SYSTEMTIME GetCaptureTime() override { return {}; }
    const char* GetSourceName() override { return "fuzz"; }
    uint32_t GetCodec() override { return 0; }
    void SetCodec(uint32_t) override {}
    uint32_t GetHeight() override { return 0; }
    void SetHeight(uint32_t) override {}
    uint32_t GetWidth() override { return 0; }
    void SetWidth(uint32_t) override {}
    uint32_t GetSizeClass() override { return 0; }
    void SetSizeClass(uint32_t) override {}

  private:
    std::vector<uint8_t> m_buffer;
    uint32_t m_dataSize = 0;
};

// Keeps the bytes and the configuration, so that the sanitizers see every read of them.
class AudioFrame final : public ip::IAudioFrame {
  public:
    void SetData(const uint8_t* data, uint32_t size) override { m_data.assign(data, data + size); }
    const uint8_t* GetData() override { return m_data.data(); }
    uint32_t GetDataSize() override { return static_cast<uint32_t>(m_data.size()); }
    uint32_t GetCodec() override { return 0; }
    void Complete() override {}
    bool IsComplete() override { return true; }
    const char* GetSourceName() override { return "fuzz"; }
    void SetCaptureTime(const SYSTEMTIME&) override {}
    SYSTEMTIME GetCaptureTime() override { return {}; }
    // The cast loses nothing, since SetCodecConfig takes an 8-bit size and so stores at most 255
    // bytes.
    uint8_t GetCodecConfigSize() override { return static_cast<uint8_t>(m_config.size()); }
    void SetCodecConfig(uint8_t size, const uint8_t* data) override { m_config.assign(data, data + size); }
    uint32_t GetBitrate() override { return 0; }
    void SetBitrate(uint32_t) override {}
    const uint8_t* GetCodecConfig() override { return m_config.data(); }
    void SetChannel(uint8_t) override {}
    uint8_t GetChannel() override { return 0; }
    uint32_t GetSampleRate() override { return 0; }
    uint32_t GetBitsPerSample() override { return 0; }
    bool IsStereo() override { return false; }
    void SetCodec(uint32_t) override {}
    void SetAudioFormat(uint32_t, uint32_t, bool) override {}

  private:
    std::vector<uint8_t> m_data;
    std::vector<uint8_t> m_config;
};

class Allocator final : public ip::IFrameAllocator {
  public:
    // 64 MiB. The limit is only reported here; CreateVideoFrame does not enforce it.
    uint32_t GetMaxFrameSize() override { return 64u << 20; }
    ip::IVideoFrame* CreateVideoFrame(uint32_t, uint32_t size, const char*) override {
        // The caller owns the frame until it passes it to ReleaseVideoFrame, which deletes it. A
        // frame that is never released is a leak.
        return new Frame(size);
    }
    ip::IAudioFrame* CreateAudioFrame(uint32_t, uint32_t, const char*) override { return new AudioFrame; }
    void ReleaseFrame(ip::IAudioFrame* frame) override { delete frame; }
    uint32_t GetFrameCount() override { return 0; }
    void ReleaseVideoFrame(ip::IVideoFrame* frame) override { delete frame; }
};

class Driver final : public velmora::IDriver {
  public:
    // A member, so the pointer from GetFrameAllocator is valid only while this driver lives.
    Allocator allocator;
    std::string GetDeviceName() override { return "fuzz"; }
    void DebugMessage(unsigned, const char*, ...) override {}
    std::string GetDriverName() override { return "Tessarine"; }
    std::string GetHostDirectory() override { return "./"; }
    velmora::DEVICE_INFO GetDeviceInfo() override { return {}; }
    std::pair<uint32_t, uint32_t> GetDeviceValues() override { return {1, 1}; }
    ip::IFrameAllocator* GetFrameAllocator() override { return &allocator; }
    uint32_t GetOptionFlag() override { return 0; }
    uint32_t GetStreamType() override { return 3; }
    uint32_t GetChannelCount() override { return 1; }
    std::string GetParameter(uint32_t) override { return {}; }
    int32_t GetParameterInt(uint32_t) override { return 0; }
    velmora::CHANNEL_PARAMS GetChannelParams(uint32_t) override { return {}; }
};

// Reads every frame's bytes, so that a frame built past its data shows under the sanitizers.
class Client final : public velmora::IMediaParserClient, public velmora::IMediaReceiver {
  public:
    uint32_t width = 0, height = 0;
    unsigned sum = 0;
    bool OnFrame(ip::IVideoFrame* frame) override {
        Touch(frame);
        // The answer depends on the bytes seen so far, so both results occur and the same input
        // always replays the same way. A running sum of 16 gives false, 17 gives true.
        return (sum & 7) != 0;
    }
    std::pair<uint32_t, uint32_t> GetResolution() override { return {width, height}; }
    void OnMediaFrame(ip::IVideoFrame* frame) override { Touch(frame); }

  private:
    void Touch(ip::IVideoFrame* frame) {
        const uint8_t* data = frame->GetBuffer();
        for (uint32_t i = 0; i < frame->GetDataSize(); ++i)
            sum += data[i];
    }
};

// Input: records of [flags][length (16 bits)][payload]; flags bit 0 the marker, bit 1 a
// sequence gap. Each becomes one RTP packet for `parser`.
inline void FeedPackets(velmora::CRTPMediaParser& parser, const uint8_t* data, size_t size) {
    uint16_t seq = 0;
    uint32_t ts = 0;
    velmora::CRTPPacket packet;
    // A record needs its 3 header bytes; one or two bytes left at the end are ignored.
    while (size >= 3) {
        uint8_t flags = data[0];
        // The length is big-endian and cut to what remains: bytes 1 and 0 ask for 256, but with 10
        // bytes left the payload is 7. A length of 0 still uses up the header, so the loop always
        // ends.
        size_t length = std::min<size_t>(size - 3, size_t{data[1]} << 8 | data[2]);
        // Steps by 1, or by 2 when bit 1 is set, which looks like one lost packet. The cast wraps
        // 65535 to 0, as RTP sequence numbers do.
        seq = static_cast<uint16_t>(seq + 1 + (flags >> 1 & 1));
        ts += (flags & 1) ? 3600 : 0;
        auto datagram = tessarine::test::MakeRtpDatagram(seq, ts, flags & 1, std::span(data + 3, length));
        // A datagram that does not parse is skipped, but its sequence number is already used, so
        // the parser sees a gap there.
        if (packet.Parse(datagram.data(), datagram.size()))
            parser.ProcessPacket(packet);
        data += 3 + length;
        size -= 3 + length;
    }
}

// A whole fuzz run of one RTP depacketizer. The first bytes give the channel's resolution and
// the codec data of the session description; the rest are packets for FeedPackets.
template <class Parser>
int FuzzDepacketizer(const uint8_t* data, size_t size) {
    // Driver and client are declared before the parser so that they are destroyed after it; the
    // parser is given pointers to both.
    Driver driver;
    Client client;
    Parser parser(&driver, "fuzz");
    parser.SetClient(&client);
    // A shorter input leaves the resolution at 0 by 0 and sets no codec data, but still goes to
    // FeedPackets.
    if (size >= 4) {
        // Multiples of 16 from 0 to 4080; a byte of 120 gives 1920.
        client.width = data[0] * 16u;
        client.height = data[1] * 16u;
        // Cut to the bytes after the 4-byte header: a count of 200 in a 50-byte input gives 46.
        size_t n = std::min<size_t>(data[2], size - 4);
        std::vector<uint8_t> codecData(data + 4, data + 4 + n);
        // The same bytes go into all three arguments, and before any packet, so the packets meet a
        // parser that is already configured.
        parser.SetCodecData(codecData, codecData, codecData);
        data += 4 + n;
        size -= 4 + n;
    }
    FeedPackets(parser, data, size);
    return 0;
}

}  // namespace fuzz
