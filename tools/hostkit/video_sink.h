#pragma once

// The part of a video sink every host has: the channel index it answers with, and the count of
// VideoSignalLost calls, which a host may wait for. What a sink does with frames is its own
// (DeliverVideoFrame). Thread-safe: driver threads call it while the host reads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "tessarine/host_sinks.h"

namespace tessarine::hostkit {

namespace ip = velmora::ipcapture;

class CVideoSink : public ip::IVideoSink {
  public:
    explicit CVideoSink(uint32_t channelIndex) : m_channelIndex(channelIndex) {}

    size_t SignalLostCount() const;
    // True when the count reached `count` within the time-out.
    bool WaitForSignalLost(size_t count, std::chrono::milliseconds timeout);

    uint32_t GetChannelIndex() override { return m_channelIndex; }
    void VideoSignalLost() override;

  protected:
    void ResetSignalLost();

  private:
    const uint32_t m_channelIndex;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_signalLost = 0;
};

}  // namespace tessarine::hostkit
