/*
 * Runs one worker thread per channel and keeps what it shares with the host's threads. Start
 * stores the parameters and launches the thread, which calls the derived class's Run; Stop signals
 * it, waits for its end and releases the network. Later picture changes are parked as pending
 * values, and the worker merges them into its own record through CheckParamsChanged once the
 * change event wakes it. State and parameters have separate locks, while the online flag is atomic
 * so that each change is logged once.
 */
#include "video/base_camera_channel.h"

#include <cctype>
#include <cmath>
#include <string>

#include "platform/clock.h"
#include "platform/exceptions.h"
#include "platform/socket.h"
#include "tessarine/host_sinks.h"
#include "web/utils.h"

namespace velmora {

namespace {
constexpr uint32_t kNoObjectExitCode = 0x123456;
constexpr const char* kSetCameraState = "velmora::CBaseCameraChannel::SetCameraState";
}  // namespace

// 40 ms gives 25 + 0.5, floored to 25; 30 ms gives 33.8, floored to 33. An interval above 2000 ms
// gives 0, so callers must not divide by the result unchecked.
uint32_t FrameRateOf(uint32_t frameIntervalMs) {
    if (frameIntervalMs == 0)
        return 1;
    return static_cast<uint32_t>(std::floor(1000.0f / static_cast<float>(frameIntervalMs) + 0.5f));
}

CBaseCameraChannel::CBaseCameraChannel(uint32_t channelIndex, IDriver* driver,
                                       ipcapture::IVideoSink* hostSink)
    : m_channelIndex(channelIndex), m_driver(driver), m_hostSink(hostSink) {}

CBaseCameraChannel::~CBaseCameraChannel() {
    // In this destructor virtual calls no longer reach a derived class, so its OnStopRequested
    // would not run.
    Stop();
}

uint32_t CBaseCameraChannel::ThreadEntry(void* self) {
    if (!self)
        return kNoObjectExitCode;
    uint32_t exitCode = 0;
    // Host callbacks are guarded where they are made; this only keeps a stray exception from
    // ending the process.
    platform::CallSwallowingExceptions([&] { exitCode = static_cast<CBaseCameraChannel*>(self)->Run(); });
    return exitCode;
}

bool CBaseCameraChannel::Start(const CHANNEL_PARAMS& parameters) {
    // Ends any earlier worker first, so none is reading m_params when it is overwritten.
    Stop();
    m_params = parameters;
    if (!m_networkStarted)
        m_networkStarted = platform::SocketStartup();
    // Stop leaves this event set; without the reset, before the thread exists, the new worker
    // would see a stop request at once.
    m_stopEvent.Reset();
    uint32_t threadId = 0;
    if (!platform::CreateThread(&CBaseCameraChannel::ThreadEntry, this, "Video channel", &m_thread,
                                &threadId)) {
        m_thread = nullptr;
        // Balances the SocketStartup above, since no worker will use the network.
        if (m_networkStarted) {
            platform::SocketCleanup();
            m_networkStarted = false;
        }
        return false;
    }
    return true;
}

void CBaseCameraChannel::Stop() {
    // Set before the hook and the wait, so that a worker woken by either finds the request.
    m_stopEvent.Set();
    if (m_thread) {
        OnStopRequested();
        // With a connectionTimeout of 5000 the worker gets up to 10000 to end by itself before it
        // is terminated.
        const uint32_t timeout = 2 * m_driver->GetDeviceInfo().connectionTimeout;
        // A worker that could not be cancelled still uses this object: it must end before we go on.
        if (!platform::WaitForThread(m_thread, timeout) && !platform::TerminateThread(m_thread, 0))
            platform::WaitForThread(m_thread, platform::kInfinite);
        platform::CloseThreadHandle(m_thread);
        m_thread = nullptr;
    }
    // The state goes first because SetCameraState picks its message by it: this order logs a
    // stopped channel rather than a failure.
    SetState(kChannelStopped);
    SetCameraState(false);
    if (m_networkStarted) {
        platform::SocketCleanup();
        m_networkStarted = false;
    }
}

// The array holds width, height and frame interval in milliseconds, in that order. Null stores
// nothing and only wakes the worker.
bool CBaseCameraChannel::SetVideoParams(const uint32_t* change) {
    if (change) {
        CFastMutexGuard guard(m_changeLock);
        m_pendingWidth = change[0];
        m_pendingHeight = change[1];
        m_pendingFrameInterval = change[2];
    }
    // Set after the values are stored, so the woken worker reads the new ones.
    m_changeEvent.Set();
    return true;
}

uint32_t CBaseCameraChannel::GetState() {
    CFastMutexGuard guard(m_stateLock);
    return m_state;
}

void CBaseCameraChannel::SetState(uint32_t state) {
    CFastMutexGuard guard(m_stateLock);
    m_state = state;
}

CHANNEL_PARAMS CBaseCameraChannel::GetParams() {
    // The worker changes the record under this lock while other threads read it.
    CFastMutexGuard guard(m_changeLock);
    return m_params;
}

// Meant for the worker, which owns the record. A change of both size and rate gives 2 | 1 = 3; no
// change gives 0.
uint32_t CBaseCameraChannel::CheckParamsChanged() {
    CFastMutexGuard guard(m_changeLock);
    uint32_t result = 0;
    if (m_pendingWidth != m_params.width || m_pendingHeight != m_params.height) {
        m_params.width = m_pendingWidth;
        m_params.height = m_pendingHeight;
        result = kResolutionChanged;
    }
    // Rates are compared, not intervals: 66 ms and 67 ms both round to 15, so that change is
    // ignored and the stored interval stays as it was.
    if (FrameRateOf(m_pendingFrameInterval) != FrameRateOf(m_params.frameInterval)) {
        result |= kFrameRateChanged;
        m_params.frameInterval = m_pendingFrameInterval;
    }
    return result;
}

std::string CBaseCameraChannel::DeviceName() const {
    const std::string host = m_driver->GetDeviceInfo().host;
    return m_driver->GetChannelCount() > 1
               ? Utils::Format("Video-server %s (channel %u)", host.c_str(), m_channelIndex)
               : Utils::Format("Camera %s", host.c_str());
}

void CBaseCameraChannel::SetCameraState(bool online) {
    // The exchange is one atomic step, so when two threads report the same change only one gets
    // past it and logs.
    if (m_online.exchange(online) == online)
        return;

    std::string device = DeviceName();
    if (online) {
        m_driver->DebugMessage(kLogInfo, "%s: %s is online", kSetCameraState, device.c_str());
        return;
    }
    switch (GetState()) {
        case kChannelStopped:
            m_driver->DebugMessage(kLogInfo, "%s: %s is offline. Channel was stopped", kSetCameraState,
                                   device.c_str());
            break;
        case kChannelSignalLost:
            // The name lands in mid-sentence here. It is never empty, as both formats begin with a
            // word, and the unsigned cast keeps tolower defined for characters above 127.
            device[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(device[0])));
            m_driver->DebugMessage(kLogFailure, "%s: Signal was lost for %s", kSetCameraState,
                                   device.c_str());
            break;
        default:
            m_driver->DebugMessage(kLogFailure, "%s: %s is offline or failed", kSetCameraState,
                                   device.c_str());
            break;
    }
}

// False covers a channel without a sink, a sink that throws and a frame the host refuses.
bool CBaseCameraChannel::DeliverFrame(ipcapture::IVideoFrame* frame) {
    if (!m_hostSink)
        return false;
    bool taken = false;
    if (!platform::CallSwallowingExceptions([&] { taken = m_hostSink->DeliverVideoFrame(frame); }))
        return false;
    return taken;
}

uint32_t CBaseCameraChannel::GetMsSinceLastFrame() {
    // No lower clamp: a frame time ahead of the clock wraps to a large value, which counts as a
    // long silence and makes the worker restart the session.
    const int64_t elapsed = static_cast<int64_t>(CTime::Now() - m_lastFrameTime.Get());
    // The cast does the wrapping: a frame time 5 ms ahead gives -5, which becomes 4294967291.
    return static_cast<uint32_t>(elapsed / static_cast<int64_t>(platform::kFileTimeTicksPerMs));
}

}  // namespace velmora
