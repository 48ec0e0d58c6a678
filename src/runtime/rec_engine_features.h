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

    bool IsVersionRead() const { return versionRead_; }
    const Utils::ModuleVersion& GetVersion() const { return version_; }
    bool AcceptsAAC() const { return acceptsAAC_; }

    static bool AcceptsAAC(const Utils::ModuleVersion& version) { return version >= kFirstAacVersion; }

  private:
    bool versionRead_ = false;
    Utils::ModuleVersion version_;
    bool acceptsAAC_ = false;
};

}  // namespace velmora
