#pragma once

// The output queue of the digital I/O: requests to set an output, applied in order by the owner's
// member function on the output thread.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "io/queue_thread.h"

namespace velmora {

// One queued output request.
class COutputState {
  public:
    COutputState(uint32_t output, uint32_t state) : m_output(output), m_state(state) {}
    virtual ~COutputState() = default;

    uint32_t GetOutput() const { return m_output; }
    uint32_t GetState() const { return m_state; }
    // A host may pulse an output faster than the device answers: 16 waiting changes keep the
    // newest eight pulses of an output, about as many round trips as a host can wait for before
    // the output lags behind it. The total only matters for indexes beyond the device's outputs.
    static constexpr size_t kMaxWaitingPerTarget = 16;
    static constexpr size_t kMaxWaiting = 256;

    bool SameTarget(const COutputState& queued) const { return queued.m_output == m_output; }
    bool SameValue(const COutputState& queued) const { return queued.m_state == m_state; }

  private:
    uint32_t m_output;
    uint32_t m_state;
};

template <typename T>
class TOutputHandler : public CQueueThread<COutputState> {
  public:
    using OutputMethod = void (T::*)(uint32_t output, uint32_t state);

    explicit TOutputHandler(IDebugMessage* logger) : CQueueThread<COutputState>(logger) {}
    // The worker calls ProcessItem of this class: it must have ended before this part goes.
    ~TOutputHandler() override { JoinThread(5000); }

    // `owner` is not owned. Set before StartQueue.
    void SetOwner(T* owner, OutputMethod method) {
        m_owner = owner;
        m_method = method;
    }

  protected:
    void ProcessItem(COutputState* item) override {
        if (m_owner != nullptr && m_method != nullptr && item != nullptr)
            (m_owner->*m_method)(item->GetOutput(), item->GetState());
    }

  private:
    T* m_owner = nullptr;
    OutputMethod m_method = nullptr;
};

}  // namespace velmora
