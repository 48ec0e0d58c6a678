/*
 * Keeps the log text in a heap copy allocated without throwing, so when memory runs out the record
 * still exists with null text.
 */
#include "driver/debug_info.h"

#include <cstring>
#include <new>

namespace velmora {

CDebugInfo::CDebugInfo(uint8_t level, const char* text) : m_level(level) {
    if (!text || !*text)
        return;
    const size_t length = std::strlen(text);
    m_text = new (std::nothrow) char[length + 1];
    if (m_text)
        std::memcpy(m_text, text, length + 1);
}

CDebugInfo::~CDebugInfo() {
    delete[] m_text;
}

}  // namespace velmora
