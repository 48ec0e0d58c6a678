#pragma once

#include <cstdint>

#include "tessarine/host_log.h"

namespace velmora {

// One log record as the host receives it; owns a copy of the text.
class CDebugInfo : public ipcapture::CDebugInfoIf {
  public:
    // A null or empty text gives a record without text.
    CDebugInfo(uint8_t level, const char* text);
    ~CDebugInfo() override;

    CDebugInfo(const CDebugInfo&) = delete;
    CDebugInfo& operator=(const CDebugInfo&) = delete;

    uint8_t GetLevel() override { return m_level; }
    const char* GetText() override { return m_text; }

  private:
    uint8_t m_level;
    char* m_text = nullptr;
};

}  // namespace velmora
