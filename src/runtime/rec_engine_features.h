#pragma once

// What the host engine ("recengine.dll") supports, from its version.

#include "runtime/module_version.h"

namespace velmora {

class CRecEngineSupportedFeatures {
  public:
    static constexpr const char* kModuleName = "recengine.dll";
    // The first host engine version that accepts AAC audio.
    static constexpr Utils::ModuleVersion kFirstAacVersion{7, 4, 4, 0};

    CRecEngineSupportedFeatures();
    virtual ~CRecEngineSupportedFeatures() = default;

    void Detect();

    bool IsVersionRead() const { return m_versionRead; }
    const Utils::ModuleVersion& GetVersion() const { return m_version; }
    bool AcceptsAAC() const { return m_acceptsAAC; }

    static bool AcceptsAAC(const Utils::ModuleVersion& version) { return version >= kFirstAacVersion; }

  private:
    bool m_versionRead = false;
    Utils::ModuleVersion m_version;
    bool m_acceptsAAC = false;
};

}  // namespace velmora
