#include "audio/rtp_audio_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "audio/audio_test_util.h"
#include "platform/clock.h"
#include "rtsp/sdp_response_parser.h"
#include "support/fake_driver.h"
#include "support/fake_host.h"

namespace tessarine::test {
namespace {

using velmora::AAC_PARAMETERS;
using velmora::AUDIO_STREAM_FORMAT;
using velmora::CBaseRTPAudioParser;

// The channel's side: hands every frame to a fake host sink, as the running channel does.
class SinkClient : public velmora::IAudioParserClient {
  public:
    explicit SinkClient(FakeAudioSink& sink) : sink_(sink) {}
    bool OnAudioFrame(ip::IAudioFrame* frame) override { return sink_.DeliverAudioFrame(frame); }

  private:
    FakeAudioSink& sink_;
};

class AudioParserTest : public ::testing::Test {
  protected:
    AudioParserTest() {
        driver.device.host = "10.1.2.3";
        driver.device.port = 8080;
        driver.device.connectionTimeout = driver.device.dataTimeout = 10000;
        driver.allocator = &allocator;
        parser.SetClient(&client);
    }
    ~AudioParserTest() override { EXPECT_TRUE(allocator.ExpectAllFramesReleased()); }

    void Format(uint32_t codec, uint32_t rate, uint32_t bitRate, uint8_t channels = 1, uint8_t bits = 16) {
        AUDIO_STREAM_FORMAT format;
        format.codec = codec;
        format.sampleRate = rate;
        format.bitRate = bitRate;
        format.channels = channels;
        format.bitsPerSample = bits;
        parser.SetStreamFormat(format);
    }
    void Aac(uint32_t rate, uint8_t channels, const Bytes& config = {}, uint32_t sizeLength = 13,
             uint32_t indexLength = 3) {
        Format(ip::kCodecAac, rate, 0, channels, 0);
        AAC_PARAMETERS aac;
        aac.config = config;
        aac.sizeLength = sizeLength;
        aac.indexLength = aac.indexDeltaLength = indexLength;
        parser.SetAacParameters(aac);
    }
    void Feed(const Bytes& payload, bool marker = true) {
        parser.OnRtpPacket(payload.data(), payload.size(), seq++, marker, ts += 1024);
    }
    // Plays an RTP capture into the parser with a description's format, as the channel does.
    void Play(const std::string& capture, const std::string& sdp) {
        velmora::CSDPResponseParser description;
        ASSERT_TRUE(description.Parse(ReadText(sdp)));
        AUDIO_STREAM_FORMAT format = description.GetDescription().audioFormat;
        if (format.codec != ip::kCodecAac)
            format.bitsPerSample = 16;
        if (format.bitRate == 0 && format.codec != ip::kCodecAac)
            format.bitRate = 64000;
        parser.SetStreamFormat(format);
        parser.SetAacParameters(description.GetDescription().aac);
        for (const Bytes& datagram : ReadCapture(capture)) {
            const velmora::CRTPPacket packet = ParsePacket(datagram);
            parser.OnRtpPacket(packet.GetPayload(), packet.GetPayloadLength(), packet.GetSequenceNumber(),
                               packet.GetMarker() != 0, packet.GetTimestamp());
        }
    }

