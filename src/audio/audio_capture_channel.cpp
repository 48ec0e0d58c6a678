#include "audio/audio_capture_channel.h"

#include "platform/text_utils.h"
#include "settings/driver_settings.h"
#include "tessarine/host_codec_list.h"
#include "tessarine/types.h"
#include "video/vivotek_params.h"

namespace velmora {

namespace {

using namespace ipcapture;

constexpr const char* kConfigureAudioCodec = "velmora::CAudioCaptureChannel::ConfigureAudioCodec";

// An unsigned decimal number; any other character makes it 0.
uint32_t DecimalOrZero(const std::string& text) {
    // The sum is 64 bits wide and checked after each digit, so it can't wrap: the largest step is
    // 4294967295 * 10 + 9. Empty text also gives 0.
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > UINT32_MAX)
            return 0;
    }
    return static_cast<uint32_t>(value);
}

// Strips the quotes that the device puts around values, so that '32000' can go straight to
// DecimalOrZero.
std::string ReplyValue(const std::string& reply, const std::string& name) {
    return Utils::RemoveChars(Utils::ExtractValue(reply, name, "=", "\r\n"), "'");
}

}  // namespace

CAudioCaptureChannel::CAudioCaptureChannel(IDriver* driver, uint32_t channelNumber, uint32_t channelIndex,
                                           IAudioSink* hostSink, IHostCodecList* hostCodecList)
    : CBaseAudioRTSPChannel(driver, channelNumber, channelIndex, hostSink, hostCodecList),
      m_httpSender(driver->GetDeviceInfo()) {}

CAudioCaptureChannel::~CAudioCaptureChannel() {
    // The worker calls virtual methods of this class and uses m_httpSender, so it has to end here,
    // before the members and the overrides are gone.
    StopAll();
}

void CAudioCaptureChannel::OnStopRequested() {
    // Aimed at a request already under way; HttpSend itself refuses to begin one after a stop
    // request.
    m_httpSender.Cancel();
}

void CAudioCaptureChannel::OnRtcpBye() {
    CBaseAudioRTSPChannel::OnRtcpBye();
}

uint32_t CAudioCaptureChannel::CodecCodeOf(const std::string& name) {
    if (Utils::EqualsNoCase(name, "g711"))
        return kCodecG711MuLaw;
    if (Utils::EqualsNoCase(name, "g726"))
        return kCodecG726;
    if (Utils::EqualsNoCase(name, "aac4") || Utils::EqualsNoCase(name, "aac"))
        return kCodecAac;
    return 0;
}

bool CAudioCaptureChannel::HostAccepts(uint32_t code) {
    // Without a host list nothing is accepted, and ConfigureAudioCodec then falls back to g711.
    if (!m_hostCodecList || code == 0)
        return false;
    const uint32_t count = m_hostCodecList->GetCount();
    for (uint32_t i = 0; i < count; ++i) {
        IHostCodecEntry* entry = m_hostCodecList->GetItem(i);
        // A disabled entry doesn't end the search, as a later entry may hold the same codec
        // enabled.
        if (entry && entry->GetCodec() == code && entry->IsEnabled())
            return true;
    }
    return false;
}

void CAudioCaptureChannel::SelectCodec(const std::string& name) {
    AUDIO_STREAM_FORMAT format;
    format.bitsPerSample = 16;
    format.channels = 1;
    // "aac" is what a host may list for the codec the device and the capability query call "aac4".
    if (Utils::EqualsNoCase(name, "aac4") || Utils::EqualsNoCase(name, "aac")) {
        format.codec = kCodecAac;
        format.sampleRate = 44100;
        format.bitRate = 128000;
        m_selectedCodecName = "aac4";
    } else if (Utils::EqualsNoCase(name, "g726")) {
        format.codec = kCodecG726;
        format.sampleRate = 8000;
        format.bitRate = 32000;
        m_selectedCodecName = "g726";
    } else if (Utils::EqualsNoCase(name, "g711")) {
        format.codec = kCodecG711MuLaw;
        format.sampleRate = 8000;
        format.bitRate = 64000;
        m_selectedCodecName = "g711";
    } else {
        return;
    }
    m_configuredFormat = format;
}

// The allowed list keeps the device's order, so its first entry is the default. With "aac4,g711"
// offered and both accepted by the host, user codec "aac" selects aac4, "g711" selects g711, and
// "g726" or no user codec falls to the first entry, aac4.
void CAudioCaptureChannel::ConfigureAudioCodec(const std::string& offered, const std::string& userCodec) {
    std::vector<std::string> allowed;
    for (const std::string& name : Utils::Split(offered, ','))
        if (HostAccepts(CodecCodeOf(name)))
            allowed.push_back(name);

    const std::string address = m_driver->GetDeviceName();
    m_selectedCodecName.clear();
    if (!userCodec.empty()) {
        for (const std::string& name : allowed) {
            if (!Utils::EqualsNoCase(name, userCodec) &&
                !(Utils::EqualsNoCase(name, "aac4") && Utils::EqualsNoCase(userCodec, "aac")))
                continue;
            SelectCodec(name);
            if (m_selectedCodecName.empty())
                Log(kLogWarning, "%s: %s Can't configure correct options for user defined codec %s",
                    kConfigureAudioCodec, address.c_str(), name.c_str());
        }
    }
    if (!m_selectedCodecName.empty())
        return;
    if (allowed.empty()) {
        // With no common codec, g711 is used whatever the device offered or the user asked for.
        SelectCodec("g711");
        return;
    }
    SelectCodec(allowed.front());
    if (m_selectedCodecName.empty())
        Log(kLogWarning, "%s: %s Can't configure correct options for codec %s", kConfigureAudioCodec,
            address.c_str(), allowed.front().c_str());
}

