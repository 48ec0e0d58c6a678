#pragma once

// The device-independent part of the digital I/O object. Inputs are read by the input thread at
// start and then every 2000 ms; every change of an input and every failed read reaches the host's
// callback. Output requests are queued and applied in order by the output thread, which sends a
// request only when an output's state really changes. A derived class supplies the device requests.
//
// Threads: the host calls ICaptureIOApi from its own threads. The input thread runs ReadInputs,
// UpdateInputState and the callback; the output thread runs SetOutputState and possibly the
// callback. The state lock guards only the state maps and is never held across a device request or
// a host call.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "io/output_handler.h"
#include "runtime/fast_mutex.h"
#include "runtime/tick_thread.h"
#include "tessarine/capture_io.h"

namespace velmora {

class IDriver;

class CIOBase : public ipcapture::ICaptureIOApi {
  public:
    // `driver` is not owned and must outlive the object.
    explicit CIOBase(IDriver* driver);
    // Last resort only: the derived class ends the threads in its destructor (StopIO), while its
    // requests can still be aborted.
    ~CIOBase() override;

    bool SetCallback(ipcapture::IIOCallback* callback) override;
    // False when a needed thread did not start (also when it runs already).
    bool StartIO() override;
    // Aborts the requests under way and joins both threads (connection time-out of the device,
    // then without limit). False only when called from one of the I/O threads.
    bool StopIO() override;
    uint32_t GetInputCount() override;
    uint32_t GetOutputCount() override;
    // Queues the request; false once StopIO has run. The index is checked when it is applied.
    bool SetOutput(uint32_t output, uint32_t state) override;

  protected:
    // On the output thread: stores the state and sends it when it differs from the known one.
    virtual void ApplyOutputState(uint32_t output, uint32_t state);
    // The device requests. SetOutputState runs on the output thread, ReadInputs on the input
    // thread (it calls UpdateInputState for each input it read); AbortRequests from StopIO makes
    // a request in progress on either thread return.
    virtual bool SetOutputState(uint32_t output, uint32_t state) = 0;
    virtual bool ReadInputs(uint32_t inputCount) = 0;
    virtual void PrepareIO() {}
    virtual void AbortRequests() = 0;

    void UpdateInputState(uint32_t input, uint32_t state);
    IDriver* GetDriver() const { return m_driver; }
    // Whether StopIO still has threads to end.
    bool HasThreads() const { return m_outputThread.HasThread() || m_inputThread.HasThread(); }

  private:
    void ResetStates();
    void PollInputs();
    void OnOutputRequest(uint32_t output, uint32_t state);
    void OnOutputFailed(uint32_t output);
    void SetInputsConnectionState(bool connected);
    void ReportConnectionLost();

    IDriver* m_driver;
    TTickThread<CIOBase> m_inputThread;
    TOutputHandler<CIOBase> m_outputThread;
    std::atomic<ipcapture::IIOCallback*> m_callback{nullptr};
    CFastMutex m_stateLock;
    std::map<uint32_t, uint32_t> m_inputStates;
    std::map<uint32_t, uint32_t> m_outputStates;
    bool m_inputConnection = true;   // input thread only
    bool m_outputConnection = true;  // output thread only
};

}  // namespace velmora
