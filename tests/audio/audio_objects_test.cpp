/*
 * Checks the capability text, the capture object and the sender object directly, with no device
 * and no driver library. The capture tests hand CIPAudioCapture a fake creator, which makes fake
 * channels that do nothing but count their creation, start, stop and destruction. The counts live
 * in the test and are shared by reference, so they can still be read after the capture has deleted
 * its channels. Two switches on the creator make a start fail or make the creation return null.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "audio/audio_capabilities.h"
#include "audio/audio_channel_creator.h"
#include "audio/ip_audio_capture.h"
#include "audio/ip_audio_sender.h"
#include "support/fake_host.h"

namespace tessarine::test {
namespace {

TEST(AudioCapabilitiesTest, ParsesAndFormatsTheCapabilityText) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t count;
        bool stereo;
    };
    // The rows fix the rules of the parser: keys are case-sensitive, both must be present, and
    // only the value 1 means stereo, so "IsStereo=2" parses but gives false.
    const Case cases[] = {
        {"Count=2; IsStereo=0", true, 2, false},
        {"Count=1; IsStereo=1", true, 1, true},
        {"Count=1; IsStereo=2", true, 1, false},
        {"Count=1", false, 0, false},
        {"", false, 0, false},
        {"count=1; IsStereo=1", false, 0, false},
    };
    for (const Case& c : cases) {
        velmora::CAudioCapabilities caps;
        // Filled with values no row expects together, so a failed parse has to reset both fields:
        // "Count=1" must leave 0 and false, not 9 and true, and not the 1 it has read.
        caps.count = 9;
        caps.stereo = true;
        EXPECT_EQ(caps.Parse(c.text), c.ok) << c.text;
        EXPECT_EQ(caps.count, c.count) << c.text;
        EXPECT_EQ(caps.stereo, c.stereo) << c.text;
    }
    velmora::CAudioCapabilities caps;
    caps.count = 3;
    caps.stereo = true;
    EXPECT_EQ(caps.Format(), "Count=3; IsStereo=1");
}

// Must be declared before the creator and the capture in a test, since channels still write to it
// from their destructors.
struct ChannelCounts {
    std::atomic<int> created{0}, started{0}, stopped{0}, destroyed{0};
};

class FakeInputChannel : public velmora::IAudioInputChannel {
  public:
    FakeInputChannel(ChannelCounts& counts, bool startResult) : counts_(counts), startResult_(startResult) {
        ++counts_.created;
    }
    ~FakeInputChannel() override { ++counts_.destroyed; }
    bool Start() override {
        ++counts_.started;
        return startResult_;
    }
    bool Stop() override {
        ++counts_.stopped;
        return true;
    }
    // The fixed 2 lets a test see that the capture passes on the channel's own state; an index
    // without a channel gives 0.
    uint32_t GetState() override { return 2; }

  private:
    ChannelCounts& counts_;
    bool startResult_;
};

class FakeCreator : public velmora::IAudioChannelCreator {
  public:
    explicit FakeCreator(ChannelCounts& counts) : counts_(counts) {}
    velmora::IAudioInputChannel* CreateAudioInputChannel(uint32_t, uint32_t, ip::IAudioSink*,
                                                         ip::IHostCodecList*) override {
        // The caller takes over the raw pointer: the capture deletes the channel, which the
        // destroyed count shows. The sink and codec list are ignored, so the tests can pass null
        // for them.
        return create ? new FakeInputChannel(counts_, startResult) : nullptr;
    }
    void* CreateAudioOutputChannel(uint32_t, void*, void*, void*) override { return nullptr; }
    bool create = true;
    bool startResult = true;

  private:
    ChannelCounts& counts_;
};

// The channel index is a key and not a slot number: with a capacity of 2, index 5 is accepted as
// the second channel, and index 6 is refused because two are running.
TEST(AudioCaptureTest, StartsUpToItsCapacityAndOneChannelPerIndex) {
    ChannelCounts counts;
    FakeCreator creator(counts);
    {
        // The inner scope ends the capture's life before the last counts are read.
        velmora::CIPAudioCapture capture(&creator, 2);
        EXPECT_TRUE(capture.StartChannel(0, 1, nullptr, nullptr));
        EXPECT_TRUE(capture.StartChannel(0, 1, nullptr, nullptr));  // already started: nothing changes
        EXPECT_EQ(counts.created, 1);
        EXPECT_TRUE(capture.StartChannel(5, 2, nullptr, nullptr));
        EXPECT_FALSE(capture.StartChannel(6, 3, nullptr, nullptr));  // beyond the capacity
        EXPECT_EQ(capture.GetChannelCount(), 2u);
        EXPECT_EQ(capture.GetChannelState(5, nullptr, 0), 2u);
        EXPECT_EQ(capture.GetChannelState(9, nullptr, 0), 0u);  // never started
        EXPECT_TRUE(capture.StopChannel(0));
        // The channel was removed by the first stop, so a second one finds nothing and must not
        // raise the stopped count, which ends at 2: one for index 0, one for index 5.
        EXPECT_FALSE(capture.StopChannel(0));
        EXPECT_EQ(counts.destroyed, 1);
    }
    EXPECT_EQ(counts.destroyed, 2);  // the destructor stops and deletes the rest
    EXPECT_EQ(counts.stopped, 2);
}

TEST(AudioCaptureTest, AChannelThatDoesNotStartIsStoppedAndDeleted) {
    ChannelCounts counts;
    FakeCreator creator(counts);
    creator.startResult = false;
    velmora::CIPAudioCapture capture(&creator, 1);
    EXPECT_FALSE(capture.StartChannel(0, 1, nullptr, nullptr));
    // Stop is called even though Start returned false, so a channel has to accept a stop after a
    // failed start.
    EXPECT_EQ(counts.stopped, 1);
    EXPECT_EQ(counts.destroyed, 1);
    creator.create = false;
    EXPECT_FALSE(capture.StartChannel(0, 1, nullptr, nullptr));
    // Neither the failed start nor the null channel may keep the only place.
    EXPECT_EQ(capture.GetChannelCount(), 0u);
}

TEST(AudioSenderTest, RefusesEveryRequest) {
    ChannelCounts counts;
    FakeCreator creator(counts);
    velmora::CIPAudioSender sender(&creator, 1);
    FakeFrameAllocator allocator;
    EXPECT_FALSE(sender.StartChannel(0, 1, nullptr, nullptr));
    EXPECT_EQ(sender.GetChannelCount(), 0u);
    EXPECT_FALSE(sender.StopChannel(0));
    EXPECT_FALSE(sender.SetChannelParameter(0, 1));
    EXPECT_EQ(sender.GetChannelState(0, nullptr, 0), 0u);
    ip::IAudioFrame* frame = allocator.CreateAudioFrame(ip::MakeFourCC("711M"), 160, "host");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(sender.SendFrame(frame), 0u);
    // The refused frame still belongs to the test, which has to release it.
    allocator.ReleaseFrame(frame);
}

}  // namespace
}  // namespace tessarine::test
