#pragma once

// A de-duplicating logger: passes a text on only when it differs from the last one passed, and thins
// out a long run of changing texts (all of the first fourteen, then one in 16, 256, 4096).

#include <cstdint>
#include <string>

#include "runtime/debug_message.h"
#include "runtime/fast_mutex.h"

namespace velmora {

class CLoggerInstance {
  public:
    // `target` is not owned.
    explicit CLoggerInstance(IDebugMessage* target);
    virtual ~CLoggerInstance() = default;
    CLoggerInstance(const CLoggerInstance&) = delete;
    CLoggerInstance& operator=(const CLoggerInstance&) = delete;

    void Log(unsigned level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Forgets the last text and restarts the count.
    void Reset();

    // The throttle on the count after its increment; may set the count back.
    static bool MayPass(uint32_t& count);

  private:
    IDebugMessage* m_target;
    uint32_t m_repeatCounter = 0;
    CFastMutex m_lock;
    std::string m_lastText;
};

}  // namespace velmora
