#include "video/mjpeg_channel_http.h"

#include <vector>

#include "platform/exceptions.h"
#include "video/vivotek_params.h"
#include "video/vivotek_requests.h"
#include "web/utils.h"
#include "web/wininet_http_client.h"

namespace velmora {

namespace {
constexpr uint32_t kReadBufferSize = 8096;
constexpr uint32_t kQuickRetries = 3;
}  // namespace

CMJPEGChannelHTTP::CMJPEGChannelHTTP(uint32_t channelIndex, IDriver* driver, ipcapture::IVideoSink* hostSink)
    : CBaseCameraChannel(channelIndex, driver, hostSink),
      m_resolutionStyle(driver->GetParameterInt(ipcapture::kResolutionStyleParameter)),
      m_olderParameterSet(driver->GetParameter(ipcapture::kOlderParameterSetParameter) == "1") {
    NewParser();
}

void CMJPEGChannelHTTP::NewParser() {
    m_parser = std::make_unique<CJpegMediaParser>(Driver());
    m_parser->SetReceiver(this);
}

CMJPEGChannelHTTP::~CMJPEGChannelHTTP() {
    Stop();
}

void CMJPEGChannelHTTP::OnMediaFrame(ipcapture::IVideoFrame* frame) {
    OnFrame(frame);
}

bool CMJPEGChannelHTTP::OnFrame(ipcapture::IVideoFrame* frame) {
    // A frame that is not delivered is no sign of life, so the time since the last frame keeps
    // growing.
    if (!DeliverFrame(frame))
        return false;
    NoteFrame();
    SetCameraState(true);
    return true;
}

// A client for one request, published for OnStopRequested while it lives.
class CMJPEGChannelHTTP::ActiveClient {
  public:
    explicit ActiveClient(CMJPEGChannelHTTP& channel)
        : m_channel(channel),
          m_client(channel.Driver()->GetDeviceInfo(), Web::kWinINetHttpClientAgent, channel.Driver()) {
        CFastMutexGuard guard(m_channel.m_clientLock);
        m_channel.m_activeClient = &m_client;
    }
    // This body runs before m_client is destroyed, and the lock lets a CloseRequest under way
    // finish first.
    ~ActiveClient() {
        CFastMutexGuard guard(m_channel.m_clientLock);
        m_channel.m_activeClient = nullptr;
    }
    ActiveClient(const ActiveClient&) = delete;
    ActiveClient& operator=(const ActiveClient&) = delete;

    Web::CWinINetHttpClient& Get() { return m_client; }