bool CAudioCaptureChannel::ConfigureDevice() {
    m_configuredFormat = GetStreamFormat();
    const std::string userCodec =
        Utils::ReadAudioCodecSettings(m_driver->GetDriverName(), m_driver->GetDeviceInfo()).inputCodec;
    ConfigureAudioCodec(m_driver->GetParameter(ipcapture::kAudioInputCodecsParameter), userCodec);

    const std::string prefix = Utils::Format("c%u_s%u", m_channelNumber, m_streamNumber);
    const std::string audioin = "audioin_" + prefix;
    std::string reply;
    bool result = false;
    if (HttpGet("/cgi-bin/admin/getparam.cgi?audioin&network", reply)) {
        std::string change;
        if (!m_selectedCodecName.empty() &&
            !Utils::Contains(reply, audioin + "_codectype='" + m_selectedCodecName + "'"))
            change = audioin + "_codectype=" + m_selectedCodecName;
        const std::string mute = Utils::Format("audioin_c%u_mute", m_channelNumber);
        if (Utils::Contains(reply, mute + "='1'")) {
            if (!change.empty())
                change += "&";
            change += mute + "=0";
        }

        const uint32_t g726 = DecimalOrZero(ReplyValue(reply, audioin + "_g726_bitrate"));
        if (g726 != 0)
            m_deviceG726Bitrate = g726;
        const uint32_t aac = DecimalOrZero(ReplyValue(reply, audioin + "_aac4_bitrate"));
        if (aac != 0)
            m_deviceAacBitrate = aac;
        const std::string rtspPort = ReplyValue(reply, "network_rtsp_port");
        if (!rtspPort.empty())
            m_rtspPort = static_cast<uint16_t>(DecimalOrZero(rtspPort));

        if (m_selectedCodecName == "aac4" && m_deviceAacBitrate != 0)
            m_configuredFormat.bitRate = m_deviceAacBitrate;
        else if (m_selectedCodecName == "g726" && m_deviceG726Bitrate != 0)
            m_configuredFormat.bitRate = m_deviceG726Bitrate;
        else if (m_selectedCodecName == "g711") {
            const std::string mode = ReplyValue(reply, audioin + "_g711_mode");
            if (!mode.empty() && !Utils::EqualsNoCase(mode, "pcmu"))
                m_configuredFormat.codec = kCodecG711ALaw;
        }

        result = true;
        if (!change.empty() && !HttpSend("/cgi-bin/admin/setparam.cgi?" + change)) {
            m_driver->DebugMessage(
                kLogFailure,
                "velmora::CAudioCaptureChannel::SetAudioStreamParameters: The %s device returns "
                "status code %u for \"/cgi-bin/admin/setparam.cgi?%s\" URI",
                m_driver->GetDeviceName().c_str(), m_httpSender.GetStatusCode(), change.c_str());
            result = false;
        }
    }
    SetStreamFormat(m_configuredFormat);
    return result;
}

void CAudioCaptureChannel::FillRtspParameters(RTSP_PARAMS& parameters) {
    parameters.mediaKind = kMediaKindAudio;
    parameters.port = static_cast<uint16_t>(m_rtspPort);
    const RtspAccessNames names =
        RtspAccessNames::Parse(m_driver->GetParameter(ipcapture::kRtspAccessNamesParameter));
    const std::string path = RtspAccessNames::At(names.rtspPaths, m_channelNumber, m_streamNumber);
    if (!path.empty())
        parameters.path = path;
}

bool CAudioCaptureChannel::SdpInfoReceived(const SESSION_DESCRIPTION& description) {
    if (!CBaseAudioRTSPChannel::SdpInfoReceived(description))
        return false;
    // The base class has just taken the format from the session description, and the rate read
    // from the device takes precedence over it. If the description says G.726 at 32000 and the
    // device reported 40000, the format ends at 40000.
    AUDIO_STREAM_FORMAT format = GetStreamFormat();
    const uint32_t g726 = m_deviceG726Bitrate;
    const uint32_t aac = m_deviceAacBitrate;
    if (format.codec == kCodecG726 && g726 != 0) {
        format.bitRate = g726;
        SetStreamFormat(format);
    } else if (format.codec == kCodecAac && aac != 0) {
        format.bitRate = aac;
        SetStreamFormat(format);
    }
    return true;
}

bool CAudioCaptureChannel::HttpSend(const std::string& path) {
    if (StopRequested())
        return false;
    Web::HTTP_REQUEST request;
    request.method = "GET";
    request.path = path;
    // Any 2xx status counts as success, since the integer division gives 2 for 200 to 299.
    return m_httpSender.Send(request) && m_httpSender.GetStatusCode() / 100 == 2;
}

bool CAudioCaptureChannel::HttpGet(const std::string& path, std::string& reply) {
    reply.clear();
    std::vector<char> buffer;
    if (HttpSend(path) && m_httpSender.ReadReply(buffer))
        reply.assign(buffer.begin(), buffer.end());
    return !reply.empty();
}

}  // namespace velmora
