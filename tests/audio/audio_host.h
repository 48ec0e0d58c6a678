#pragma once

// A host that runs one audio input of one driver object, the way a recorder does through the
// exports: open parameters of a Vivotek device on 127.0.0.1 with one audio input, the host codec
// list, and the sink that keeps what the driver delivers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/audio_test_util.h"
#include "support/driver_library.h"
#include "support/fake_host.h"

namespace tessarine::test {

class AudioHost {
  public:
    explicit AudioHost(const DriverLibrary& library) : library_(library) {}
    ~AudioHost() { driver.reset(); }  // the host objects outlive the driver object

    // Host parameters: 14 the access names, 17 the codecs the device offers, 101 one audio input.
    void Configure(uint16_t httpPort, const std::string& offered = "g711,g726,aac4",
                   const std::string& accessNames = "1;/video.mjpg;live.sdp") {
        params.connection.port = httpPort;
        for (uint32_t key = 1; key <= 13; ++key)
            params.SetParameter(key, "0");
        params.SetParameter(14, accessNames);
        // The driver reads the numbered parameters up to the first gap.
        params.SetParameter(15, "0");
        params.SetParameter(16, "");
        params.SetParameter(17, offered);
        params.SetParameter(101, "Count=1; IsStereo=0");
    }
    bool Open() {
        driver = library_.CreateDriver();
        return driver && driver->Open(&log, &allocator, &params) && driver->GetAudioCapture();
    }
    ip::IIPAudioCapture2* Capture() { return driver->GetAudioCapture(); }
    bool Start(uint32_t channelNumber = 0) {
        return Capture()->StartChannel(kIndex, channelNumber, &sink, &codecs);
    }
    bool Stop() { return Capture()->StopChannel(kIndex); }
    uint32_t State() { return Capture()->GetChannelState(kIndex, nullptr, 0); }
    std::vector<uint32_t> States() {
        std::vector<uint32_t> states;
        for (const AudioStateChange& change : sink.States()) {
            EXPECT_EQ(change.channelIndex, kIndex);
            states.push_back(change.state);
        }
        return states;
    }

    // The host's index of the channel: not 0, so that a frame stamped with the device's input
    // number shows.
    static constexpr uint32_t kIndex = 3;

    FakeOpenParameters params;
    FakeLogSink log;
    FakeFrameAllocator allocator;
    FakeAudioSink sink{&allocator};
    FakeHostCodecList codecs{ip::kCodecG711MuLaw, ip::kCodecG711ALaw, ip::kCodecG726, ip::kCodecAac};
    DriverLibrary::DriverPtr driver{nullptr, {nullptr}};

  private:
    const DriverLibrary& library_;
};

// The frames of the first pass of a looped capture: AAC units up to the capture's count, G.711
// and G.726 bytes up to the capture's payload bytes (the last frame cut there).
inline std::vector<AudioFrameRecord> FirstPass(std::vector<AudioFrameRecord> frames, size_t units,
                                               size_t bytes, bool aac) {
    if (aac) {
        if (frames.size() > units)
            frames.resize(units);
        return frames;
    }
    size_t total = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (total + frames[i].bytes.size() >= bytes) {
            frames[i].bytes.resize(bytes - total);
            frames.resize(i + 1);
            break;
        }
        total += frames[i].bytes.size();
    }
    return frames;
}

}  // namespace tessarine::test
