// The tool's host objects are called from several driver threads at once.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_file_sink.h"
#include "frame_writer.h"
#include "host_log_sink.h"
#include "host_video_sink.h"
#include "hostkit/frame_allocator.h"
#include "stop_signal.h"
#include "tool_runner.h"

namespace tessarine::tool {
namespace {

namespace ip = velmora::ipcapture;

// Keeps its own copy of the text, so the pointer GetText returns is valid only while the record
// lives. In the test below the record is a local of the channel thread and is gone soon after Post
// returns, so a sink must not hold on to that pointer.
class Record : public ip::CDebugInfoIf {
  public:
    Record(uint8_t level, std::string text) : level_(level), text_(std::move(text)) {}
    uint8_t GetLevel() override { return level_; }
    const char* GetText() override { return text_.c_str(); }

  private:
    uint8_t level_;
    std::string text_;
};

// Each of the four channel threads has a video sink and an audio sink of its own, while all of
// them share the allocator and the log. A fifth thread reads and flushes every sink meanwhile. The
// totals at the end are exact, so a single lost update or record fails the test.
TEST(HostObjectsThreads, ChannelsDeliverAndLogWhileTheStatusLineReads) {
    constexpr uint32_t kInputs = 4;
    constexpr int kFrames = 300;
    // Declared before the sinks, so it is destroyed after them.
    test::TestFolder folder;
    hostkit::CFrameAllocator allocator;
    std::mutex printedMutex;
    size_t printed = 0;
    HostLogSink log(
        [&](const std::string&) {
            // The callback can be reached from any of the posting threads, so the count has its
            // own mutex. The comparison at the end reads it without the lock, because all threads
            // have been joined by then.
            std::lock_guard lock(printedMutex);
            ++printed;
        },
        3, kInputs);
    std::vector<std::unique_ptr<HostVideoSink>> sinks;
    std::vector<std::unique_ptr<HostAudioSink>> audioSinks;
    // Both vectors are filled completely before the first thread starts and do not change size
    // afterwards, which lets the threads index them without a lock.
    for (uint32_t i = 0; i < kInputs; ++i) {
        std::string error;
        auto writer = FrameWriter::Create((folder.Path() / ("input" + std::to_string(i) + ".mjpg")).string(),
                                          FileFormat::MjpegMultipart, false, error);
        ASSERT_TRUE(writer) << error;
        sinks.push_back(std::make_unique<HostVideoSink>(i, std::move(writer)));
        audioSinks.push_back(std::make_unique<HostAudioSink>(
            (folder.Path() / ("input" + std::to_string(i))).string(), false, false));
    }

    std::atomic<bool> done{false};
    std::vector<std::thread> channels;
    for (uint32_t i = 0; i < kInputs; ++i) {
        // The index is captured by value because the loop goes on changing its own i while the
        // thread runs; everything else is shared by reference.
        channels.emplace_back([&, i] {
            const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0xFF, 0xD9};
            for (int n = 0; n < kFrames; ++n) {
                ip::IVideoFrame* frame = allocator.CreateVideoFrame(ip::kCodecJpeg, sizeof jpeg, "cam");
                std::copy(std::begin(jpeg), std::end(jpeg), frame->GetBuffer());
                frame->SetDataSize(sizeof jpeg);
                frame->SetCodec(ip::kCodecJpeg);
                frame->SetWidth(160);
                frame->SetHeight(120);
                sinks[i]->DeliverVideoFrame(frame);
                // The thread that created the frame gives it back as soon as the delivery returns.
                // Together with the audio release below, this brings the live count to 0 at the
                // end.
                allocator.ReleaseVideoFrame(frame);
                const uint8_t samples[4] = {0xFF, 0x7F, 0x00, 0x80};
                ip::IAudioFrame* audio =
                    allocator.CreateAudioFrame(ip::kCodecG711MuLaw, sizeof samples, "cam");
                audio->SetData(samples, sizeof samples);
                audio->SetAudioFormat(8000, 16, false);
                // Odd n reports running and even n a lost signal. The last n is 299, which is odd,
                // so the state left behind is running.
                audioSinks[i]->AudioChannelStateChanged(
                    i, n % 2 ? ip::kAudioStateRunning : ip::kAudioStateSignalLost);
                audioSinks[i]->DeliverAudioFrame(audio);
                allocator.ReleaseFrame(audio);
                // True for n = 0, 50, 100, 150, 200 and 250: six records per channel, 24 over the
                // four channels.
                if (n % 50 == 0) {
                    Record record(1,
                                  "Signal was lost for video-server cam (channel " + std::to_string(i) + ")");
                    log.Post(&record);
                }
            }
            // Called once per channel, after its last frame, hence the expected count of 1.
            sinks[i]->VideoSignalLost();
        });
    }
    std::thread status([&] {
        while (!done) {
            for (uint32_t i = 0; i < kInputs; ++i) {
                (void)sinks[i]->Counters();
                (void)audioSinks[i]->Counters();
                audioSinks[i]->Flush();
                (void)log.LastError(static_cast<int>(i));
                sinks[i]->Flush();
            }
            std::this_thread::yield();
        }
    });
    for (auto& channel : channels)
        channel.join();
    // Set only after the channels are joined, so the status thread may read for as long as frames
    // arrive. Joining that thread before setting the flag would wait forever.
    done = true;
    status.join();

