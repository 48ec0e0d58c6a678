/*
 * Callers queue items under a lock and signal an event; the worker wakes, takes the items one by
 * one and processes each outside the lock. The running flag gates both sides: adding is refused
 * and the worker leaves its loop once it is false. Each item has one owner at a time, first the
 * queue, then the worker.
 */
#include "runtime/work_item_thread.h"

#include "platform/exceptions.h"

#include <memory>

namespace velmora {

namespace {
constexpr uint32_t kIdleWaitMs = 1000;
}

CWorkItemThreadEx::CWorkItemThreadEx() = default;

// ProcessWorkItem is pure virtual at this level, so a derived class has to call Stop before its
// own part is destroyed.
CWorkItemThreadEx::~CWorkItemThreadEx() {
    platform::ScopedCancelDisable noCancel;
    if (m_running.exchange(false)) {
        ClearQueue();
        m_workEvent.Set();
        Join();
    }
    // Items added after a failed start are still queued.
    CWorkItemThreadEx::ClearQueue();
}

CWorkItemThreadEx::IWorkItem* CWorkItemThreadEx::TakeFirst() {
    CFastMutexGuard guard(m_queueLock);
    if (m_queue.empty())
        return nullptr;
    IWorkItem* item = m_queue.front();
    m_queue.pop_front();
    return item;
}

uint32_t CWorkItemThreadEx::Run() {
    while (IsRunning()) {
        // The time-out makes the loop look at the running flag at least once a second while idle.
        if (!m_workEvent.Wait(kIdleWaitMs))
            continue;
        // Several additions may collapse into one signal of the auto-reset event, so each wake-up
        // drains the whole queue.
        for (std::unique_ptr<IWorkItem> item(TakeFirst()); item; item.reset(TakeFirst())) {
            platform::CallSwallowingExceptions([&] { ProcessWorkItem(item.get()); });
            item.reset();
            if (!IsRunning())
                return 0;
        }
    }
    return 0;
}

void CWorkItemThreadEx::ClearQueue() {
    // TakeFirst locks for each item, so the destructors run without the queue lock held.
    while (IWorkItem* item = TakeFirst())
        delete item;
}

bool CWorkItemThreadEx::Start(const std::string& name) {
    // Set before the thread exists, because Run returns at once when it finds the flag false.
    m_running.store(true);
    return CSimpleThread::Start(name);
}

bool CWorkItemThreadEx::Stop() {
    // The flag must fall before the event is signalled, or the woken worker could go back to
    // waiting.
    m_running.store(false);
    ClearQueue();
    m_workEvent.Set();
    // Join skips the wait on the worker thread itself.
    return Join();
}

bool CWorkItemThreadEx::AddWorkItem(IWorkItem* item, uint32_t maxQueued) {
    if (!IsRunning()) {
        delete item;
        return false;
    }
    CFastMutexGuard guard(m_queueLock);
    // With maxQueued 3 and three items waiting, the oldest is deleted and the new one makes three
    // again. The item in progress has already left the queue and is not counted.
    while (maxQueued != 0 && m_queue.size() >= maxQueued) {
        delete m_queue.front();
        m_queue.pop_front();
    }
    m_queue.push_back(item);
    m_workEvent.Set();
    return true;
}

}  // namespace velmora
