#pragma once

// A worker thread that takes owned items off a first-in first-out queue and hands each to
// ProcessItem, in order. Push may come from any thread; the items are processed on the worker.
//
// A waiting item that an item pushed later replaces (T::Replaces) is dropped and the new one takes
// its place in the queue, so a slow consumer holds at most one waiting item per target.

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

    // Takes ownership. False, with the item deleted, once the stop event is signalled.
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
        bool replaced = false;
        for (auto& queued : m_queue) {
            if (item->Replaces(*queued)) {
                queued = std::move(item);
                replaced = true;
                break;
            }
        }
        if (!replaced)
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
