#include "runtime/work_item_thread.h"

#include "platform/exceptions.h"

#include <memory>

namespace velmora {

namespace {
constexpr uint32_t kIdleWaitMs = 1000;
}

CWorkItemThreadEx::CWorkItemThreadEx() = default;

CWorkItemThreadEx::~CWorkItemThreadEx() {
    platform::ScopedCancelDisable noCancel;
    if (running_.exchange(false)) {
        ClearQueue();
        workEvent_.Set();
        Join();
    }
    // Items added after a failed start are still queued.
    CWorkItemThreadEx::ClearQueue();
}

CWorkItemThreadEx::IWorkItem* CWorkItemThreadEx::TakeFirst() {
    CFastMutexGuard guard(queueLock_);
    if (queue_.empty())
        return nullptr;
    IWorkItem* item = queue_.front();
    queue_.pop_front();
    return item;
}

uint32_t CWorkItemThreadEx::Run() {
    while (IsRunning()) {
        if (!workEvent_.Wait(kIdleWaitMs))
            continue;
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
    while (IWorkItem* item = TakeFirst())
        delete item;
}

bool CWorkItemThreadEx::Start(const std::string& name) {
    running_.store(true);
    return CSimpleThread::Start(name);
}

bool CWorkItemThreadEx::Stop() {
    running_.store(false);
    ClearQueue();
    workEvent_.Set();
    // Join skips the wait on the worker thread itself.
    return Join();
}

bool CWorkItemThreadEx::AddWorkItem(IWorkItem* item, uint32_t maxQueued) {
    if (!IsRunning()) {
        delete item;
        return false;
    }
    CFastMutexGuard guard(queueLock_);
    while (maxQueued != 0 && queue_.size() >= maxQueued) {
        delete queue_.front();
        queue_.pop_front();
    }
    queue_.push_back(item);
    workEvent_.Set();
    return true;
}

}  // namespace velmora
