#include "runtime/event.h"

#include <new>

namespace velmora {

CEvent::CEvent(bool manualReset) : handle_(new (std::nothrow) platform::Event(manualReset)) {}

CEvent::~CEvent() {
    delete handle_;
}

bool CEvent::Set() {
    if (handle_ == nullptr)
        return false;
    handle_->Set();
    return true;
}

bool CEvent::Reset() {
    if (handle_ == nullptr)
        return false;
    handle_->Reset();
    return true;
}

bool CEvent::Wait(uint32_t timeoutMs) {
    return handle_ != nullptr && handle_->Wait(timeoutMs);
}

int CEvent::WaitForAny(CEvent** events, uint32_t count, uint32_t timeoutMs) {
    if (events == nullptr || count == 0 || count > platform::Event::kMaxWaitObjects)
        return -1;
    platform::Event* handles[platform::Event::kMaxWaitObjects];
    for (uint32_t i = 0; i < count; ++i) {
        if (events[i] == nullptr || events[i]->handle_ == nullptr)
            return -1;
        handles[i] = events[i]->handle_;
    }
    return platform::Event::WaitForAny(handles, count, timeoutMs);
}

}  // namespace velmora
