#pragma once

// Helpers of the depacketizer tests: fixture files, RTP captures, a recording channel.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "media/http_media_parser.h"
#include "media/rtp_media_parser.h"
#include "rtp/rtp_packet.h"
#include "support/fake_driver.h"
#include "support/fake_host.h"
#include "support/rtp_datagram.h"

namespace tessarine::test {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadFixture(const std::string& name) {
    std::ifstream in(std::string(TESSARINE_FIXTURES_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// An RTP capture: packets in RFC 4571 framing (16-bit big-endian length, then the packet).
inline std::vector<Bytes> ReadCapture(const std::string& name) {
    Bytes file = ReadFixture(name);
    std::vector<Bytes> packets;
    for (size_t i = 0; i + 2 <= file.size();) {
        size_t n = size_t{file[i]} << 8 | file[i + 1];
        EXPECT_LE(i + 2 + n, file.size()) << name;
        packets.emplace_back(file.begin() + i + 2, file.begin() + std::min(file.size(), i + 2 + n));
        i += 2 + n;
    }
    return packets;
}

inline velmora::CRTPPacket ParsePacket(const Bytes& datagram) {
    velmora::CRTPPacket packet;
    EXPECT_TRUE(packet.Parse(datagram.data(), datagram.size()));
    return packet;
}

// Builds an RTP datagram.
inline Bytes MakeRtp(uint16_t seq, uint32_t ts, bool marker, const Bytes& payload, uint8_t pt = 96) {
    return MakeRtpDatagram(seq, ts, marker, payload, pt);
}

inline void SetMarker(Bytes& datagram, bool marker) {
    datagram[1] = static_cast<uint8_t>((datagram[1] & 0x7F) | (marker ? 0x80 : 0));
}

struct DeliveredFrame {
    uint32_t codec;
    uint32_t width;
    uint32_t height;
    uint32_t sizeClass;
    bool captureTimeSet;
    std::string sourceName;
    Bytes bytes;
};

inline DeliveredFrame Record(velmora::ipcapture::IVideoFrame* frame) {
    auto* fake = dynamic_cast<FakeVideoFrame*>(frame);
    const uint8_t* data = frame->GetBuffer();
    return {frame->GetCodec(),
            frame->GetWidth(),
            frame->GetHeight(),
            frame->GetSizeClass(),
            fake && fake->CaptureTimeSet(),
            frame->GetSourceName() ? frame->GetSourceName() : "",
            Bytes(data, data + frame->GetDataSize())};
}

// The video channel as a depacketizer sees it: keeps what it is given.
class RecordingClient : public velmora::IMediaParserClient, public velmora::IMediaReceiver {
  public:
    std::vector<DeliveredFrame> frames;
    bool accept = true;
    std::pair<uint32_t, uint32_t> resolution{0, 0};

    bool OnFrame(velmora::ipcapture::IVideoFrame* frame) override {
        frames.push_back(Record(frame));
        return accept;
    }
    std::pair<uint32_t, uint32_t> GetResolution() override { return resolution; }
    void OnMediaFrame(velmora::ipcapture::IVideoFrame* frame) override { frames.push_back(Record(frame)); }
};

// A driver, a host allocator and a channel around one depacketizer.
template <class Parser>
struct ParserHarness {
    FakeDriver driver;
    FakeFrameAllocator allocator;
    RecordingClient client;
    std::unique_ptr<Parser> parser;

    ParserHarness() {
        driver.device.host = "192.0.2.7";
        driver.device.port = 8080;
        driver.allocator = &allocator;
        parser = std::make_unique<Parser>(&driver, "Tessarine");
        parser->SetClient(&client);
    }
    ~ParserHarness() {
        parser.reset();
        allocator.ExpectAllFramesReleased();
    }
    void Feed(const Bytes& datagram) { parser->ProcessPacket(ParsePacket(datagram)); }
    void Feed(const std::vector<Bytes>& datagrams) {
        for (const auto& d : datagrams)
            Feed(d);
    }
};

// NAL units of an Annex B stream (3- or 4-byte start codes), without their start codes.
inline std::vector<Bytes> SplitNalUnits(const Bytes& stream) {
    std::vector<Bytes> units;
    size_t start = std::string::npos;
    for (size_t i = 0; i + 3 <= stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            if (start != std::string::npos) {
                size_t end = i;
                while (end > start && stream[end - 1] == 0)
                    --end;  // a zero byte of a 4-byte start code
                units.emplace_back(stream.begin() + start, stream.begin() + end);
            }
            start = i + 3;
            i += 2;
        }
    }
    if (start != std::string::npos)
        units.emplace_back(stream.begin() + start, stream.end());
    return units;
}

// Access units: a new one starts at the first slice of a picture (first_mb_in_slice 0) or at a
// non-slice unit that follows a slice.
inline std::vector<std::vector<Bytes>> SplitAccessUnits(const Bytes& stream) {
    std::vector<std::vector<Bytes>> units;
    bool sliceSeen = false;
    for (auto& nal : SplitNalUnits(stream)) {
        uint8_t type = nal[0] & 0x1F;
        bool slice = type >= 1 && type <= 5;
        bool begins = slice ? (sliceSeen && (nal[1] & 0x80)) : sliceSeen;
        if (units.empty() || begins) {
            units.emplace_back();
            sliceSeen = false;
        }
        sliceSeen |= slice;
        units.back().push_back(std::move(nal));
    }
    return units;
}

}  // namespace tessarine::test
