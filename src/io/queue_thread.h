#pragma once

// A worker thread that takes owned items off a first-in first-out queue and hands each to
// ProcessItem, in order. Push may come from any thread; the items are processed on the worker.
//
// An item equal to the newest waiting item for its target (T::SameTarget, T::SameValue) is merged
// into it; every other item is appended, so changes keep their order. A target holds at most
// T::kMaxWaitingPerTarget waiting items: past that its two oldest are dropped. Consecutive waiting
// items of one target always differ, so those two are a change and its undoing, and the target
// still ends in its newest value. The whole queue holds at most T::kMaxWaiting items; Push refuses
// more.

#include <algorithm>
#include <deque>
#include <memory>
#include <string>

#include "platform/exceptions.h"
#include "runtime/base_thread.h"
#include "runtime/event.h"
#include "runtime/fast_mutex.h"

namespace velmora {

template <typename T>
class CQueueThread : public CBaseThread {
  public:
    explicit CQueueThread(IDebugMessage* logger) : CBaseThread(logger) {}
    // Joins the thread (JoinThread(5000)) and deletes what is still queued. A derived class whose
    // ProcessItem the thread calls must stop the thread in its own destructor.
    ~CQueueThread() override {
        JoinThread(5000);
        ClearQueue();
    }

  protected:
    uint32_t Run() override;
    // Called on the worker for each item, in queue order; exceptions are swallowed.
    virtual void ProcessItem(T* item) = 0;

  public:
    virtual bool StartQueue(const std::string& name) {
        m_dataEvent.Reset();
        return StartThread(name);
    }
    // Drops every queued item; false only when called from the worker itself.
    virtual bool StopQueue(uint32_t timeoutMs) {
        m_stopEvent.Set();
        ClearQueue();
        return JoinThread(timeoutMs);
    }

    // Takes ownership. False, with the item deleted, once the stop event is signalled or when the
    // queue is full.
    bool Push(std::unique_ptr<T> item);
    std::unique_ptr<T> Pop();
    void ClearQueue();

  private:
    CEvent m_dataEvent{false};
    CFastMutex m_queueLock;
    std::deque<std::unique_ptr<T>> m_queue;
};

template <typename T>
bool CQueueThread<T>::Push(std::unique_ptr<T> item) {
    if (!item || m_stopEvent.Wait(0))
        return false;
    {
        CFastMutexGuard guard(m_queueLock);
        size_t waiting = 0;
        for (auto queued = m_queue.rbegin(); queued != m_queue.rend(); ++queued) {
            if (!item->SameTarget(**queued))
                continue;
            if (waiting++ == 0 && item->SameValue(**queued))
                return true;
        }
        if (waiting >= T::kMaxWaitingPerTarget) {
            for (int dropped = 0; dropped < 2; ++dropped)
                m_queue.erase(std::find_if(m_queue.begin(), m_queue.end(),
                                           [&](const auto& queued) { return item->SameTarget(*queued); }));
        } else if (m_queue.size() >= T::kMaxWaiting) {
            return false;
        }
        m_queue.push_back(std::move(item));
    }
    m_dataEvent.Set();
    return true;
}

template <typename T>
std::unique_ptr<T> CQueueThread<T>::Pop() {
    CFastMutexGuard guard(m_queueLock);
    if (m_queue.empty())
        return nullptr;
    std::unique_ptr<T> item = std::move(m_queue.front());
    m_queue.pop_front();
    return item;
}

template <typename T>
void CQueueThread<T>::ClearQueue() {
    std::deque<std::unique_ptr<T>> dropped;
    {
        CFastMutexGuard guard(m_queueLock);
        dropped.swap(m_queue);
    }
}

template <typename T>
uint32_t CQueueThread<T>::Run() {
    CEvent* events[] = {&m_stopEvent, &m_dataEvent};
    while (!m_stopEvent.Wait(0)) {
        // The queue is also looked at when the wait times out: a StartQueue that reset the data
        // event of a running queue must not strand what it had signalled.
        if (CEvent::WaitForAny(events, 2, 1000) == 0)
            continue;
        while (std::unique_ptr<T> item = Pop()) {
            if (m_stopEvent.Wait(0))
                break;
            platform::CallSwallowingExceptions([&] { ProcessItem(item.get()); });
        }
    }
    return 0;
}

}  // namespace velmora
