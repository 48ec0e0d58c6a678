#pragma once

#include <atomic>
#include <cstdint>

#include "platform/thread.h"
#include "runtime/driver_interface.h"
#include "runtime/event.h"
#include "runtime/fast_mutex.h"
#include "runtime/time_stamp.h"
#include "video/camera_channel.h"

namespace velmora {

namespace ipcapture {
class IVideoSink;
class IVideoFrame;
}  // namespace ipcapture

// Change flags of CheckParamsChanged.
enum : uint32_t {
    kFrameRateChanged = 1,
    kResolutionChanged = 2,
};

// 1000 / interval rounded half up; 1 for an interval of 0.
uint32_t FrameRateOf(uint32_t frameIntervalMs);

// The common base of every video channel: the worker thread and its stop event, the channel
// state, the stream parameters and the host's later changes, the time of the last frame and the
// once-per-change online/offline report.
class CBaseCameraChannel : public ICameraChannel {
  public:
    CBaseCameraChannel(uint32_t channelIndex, IDriver* driver, ipcapture::IVideoSink* hostSink);
    // Stops the worker as a last resort: the most derived class stops it in its own destructor,
    // before anything the worker uses is gone.
    ~CBaseCameraChannel() override;

    CBaseCameraChannel(const CBaseCameraChannel&) = delete;
    CBaseCameraChannel& operator=(const CBaseCameraChannel&) = delete;

    bool Start(const CHANNEL_PARAMS& parameters) override;
    void Stop() override;
    bool SetVideoParams(const uint32_t* change) override;
    uint32_t GetState() override;
    void SetState(uint32_t state) override;
    CHANNEL_PARAMS GetParams() override;

    // The worker body.
    virtual uint32_t Run() = 0;
    // Called by Stop after the stop event is set, before waiting for the worker.
    virtual void OnStopRequested() {}

    uint32_t CheckParamsChanged();
    void SetCameraState(bool online);
    bool DeliverFrame(ipcapture::IVideoFrame* frame);
    uint32_t GetMsSinceLastFrame();

  protected:
    uint32_t ChannelIndex() const { return m_channelIndex; }
    // The device as the channel's messages name it: "Camera HOST", or "Video-server HOST (channel N)"
    // on a device with several inputs.
    std::string DeviceName() const;
    IDriver* Driver() const { return m_driver; }
    ipcapture::IVideoSink* HostSink() const { return m_hostSink; }
    // The worker's record: after Start only the worker changes it (CheckParamsChanged), so the worker
    // reads it without the lock. Other threads use GetParams.
    const CHANNEL_PARAMS& Params() const { return m_params; }
    CManualEvent& StopEvent() { return m_stopEvent; }
    // Set by SetVideoParams; the worker then calls CheckParamsChanged.
    CEvent& ChangeEvent() { return m_changeEvent; }
    // A frame reached the host now.
    void NoteFrame() { m_lastFrameTime.Update(); }

  private:
    static uint32_t ThreadEntry(void* self);

    bool m_networkStarted = false;
    std::atomic<bool> m_online{false};  // set from the worker, the packet threads and Stop
    CFastMutex m_stateLock;
    uint32_t m_state = kChannelStopped;
    uint32_t m_channelIndex;
    IDriver* m_driver;
    ipcapture::IVideoSink* m_hostSink;
    CHANNEL_PARAMS m_params;
    platform::ThreadHandle m_thread = nullptr;
    CManualEvent m_stopEvent;
    CTime m_lastFrameTime;
    CFastMutex m_changeLock;
    uint32_t m_pendingWidth = 0;
    uint32_t m_pendingHeight = 0;
    uint32_t m_pendingFrameInterval = 0;
    CEvent m_changeEvent{false};
};

}  // namespace velmora
