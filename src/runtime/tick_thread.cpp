#include "runtime/tick_thread.h"

namespace velmora {

uint32_t CTickThread::Run() {
    if (tickAtStart_)
        OnTick();
    while (!stopEvent_.Wait(interval_))
        OnTick();
    return 0;
}

}  // namespace velmora
