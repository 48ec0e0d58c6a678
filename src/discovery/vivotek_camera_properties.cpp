/*
 * Asks a Vivotek camera for its parameters over HTTP and turns the "name=value" replies into the
 * device record. ReadProperties runs the steps in a fixed order, because later ones use what
 * earlier ones stored: the type name picks the legacy reader and the PTZ settings, and the input
 * and stream counts shape the network table. Devices that answer the capability request with
 * nothing are read through older, dotted parameter names instead. WriteResults then adds the frame
 * rates and the numbered parameters to the base record. All of this runs on the query thread; only
 * Cancel comes from others.
 */
#include "discovery/vivotek_camera_properties.h"

#include <cstdio>
#include <cstdlib>

#include "settings/driver_settings.h"
#include "web/utils.h"

namespace velmora {

using namespace ipcapture;

namespace {

constexpr const char* kGetParamPath = "/cgi-bin/admin/getparam.cgi";
constexpr const char* kDriverName = "Tessarine";
constexpr uint32_t kNTSC = 1;
constexpr uint32_t kPAL = 0;

// Decimal digits only; anything else, the empty text included, is 0.
uint32_t StrictNumber(const std::string& text) {
    return Utils::ParseSettingsNumber(text);
}

// Leading blanks, an optional sign and the leading digits; 0 without leading digits.
uint32_t LenientNumber(const std::string& text) {
    return static_cast<uint32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// Whether `name` stands as an item name ("name=" at the start or after a delimiter) in a reply.
bool HasItem(const std::string& text, const std::string& name) {
    // Looking for "a" in "ba=1&a=2" first hits position 1, which is rejected because 'b' stands
    // before it, and then position 5, which follows '&'. An item with an empty value counts as
    // present, which a test of Value for emptiness could not tell.
    const std::string needle = name + "=";
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
        if (pos == 0 || text[pos - 1] == '&' || text[pos - 1] == '\r' || text[pos - 1] == '\n')
            return true;
    return false;
}

}  // namespace

// The camera's standard starts as the one the host asked for and keeps that value when the device
// reports none that is recognised.
CVivotekCameraProperties::CVivotekCameraProperties(const DEVICE_INFO& device, uint32_t videoStandard)
    : CCameraPropertiesEx(device, videoStandard),
      m_httpClient(device, Web::kHttpClientAgent),
      m_cameraVideoStandard(videoStandard) {}

CVivotekCameraProperties::~CVivotekCameraProperties() = default;

void CVivotekCameraProperties::Cancel() {
    // The flag goes first: with the close first, a request begun between the two steps would run
    // on.
    CCameraPropertiesEx::Cancel();
    // The flag stops the next request; this ends the one under way.
    m_httpClient.CloseRequest();
}

// Fetches one group of parameters; an empty query asks for the bare path. True with an empty reply
// means that the device answered without content, which ReadCapabilities uses to recognise older
// devices. False means a cancelled query or a failed request, and the reply is then empty.
bool CVivotekCameraProperties::GetParam(const std::string& query, std::string& reply) {
    const std::string path = query.empty() ? kGetParamPath : std::string(kGetParamPath) + "?" + query;
    reply.clear();
    if (IsCancelled())
        return false;
    std::vector<char> body;
    if (Utils::SendRequestEx(m_httpClient, path, body, true)) {
        // One closing NUL is not part of the text. The quotes go too, so a='x' is later read as
        // a=x.
        const size_t length = !body.empty() && body.back() == '\0' ? body.size() - 1 : body.size();
        reply = Utils::RemoveChars(std::string_view(body.data(), length), "'");
        return true;
    }
    // A 2xx reply without a body is an empty answer, not a failure.
    return m_httpClient.GetStatusCode() / 100 == 2;
}

// Items end at '&' or at a line break. Callers take an empty text to mean that the item is absent.
std::string CVivotekCameraProperties::Value(const std::string& text, const std::string& key) const {
    return Utils::ExtractValue(text, key, "=", "&\r\n");
}

std::vector<std::string> CVivotekCameraProperties::List(const std::string& text,
                                                        const std::string& key) const {
    return Utils::GetListValue(text, key, "=", ",", "&\r\n");
}

// Each step runs only if the ones before it succeeded and no cancel has come in. A cancelled query
// returns false and leaves errorClass as it was.
bool CVivotekCameraProperties::ReadProperties(uint32_t& errorClass) {
    bool ok = !IsCancelled() && ReadModel();
    ok = ok && !IsCancelled() && ReadCapabilities();
    ok = ok && !IsCancelled() && ReadPTZ();
    // Legacy devices stop here, since their reader has already taken what it needs from the older
    // parameters. The video options are optional and their result is ignored, while a failed
    // network read fails the query.
    if (ok && !m_discontinued && !IsCancelled()) {
        ReadVideoOptions();
        if (!IsCancelled())
            ok = ReadNetwork();
    }
    if (!ok && !IsCancelled()) {
        // Only status 401 counts as a wrong login. A reply that arrived but could not be used ends
        // up as kQueryOtherFailure.
        errorClass = m_httpClient.GetStatusCode() == 401 ? kQueryLoginFailed : kQueryOtherFailure;
        return false;
    }
    if (IsCancelled())
        return false;
    if (!m_discontinued && !m_jpegOverHttp) {
        m_flag11 = true;
        m_flag12 = true;
    }
    return true;
}

// Sets vendor, type name and the JPEG-over-HTTP mark. The dotted name is requested only when the
// first reply holds no model, and without a model the query fails.
bool CVivotekCameraProperties::ReadModel() {
    m_jpegOverHttp = false;
    std::string reply;
    if (!GetParam("system_info_modelname", reply))
        return false;
    std::string model = Value(reply, "system_info_modelname");
    if (model.empty() && GetParam("system.modelname", reply))
        model = Value(reply, "system.modelname");
    if (model.empty())
        return false;
    std::string vendor = "Vivotek";
    if (Utils::ToUpper(model).rfind("SNC-H", 0) == 0) {
        vendor = "Sony";
    } else {
        // The first digit in the model decides: "IP7135" gives 7 and sets the mark, while "FD8134"
        // gives 8 and does not. Models that begin with SNC-H skip this test.
        const size_t digit = model.find_first_of("0123456789");
        if (digit != std::string::npos && model[digit] == '7')
            m_jpegOverHttp = true;
    }
    m_vendor = vendor;
    // Later steps search this text for model names, so the model has to stay in it unchanged.
    m_typeName = vendor + " " + model;
    return true;
}

// An empty but successful reply leads to the older parameter set; a failed request ends the query
// without trying it.
bool CVivotekCameraProperties::ReadCapabilities() {
    std::string reply;
    if (!GetParam("capability&status", reply))
        return false;
    if (!reply.empty()) {
        ReadIOCounts(reply);
        ReadAudioCapabilities(reply);
        return ReadVideoCapabilities(reply);
    }
    if (!GetParam("system&video&network", reply))
        return false;
    // Blanks are removed first, so that "name = value" reads like "name=value".
    return ReadLegacyCapabilities(Utils::RemoveChars(reply, " "));
}

// A count that does not parse leaves the field at its initial 0, and WriteResults then omits it.
void CVivotekCameraProperties::ReadIOCounts(const std::string& reply) {
    int value = 0;
    if (Utils::ParseInt(Value(reply, "capability_ndi"), value))
        m_digitalInputCount = static_cast<uint32_t>(value);
    if (Utils::ParseInt(Value(reply, "capability_ndo"), value))
        m_digitalOutputCount = static_cast<uint32_t>(value);
}

// A direction is reported only if the device states exactly "1" for it and at least one of its
// codecs is accepted.
void CVivotekCameraProperties::ReadAudioCapabilities(const std::string& reply) {
    if (Value(reply, "capability_naudioin") == "1") {
        m_audioInputCodecs = SelectAudioCodecs(List(reply, "capability_audioin_codec"));
        if (!m_audioInputCodecs.empty())
            SetAudioInput();
    }
    if (Value(reply, "capability_naudioout") == "1") {
        m_audioOutputCodecs = SelectAudioCodecs(List(reply, "capability_audioout_codec"));
        if (!m_audioOutputCodecs.empty())
            SetAudioOutput();
    }
    if (m_audioInput.count == 1 || m_audioOutput.count == 1)
        m_audio = true;
}

bool CVivotekCameraProperties::AcceptsAAC() {
    // The engine's features are built at the first "aac4" a device offers and kept for later
    // calls, so a device without AAC never needs them.
    if (!m_engineFeatures)
        m_engineFeatures.emplace();
    return m_engineFeatures->AcceptsAAC();
}

// Reduces the offered names to the accepted ones, ignoring case, order and duplicates. For
// example, "G711", "aac4", "g711" yields aac4 and g711, or g711 alone when AcceptsAAC says no.
std::string CVivotekCameraProperties::SelectAudioCodecs(const std::vector<std::string>& offered) {
    // Priority order of the result: AAC, G.711, G.726.
    bool accepted[3] = {};
    for (const std::string& name : offered) {
        const std::string lower = Utils::ToLower(name);
        if (lower == "aac4") {
            if (AcceptsAAC())
                accepted[0] = true;
        } else if (lower == "g711") {
            accepted[1] = true;
        } else if (lower == "g726") {
            accepted[2] = true;
        }
    }
    static const char* const kNames[3] = {"aac4", "g711", "g726"};
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i)
        if (accepted[i])
            names.emplace_back(kNames[i]);
    return Utils::Join(names);
}

// Missing or unreadable counts fall back to one input and four streams, so ReadNetwork always has
// a table to fill after this step. At least one known codec and one readable size are required for
// success.
bool CVivotekCameraProperties::ReadVideoCapabilities(const std::string& reply) {
    m_videoInputCount = StrictNumber(Value(reply, "capability_nvideoin"));
    if (m_videoInputCount == 0)
        m_videoInputCount = 1;
    m_streamCount = StrictNumber(Value(reply, "capability_nmediastream"));
    if (m_streamCount == 0)
        m_streamCount = 4;

    // The standard is settled before the rates and sizes are parsed, because their fallbacks
    // depend on IsNTSC(). The second name is consulted only if the first is empty.
    std::string mode = Value(reply, "status_videomode_c0");
    if (mode.empty())
        mode = Value(reply, "status_videoactualmodulation");
    if (mode == "ntsc")
        m_cameraVideoStandard = kNTSC;
    else if (mode == "pal")
        m_cameraVideoStandard = kPAL;

    bool codecFound = false;
    for (const std::string& codec : List(reply, "capability_videoin_codec")) {
        uint32_t code = 0;
        if (codec == "mjpeg")
            code = kCodecMJPEG;
        else if (codec == "mpeg4")
            code = kCodecMPEG4;
        else if (codec == "h264")
            code = kCodecH264;
        // Unknown codec names are skipped and never stored as 0, which would end the list in the
        // base WriteResults.
        if (code != 0) {
            m_codecs.push_back(code);
            codecFound = true;
        }
    }
    if (!codecFound)
        return false;

    const std::vector<std::string> resolutions = List(reply, "capability_videoin_resolution");
    if (resolutions.empty())
        return false;
    const std::vector<uint32_t> rates =
        ParseFrameRates(List(reply, "capability_videoin_maxframerate"), resolutions.size());
    return ParseResolutions(resolutions, rates);
}

// Returns at least one rate per resolution, matched by position, and collects the distinct rates
// in m_frameRates for the host. With "15" and "30" for three sizes and no NTSC, the result is 15,
// 30, 25.
std::vector<uint32_t> CVivotekCameraProperties::ParseFrameRates(const std::vector<std::string>& texts,
                                                                size_t resolutionCount) {
    m_frameRates.clear();
    std::vector<uint32_t> rates;
    for (const std::string& text : texts) {
        int value = 0;
        if (Utils::ParseInt(text, value) && value > 0) {
            rates.push_back(static_cast<uint32_t>(value));
            m_frameRates.insert(static_cast<uint32_t>(value));
        }
    }
    const uint32_t fill = IsNTSC() ? 30 : 25;
    while (rates.size() < resolutionCount) {
        rates.push_back(fill);
        m_frameRates.insert(fill);
    }
    if (!m_frameRates.empty()) {
        // The highest rate is taken before the common ones are added, since these would raise it
        // to at least 30. With 15 as the only rate, 30, 25 and 20 are added and erased again,
        // leaving 1, 2, 3, 5, 8, 10 and 15.
        const uint32_t highest = *m_frameRates.rbegin();
        for (uint32_t rate : {30u, 25u, 20u, 15u, 10u, 8u, 5u, 3u, 2u, 1u})
            m_frameRates.insert(rate);
        m_frameRates.erase(m_frameRates.upper_bound(highest), m_frameRates.end());
    }
    return rates;
}

// The first entry that can be read fixes the style for the whole list: 1 for numbers, 2 for names.
// Entries that do not fit it are skipped. The size check up front keeps rates[i] within range.
bool CVivotekCameraProperties::ParseResolutions(const std::vector<std::string>& texts,
                                                const std::vector<uint32_t>& rates) {
    uint32_t style = 0;
    if (texts.empty() || texts.size() > rates.size()) {
        m_resolutionStyle = 0;
        return false;
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        uint32_t width = 0, height = 0;
        bool found = false;
        if (style == 0 || style == 1) {
            unsigned w = 0, h = 0;
            char separator[2] = {};
            // "640x480" gives all three parts. "4CIF" gives 4 and 'C' but no second number, so it
            // falls through to the names. The separator buffer needs two places, one for the
            // character and one for the terminator.
            if (std::sscanf(texts[i].c_str(), "%u%1s%u", &w, separator, &h) == 3 && w != 0 && h != 0) {
                width = w;
                height = h;
                found = true;
                style = 1;
            }
        }
        if (!found && (style == 0 || style == 2)) {
            const auto [w, h] = ParseNamedResolution(texts[i]);
            if (w != 0 && h != 0) {
                width = w;
                height = h;
                found = true;
                style = 2;
            }
        }
        if (!found)
            continue;
        // A repeated size keeps the interval of its first entry.
        if (!HasResolution(width, height)) {
            RESOLUTION_INFO record;
            record.width = static_cast<uint16_t>(width);
            record.height = static_cast<uint16_t>(height);
            record.frameIntervals.push_back(Utils::RateToPeriodMs(rates[i]));
            m_resolutions.push_back(std::move(record));
        }
        // The default only ever moves down here, to the slowest rate met, and repeated sizes take
        // part in this as well.
        if (rates[i] < m_defaultFrameRate)
            m_defaultFrameRate = rates[i];
    }
    m_resolutionStyle = style;
    return style != 0;
}

// The whole name has to match, in upper case, once blanks are removed: "4 CIF" becomes 704 by 480
// for NTSC and 704 by 576 otherwise. A pair of zeros tells the caller that the name is unknown.
std::pair<uint32_t, uint32_t> CVivotekCameraProperties::ParseNamedResolution(const std::string& text) const {
    struct Named {
        const char* name;
        uint32_t width, ntscHeight, palHeight;
    };
    static const Named kNamed[] = {
        {"QCIF", 176, 120, 144},
        {"CIF", 352, 240, 288},
        {"4CIF", 704, 480, 576},
        {"D1", 720, 480, 576},
    };
    const std::string bare = Utils::RemoveChars(text, " ");
    for (const Named& n : kNamed)
        if (bare == n.name)
            return {n.width, IsNTSC() ? n.ntscHeight : n.palHeight};
    return {0, 0};
}

bool CVivotekCameraProperties::ReadLegacyCapabilities(const std::string& reply) {
    m_frameRates.clear();
    m_defaultFrameRate = 0;
    m_discontinued = false;
    uint32_t inputs = 0;
    // Inputs are numbered from 1 and counted up to the first gap, so di1, di2 and di4 count as
    // two. The search ends at 16.
    while (inputs < 16 && !Value(reply, Utils::Format("system.di%u", inputs + 1)).empty())
        ++inputs;
    m_digitalInputCount = inputs;

    // Only the models named here can be read this way; with another model the query fails.
    bool ok = false;
    if (m_typeName.find("VS2403") != std::string::npos)
        ok = ReadVS2403(reply);
    else if (m_typeName.find("IP7135") != std::string::npos || m_typeName.find("IP7131") != std::string::npos)
        ok = ReadIP7135(reply);
    // Set only after a successful read. It makes ReadProperties skip the video options and the
    // network step and leave flags 11 and 12 clear.
    if (ok)
        m_discontinued = true;
    return ok;
}

bool CVivotekCameraProperties::ReadVS2403(const std::string& reply) {
    // Video inputs are numbered from 0, unlike the digital inputs, and are also counted up to the
    // first gap or to 16.
    uint32_t inputs = 0;
    while (inputs < 16 && !Value(reply, Utils::Format("video.enable.%u", inputs)).empty())
        ++inputs;
    m_videoInputCount = inputs;

    // The device's digits are the reverse of kNTSC and kPAL, so they are translated and not stored
    // as they come.
    const std::string modulation = Value(reply, "video.actualmodulation");
    if (modulation == "0")
        m_cameraVideoStandard = kNTSC;
    else if (modulation == "1")
        m_cameraVideoStandard = kPAL;

    for (uint32_t u = 0; u < inputs; ++u)
        if (const uint32_t rate = LenientNumber(Value(reply, Utils::Format("video.maxframe.%u", u))))
            m_frameRates.insert(rate);

    if (inputs == 0)
        return false;
    // The codec, the output count and the basic rates are fixed for this model and do not come
    // from the reply.
    m_codecs.push_back(kCodecMJPEG);
    m_digitalOutputCount = 4;
    m_jpegOverHttp = true;
    for (uint32_t rate : {1u, 2u, 3u, 5u, 6u, 7u, 10u, 12u, 15u, 20u, 25u})
        m_frameRates.insert(rate);
    if (IsNTSC())
        m_frameRates.insert(30);

    const bool ntsc = IsNTSC();
    // Width 704 appears with two heights. Both entries stay, because HasResolution compares width
    // and height together.
    return AddLegacyResolutions({{176, ntsc ? 120u : 144u},
                                 {352, ntsc ? 240u : 288u},
                                 {704, ntsc ? 240u : 288u},
                                 {704, ntsc ? 480u : 576u}});
}

bool CVivotekCameraProperties::ReadIP7135(const std::string& reply) {
    if (const uint32_t rate = LenientNumber(Value(reply, "video.maxframe")))
        m_frameRates.insert(rate);
    // The port and stream name are taken here because ReadNetwork does not run for legacy devices.
    // The name is stored as a table of one camera with one stream, and the read fails if either
    // text is empty.
    m_rtspPort = Value(reply, "network.rtspport");
    const std::string accessName = Value(reply, "network.accessname");
    m_rtspAccessNames.push_back({accessName});
    if (m_rtspPort.empty() || accessName.empty())
        return false;

    m_videoInputCount = 1;
    m_codecs.push_back(kCodecMPEG4);
    m_cameraVideoStandard = kPAL;
    for (uint32_t rate : {1u, 2u, 3u, 5u, 10u, 15u, 20u, 25u})
        m_frameRates.insert(rate);
    // This adds 30 frames per second although the standard has just been set to PAL; the two are
    // kept independently.
    if (Value(reply, "video.mode") == "60")
        m_frameRates.insert(30);
    return AddLegacyResolutions({{160, 120}, {176, 144}, {320, 240}, {640, 480}});
}

// Needs m_frameRates to be filled beforehand, as both the default rate and the common interval
// come from it.
bool CVivotekCameraProperties::AddLegacyResolutions(const std::vector<std::pair<uint32_t, uint32_t>>& sizes) {
    if (m_frameRates.empty() || sizes.empty())
        return false;
    const uint32_t highest = *m_frameRates.rbegin();
    // The default is the lowest rate that is at least half the highest, with the half rounded
    // down. For a highest rate of 25 the search starts at 12, which gives 12 if that rate is in
    // the set and 15 if the next one is 15.
    const auto half = m_frameRates.lower_bound(highest / 2);
    m_defaultFrameRate = half != m_frameRates.end() ? *half : highest;
    for (const auto& [width, height] : sizes) {
        if (HasResolution(width, height))
            continue;
        RESOLUTION_INFO record;
        record.width = static_cast<uint16_t>(width);
        record.height = static_cast<uint16_t>(height);
        // Every size gets the interval of the highest rate, also above 31 frames per second.
        record.frameIntervals.push_back(Utils::RateToPeriodMs(highest));
        m_resolutions.push_back(std::move(record));
    }
    return true;
}

// Runs for legacy devices as well. Only a failed capability request is an error; a camera without
// PTZ succeeds.
bool CVivotekCameraProperties::ReadPTZ() {
    std::string reply;
    if (!GetParam("capability", reply))
        return false;
    m_presetCount = LenientNumber(Value(reply, "capability_npreset"));
    // Without a stated count, the presets are counted by their items from i0 up to the first gap,
    // at most 256. HasItem is used so that a preset with an empty name still counts. If this
    // request fails, the count stays 0.
    if (m_presetCount == 0) {
        std::string presets;
        if (GetParam("camctrl_c0_preset", presets)) {
            uint32_t count = 0;
            while (count < 256 && HasItem(presets, Utils::Format("camctrl_c0_preset_i%u_name", count)))
                ++count;
            m_presetCount = count;
        }
    }

    // Bits 0 to 6 are copied as they are, and bit 7 is stored inverted. The value 137 (128 + 8 +
    // 1) sets flags 0 and 3 and clears flag 7, while 9 sets flag 7 too. A missing item reads as 0,
    // which means no PTZ.
    const uint32_t bits = LenientNumber(Value(reply, "capability_ptzenabled"));
    for (int k = 0; k < 7; ++k)
        m_ptzFlags[k] = (bits >> k) & 1;
    m_ptzFlags[7] = ((bits >> 7) & 1) ? 0 : 1;
    if (m_ptzFlags[0] == 0)
        return true;

    m_ptz = true;
    const DeviceSettings settings = Utils::ReadDeviceSettings(kDriverName, m_device);
    // The first model entry whose text occurs in the type name wins, otherwise the default
    // applies. The pointer refers into `settings`, which therefore has to outlive its use below.
    const PTZCapability* capability = &settings.defaultCapability;
    for (const PTZCapability& model : settings.modelCapabilities) {
        if (m_typeName.find(model.device) != std::string::npos) {
            capability = &model;
            break;
        }
    }
    m_ptzType = capability->type;
    m_ptzSubtype = capability->subtype;
    m_ptzMinSpeed = capability->minMove;
    m_ptzMaxSpeed = capability->maxMove;
    m_zoomMinSpeed = capability->minZoom;
    m_zoomMaxSpeed = capability->maxZoom;
    // A speed level reported by the device replaces the maximum from the settings. A missing, zero
    // or non-numeric level leaves it, and the minimum speeds come from the settings alone.
    if (const uint32_t pan = StrictNumber(Value(reply, "capability_ptz_panspeedlv")))
        m_ptzMaxSpeed = pan;
    if (const uint32_t zoom = StrictNumber(Value(reply, "capability_ptz_zoomspeedlv")))
        m_zoomMaxSpeed = zoom;
    return true;
}

bool CVivotekCameraProperties::ReadVideoOptions() {
    std::string reply;
    if (!GetParam("videoin", reply)) {
        m_frameModeOption = false;
        return false;
    }
    // The mere presence of a value turns the option on, whatever the value is.
    m_frameModeOption = !Value(reply, "videoin_c0_s0_field2frame").empty();
    return true;
}

// Fills one list per video input with one name per stream, for HTTP and for RTSP. Here an empty
// reply is a failure, unlike in ReadCapabilities.
bool CVivotekCameraProperties::ReadNetwork() {
    std::string reply;
    if (!GetParam("network", reply) || reply.empty())
        return false;
    m_rtspPort = Value(reply, "network_rtsp_port");
    for (const char* kind : {"http", "rtsp"}) {
        auto& lists = std::string(kind) == "http" ? m_httpAccessNames : m_rtspAccessNames;
        for (uint32_t c = 0; c < m_videoInputCount; ++c) {
            std::vector<std::string> names;
            for (uint32_t s = 0; s < m_streamCount; ++s) {
                // With a single input the names carry no camera number:
                // network_http_s0_accessname, as against network_http_c1_s0_accessname with two or
                // more.
                const std::string key = m_videoInputCount < 2
                                            ? Utils::Format("network_%s_s%u_accessname", kind, s)
                                            : Utils::Format("network_%s_c%u_s%u_accessname", kind, c, s);
                // An absent name is stored as empty text, so that a name's position stays equal to
                // its stream number.
                names.push_back(Value(reply, key));
            }
            lists.push_back(std::move(names));
        }
    }
    return true;
}

// Packs the stream count and both name tables into one text: ';' parts the sections, ',' the
// cameras and '!' the streams. Two cameras with two streams each give "2;a!b,c!d;e!f,g!h", HTTP
// before RTSP.
std::string CVivotekCameraProperties::StreamTableText() const {
    auto listText = [](const std::vector<std::vector<std::string>>& lists) {
        std::string text;
        for (size_t c = 0; c < lists.size(); ++c) {
            if (c != 0)
                text += ',';
            for (size_t s = 0; s < lists[c].size(); ++s) {
                if (s != 0)
                    text += '!';
                text += lists[c][s];
            }
        }
        return text;
    };
    return Utils::Format("%u;", m_streamCount) + listText(m_httpAccessNames) + ";" +
           listText(m_rtspAccessNames);
}

bool CVivotekCameraProperties::WriteResults(ICapabilityResult* result) {
    if (result == nullptr)
        return false;
    if (IFrameIntervalList* intervals = result->GetFrameIntervalList(1)) {
        // A rate of 60 is left out of the list offered to the host, as is 0.
        for (uint32_t rate : m_frameRates)
            if (rate != 0 && rate != 60)
                intervals->AddInterval(Utils::RateToPeriodMs(rate));
        if (m_defaultFrameRate != 0)
            intervals->SetDefaultInterval(Utils::RateToPeriodMs(m_defaultFrameRate));
    }
    // The qualified call runs the base version and not this override again. Its result can be
    // ignored, since it is false only for a null result, which was ruled out above.
    CCameraPropertiesEx::WriteResults(result);

    auto flagText = [](bool flag) { return std::string(flag ? "1" : "0"); };
    std::string ptzFlags;
    for (uint8_t flag : m_ptzFlags)
        ptzFlags += flag ? '1' : '0';
    // This is the standard the host asked for, while the next parameter is the one settled for the
    // camera. In both, 1 stands for NTSC and 0 for PAL.
    AddResultParameter(result, kOptionFlagParameter, 0, "Video standard", flagText(m_videoStandard != 0));
    AddResultParameter(result, kVideoStandardParameter, 0, "Camera video standard",
                       flagText(m_cameraVideoStandard != 0));
    AddResultParameter(result, kResolutionStyleParameter, 0, "Camera type",
                       Utils::Format("%d", static_cast<int>(m_resolutionStyle)));
    // 554, the standard RTSP port, stands in when the device named none, as with the VS2403
    // reader, which never sets the port.
    AddResultParameter(result, kRtspPortParameter, 0, "RTSP port", m_rtspPort.empty() ? "554" : m_rtspPort);
    AddResultParameter(result, kRtspAccessNamesParameter, 1, "Vivotek streams", StreamTableText());
    AddResultParameter(result, kPresetCountParameter, 0, "Preset count", Utils::Format("%u", m_presetCount));
    AddResultParameter(result, kPtzCapabilityParameter, 1, "PTZ capability flags", ptzFlags);
    AddResultParameter(result, kMjpegOverHttpParameter, 0, "JPEG over HTTP", flagText(m_jpegOverHttp));
    AddResultParameter(result, kFieldToFrameParameter, 0, "Frame-Mode Option", flagText(m_frameModeOption));
    AddResultParameter(result, kOlderParameterSetParameter, 0, "Discontinued Device",
                       flagText(m_discontinued));
    AddResultParameter(result, kPanTiltMinSpeedParameter, 0, "PTZ min speed",
                       Utils::Format("%u", m_ptzMinSpeed));
    AddResultParameter(result, kPanTiltMaxSpeedParameter, 0, "PTZ max speed",
                       Utils::Format("%u", m_ptzMaxSpeed));
    AddResultParameter(result, kZoomMinSpeedParameter, 0, "Zoom min speed",
                       Utils::Format("%u", m_zoomMinSpeed));
    AddResultParameter(result, kZoomMaxSpeedParameter, 0, "Zoom max speed",
                       Utils::Format("%u", m_zoomMaxSpeed));
    AddResultParameter(result, kPtzCommandStyleParameter, 0, "PTZ type",
                       Utils::Format("%d", static_cast<int>(m_ptzType)));
    AddResultParameter(result, kPtzScaledSpeedsParameter, 1, "PTZ subtype", m_ptzSubtype);
    // With no codec selected, the text is empty and AddResultParameter writes "(none)".
    AddResultParameter(result, kAudioInputCodecsParameter, 1, "Selected audio input codecs",
                       m_audioInputCodecs);
    AddResultParameter(result, kAudioOutputCodecsParameter, 1, "Selected audio output codecs",
                       m_audioOutputCodecs);
    return true;
}

}  // namespace velmora