    FakeDriver driver;
    FakeFrameAllocator allocator;
    FakeAudioSink sink{&allocator};
    SinkClient client{sink};
    CBaseRTPAudioParser parser{&driver, 7};
    uint16_t seq = 100;
    uint32_t ts = 5000;
};

uint64_t FileTimeOf(const SYSTEMTIME& time) {
    uint64_t fileTime = 0;
    EXPECT_TRUE(velmora::platform::SystemTimeToFileTime(time, &fileTime));
    return fileTime;
}

TEST_F(AudioParserTest, FramesCarryCaptureTimesThatStepByTheirDuration) {
    // Fed at once, so that the local clock does not pull the times: each frame is its duration
    // after the one before (SYSTEMTIME holds whole milliseconds).
    struct Case {
        const char* name;
        uint32_t codec, rate;
        size_t payload;           // bytes per packet, after the AU header section for AAC
        uint32_t unitsPerPacket;  // AAC
        uint32_t ticksPerPacket;
        double frameMs;
        uint32_t packets;  // within the first 100 frames, which the converter takes at the nominal rate
    } cases[] = {
        {"AAC 48 kHz, one unit a packet", ip::kCodecAac, 48000, 200, 1, 1024, 1024 / 48.0, 40},
        {"AAC 44.1 kHz, two units a packet", ip::kCodecAac, 44100, 200, 2, 2048, 1024 / 44.1, 40},
        {"G.711 20 ms packets", ip::kCodecG711MuLaw, 8000, 160, 0, 160, 260.0, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink.Clear();
        parser.Flush();
        if (c.codec == ip::kCodecAac)
            Aac(c.rate, 1);
        Format(c.codec, c.rate, c.codec == ip::kCodecAac ? 0 : 64000);
        for (uint32_t i = 0; i < c.packets; ++i) {
            Bytes packet;
            if (c.codec == ip::kCodecAac) {
                packet = {0x00, static_cast<uint8_t>(16 * c.unitsPerPacket)};
                for (uint32_t u = 0; u < c.unitsPerPacket; ++u) {
                    packet.push_back(static_cast<uint8_t>(c.payload >> 5));
                    packet.push_back(static_cast<uint8_t>(c.payload << 3));
                }
            }
            packet.resize(packet.size() + c.payload * std::max(c.unitsPerPacket, 1u), 0x55);
            parser.OnRtpPacket(packet.data(), packet.size(), seq++, true, ts += c.ticksPerPacket);
        }
        const auto frames = sink.Frames();
        ASSERT_GE(frames.size(), 4u);
        const uint64_t first = FileTimeOf(frames[0].captureTime);
        for (size_t i = 1; i < frames.size(); ++i) {
            ASSERT_NE(frames[i].captureTime.wYear, 0) << "frame " << i;
            const double ms = static_cast<double>(FileTimeOf(frames[i].captureTime) - first) / 10000.0;
            EXPECT_NEAR(ms, c.frameMs * static_cast<double>(i), 1.0) << "frame " << i;
        }
    }
}

// Maps every RTP time stamp to a time of its own, as the channel does through sender reports.
class FixedClock : public velmora::IAudioClock {
  public:
    bool MapCaptureTime(uint32_t rtpTimestamp, uint32_t clockRate, uint64_t& captureTime) override {
        rates.push_back(clockRate);
        if (!mapping)
            return false;
        captureTime = kBase + uint64_t{rtpTimestamp} * 10000;  // one tick a millisecond
        return true;
    }
    static constexpr uint64_t kBase = 133000000000000000ull;
    bool mapping = true;
    std::vector<uint32_t> rates;
};

TEST_F(AudioParserTest, TheChannelsClockGivesTheCaptureTimeWhereItCan) {
    FixedClock clock;
    parser.SetClock(&clock);
    Aac(48000, 1);
    Format(ip::kCodecAac, 48000, 0);
    auto feedUnit = [&](uint32_t rtp) {
        const Bytes packet = {0x00, 0x10, 0x00, 0x20, 0x11, 0x11, 0x11, 0x11};
        parser.OnRtpPacket(packet.data(), packet.size(), seq++, true, rtp);
    };
    feedUnit(1000);
    feedUnit(2024);
    clock.mapping = false;  // no sender reports: the stream's own converter
    feedUnit(3048);
    const auto frames = sink.Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(FileTimeOf(frames[0].captureTime), FixedClock::kBase + 1000 * 10000);
    EXPECT_EQ(FileTimeOf(frames[1].captureTime), FixedClock::kBase + 2024 * 10000);
    const double fromNow = static_cast<double>(FileTimeOf(frames[2].captureTime)) -
                           static_cast<double>(velmora::platform::GetSystemTimeAsFileTime());
    EXPECT_NEAR(fromNow / 1e7, 0.0, 5.0);  // seconds
    EXPECT_EQ(clock.rates, (std::vector<uint32_t>{48000, 48000, 48000}));
    parser.SetClock(nullptr);
}

TEST_F(AudioParserTest, G711AndG726PayloadsAreCollectedUpToTheFrameSize) {
    // 160-byte packets (20 ms at 8 kHz): a frame is the first multiple of 160 that reaches the
    // frame size, which is 250 ms of audio.
    struct Case {
        uint32_t codec, bitRate, frameSize, packetsPerFrame;
    } cases[] = {
        {ip::kCodecG711MuLaw, 64000, 2000, 13}, {ip::kCodecG711ALaw, 64000, 2000, 13},
        {ip::kCodecG726, 16000, 500, 4},        {ip::kCodecG726, 24000, 750, 5},
        {ip::kCodecG726, 32000, 1000, 7},       {ip::kCodecG726, 40000, 1250, 8},
        {ip::kCodecG726, 8000, 8000, 50},
    };
    for (const Case& c : cases) {
        sink.Clear();
        parser.Reset();
        Format(c.codec, 8000, c.bitRate);
        EXPECT_EQ(parser.GetFrameSize(), c.frameSize);
        Bytes payload(160);
        for (uint32_t i = 0; i < 2 * c.packetsPerFrame; ++i) {
            std::fill(payload.begin(), payload.end(), static_cast<uint8_t>(i));
            Feed(payload);
            EXPECT_EQ(sink.FrameCount(), (i + 1) / c.packetsPerFrame) << c.frameSize << " after packet " << i;
        }
        const auto frames = sink.Frames();
        ASSERT_EQ(frames.size(), 2u);
        const AudioFrameRecord& f = frames[1];
        EXPECT_EQ(f.codec, c.codec);
        EXPECT_EQ(f.bytes.size(), 160u * c.packetsPerFrame);
        EXPECT_EQ(f.bytes.front(), c.packetsPerFrame);  // the second frame starts with its own packet
        EXPECT_EQ(f.sampleRate, 8000u);
        EXPECT_EQ(f.bitsPerSample, 16u);
        EXPECT_FALSE(f.stereo);
        EXPECT_EQ(f.bitrate, c.bitRate);
        EXPECT_EQ(f.channel, 7);
        EXPECT_TRUE(f.complete);
        EXPECT_EQ(f.sourceName, "Tessarine");
        EXPECT_TRUE(f.codecConfig.empty());
    }
}

TEST_F(AudioParserTest, ASequenceGapDropsTheBytesCollectedSoFar) {
    Format(ip::kCodecG711MuLaw, 8000, 64000);
    Bytes payload(160, 0x11);
    for (int i = 0; i < 5; ++i)
        Feed(payload);
    seq += 3;  // lost packets
    Bytes after(160, 0x22);
    for (int i = 0; i < 13; ++i)
        Feed(after);
    const auto frames = sink.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, Bytes(2080, 0x22));
    // A payload below two bytes adds nothing.
    Feed(Bytes{1});
    EXPECT_EQ(sink.FrameCount(), 1u);
}

TEST_F(AudioParserTest, AtTheEndOfAStreamItsLastBytesAreAShortFrameAndAnAacPieceIsDropped) {
    Format(ip::kCodecG711MuLaw, 8000, 64000);
    for (int i = 0; i < 5; ++i)
        Feed(Bytes(160, 0x11));
    parser.Flush();
    ASSERT_EQ(sink.FrameCount(), 1u);
    EXPECT_EQ(sink.Frames()[0].bytes, Bytes(800, 0x11));
    parser.Flush();  // nothing held: no empty frame
    EXPECT_EQ(sink.FrameCount(), 1u);
    // The next stream's frame holds its own bytes only, even where its numbers follow on.
    for (int i = 0; i < 13; ++i)
        Feed(Bytes(160, 0x22));
    ASSERT_EQ(sink.FrameCount(), 2u);
    EXPECT_EQ(sink.Frames()[1].bytes, Bytes(2080, 0x22));

    sink.Clear();
    Aac(16000, 1);
    Feed({0x00, 0x10, 0x00, 0x30, 1, 2}, false);  // the first 2 bytes of a 6-byte unit
    parser.Flush();
    EXPECT_EQ(sink.FrameCount(), 0u);
    // Bytes of the next stream that would complete it make no unit of two streams.
    Feed({0x00, 0x10, 0x00, 0x30, 3, 4, 5, 6}, true);
    EXPECT_EQ(sink.FrameCount(), 0u);
}

TEST_F(AudioParserTest, OneAacUnitPerPacketCarriesTheDescriptionsConfiguration) {
    Aac(44100, 2, {0x12, 0x10, 0x56, 0xE5});
    Bytes packet = {0x00, 0x10, 0x00, 0x80};  // one 16-bit header: 16 bytes, index 0
    for (uint8_t i = 0; i < 16; ++i)
        packet.push_back(i);
    Feed(packet);
    const auto frames = sink.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].codec, ip::kCodecAac);
    EXPECT_EQ(frames[0].bytes, Bytes(packet.begin() + 4, packet.end()));
    EXPECT_EQ(frames[0].codecConfig, (Bytes{0x12, 0x10, 0x56, 0xE5}));
    EXPECT_EQ(frames[0].sampleRate, 44100u);
    EXPECT_TRUE(frames[0].stereo);
}

