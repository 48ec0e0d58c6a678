// The fake host is what every other test trusts to catch frame faults, so its own checks are
// tested here: a frame released twice, never, through the wrong call, or used after release.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "support/driver_library.h"
#include "support/fake_host.h"

namespace tessarine::test {
namespace {

// Looks for a part of the message, so the tests pin down only the words that identify the fault.
// One matching entry is enough, in whatever position.
bool HasErrorContaining(const std::vector<std::string>& errors, const std::string& part) {
    return std::any_of(errors.begin(), errors.end(),
                       [&](const std::string& e) { return e.find(part) != std::string::npos; });
}

TEST(FakeFrameAllocator, FramesReleasedOnceLeaveNothingToReport) {
    FakeFrameAllocator allocator;
    ip::IVideoFrame* video = allocator.CreateVideoFrame(ip::kCodecH264Key, 100, "Tessarine");
    ip::IAudioFrame* audio = allocator.CreateAudioFrame(ip::kCodecG711MuLaw, 100, "Tessarine");
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(allocator.GetFrameCount(), 2u);
    allocator.ReleaseVideoFrame(video);
    // Each kind of frame has its own release call, and the allocator reports a frame that comes
    // back through the other one.
    allocator.ReleaseFrame(audio);

    FrameCounts counts = allocator.Counts();
    EXPECT_EQ(counts.videoCreated, 1u);
    EXPECT_EQ(counts.videoReleased, 1u);
    EXPECT_EQ(counts.audioCreated, 1u);
    EXPECT_EQ(counts.audioReleased, 1u);
    EXPECT_EQ(counts.live, 0u);
    EXPECT_TRUE(allocator.ExpectAllFramesReleased());
}

TEST(FakeFrameAllocator, DoubleReleaseIsCaught) {
    FakeFrameAllocator allocator;
    ip::IVideoFrame* video = allocator.CreateVideoFrame(ip::kCodecJpeg, 10, "Tessarine");
    allocator.ReleaseVideoFrame(video);
    allocator.ReleaseVideoFrame(video);

    // The macro intercepts the failure raised inside it and passes only if there is exactly one
    // and its text contains the given part. Without it, the fault provoked here would fail this
    // test.
    EXPECT_NONFATAL_FAILURE(allocator.ExpectAllFramesReleased(), "video frame #1 released twice");
    // Reported once: the allocator is clean afterwards.
    EXPECT_TRUE(allocator.Errors().empty());
    // The second release is reported but not counted, so created and released still balance.
    EXPECT_EQ(allocator.Counts().videoReleased, 1u);
}

TEST(FakeFrameAllocator, AudioDoubleReleaseIsCaught) {
    FakeFrameAllocator allocator;
    ip::IAudioFrame* audio = allocator.CreateAudioFrame(ip::kCodecAac, 10, "Tessarine");
    allocator.ReleaseFrame(audio);
    allocator.ReleaseFrame(audio);
    EXPECT_NONFATAL_FAILURE(allocator.ExpectAllFramesReleased(), "audio frame #1 released twice");
}

TEST(FakeFrameAllocator, MissingReleaseIsCaught) {
    FakeFrameAllocator allocator;
    ip::IVideoFrame* video = allocator.CreateVideoFrame(ip::kCodecJpeg, 10, "Tessarine");
    // Reporting the frame does not release it. It stays live, and so the release below is a valid
    // one and the second check succeeds.
    EXPECT_NONFATAL_FAILURE(allocator.ExpectAllFramesReleased(), "video frame #1 was never released");
    allocator.ReleaseVideoFrame(video);
    EXPECT_TRUE(allocator.ExpectAllFramesReleased());
}

TEST(FakeFrameAllocator, MissingReleaseFailsTheTestWhenTheAllocatorGoes) {
    // The allocator lives inside the macro's statement, so its destructor runs while failures are
    // being intercepted. Declared outside, it would report the frame after the macro had ended and
    // fail the test.
    EXPECT_NONFATAL_FAILURE(
        {
            FakeFrameAllocator allocator;
            allocator.CreateAudioFrame(ip::kCodecG726, 10, "Tessarine");
        },
        "audio frame #1 was never released");
}

TEST(FakeFrameAllocator, ReleaseThroughTheWrongCallOrOfForeignFramesIsCaught) {
    FakeFrameAllocator allocator;
    FakeFrameAllocator other;
    ip::IVideoFrame* video = allocator.CreateVideoFrame(ip::kCodecJpeg, 10, "Tessarine");
    ip::IVideoFrame* foreign = other.CreateVideoFrame(ip::kCodecJpeg, 10, "Tessarine");
    // An audio release of a video frame: the frame goes, the error stays.
    allocator.ReleaseFrame(reinterpret_cast<ip::IAudioFrame*>(video));
    // Neither this call nor the null one below touches the count of live frames. The frame still
    // belongs to the other allocator, which gets it back at the end of the test.
    allocator.ReleaseVideoFrame(foreign);
    allocator.ReleaseVideoFrame(nullptr);

    auto errors = allocator.TakeErrors();
    EXPECT_TRUE(HasErrorContaining(errors, "video frame #1 released through ReleaseFrame"));
    EXPECT_TRUE(HasErrorContaining(errors, "did not create"));
    EXPECT_TRUE(HasErrorContaining(errors, "null frame"));
    // Zero although the only frame went back through the wrong call: it counts as released, and
    // only the message remains.
    EXPECT_EQ(allocator.Counts().live, 0u);
    // Without this the other allocator would report a frame that was never released when it is
    // destroyed.
    other.ReleaseVideoFrame(foreign);
}

TEST(FakeFrameAllocator, UseAfterReleaseAndOverlongDataAreCaught) {
    FakeFrameAllocator allocator;
    ip::IVideoFrame* video = allocator.CreateVideoFrame(ip::kCodecJpeg, 10, "Tessarine");
    // One byte more than the ten that were asked for, the smallest excess there is.
    video->SetDataSize(11);
    allocator.ReleaseVideoFrame(video);
    // The call goes through a pointer to a released frame. That works only because the fake keeps
    // the object in existence after its release, and it has to go on doing so for such use to be
    // recorded instead of crashing.
    video->SetWidth(640);

    // Gets number 2 in the messages, since video and audio frames are numbered in one sequence.
    ip::IAudioFrame* audio = allocator.CreateAudioFrame(ip::kCodecG711ALaw, 4, "Tessarine");
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    // Five bytes for a frame of four. The fake reports this itself, so the test can go on to the
    // next fault.
    audio->SetData(data, sizeof data);
    allocator.ReleaseFrame(audio);
    audio->Complete();

    auto errors = allocator.TakeErrors();
    EXPECT_TRUE(HasErrorContaining(errors, "video frame #1: data size 11 exceeds the frame size 10"));
    EXPECT_TRUE(HasErrorContaining(errors, "video frame #1: SetWidth after its release"));
    EXPECT_TRUE(HasErrorContaining(errors, "audio frame #2: 5 bytes of data exceed the frame size 4"));
    EXPECT_TRUE(HasErrorContaining(errors, "audio frame #2: Complete after its release"));
}

TEST(FakeFrameAllocator, RefusesWhenToldOrAboveTheMaximumSize) {
    FakeFrameAllocator allocator;
    allocator.SetMaxFrameSize(1000);
    EXPECT_EQ(allocator.GetMaxFrameSize(), 1000u);
    // One byte above the maximum. The caller gets null and no frame, so nothing has to be
    // released.
    EXPECT_EQ(allocator.CreateVideoFrame(ip::kCodecJpeg, 1001, "Tessarine"), nullptr);
    allocator.SetRefuseFrames(true);
    // Ten bytes are well within the maximum, so this refusal comes from the switch alone. Both
    // kinds of refusal go into the same counter below.
    EXPECT_EQ(allocator.CreateAudioFrame(ip::kCodecAac, 10, "Tessarine"), nullptr);
    EXPECT_EQ(allocator.Counts().refused, 2u);
    EXPECT_EQ(allocator.Counts().live, 0u);
}

TEST(FakeFrameAllocatorThreads, CountsStayExactUnderConcurrentUse) {
    FakeFrameAllocator allocator;
    constexpr int kThreads = 4;
    constexpr int kFrames = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop variable changes while the
        // thread runs. The allocator can be captured by reference, since every thread is joined
        // before it is destroyed.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFrames; ++i) {
                // Alternates the kinds, shifted by the thread number: at i = 0 threads 0 and 2
                // create audio frames while 1 and 3 create video frames. Both kinds are thus in
                // use at once, 4000 frames of each in the end.
                if ((i + t) % 2) {
                    ip::IVideoFrame* f = allocator.CreateVideoFrame(ip::kCodecH264, 64, "Tessarine");
                    f->SetDataSize(64);
                    allocator.ReleaseVideoFrame(f);
                } else {
                    ip::IAudioFrame* f = allocator.CreateAudioFrame(ip::kCodecAac, 64, "Tessarine");
                    f->Complete();
                    allocator.ReleaseFrame(f);
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    FrameCounts counts = allocator.Counts();
    EXPECT_EQ(counts.videoCreated + counts.audioCreated, uint64_t{kThreads * kFrames});
    EXPECT_EQ(counts.videoReleased, counts.videoCreated);
    EXPECT_EQ(counts.audioReleased, counts.audioCreated);
    // No waiting time is needed, because the joined threads have already released every frame.
    EXPECT_TRUE(allocator.WaitUntilAllReleased(0ms));
    EXPECT_TRUE(allocator.ExpectAllFramesReleased());
}

TEST(FakeVideoSink, KeepsWhatWasDeliveredAndAnswersAsTold) {
    FakeFrameAllocator allocator;
    FakeVideoSink sink(&allocator);
    ip::IVideoFrame* frame = allocator.CreateVideoFrame(ip::kCodecH264Key, 8, "Tessarine");
    const uint8_t bytes[5] = {0, 0, 1, 9, 0x30};
    std::memcpy(frame->GetBuffer(), bytes, sizeof bytes);
    // Only five of the eight bytes are in use. The record compared below must hold these five and
    // not the whole buffer.
    frame->SetDataSize(sizeof bytes);
    frame->SetWidth(1280);
    frame->SetHeight(720);
    frame->SetSizeClass(4);
    // In this structure the weekday comes before the day of the month, and the milliseconds come
    // last. The 250 is the one part checked below.
    SYSTEMTIME time{2024, 5, 3, 17, 12, 30, 15, 250};
    frame->SetCaptureTime(time);

    EXPECT_TRUE(sink.DeliverVideoFrame(frame));
    sink.SetMode(SinkMode::Refuse);
    EXPECT_FALSE(sink.DeliverVideoFrame(frame));
    sink.SetMode(SinkMode::Throw);
    EXPECT_THROW(sink.DeliverVideoFrame(frame), std::runtime_error);
    // The sink never releases a frame, whether it accepts, refuses or throws. That stays the duty
    // of the code that created it.
    allocator.ReleaseVideoFrame(frame);
    // A frame delivered after its release.
    sink.SetMode(SinkMode::Accept);
    sink.DeliverVideoFrame(frame);

    // Four deliveries were made, but they leave three records and one error. All of them happened
    // on this thread, so the wait needs no time.
    ASSERT_TRUE(sink.WaitForFrames(3, 0ms));
    auto frames = sink.Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].codec, ip::kCodecH264Key);
    EXPECT_EQ(frames[0].width, 1280u);
    EXPECT_EQ(frames[0].height, 720u);
    EXPECT_EQ(frames[0].sizeClass, 4u);
    EXPECT_EQ(frames[0].captureTime.wMilliseconds, 250);
    EXPECT_EQ(frames[0].sourceName, "Tessarine");
    EXPECT_EQ(frames[0].bytes, std::vector<uint8_t>(bytes, bytes + sizeof bytes));
    EXPECT_TRUE(frames[0].accepted);
    EXPECT_FALSE(frames[1].accepted);
    EXPECT_EQ(sink.Errors().size(), 1u);
}

TEST(FakeVideoSinkThreads, WaitsForFramesFromAnotherThread) {
    FakeFrameAllocator allocator;
    FakeVideoSink sink(&allocator);
    std::thread producer([&] {
        for (int i = 0; i < 5; ++i) {
            ip::IVideoFrame* frame = allocator.CreateVideoFrame(ip::kCodecJpeg, 4, "Tessarine");
            frame->SetDataSize(4);
            sink.DeliverVideoFrame(frame);
            // The producer releases each frame straight after delivery, so the sink cannot rely on
            // the frame once the call has returned.
            allocator.ReleaseVideoFrame(frame);
        }
        sink.VideoSignalLost();
    });
    // The waits are not fatal checks, so that a timeout still reaches the join. Leaving the
    // function with the thread unjoined would end the whole test program.
    EXPECT_TRUE(sink.WaitForFrames(5));
    EXPECT_TRUE(sink.WaitForSignalLost(1));
    producer.join();
    EXPECT_TRUE(sink.Errors().empty());
}

TEST(FakeAudioSink, KeepsFramesAndStateChanges) {
    FakeFrameAllocator allocator;
    FakeAudioSink sink(&allocator);
    ip::IAudioFrame* frame = allocator.CreateAudioFrame(ip::kCodecAac, 16, "Tessarine");
    const uint8_t config[2] = {0x12, 0x10};
    const uint8_t data[3] = {7, 8, 9};
    // The size comes first here, while SetData below takes the data first.
    frame->SetCodecConfig(2, config);
    frame->SetData(data, 3);
    frame->SetAudioFormat(44100, 16, true);
    frame->SetBitrate(128000);
    frame->SetChannel(2);
    // Called before the delivery, because the sink records the frame as it is at that moment,
    // including whether it was completed.
    frame->Complete();
    EXPECT_TRUE(sink.DeliverAudioFrame(frame));
    allocator.ReleaseFrame(frame);
    sink.AudioChannelStateChanged(2, ip::kAudioStateRunning);

    ASSERT_EQ(sink.FrameCount(), 1u);
    AudioFrameRecord r = sink.Frames()[0];
    EXPECT_EQ(r.codec, ip::kCodecAac);
    EXPECT_EQ(r.codecConfig, std::vector<uint8_t>(config, config + 2));
    EXPECT_EQ(r.bytes, std::vector<uint8_t>(data, data + 3));
    EXPECT_EQ(r.sampleRate, 44100u);
    EXPECT_TRUE(r.stereo);
    EXPECT_EQ(r.bitrate, 128000u);
    EXPECT_EQ(r.channel, 2);
    EXPECT_TRUE(r.complete);
    EXPECT_TRUE(sink.WaitForState(2, ip::kAudioStateRunning, 0ms));
    // Channel 2 has only ever reported the running state. With no time to wait, the call returns
    // false at once.
    EXPECT_FALSE(sink.WaitForState(2, ip::kAudioStateSignalLost, 0ms));
}

TEST(FakeOpenParameters, ReadsAsNullWhereNoParameterIsSet) {
    FakeHost host;
    host.open.SetParameter(2, "x");
    host.open.SetParameter(5, "y");
    ip::IOpenParameters& open = host.open;
    EXPECT_STREQ(open.GetParameter(1), "0");
    EXPECT_STREQ(open.GetParameter(2), "x");
    EXPECT_EQ(open.GetParameter(3), nullptr);
    // Parameters 1, 2 and 5 all hold values, yet the count is 2. A loop from 1 up to the count
    // therefore does not get as far as 5.
    EXPECT_EQ(open.GetParameterCount(), 2u);
    // Number 3 is listed although it answered null, and 5 is not, because nobody asked for it. The
    // list shows requests, not settings.
    EXPECT_EQ(host.open.AskedParameters(), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_STREQ(open.GetConnection()->GetHost(), "127.0.0.1");
    EXPECT_EQ(open.GetDeviceDescription()->GetChannelCount(), 1u);
}

TEST(FakeLogSink, CopiesRecordsIncludingNullTexts) {
    struct Record : ip::CDebugInfoIf {
        uint8_t level;
        const char* text;
        Record(uint8_t l, const char* t) : level(l), text(t) {}
        uint8_t GetLevel() override { return level; }
        const char* GetText() override { return text; }
    };
    FakeLogSink sink;
    Record a(3, "velmora::CBaseCameraChannel::SetCameraState: Camera 10.0.0.1 is online");
    Record b(1, nullptr);
    sink.Post(&a);
    sink.Post(&b);
    EXPECT_TRUE(sink.Logged("is online", 3));
    EXPECT_FALSE(sink.Logged("is online", 1));
    // Level 0 finds the record of level 3, whereas level 1 did not in the check above.
    EXPECT_TRUE(sink.WaitFor("is online", 0, 0ms));
    auto records = sink.Records();
    ASSERT_EQ(records.size(), 2u);
    // The null text is kept as a flag, so it stays distinguishable from a record with an empty
    // text.
    EXPECT_TRUE(records[1].nullText);
    EXPECT_EQ(records[1].level, 1);
}

TEST(DriverLibrary, LoadsTheDriverLibrary) {
    DriverLibrary library;
    ASSERT_TRUE(library.Loaded()) << library.Error();
    DriverLibrary missing("libtessarine-does-not-exist.so");
    EXPECT_FALSE(missing.Loaded());
    EXPECT_FALSE(missing.Error().empty());
    // An object whose library did not load can still be used: it hands out no driver instead of
    // calling an export it never found.
    EXPECT_EQ(missing.CreateDriver(), nullptr);
}

}  // namespace
}  // namespace tessarine::test
