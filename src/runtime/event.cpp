/*
 * Wraps a heap-allocated platform event. When that allocation fails the object still exists, but
 * its handle is null and every operation reports failure instead of using it.
 */
#include "runtime/event.h"

#include <new>

namespace velmora {

CEvent::CEvent(bool manualReset) : m_handle(new (std::nothrow) platform::Event(manualReset)) {}

CEvent::~CEvent() {
    delete m_handle;
}

bool CEvent::Set() {
    if (m_handle == nullptr)
        return false;
    m_handle->Set();
    return true;
}

bool CEvent::Reset() {
    if (m_handle == nullptr)
        return false;
    m_handle->Reset();
    return true;
}

bool CEvent::Wait(uint32_t timeoutMs) {
    return m_handle != nullptr && m_handle->Wait(timeoutMs);
}

int CEvent::WaitForAny(CEvent** events, uint32_t count, uint32_t timeoutMs) {
    if (events == nullptr || count == 0 || count > platform::Event::kMaxWaitObjects)
        return -1;
    // The count check above keeps this fixed array within bounds. Each element is checked before
    // the wait begins, so one bad element fails the call at once.
    platform::Event* handles[platform::Event::kMaxWaitObjects];
    for (uint32_t i = 0; i < count; ++i) {
        if (events[i] == nullptr || events[i]->m_handle == nullptr)
            return -1;
        handles[i] = events[i]->m_handle;
    }
    return platform::Event::WaitForAny(handles, count, timeoutMs);
}

}  // namespace velmora