TEST_F(AudioParserTest, AacConfigurationIsBuiltFromTheFormatWhenTheDescriptionHasNone) {
    struct Case {
        uint32_t rate;
        uint8_t channels;
        Bytes config;
        bool stereo;
    } cases[] = {
        {44100, 2, {0x12, 0x10}, true},
        {16000, 1, {0x14, 0x08}, false},
        {8000, 6, {0x15, 0xB0}, false},  // more than two channels are reported as mono
        {37800, 1, {}, false},           // no frequency index: no configuration
    };
    for (const Case& c : cases) {
        sink.Clear();
        Aac(c.rate, c.channels);
        Feed({0x00, 0x10, 0x00, 0x10, 0xAA, 0xBB});
        const auto frames = sink.Frames();
        ASSERT_EQ(frames.size(), 1u) << c.rate;
        EXPECT_EQ(frames[0].codecConfig, c.config) << c.rate;
        EXPECT_EQ(frames[0].stereo, c.stereo) << c.rate;
    }
}

TEST_F(AudioParserTest, EveryAacUnitOfAPacketIsDelivered) {
    // AU-headers-length 32: two headers, 3 and 2 bytes, then the units back to back.
    Aac(16000, 1);
    Feed({0x00, 0x20, 0x00, 0x18, 0x00, 0x10, 1, 2, 3, 4, 5});
    // Other header lengths from the description: 6-bit sizes and 2-bit indices, one byte each.
    Aac(16000, 1, {}, 6, 2);
    Feed({0x00, 0x18, 0x04, 0x08, 0x14, 9, 8, 7, 6, 5, 4, 3, 2});
    // A header section that promises more data than the packet holds spoils the whole packet.
    Feed({0x00, 0x20, 0x00, 0x18, 0x00, 0x30, 1, 2, 3, 4, 5});
    std::vector<Bytes> units;
    for (const auto& f : sink.Frames())
        units.push_back(f.bytes);
    EXPECT_EQ(units, (std::vector<Bytes>{{1, 2, 3}, {4, 5}, {9}, {8, 7}, {6, 5, 4, 3, 2}}));
}

