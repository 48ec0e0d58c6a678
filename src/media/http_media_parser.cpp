#include "media/http_media_parser.h"

namespace velmora {

bool CHttpMediaParser::CheckBufferSize() {
    if (m_imageBuffer.size() <= kMaxImageBufferSize)
        return true;
    DEVICE_INFO device = m_driver->GetDeviceInfo();
    m_driver->DebugMessage(kLogFailure, "%s: Frame buffer overflow detected, device %s:%u",
                           "velmora::CHttpMediaParser::CheckBufferSize", device.host.c_str(),
                           static_cast<unsigned>(device.port));
    return false;
}

}  // namespace velmora
