/*
 * Provides camera channels that do no streaming but record what the code under test does to them.
 * The creator makes one channel per request and hands it over to the caller, and the channel
 * counts its creation, starts, stops and destruction in a ChannelLog. Creator and channels hold
 * that log by reference, so it must outlive them both. A test sets startResult before the channel
 * is created, because the channel copies it then.
 */
#pragma once

#include <atomic>
#include <vector>

#include "driver/custom_creator.h"
#include "video/camera_channel.h"

namespace tessarine::test {

// What happened to the channels a RecordingCreator made.
struct ChannelLog {
    std::atomic<int> created{0};
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
    std::atomic<int> destroyed{0};
};

class RecordingChannel : public velmora::ICameraChannel {
  public:
    RecordingChannel(ChannelLog& log, bool startResult) : log_(log), startResult_(startResult) {
        ++log_.created;
    }
    ~RecordingChannel() override { ++log_.destroyed; }

    bool Start(const velmora::CHANNEL_PARAMS& parameters) override {
        ++log_.started;
        params = parameters;
        // State 0 follows a successful start; 3 is the value before any start, after a failed one
        // and after Stop.
        state = startResult_ ? 0 : 3;
        return startResult_;
    }
    void Stop() override {
        ++log_.stopped;
        state = 3;
    }
    bool SetVideoParams(const uint32_t* change) override {
        // Reads three values unconditionally, so the caller must pass an array of at least that
        // length.
        lastChange.assign(change, change + 3);
        return true;
    }
    uint32_t GetState() override { return state; }
    void SetState(uint32_t s) override { state = s; }
    velmora::CHANNEL_PARAMS GetParams() override { return params; }

    velmora::CHANNEL_PARAMS params;
    uint32_t state = 3;
    std::vector<uint32_t> lastChange;

  private:
    ChannelLog& log_;
    bool startResult_;
};

class RecordingCreator : public velmora::ICustomCreator {
  public:
    explicit RecordingCreator(ChannelLog& log) : log_(log) {}
    velmora::ICameraChannel* CreateChannel(uint32_t, velmora::ipcapture::IVideoSink*) override {
        last = new RecordingChannel(log_, startResult);
        return last;
    }
    bool startResult = true;
    // Does not own the channel, and dangles once the capture has destroyed it.
    RecordingChannel* last = nullptr;

  private:
    ChannelLog& log_;
};

}  // namespace tessarine::test
