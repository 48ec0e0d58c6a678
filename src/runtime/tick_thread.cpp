/*
 * Waits on the stop event between ticks, so a stop cuts the interval short and a tick's own
 * duration adds to the period.
 */
#include "runtime/tick_thread.h"

namespace velmora {

uint32_t CTickThread::Run() {
    if (m_tickAtStart)
        OnTick();
    while (!m_stopEvent.Wait(m_interval))
        OnTick();
    return 0;
}

}  // namespace velmora
