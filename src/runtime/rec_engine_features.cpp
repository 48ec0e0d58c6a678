#include "runtime/rec_engine_features.h"

namespace velmora {

CRecEngineSupportedFeatures::CRecEngineSupportedFeatures() {
    Detect();
}

void CRecEngineSupportedFeatures::Detect() {
    if (!Utils::ReadProductVersion(kModuleName, version_))
        return;
    versionRead_ = true;
    acceptsAAC_ = AcceptsAAC(version_);
}

}  // namespace velmora
