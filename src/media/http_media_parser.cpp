/*
 * Holds the image buffer of the HTTP picture parsers to the shared frame limit.
 */
#include "media/http_media_parser.h"

#include "media/frame_buffer_limit.h"

namespace velmora {

bool CHttpMediaParser::CheckBufferSize() {
    return CheckFrameBufferLimit(m_driver, m_imageBuffer.size(),
                                 "velmora::CHttpMediaParser::CheckBufferSize");
}

}  // namespace velmora
