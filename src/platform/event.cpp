#include "platform/event.h"

#include "platform/posix_sync.h"

namespace velmora::platform {

namespace {
constexpr int kNotFired = -1;
constexpr int kTimedOut = -2;
}  // namespace

// One wait in progress: the first event to fire it decides the result, under the waiter's mutex.
struct Event::Waiter {
    Waiter() {
        pthread_mutex_init(&mutex, nullptr);
        detail::InitMonotonicCond(&cond);
    }
    ~Waiter() {
        pthread_cond_destroy(&cond);
        pthread_mutex_destroy(&mutex);
    }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    // Claims the waiter for event `index`; false when something else already has. The signal goes
    // out after the waiter's mutex is released, so the woken thread does not block on a mutex this
    // thread still holds. Always called with the firing event's mutex held, and a wait unregisters
    // from every event under that mutex before it returns: the waiter outlives the signal.
    bool Fire(int index) {
        {
            detail::MutexLock lock(&mutex);
            if (fired != kNotFired)
                return false;
            fired = index;
        }
        pthread_cond_signal(&cond);
        return true;
    }

    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int fired = kNotFired;
};

// The registration of a waiter with one event, in the event's list in arrival order.
struct Event::Link {
    Link* prev = nullptr;
    Link* next = nullptr;
    Waiter* waiter = nullptr;
    int index = 0;
};

Event::Event(bool manualReset) : m_manual(manualReset) {
    pthread_mutex_init(&m_mutex, nullptr);
}

Event::~Event() {
    pthread_mutex_destroy(&m_mutex);
}

void Event::Set() {
    detail::MutexLock lock(&m_mutex);
    if (m_manual) {
        m_signalled = true;
        for (Link* l = m_head; l != nullptr; l = l->next)
            l->waiter->Fire(l->index);
        return;
    }
    for (Link* l = m_head; l != nullptr; l = l->next)
        if (l->waiter->Fire(l->index))
            return;
    m_signalled = true;
}

void Event::Reset() {
    detail::MutexLock lock(&m_mutex);
    m_signalled = false;
}

// With m_mutex held: takes a pending signal for `waiter`, unless another event fired it first.
bool Event::ConsumeSignal(Waiter* waiter, int index) {
    if (!m_signalled || !waiter->Fire(index))
        return false;
    if (!m_manual)
        m_signalled = false;
    return true;
}

void Event::Register(Link* link) {
    link->prev = m_tail;
    link->next = nullptr;
    if (m_tail != nullptr)
        m_tail->next = link;
    else
        m_head = link;
    m_tail = link;
}

void Event::Unregister(Link* link) {
    detail::MutexLock lock(&m_mutex);
    if (link->prev != nullptr)
        link->prev->next = link->next;
    else
        m_head = link->next;
    if (link->next != nullptr)
        link->next->prev = link->prev;
    else
        m_tail = link->prev;
}

bool Event::Wait(uint32_t timeoutMs) {
    Event* self = this;
    Link link;
    return WaitOn(&self, 1, &link, timeoutMs) == 0;
}

namespace {

// Removes the registrations made so far, also when the waiting thread is cancelled.
template <typename Unregister>
class RegistrationGuard {
  public:
    explicit RegistrationGuard(Unregister unregister) : m_unregister(unregister) {}
    ~RegistrationGuard() {
        for (size_t i = 0; i < count; ++i)
            m_unregister(i);
    }
    RegistrationGuard(const RegistrationGuard&) = delete;
    RegistrationGuard& operator=(const RegistrationGuard&) = delete;

    size_t count = 0;

  private:
    Unregister m_unregister;
};

}  // namespace

int Event::WaitForAny(Event* const* events, size_t count, uint32_t timeoutMs) {
    if (events == nullptr || count == 0 || count > kMaxWaitObjects)
        return -1;
    for (size_t i = 0; i < count; ++i)
        if (events[i] == nullptr)
            return -1;
    Link links[kMaxWaitObjects];
    return WaitOn(events, count, links, timeoutMs);
}

int Event::WaitOn(Event* const* events, size_t count, Link* links, uint32_t timeoutMs) {
    Waiter waiter;
    if (timeoutMs == 0) {
        for (size_t i = 0; i < count; ++i) {
            detail::MutexLock lock(&events[i]->m_mutex);
            if (events[i]->ConsumeSignal(&waiter, static_cast<int>(i)))
                return static_cast<int>(i);
        }
        return -1;
    }

    RegistrationGuard guard([&](size_t i) { events[i]->Unregister(&links[i]); });
    for (size_t i = 0; i < count; ++i) {
        Event* e = events[i];
        {
            detail::MutexLock lock(&e->m_mutex);
            if (e->ConsumeSignal(&waiter, static_cast<int>(i)))
                return static_cast<int>(i);
            links[i].waiter = &waiter;
            links[i].index = static_cast<int>(i);
            e->Register(&links[i]);
            guard.count = i + 1;
        }
        detail::MutexLock lock(&waiter.mutex);
        if (waiter.fired != kNotFired)
            return waiter.fired;
    }

    timespec deadline{};
    if (timeoutMs != kInfinite)
        deadline = detail::DeadlineAfterMs(timeoutMs);
    detail::MutexLock lock(&waiter.mutex);
    while (waiter.fired == kNotFired) {
        if (!detail::CondWait(&waiter.cond, &waiter.mutex, timeoutMs == kInfinite ? nullptr : &deadline) &&
            waiter.fired == kNotFired)
            waiter.fired = kTimedOut;
    }
    return waiter.fired >= 0 ? waiter.fired : -1;
}

}  // namespace velmora::platform
