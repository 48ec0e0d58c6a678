/*
 * Runs the digital I/O of a device on two threads and keeps the last known state of each line. An
 * output request goes from SetOutput through the queue to ApplyOutputState, and on to the derived
 * class's SetOutputState. Input readings start in PollInputs, pass through the derived class's
 * ReadInputs and come back through UpdateInputState to the host's callback. Both paths share the
 * state maps, and a failure on either one resets both maps to unknown. StartIO must come before
 * any polling or queued work, and StopIO ends both.
 */
#include "io/io_base.h"

#include <memory>
#include <new>

#include "platform/exceptions.h"
#include "platform/text_utils.h"
#include "runtime/driver_interface.h"

namespace velmora {

namespace {
constexpr uint32_t kPollIntervalMs = 2000;
}  // namespace

CIOBase::CIOBase(IDriver* driver) : m_driver(driver), m_inputThread(driver), m_outputThread(driver) {
    // The owners are bound before a thread can start, since the output handler silently drops a
    // request while it has no owner or method.
    m_inputThread.SetOwner(this, &CIOBase::PollInputs);
    m_inputThread.SetInterval(kPollIntervalMs);
    m_outputThread.SetOwner(this, &CIOBase::OnOutputRequest);
}

// The derived part is already gone here, so AbortRequests can't be called and a request in
// progress has to end by itself.
CIOBase::~CIOBase() {
    const uint32_t timeout = m_driver->GetDeviceInfo().connectionTimeout;
    m_outputThread.StopQueue(timeout);
    m_inputThread.JoinThread(timeout);
}

bool CIOBase::SetCallback(ipcapture::IIOCallback* callback) {
    // A callback can be replaced but not removed, because null is refused. Both threads load the
    // pointer anew for each report, so a replacement takes effect while they run.
    if (callback == nullptr)
        return false;
    m_callback.store(callback);
    return true;
}

bool CIOBase::StartIO() {
    // With every output unknown, the inactive requests queued below count as changes and are
    // really sent. PrepareIO follows while neither thread has been started by this call.
    ResetStates();
    PrepareIO();
    bool result = true;
    const std::string driverName = m_driver->GetDriverName();
    const std::string deviceName = m_driver->GetDeviceName();

    const uint32_t outputs = GetOutputCount();
    if (outputs != 0) {
        const std::string name =
            Utils::Format("Digital Output thread (%s / %s)", driverName.c_str(), deviceName.c_str());
        // A queue that fails to start makes the result false but does not keep the inputs from
        // being started.
        if (m_outputThread.StartQueue(name)) {
            // The device's outputs start from a known state.
            for (uint32_t output = 0; output < outputs; ++output)
                m_outputThread.Push(std::make_unique<COutputState>(output, ipcapture::kIOStateInactive));
        } else {
            m_driver->DebugMessage(kLogFailure, "velmora::CIOBase::StartIO: Starting of %s failed!",
                                   name.c_str());
            result = false;
        }
    }

    if (GetInputCount() == 0)
        return result;
    const std::string name =
        Utils::Format("Digital Input thread (%s / %s)", driverName.c_str(), deviceName.c_str());
    m_inputThread.SetTickAtStart(true);
    if (!m_inputThread.StartThread(name)) {
        m_driver->DebugMessage(kLogFailure, "velmora::CIOBase::StartIO: Starting of %s failed!",
                               name.c_str());
        result = false;
    }
    return result;
}

bool CIOBase::StopIO() {
    const uint32_t timeout = m_driver->GetDeviceInfo().connectionTimeout;
    // Both stop events are set before the requests are aborted. Otherwise a thread released from
    // its request could go on to the next one, and SetInputsConnectionState would take the aborted
    // read for a lost connection.
    m_outputThread.GetStopEvent().Set();
    m_inputThread.GetStopEvent().Set();
    AbortRequests();

    bool result = true;
    if (!m_outputThread.StopQueue(timeout)) {
        m_driver->DebugMessage(
            kLogFailure, "velmora::CIOBase::StopIO: Stopping of Digital Output thread (%s / %s) failed!",
            m_driver->GetDriverName().c_str(), m_driver->GetDeviceName().c_str());
        result = false;
    }
    if (!m_inputThread.JoinThread(timeout)) {
        m_driver->DebugMessage(kLogFailure,
                               "velmora::CIOBase::StopIO: Stopping of Digital Input thread (%s / %s) failed!",
                               m_driver->GetDriverName().c_str(), m_driver->GetDeviceName().c_str());
        result = false;
    }
    // Leaves nothing known, so states from this run can't suppress a request or a report after the
    // next StartIO.
    ResetStates();
    return result;
}

// The device values are a pair, inputs first and outputs second. ResetStates unpacks them in the
// same order.
uint32_t CIOBase::GetInputCount() {
    return m_driver->GetDeviceValues().first;
}

uint32_t CIOBase::GetOutputCount() {
    return m_driver->GetDeviceValues().second;
}

bool CIOBase::SetOutput(uint32_t output, uint32_t state) {
    // True means queued, not switched. If two requests for output 3 are waiting, first active and
    // then inactive, only the inactive one remains. A failed allocation passes a null item, which
    // Push refuses, so it is reported like a stopped queue.
    if (m_outputThread.Push(std::unique_ptr<COutputState>(new (std::nothrow) COutputState(output, state))))
        return true;
    const DEVICE_INFO device = m_driver->GetDeviceInfo();
    m_driver->DebugMessage(kLogFailure, "velmora::CIOBase::SetOutput: Set output #%u failed by %s / %s:%hu",
                           output, m_driver->GetDriverName().c_str(), device.host.c_str(), device.port);
    return false;
}

void CIOBase::ResetStates() {
    // The counts are fetched before the lock is taken, keeping the driver call outside it. With 2
    // inputs and 1 output the maps hold inputs 0 and 1 and output 0; these keys are the only
    // indices accepted later.
    const auto [inputs, outputs] = m_driver->GetDeviceValues();
    CFastMutexGuard guard(m_stateLock);
    m_outputStates.clear();
    for (uint32_t output = 0; output < outputs; ++output)
        m_outputStates[output] = ipcapture::kIOStateUnknown;
    m_inputStates.clear();
    for (uint32_t input = 0; input < inputs; ++input)
        m_inputStates[input] = ipcapture::kIOStateUnknown;
}

void CIOBase::OnOutputRequest(uint32_t output, uint32_t state) {
    ApplyOutputState(output, state);
}

void CIOBase::ApplyOutputState(uint32_t output, uint32_t state) {
    bool changed = false;
    {
        CFastMutexGuard guard(m_stateLock);
        auto it = m_outputStates.find(output);
        // An index missing from the map is dropped without a request or an error: with 2 outputs,
        // a request for output 5 ends here. The new state is stored before it is sent, and
        // OnOutputFailed wipes it if the device refuses, so a repeat is sent again.
        if (it != m_outputStates.end() && it->second != state) {
            it->second = state;
            changed = true;
        }
    }
    if (!changed)
        return;
    if (SetOutputState(output, state))
        m_outputConnection = true;
    else
        OnOutputFailed(output);
}

// The reset covers the inputs too, so the next poll reports each input with a readable value to
// the host again, changed or not.
void CIOBase::OnOutputFailed(uint32_t output) {
    // Every known state is forgotten, so the next request for any output goes to the device again.
    ResetStates();
    ReportConnectionLost();
    // Only the first failure in a row is logged, while the callback hears of each one. Failure,
    // failure, success, failure gives two log lines and three callbacks.
    if (m_outputConnection) {
        m_outputConnection = false;
        m_driver->DebugMessage(
            kLogFailure,
            "velmora::CIOBase::SetOutputStateWrapper: Unable to switch state of digital output #%u (%s / %s)",
            output, m_driver->GetDriverName().c_str(), m_driver->GetDeviceName().c_str());
    }
}

void CIOBase::PollInputs() {
    if (ReadInputs(GetInputCount())) {
        SetInputsConnectionState(true);
        return;
    }
    // After the reset, the next good read reports each readable input again, even if it has the
    // value it had before the failure.
    ResetStates();
    SetInputsConnectionState(false);
    ReportConnectionLost();
}

// Starting from unknown, the readings active, active, inactive give two callbacks. An unknown
// reading of an input that is already unknown gives none.
void CIOBase::UpdateInputState(uint32_t input, uint32_t state) {
    bool changed = false;
    {
        CFastMutexGuard guard(m_stateLock);
        auto it = m_inputStates.find(input);
        if (it != m_inputStates.end() && it->second != state) {
            it->second = state;
            changed = true;
        }
    }
    if (!changed)
        return;
    // The pointer is loaded once, so the null test and the call use the same callback even if
    // SetCallback runs in between. An exception from the host must not end the input thread.
    if (ipcapture::IIOCallback* callback = m_callback.load())
        platform::CallSwallowingExceptions([&] { callback->OnInputChanged(input, state); });
}

void CIOBase::SetInputsConnectionState(bool connected) {
    // The flag starts as true, so a first successful read logs nothing while a first failed one
    // logs the loss.
    if (connected == m_inputConnection)
        return;
    // A read ended by StopIO is no news about the connection.
    if (m_inputThread.GetStopEvent().Wait(0))
        return;
    m_inputConnection = connected;
    if (connected)
        m_driver->DebugMessage(
            kLogInfo,
            "velmora::CIOBase::SetInputsConnectionState: Digital input connection (%s / %s) is "
            "established",
            m_driver->GetDriverName().c_str(), m_driver->GetDeviceName().c_str());
    else
        m_driver->DebugMessage(
            kLogFailure,
            "velmora::CIOBase::SetInputsConnectionState: Digital input connection (%s / %s) was "
            "lost",
            m_driver->GetDriverName().c_str(), m_driver->GetDeviceName().c_str());
}

// Runs on whichever thread met the failure, so the host may get this call from the input and the
// output thread at the same time.
void CIOBase::ReportConnectionLost() {
    if (ipcapture::IIOCallback* callback = m_callback.load())
        platform::CallSwallowingExceptions([&] { callback->OnConnectionLost(); });
}

}  // namespace velmora