  private:
    CMJPEGChannelHTTP& m_channel;
    Web::CWinINetHttpClient m_client;
};

void CMJPEGChannelHTTP::OnStopRequested() {
    // A request or a read of the picture stream may wait for the device for a long time: end it now.
    CFastMutexGuard guard(m_clientLock);
    if (m_activeClient)
        m_activeClient->CloseRequest();
}

uint32_t CMJPEGChannelHTTP::Run() {
    m_attempts = 0;
    SetState(kChannelSignalLost);
    const uint32_t halfDataTimeout = Driver()->GetDeviceInfo().dataTimeout / 2;
    for (;;) {
        // The first three tries each wait 1 s, later ones 5 s. A successful Configure sets the
        // count back to 0, so a stream that breaks off is tried again after 1 s.
        const uint32_t wait = m_attempts < kQuickRetries ? 1000 : 5000;
        ++m_attempts;
        if (StopEvent().Wait(wait)) {
            SetState(kChannelStopped);
            SetCameraState(false);
            return 0;
        }
        if (!Configure()) {
            SetState(kChannelSignalLost);
            // The camera is reported off only after a silence longer than half the data time-out,
            // 5 s for 10000 ms, so a short break does not show.
            if (GetMsSinceLastFrame() > halfDataTimeout)
                SetCameraState(false);
            continue;
        }
        m_attempts = 0;
        SetState(kChannelRunning);
        // True means that a Stop ended the stream; the wait at the top of the loop then finishes
        // the worker.
        if (StreamFrames())
            continue;
        SetState(kChannelSignalLost);
        if (GetMsSinceLastFrame() > halfDataTimeout)
            SetCameraState(false);
    }
}

// True means that the request went out; the reply body is not read here.
bool CMJPEGChannelHTTP::Send(const std::string& path) {
    ActiveClient client(*this);
    return !StopEvent().Wait(0) && client.Get().SendRequest("GET", path);
}

bool CMJPEGChannelHTTP::GetParam(const std::string& name, std::string& value) {
    ActiveClient client(*this);
    value.clear();
    return !StopEvent().Wait(0) && GetParamValue(client.Get(), name, value);
}

bool CMJPEGChannelHTTP::StreamFrames() {
    const std::string url = StreamUrl();
    if (url.empty() || StopEvent().Wait(0))
        return false;
    ActiveClient active(*this);
    Web::CWinINetHttpClient& client = active.Get();
    // A Stop that came before the client was published found nothing to close.
    if (StopEvent().Wait(0) || !client.SendRequest("GET", url))
        return false;
    std::vector<uint8_t> buffer(kReadBufferSize);
    while (!StopEvent().Wait(0)) {
        const uint32_t ready = client.QueryDataAvailable();
        // The buffer grows to what is waiting and keeps that size: with 20000 bytes ready, one
        // read can take them all.
        if (ready > buffer.size())
            buffer.resize(ready);
        const uint32_t read = client.Read(buffer.data(), static_cast<uint32_t>(buffer.size()));
        if (read == 0)
            return StopEvent().Wait(0);
        // The parser calls the host's allocator and frames; what they throw must not end the worker.
        if (!platform::CallSwallowingExceptions([&] { m_parser->ProcessData(buffer.data(), read); }))
            NewParser();  // start over at the next picture
    }
    return true;
}

std::string CMJPEGChannelHTTP::StreamUrl() {
    if (m_olderParameterSet)
        return Utils::Format("/cgi-bin/video.jpg?cam=%u&quality=%u&size=%u", ChannelIndex() + 1,
                             QuantOf(Params().quality), VivotekCgi::OlderPictureSize(Params()));
    const RtspAccessNames names =
        RtspAccessNames::Parse(Driver()->GetParameter(ipcapture::kRtspAccessNamesParameter));
    return RtspAccessNames::At(names.httpPaths, ChannelIndex(), 0);
}

bool CMJPEGChannelHTTP::Configure() {
    if (m_olderParameterSet)
        return ConfigureOlder();
    if (m_resolutionStyle == 1 && !SyncVideoOptions())
        return false;
    VivotekStreamSetup setup;
    setup.channelIndex = ChannelIndex();
    setup.params = Params();
    setup.resolutionStyle = m_resolutionStyle;
    setup.fieldToFrame = Driver()->GetParameter(ipcapture::kFieldToFrameParameter) == "1";
    const std::string request = VivotekCgi::MjpegHttpConfigureRequest(setup);
    if (request.empty() || StopEvent().Wait(0))
        return false;
    return Send(request);
}

// A width above 800 asks for quality, otherwise for framerate: 1280 gives quality, 800 framerate.
// An empty answer is accepted without setting anything.
bool CMJPEGChannelHTTP::SyncVideoOptions() {
    const uint32_t c = ChannelIndex();
    const char* wanted = Params().width > 800 ? "quality" : "framerate";
    const std::string optionsName = Utils::Format("videoin_c%u_options", c);
    const std::string resolutionName = Utils::Format("videoin_c%u_s0_resolution", c);
    std::string value;
    if (!GetParam(optionsName, value))
        return false;
    if (value.empty() || value == wanted)
        return true;
    if (!GetParam(resolutionName, value))
        return false;
    // The poll below takes 800x600 as the sign that the new option is in effect. A resolution
    // already at that value would satisfy it at once, so it is moved away first.
    if (value == "800x600") {
        if (StopEvent().Wait(0) ||
            !Send(Utils::Format("/cgi-bin/admin/setparam.cgi?videoin_c%u_s0_resolution=640x480", c)))
            return false;
    }
    if (StopEvent().Wait(0) ||
        !Send(Utils::Format("/cgi-bin/admin/setparam.cgi?videoin_c%u_options=%s", c, wanted)))
        return false;
    // The 20 polls, 500 ms apart, give the device at least 10 s; after that Run tries the whole
    // configuration again.
    for (int i = 0; i < 20; ++i) {
        if (StopEvent().Wait(500))
            return false;
        if (!GetParam(resolutionName, value))
            return false;
        if (value == "800x600")
            return true;
    }
    return false;
}

bool CMJPEGChannelHTTP::ConfigureOlder() {
    ActiveClient active(*this);
    Web::CWinINetHttpClient& client = active.Get();
    std::vector<char> reply;
    if (StopEvent().Wait(0) ||
        !Utils::SendRequestEx(client, "/cgi-bin/admin/getparam.cgi?video", reply, true) || reply.size() <= 1)
        return false;
    // The last byte of the reply is left out of the text, which is why a reply of one byte counts
    // as empty above. Removing quotes and blanks turns a='1' into a=1.
    const std::string current = Utils::RemoveChars(std::string_view(reply.data(), reply.size() - 1), "' ");

    const std::string request = VivotekCgi::OlderMjpegRequest(current, ChannelIndex(), Params());
    if (request.empty())
        return true;
    return !StopEvent().Wait(0) && client.SendRequest("GET", request);
}

}  // namespace velmora
