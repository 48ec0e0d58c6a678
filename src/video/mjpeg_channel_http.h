#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media/jpeg_media_parser.h"
#include "runtime/fast_mutex.h"
#include "video/base_camera_channel.h"

namespace Web {
class CWinINetHttpClient;
}

namespace velmora {

// MJPEG over plain HTTP: configures the device's first stream for MJPEG over CGI, then reads the
// endless picture stream and hands it to the JPEG parser, which delivers the frames.
class CMJPEGChannelHTTP : public CBaseCameraChannel, public IMediaReceiver {
  public:
    CMJPEGChannelHTTP(uint32_t channelIndex, IDriver* driver, ipcapture::IVideoSink* hostSink);
    ~CMJPEGChannelHTTP() override;

    uint32_t Run() override;
    void OnStopRequested() override;

    // IMediaReceiver
    void OnMediaFrame(ipcapture::IVideoFrame* frame) override;
    bool OnFrame(ipcapture::IVideoFrame* frame);

    std::string StreamUrl();
    bool Configure();

  private:
    bool StreamFrames();
    bool SyncVideoOptions();
    bool ConfigureOlder();
    // A client for one request, published while it lives so that Stop can end the request.
    class ActiveClient;
    // Sends one GET with a fresh client; true when it was answered.
    bool Send(const std::string& path);
    bool GetParam(const std::string& name, std::string& value);
    void NewParser();

    int32_t m_resolutionStyle;
    bool m_olderParameterSet;
    uint32_t m_attempts = 0;
    std::unique_ptr<CJpegMediaParser> m_parser;

    // The client of the request under way, so that Stop can end a blocked request or read.
    CFastMutex m_clientLock;
    Web::CWinINetHttpClient* m_activeClient = nullptr;
};

}  // namespace velmora