    for (uint32_t i = 0; i < kInputs; ++i) {
        EXPECT_TRUE(sinks[i]->Finish());
        const InputCounters counters = sinks[i]->Counters();
        EXPECT_EQ(counters.frames, static_cast<uint64_t>(kFrames));
        EXPECT_EQ(counters.signalLost, 1u);
        EXPECT_TRUE(audioSinks[i]->Finish());
        const AudioCounters audio = audioSinks[i]->Counters();
        EXPECT_EQ(audio.frames, static_cast<uint64_t>(kFrames));
        EXPECT_EQ(audio.state, ip::kAudioStateRunning);  // the last one given
        // 300 frames of 4 bytes make 1200 bytes, so the file must hold the sample bytes and
        // nothing else.
        EXPECT_EQ(std::filesystem::file_size(audio.path), static_cast<uintmax_t>(4 * kFrames));
        // Each channel's text carries its own number, so an error filed under the wrong channel is
        // noticed.
        EXPECT_NE(log.LastError(static_cast<int>(i)).find("(channel " + std::to_string(i) + ")"),
                  std::string::npos);
    }
    EXPECT_EQ(allocator.Counts().live, 0u);
    EXPECT_EQ(allocator.Counts().videoCreated, static_cast<uint64_t>(kInputs * kFrames));
    EXPECT_EQ(allocator.Counts().audioCreated, static_cast<uint64_t>(kInputs * kFrames));
    EXPECT_EQ(printed, static_cast<size_t>(kInputs * (kFrames / 50)));
}

// Covers both ways to end a wait: a signal sent to the process, and a call from another thread on
// an object that was never installed. The first short wait must return false, since nothing has
// asked for a stop yet.
TEST(StopSignalThreads, ASignalOrARequestWakesTheWaiter) {
    StopSignal stop;
    ASSERT_TRUE(stop.Install());
    stop.SetGraceful(true);
    EXPECT_FALSE(stop.WaitFor(10));
    // Install has to come before this, because the default action of SIGINT would end the whole
    // test process.
    std::thread raiser([] { kill(getpid(), SIGINT); });
    EXPECT_TRUE(stop.WaitFor(20000));
    raiser.join();
    EXPECT_TRUE(stop.Requested());

    StopSignal other;
    std::thread requester([&] { other.Request(); });
    EXPECT_TRUE(other.WaitFor(20000));
    requester.join();
}

}  // namespace
}  // namespace tessarine::tool