TEST_F(AudioParserTest, EveryAuHeaderFieldTheFormatLineAnnouncesIsRead) {
    // Senders that add RAP-flags, stream states or an auxiliary section (RFC 3640): the header
    // bytes below are laid out field by field as the comments say.
    struct Case {
        const char* what;
        const char* fmtp;  // after "mode=AAC-hbr;sizelength=13;indexlength=3;indexdeltalength=3;"
        Bytes headers;     // AU-headers-length, the AU-header section and the auxiliary section
        std::vector<Bytes> units;
    } cases[] = {
        // size 2, index 0, RAP 1 | size 1, delta 0, RAP 0
        {"RAP-flags", "randomaccessindication=1", {0x00, 0x22, 0x00, 0x10, 0x80, 0x04, 0x00}, {{1, 2}, {3}}},
        // size 3, index 0, stream state 1010
        {"stream states", "streamstateindication=4", {0x00, 0x14, 0x00, 0x18, 0xA0}, {{1, 2, 3}}},
        // size 2, index 0; auxiliary size 12 (8 bits), 12 bits of data, 4 bits of padding
        {"an auxiliary section",
         "auxiliarydatasizelength=8",
         {0x00, 0x10, 0x00, 0x10, 0x0C, 0xAB, 0xC0},
         {{1, 2}}},
        // size 2, index 0, CTS-flag 0, DTS-flag 1, DTS-delta 5, RAP 1, state 3 |
        // size 3, delta 0, CTS-flag 1, CTS-delta 2, DTS-flag 0, RAP 0, state 0;
        // auxiliary size 8 (16 bits), one byte of data
        {"every field at once",
         "ctsdeltalength=3;dtsdeltalength=3;randomaccessindication=1;streamstateindication=2;"
         "auxiliarydatasizelength=16",
         {0x00, 0x30, 0x00, 0x10, 0x6F, 0x00, 0x18, 0xA0, 0x00, 0x08, 0x5A},
         {{1, 2}, {3, 4, 5}}},
        // The auxiliary size announces more bits than the packet holds: nothing is delivered.
        {"an auxiliary section past the end",
         "auxiliarydatasizelength=8",
         {0x00, 0x10, 0x00, 0x10, 0x30},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sink.Clear();
        velmora::CSDPResponseParser description;
        ASSERT_TRUE(description.Parse(std::string("v=0\r\nm=audio 0 RTP/AVP 97\r\n"
                                                  "a=rtpmap:97 mpeg4-generic/16000/1\r\n"
                                                  "a=fmtp:97 streamtype=5; mode=AAC-hbr; sizelength=13; "
                                                  "indexlength=3; indexdeltalength=3; ") +
                                      c.fmtp + "\r\n"));
        Format(ip::kCodecAac, 16000, 0, 1, 0);
        parser.SetAacParameters(description.GetDescription().aac);
        Bytes packet = c.headers;
        for (const Bytes& unit : c.units)
            packet.insert(packet.end(), unit.begin(), unit.end());
        Feed(packet);
        std::vector<Bytes> units;
        for (const auto& f : sink.Frames())
            units.push_back(f.bytes);
        EXPECT_EQ(units, c.units);
    }
}

TEST_F(AudioParserTest, AFragmentedAacUnitIsJoinedUpToTheMarker) {
    Aac(16000, 1);
    const Bytes header = {0x00, 0x10, 0x00, 0x30};  // a unit of 6 bytes
    auto fragment = [&](Bytes data) {
        Bytes p = header;
        p.insert(p.end(), data.begin(), data.end());
        return p;
    };
    Feed(fragment({1, 2}), false);
    Feed(fragment({3, 4}), false);
    Feed(fragment({5, 6}), true);
    ASSERT_EQ(sink.FrameCount(), 1u);
    EXPECT_EQ(sink.Frames()[0].bytes, (Bytes{1, 2, 3, 4, 5, 6}));

    struct Damage {
        const char* what;
        std::function<void()> play;
    } damages[] = {
        {"a lost fragment",
         [&] {
             Feed(fragment({1, 2}), false);
             seq++;
             Feed(fragment({5, 6}), true);
         }},
        {"a malformed header",
         [&] {
             Feed(fragment({1, 2}), false);
             Feed({0x00, 0x40, 0x00}, false);
             Feed(fragment({3, 4, 5, 6}), true);
         }},
        {"more bytes than announced",
         [&] {
             Feed(fragment({1, 2, 3, 4}), false);
             Feed(fragment({5, 6, 7}), true);
         }},
        {"the marker before the unit is whole",
         [&] {
             Feed(fragment({1, 2}), false);
             Feed(fragment({3}), true);
         }},
    };
    for (const Damage& d : damages) {
        sink.Clear();
        d.play();
        EXPECT_EQ(sink.FrameCount(), 0u) << d.what;
        // The next unit is whole again.
        Feed(fragment({1, 2, 3}), false);
        Feed(fragment({4, 5, 6}), true);
        EXPECT_EQ(sink.FrameCount(), 1u) << "after " << d.what;
    }
}

TEST_F(AudioParserTest, AUnitLargerThanTheHeaderCanDescribeIsDroppedAndReported) {
    Aac(16000, 1, {}, 4, 0);  // 4-bit sizes: at most 15 bytes
    // A fragment announcing 15 bytes is fine; 4-bit size 0xF and then more data than that is not.
    Feed({0x00, 0x04, 0xF0, 1, 2, 3}, false);
    for (int i = 0; i < 5; ++i)
        Feed({0x00, 0x04, 0xF0, 1, 2, 3}, false);  // 18 bytes of a 15-byte unit
    Feed({0x00, 0x04, 0xF0, 1, 2, 3}, true);
    EXPECT_EQ(sink.FrameCount(), 0u);
    // The description's sizes wider than 32 bits make every packet unusable.
    Aac(16000, 1, {}, 40, 3);
    Feed({0x00, 0x10, 0x00, 0x10, 0xAA, 0xBB});
    EXPECT_EQ(sink.FrameCount(), 0u);
    // A unit beyond the frame limit (only wide size fields can announce one) is dropped, and the
    // overflow is logged once.
    Aac(16000, 1, {}, 32, 0);
    Feed({0x00, 0x20, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}, false);
    Feed({0x00, 0x20, 0xFF, 0xFF, 0xFF, 0xFF, 4, 5, 6}, true);
    EXPECT_EQ(sink.FrameCount(), 0u);
    size_t overflows = 0;
    for (const auto& r : driver.Records())
        overflows +=
            r.text.find("ParseACCData: Audio buffer overflow max=10485760 mAudioBuffer=4294967295") !=
            std::string::npos;
    EXPECT_EQ(overflows, 1u);
}

TEST_F(AudioParserTest, ARefusedFrameIsLoggedWithTheDeviceAndRestartsTheSequence) {
    sink.SetMode(SinkMode::Refuse);
    Format(ip::kCodecG711ALaw, 8000, 64000);
    Feed(Bytes(2000, 1));
    EXPECT_TRUE(
        driver.Logged("velmora::CBaseRTPAudioParser::ProcessAudioFrame: Audio-frame processing error, "
                      "camera 10.1.2.3:8080",
                      1));
    sink.SetMode(SinkMode::Throw);
    Feed(Bytes(2000, 1));  // a host that throws counts as a refusal
    EXPECT_EQ(sink.FrameCount(), 2u);
    allocator.SetRefuseFrames(true);
    Feed(Bytes(2000, 1));
    EXPECT_TRUE(driver.Logged("ProcessAudioFrame: Unable to allocate  memory for audio frame!", 1));
}

TEST_F(AudioParserTest, FfmpegCapturesGiveTheSourceTracks) {
    for (const AudioFixture& fixture : kAudioFixtures) {
        sink.Clear();
        parser.Reset();
        Play(std::string("audio/") + fixture.name + ".ffmpeg.rtp",
             std::string("audio/") + fixture.name + ".sdp");
        const auto frames = sink.Frames();
        ASSERT_FALSE(frames.empty()) << fixture.name;
        EXPECT_EQ(frames[0].codec, fixture.codec) << fixture.name;
        EXPECT_EQ(frames[0].sampleRate, fixture.sampleRate) << fixture.name;
        EXPECT_EQ(frames[0].stereo, fixture.stereo) << fixture.name;
        if (fixture.codec == ip::kCodecAac) {
            EXPECT_EQ(frames[0].codecConfig, (Bytes{0x12, 0x10})) << fixture.name;
            // Every unit of the capture arrives (ffmpeg's muxer leaves out the last few units of
            // the source).
            EXPECT_EQ(frames.size(), CaptureAacUnits(std::string("audio/") + fixture.name + ".ffmpeg.rtp"))
                << fixture.name;
        }
        ExpectSourceAudio(fixture, frames);
    }
}

}  // namespace
}  // namespace tessarine::test
