#include "rtp/media_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace velmora {
namespace {

constexpr uint64_t kMs = 10000;  // file time units
constexpr uint64_t kCapture = 134000000000000000ull;

uint64_t g_now = kCapture;
uint64_t FakeNow() {
    return g_now;
}

// NTP time of `seconds` plus `ms` milliseconds, as a sender report carries it.
uint64_t Ntp(uint64_t seconds, uint64_t ms) {
    return seconds << 32 | (ms << 32) / 1000;
}

TEST(MediaClock, MapsRtpTimeThroughTheSenderReport) {
    const CSenderReport report{1, Ntp(3900000000u, 500), 1000};
    const int64_t at = CMediaClock::WallClockOf(report, 90000, 1000);
    EXPECT_EQ(CMediaClock::WallClockOf(report, 90000, 1000 + 9000), at + 100 * static_cast<int64_t>(kMs));
    EXPECT_EQ(CMediaClock::WallClockOf(report, 48000, 1000 - 4800), at - 100 * static_cast<int64_t>(kMs));
    // Across the wrap of the 32-bit time stamp.
    const CSenderReport late{1, report.ntpTime, 0xFFFFFF00u};
    EXPECT_EQ(CMediaClock::WallClockOf(late, 8000, 0x00000040u),
              CMediaClock::WallClockOf(late, 8000, 0xFFFFFF00u) + (0x140 * int64_t{10000000} / 8000));
}

TEST(MediaClock, AudioOfAMomentGetsTheCaptureTimeOfTheVideoOfThatMoment) {
    // The two streams start their RTP clocks at unrelated values and report at different moments.
    struct Case {
        const char* name;
        uint64_t audioReportMs;  // NTP milliseconds of the audio report, after the video's
        uint32_t audioRate;
    } cases[] = {
        {"AAC 48 kHz", 1234, 48000}, {"G.711", 40, 8000}, {"AAC 44.1 kHz, reported first", 0, 44100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_now = kCapture;
        auto clock = std::make_shared<CMediaClock>(&FakeNow);
        const CSenderReport video{1, Ntp(3900000000u, 0), 555000};
        const CSenderReport audio{2, Ntp(3900000000u, c.audioReportMs), 77};
        // The video frame 2 s after its report was captured at kCapture.
        clock->NoteVideoFrame(video, 90000, 555000 + 2 * 90000, kCapture);
        // The audio sample of the same NTP moment.
        const uint32_t audioRtp = 77 + static_cast<uint32_t>((2000 - c.audioReportMs) * c.audioRate / 1000);
        uint64_t time = 0;
        ASSERT_TRUE(clock->MapAudio(audio, c.audioRate, audioRtp, time));
        EXPECT_NEAR(static_cast<double>(time), static_cast<double>(kCapture), 1.0 * kMs);
        // Half a second of audio later is half a second later.
        ASSERT_TRUE(clock->MapAudio(audio, c.audioRate, audioRtp + c.audioRate / 2, time));
        EXPECT_NEAR(static_cast<double>(time), static_cast<double>(kCapture + 500 * kMs), 1.0 * kMs);
    }
}

TEST(MediaClock, FollowsTheVideosJumpsAndForgetsAnEndedVideo) {
    int device = 0;
    auto clock = CMediaClock::ForInput(&device, 3);
    EXPECT_EQ(CMediaClock::ForInput(&device, 3), clock);  // one per input
    EXPECT_NE(CMediaClock::ForInput(&device, 2), clock);
    const CSenderReport video{1, Ntp(3900000000u, 0), 0};
    const CSenderReport audio{2, Ntp(3900000000u, 0), 0};
    uint64_t time = 0;
    EXPECT_FALSE(clock->MapAudio(audio, 8000, 8000, time));  // no video yet
    clock->NoteVideoFrame(video, 90000, 90000, kCapture);
    ASSERT_TRUE(clock->MapAudio(audio, 8000, 8000, time));
    EXPECT_EQ(time, kCapture);
    // After a stall the video's times run 150 ms ahead: so do the audio's.
    clock->NoteVideoFrame(video, 90000, 2 * 90000, kCapture + 1150 * kMs);
    ASSERT_TRUE(clock->MapAudio(audio, 8000, 2 * 8000, time));
    EXPECT_EQ(time, kCapture + 1150 * kMs);
    clock->ForgetVideo();
    EXPECT_FALSE(clock->MapAudio(audio, 8000, 2 * 8000, time));
}

// The distance is the one the video had at the audio's moment, not at its arrival: sound of the
// moment before a stall that comes after the late frame keeps the old times; during the fall-back
// the sound between two frames follows it smoothly. Sound that comes late, before the video of its
// moment, is left to the audio's own conversion: the video's times of that moment will jump.
TEST(MediaClock, AudioTakesTheDistanceOfItsOwnMoment) {
    g_now = kCapture + 1200 * kMs;
    auto clock = std::make_shared<CMediaClock>(&FakeNow);
    const CSenderReport video{1, Ntp(3900000000u, 0), 0};
    const CSenderReport audio{2, Ntp(3900000000u, 0), 0};
    const auto frame = [&](int64_t ms, int64_t lead) {
        clock->NoteVideoFrame(video, 90000, static_cast<uint32_t>(ms * 90),
                              kCapture + static_cast<uint64_t>((ms + lead) * static_cast<int64_t>(kMs)));
    };
    const auto audioAt = [&](int64_t ms) {
        uint64_t time = 0;
        EXPECT_TRUE(clock->MapAudio(audio, 8000, static_cast<uint32_t>(ms * 8), time));
        return (static_cast<int64_t>(time) - static_cast<int64_t>(kCapture)) / static_cast<int64_t>(kMs);
    };
    struct Case {
        int64_t audioMs;
        int64_t captureMs;
    };
    frame(1000, 0);
    frame(1040, 0);
    frame(1080, 300);  // came 300 ms late
    frame(1120, 296);  // then falls back by 4 ms a frame
    frame(1160, 292);
    const Case cases[] = {
        {1000, 1000},       {1060, 1060},        // before the late frame: the old distance
        {1080, 1380},                            // the late frame's moment
        {1100, 1100 + 298},                      // half way through the fall-back from 300 to 296
        {1140, 1140 + 294}, {1300, 1300 + 292},  // past the newest frame: its distance
        {900, 900},                              // before the oldest: its distance
    };
    for (const Case& c : cases)
        EXPECT_EQ(audioAt(c.audioMs), c.captureMs) << c.audioMs;

    // Sound ahead of the pictures that comes 158 ms late is the host's jitter: it is mapped.
    g_now = kCapture + 1850 * kMs;
    EXPECT_EQ(audioAt(1400), 1400 + 292);
    // 300 ms later than that the video stalled; the sound of 1400 comes first, at 1990.
    g_now = kCapture + 1990 * kMs;
    uint64_t time = 0;
    EXPECT_FALSE(clock->MapAudio(audio, 8000, 1400 * 8, time));
    EXPECT_TRUE(clock->MapAudio(audio, 8000, 1150 * 8, time));  // of a moment the video has reached
    frame(1400, 590);                                           // the late picture
    EXPECT_EQ(audioAt(1400), 1990);
}

}  // namespace
}  // namespace velmora
