#pragma once

// A thread that works through a first-in first-out queue of work items, with an optional bound on the
// number of items waiting.

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "runtime/event.h"
#include "runtime/fast_mutex.h"
#include "runtime/simple_thread.h"

namespace velmora {

class CWorkItemThreadEx : public thread::CSimpleThread {
  public:
    // The data of one request. Once handed to AddWorkItem it belongs to the queue thread.
    class IWorkItem {
      public:
        virtual ~IWorkItem() = default;
    };

    CWorkItemThreadEx();

  protected:
    uint32_t Run() override;

  public:
    ~CWorkItemThreadEx() override;

    // Deletes every queued item.
    virtual void ClearQueue();

  protected:
    // Handles one item on the queue thread; exceptions it throws are dropped.
    virtual void ProcessWorkItem(IWorkItem* item) = 0;

  public:
    virtual bool Start(const std::string& name);
    // Empties the queue and waits without limit for the item in progress; false when no thread was held.
    virtual bool Stop();
    // Takes ownership of `item`. With maxQueued above 0 the oldest waiting items are dropped until fewer
    // than maxQueued wait. False (and the item deleted) when the thread is not running.
    virtual bool AddWorkItem(IWorkItem* item, uint32_t maxQueued);

    bool IsRunning() const { return m_running.load(std::memory_order_relaxed); }

  private:
    IWorkItem* TakeFirst();

    CEvent m_workEvent{false};
    std::atomic<bool> m_running{false};
    CFastMutex m_queueLock;
    std::deque<IWorkItem*> m_queue;
};

}  // namespace velmora
