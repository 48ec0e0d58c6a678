#include "runtime/rec_engine_features.h"

namespace velmora {

CRecEngineSupportedFeatures::CRecEngineSupportedFeatures() {
    Detect();
}

void CRecEngineSupportedFeatures::Detect() {
    if (!Utils::ReadProductVersion(kModuleName, m_version))
        return;
    m_versionRead = true;
    m_acceptsAAC = AcceptsAAC(m_version);
}

}  // namespace velmora
