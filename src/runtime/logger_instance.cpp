/*
 * Formats a text, drops it when it equals the last one passed, and otherwise lets a counter of
 * differing texts decide whether the target gets it. One lock covers the comparison, the count and
 * the call to the target.
 */
#include "runtime/logger_instance.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace velmora {

CLoggerInstance::CLoggerInstance(IDebugMessage* target) : m_target(target) {}

bool CLoggerInstance::MayPass(uint32_t& count) {
    if (count < 15)
        return true;
    if (count < 255)
        return count % 16 == 0;
    if (count < 4095)
        return count % 256 == 0;
    if (count < 65535)
        return count % 4096 == 0;
    // Going back to 4095 keeps the one-in-4096 rhythm while bounding the count: 61440 passes,
    // 65535 becomes 4095, and the next text counts as 4096 and passes.
    count = 4095;
    return false;
}

void CLoggerInstance::Log(unsigned level, const char* format, ...) {
    if (format == nullptr)
        return;
    char stackBuffer[512];
    std::unique_ptr<char, decltype(&std::free)> heapBuffer(nullptr, &std::free);
    const char* text = stackBuffer;

    va_list args;
    va_start(args, format);
    va_list copy;
    // The first formatting pass uses up its list, so it gets a copy; a text of 512 or more
    // characters needs args again for the heap buffer.
    va_copy(copy, args);
    const int length = std::vsnprintf(stackBuffer, sizeof(stackBuffer), format, copy);
    va_end(copy);
    if (length >= static_cast<int>(sizeof(stackBuffer))) {
        heapBuffer.reset(static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1)));
        if (heapBuffer)
            std::vsnprintf(heapBuffer.get(), static_cast<size_t>(length) + 1, format, args);
        text = heapBuffer.get();
    }
    va_end(args);
    if (length <= 0 || text == nullptr)
        return;

    CFastMutexGuard guard(m_lock);
    if (m_lastText == text)
        return;
    ++m_repeatCounter;
    if (!MayPass(m_repeatCounter))
        return;
    // A throttled text is not remembered, so the comparison stays with what the target last saw.
    m_lastText = text;
    if (m_target != nullptr)
        m_target->DebugMessage(level, "%s", text);
}

void CLoggerInstance::Reset() {
    CFastMutexGuard guard(m_lock);
    m_lastText.clear();
    m_repeatCounter = 0;
}

}  // namespace velmora
