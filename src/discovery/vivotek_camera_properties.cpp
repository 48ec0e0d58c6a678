#include "discovery/vivotek_camera_properties.h"

#include <string_view>

#include "platform/system.h"

#include "settings/driver_settings.h"
#include "web/utils.h"

namespace velmora {

using namespace ipcapture;

namespace {

constexpr const char* kGetParamPath = "/cgi-bin/admin/getparam.cgi";
constexpr const char* kDriverName = "Tessarine";
constexpr uint32_t kNTSC = 1;
constexpr uint32_t kPAL = 0;

// What a device may report at most: more than any Vivotek camera or video server has, and few
// enough that the loops and the stream table they size stay small. A larger count is a bad reply.
constexpr uint32_t kMaxVideoInputs = 16;
constexpr uint32_t kMaxMediaStreams = 16;
constexpr uint32_t kMaxDigitalIO = 16;
constexpr uint32_t kMaxPresets = 256;
constexpr uint32_t kMaxResolutions = 256;
// The highest rate whose frame interval is still at least 1 ms.
constexpr uint32_t kMaxFrameRate = 2000;
constexpr uint32_t kMaxPictureSide = 0xFFFF;
// Debug records about dropped values per query; a hostile reply must not flood the debugger output.
constexpr uint32_t kMaxDropRecords = 16;

// A number as the device wrote it, before it is bounded: the magnitude saturates, so that no text
// wraps into a small or negative value.
struct DeviceNumber {
    enum Kind { kAbsent, kNegative, kValue } kind = kAbsent;
    uint64_t value = 0;

    bool Above(uint64_t limit) const { return kind == kValue && value > limit; }
    uint32_t Or(uint32_t fallback) const { return kind == kValue ? static_cast<uint32_t>(value) : fallback; }
};

uint64_t AddDigit(uint64_t value, char digit) {
    constexpr uint64_t kSaturated = uint64_t{1} << 40;
    return value >= kSaturated ? kSaturated : value * 10 + static_cast<uint64_t>(digit - '0');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Decimal digits only; anything else, the empty text included, is absent.
DeviceNumber StrictNumber(std::string_view text) {
    DeviceNumber number;
    if (text.empty())
        return number;
    for (char c : text) {
        if (!IsDigit(c))
            return {};
        number.value = AddDigit(number.value, c);
    }
    number.kind = DeviceNumber::kValue;
    return number;
}

// An optional sign and decimal digits only (at least one).
DeviceNumber SignedNumber(std::string_view text) {
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        text.remove_prefix(1);
    DeviceNumber number = StrictNumber(text);
    if (negative && number.kind == DeviceNumber::kValue && number.value != 0)
        number.kind = DeviceNumber::kNegative;
    return number;
}

// Leading blanks, an optional sign and the leading digits; absent without leading digits.
DeviceNumber LenientNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    size_t end = i;
    if (end < text.size() && (text[end] == '-' || text[end] == '+'))
        ++end;
    while (end < text.size() && IsDigit(text[end]))
        ++end;
    return SignedNumber(text.substr(i, end - i));
}

// Width, one separator character and height, as "%u%1s%u" reads them (blanks allowed before each
// field); each side must lie in 1..65535. False when the text has no such form, with `fits` false
// when it had the form but a side does not fit.
bool ReadPictureSize(std::string_view text, uint32_t& width, uint32_t& height, bool& fits) {
    auto skipBlanks = [&](size_t i) {
        while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
            ++i;
        return i;
    };
    auto readSide = [&](size_t& i, DeviceNumber& side) {
        i = skipBlanks(i);
        const size_t start = i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            ++i;
        while (i < text.size() && IsDigit(text[i]))
            ++i;
        side = SignedNumber(text.substr(start, i - start));
        return side.kind != DeviceNumber::kAbsent;
    };
    fits = true;
    size_t i = 0;
    DeviceNumber w, h;
    if (!readSide(i, w))
        return false;
    i = skipBlanks(i);
    if (i >= text.size())
        return false;
    ++i;
    if (!readSide(i, h))
        return false;
    auto fitsSide = [](const DeviceNumber& side) {
        return side.kind == DeviceNumber::kValue && side.value <= kMaxPictureSide;
    };
    if (!fitsSide(w) || !fitsSide(h)) {
        fits = false;
        return false;
    }
    width = static_cast<uint32_t>(w.value);
    height = static_cast<uint32_t>(h.value);
    return width != 0 && height != 0;
}

// A device text in a debug record: short, and printable only.
std::string Quoted(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, 48))
        out += (c >= 0x20 && c < 0x7F) ? c : '?';
    if (text.size() > 48)
        out += "...";
    return out;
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

void CVivotekCameraProperties::Drop(const char* method, const char* what, std::string_view text) {
    if (m_dropRecords >= kMaxDropRecords)
        return;
    ++m_dropRecords;
    platform::OutputDebugString(
        Utils::Format("velmora::CVivotekCameraProperties::%s: %s '%s' dropped, it does not fit", method, what,
                      Quoted(text).c_str())
            .c_str());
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

bool CVivotekCameraProperties::ReadCapabilities() {
    std::string reply;
    if (!GetParam("capability&status", reply))
        return false;
    if (!reply.empty()) {
        if (!ReadIOCounts(reply))
            return false;
        ReadAudioCapabilities(reply);
        return ReadVideoCapabilities(reply);
    }
    if (!GetParam("system&video&network", reply))
        return false;
    return ReadLegacyCapabilities(Utils::RemoveChars(reply, " "));
}

bool CVivotekCameraProperties::ReadIOCounts(const std::string& reply) {
    const std::pair<const char*, uint32_t*> counts[] = {{"capability_ndi", &m_digitalInputCount},
                                                        {"capability_ndo", &m_digitalOutputCount}};
    for (const auto& [key, count] : counts) {
        const std::string text = Value(reply, key);
        const DeviceNumber number = SignedNumber(text);
        if (number.Above(kMaxDigitalIO))
            return false;
        if (number.kind == DeviceNumber::kNegative)
            Drop("ReadIOCounts", key, text);
        *count = number.Or(*count);
    }
    return true;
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

bool CVivotekCameraProperties::ReadVideoCapabilities(const std::string& reply) {
    const DeviceNumber inputs = StrictNumber(Value(reply, "capability_nvideoin"));
    const DeviceNumber streams = StrictNumber(Value(reply, "capability_nmediastream"));
    if (inputs.Above(kMaxVideoInputs) || streams.Above(kMaxMediaStreams))
        return false;
    m_videoInputCount = inputs.Or(0);
    if (m_videoInputCount == 0)
        m_videoInputCount = 1;
    m_streamCount = streams.Or(0);
    if (m_streamCount == 0)
        m_streamCount = 4;

    std::string mode = Value(reply, "status_videomode_c0");
    if (mode.empty())
        mode = Value(reply, "status_videoactualmodulation");
    if (mode == "ntsc")
        m_cameraVideoStandard = kNTSC;
    else if (mode == "pal")
        m_cameraVideoStandard = kPAL;

    bool codecFound = false;
    for (const std::string& codec : List(reply, "capability_videoin_codec")) {
        if (IsCancelled())
            return false;
        uint32_t code = 0;
        if (codec == "mjpeg")
            code = kCodecMJPEG;
        else if (codec == "mpeg4")
            code = kCodecMPEG4;
        else if (codec == "h264")
            code = kCodecH264;
        if (code != 0) {
            m_codecs.push_back(code);
            codecFound = true;
        }
    }
    if (!codecFound)
        return false;

    const std::vector<std::string> resolutions = List(reply, "capability_videoin_resolution");
    if (resolutions.empty() || resolutions.size() > kMaxResolutions)
        return false;
    const std::vector<uint32_t> rates =
        ParseFrameRates(List(reply, "capability_videoin_maxframerate"), resolutions.size());
    return ParseResolutions(resolutions, rates);
}

std::vector<uint32_t> CVivotekCameraProperties::ParseFrameRates(const std::vector<std::string>& texts,
                                                                size_t resolutionCount) {
    m_frameRates.clear();
    std::vector<uint32_t> rates;
    for (const std::string& text : texts) {
        if (IsCancelled())
            return rates;
        int value = 0;
        if (!Utils::ParseInt(text, value) || value <= 0)
            continue;
        if (static_cast<uint32_t>(value) > kMaxFrameRate) {
            Drop("ParseFrameRates", "frame rate", text);
            continue;
        }
        rates.push_back(static_cast<uint32_t>(value));
        m_frameRates.insert(static_cast<uint32_t>(value));
    }
    const uint32_t fill = IsNTSC() ? 30 : 25;
    while (rates.size() < resolutionCount) {
        rates.push_back(fill);
        m_frameRates.insert(fill);
    }
    if (!m_frameRates.empty()) {
        const uint32_t highest = *m_frameRates.rbegin();
        for (uint32_t rate : {30u, 25u, 20u, 15u, 10u, 8u, 5u, 3u, 2u, 1u})
            m_frameRates.insert(rate);
        m_frameRates.erase(m_frameRates.upper_bound(highest), m_frameRates.end());
    }
    return rates;
}

bool CVivotekCameraProperties::ParseResolutions(const std::vector<std::string>& texts,
                                                const std::vector<uint32_t>& rates) {
    uint32_t style = 0;
    if (texts.empty() || texts.size() > rates.size()) {
        m_resolutionStyle = 0;
        return false;
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        if (IsCancelled())
            return false;
        uint32_t width = 0, height = 0;
        bool found = false;
        if (style == 0 || style == 1) {
            bool fits = true;
            if (ReadPictureSize(texts[i], width, height, fits)) {
                found = true;
                style = 1;
            } else if (!fits) {
                Drop("ParseResolutions", "picture size", texts[i]);
                continue;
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
        if (!HasResolution(width, height)) {
            RESOLUTION_INFO record;
            record.width = static_cast<uint16_t>(width);
            record.height = static_cast<uint16_t>(height);
            record.frameIntervals.push_back(Utils::RateToPeriodMs(rates[i]));
            m_resolutions.push_back(std::move(record));
        }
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
    uint32_t inputs = 0;
    while (inputs < 16 && !Value(reply, Utils::Format("video.enable.%u", inputs)).empty())
        ++inputs;
    m_videoInputCount = inputs;

    const std::string modulation = Value(reply, "video.actualmodulation");
    if (modulation == "0")
        m_cameraVideoStandard = kNTSC;
    else if (modulation == "1")
        m_cameraVideoStandard = kPAL;

    for (uint32_t u = 0; u < inputs; ++u)
        InsertLegacyRate(Value(reply, Utils::Format("video.maxframe.%u", u)));

    if (inputs == 0)
        return false;
    m_codecs.push_back(kCodecMJPEG);
    m_digitalOutputCount = 4;
    m_jpegOverHttp = true;
    for (uint32_t rate : {1u, 2u, 3u, 5u, 6u, 7u, 10u, 12u, 15u, 20u, 25u})
        m_frameRates.insert(rate);
    if (IsNTSC())
        m_frameRates.insert(30);

    const bool ntsc = IsNTSC();
    return AddLegacyResolutions({{176, ntsc ? 120u : 144u},
                                 {352, ntsc ? 240u : 288u},
                                 {704, ntsc ? 240u : 288u},
                                 {704, ntsc ? 480u : 576u}});
}

bool CVivotekCameraProperties::ReadIP7135(const std::string& reply) {
    InsertLegacyRate(Value(reply, "video.maxframe"));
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
    if (Value(reply, "video.mode") == "60")
        m_frameRates.insert(30);
    return AddLegacyResolutions({{160, 120}, {176, 144}, {320, 240}, {640, 480}});
}

void CVivotekCameraProperties::InsertLegacyRate(const std::string& text) {
    const DeviceNumber rate = LenientNumber(text);
    if (rate.kind == DeviceNumber::kNegative || rate.Above(kMaxFrameRate)) {
        Drop("InsertLegacyRate", "frame rate", text);
        return;
    }
    if (rate.Or(0) != 0)
        m_frameRates.insert(rate.Or(0));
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

bool CVivotekCameraProperties::ReadPTZ() {
    std::string reply;
    if (!GetParam("capability", reply))
        return false;
    const std::string presetText = Value(reply, "capability_npreset");
    const DeviceNumber presets = LenientNumber(presetText);
    if (presets.Above(kMaxPresets))
        return false;
    if (presets.kind == DeviceNumber::kNegative)
        Drop("ReadPTZ", "capability_npreset", presetText);
    m_presetCount = presets.Or(0);
    if (m_presetCount == 0) {
        std::string names;
        if (GetParam("camctrl_c0_preset", names)) {
            uint32_t count = 0;
            while (count < kMaxPresets && !IsCancelled() &&
                   HasItem(names, Utils::Format("camctrl_c0_preset_i%u_name", count)))
                ++count;
            m_presetCount = count;
        }
    }

    const std::string bitsText = Value(reply, "capability_ptzenabled");
    const DeviceNumber ptzBits = LenientNumber(bitsText);
    if (ptzBits.kind == DeviceNumber::kNegative || ptzBits.Above(UINT32_MAX))
        Drop("ReadPTZ", "capability_ptzenabled", bitsText);
    const uint32_t bits = ptzBits.Above(UINT32_MAX) ? 0 : ptzBits.Or(0);
    for (int k = 0; k < 7; ++k)
        m_ptzFlags[k] = (bits >> k) & 1;
    m_ptzFlags[7] = ((bits >> 7) & 1) ? 0 : 1;
    if (m_ptzFlags[0] == 0)
        return true;

    m_ptz = true;
    const DeviceSettings settings = Utils::ReadDeviceSettings(kDriverName, m_device);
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
    // The speed levels are no counts; a value beyond 32 bits is no number, as before.
    const DeviceNumber pan = StrictNumber(Value(reply, "capability_ptz_panspeedlv"));
    const DeviceNumber zoom = StrictNumber(Value(reply, "capability_ptz_zoomspeedlv"));
    if (!pan.Above(UINT32_MAX) && pan.Or(0) != 0)
        m_ptzMaxSpeed = pan.Or(0);
    if (!zoom.Above(UINT32_MAX) && zoom.Or(0) != 0)
        m_zoomMaxSpeed = zoom.Or(0);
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
                if (IsCancelled())
                    return false;
                const std::string key = m_videoInputCount < 2
                                            ? Utils::Format("network_%s_s%u_accessname", kind, s)
                                            : Utils::Format("network_%s_c%u_s%u_accessname", kind, c, s);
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
        for (uint32_t rate : m_frameRates)
            if (rate != 0 && rate != 60)
                intervals->AddInterval(Utils::RateToPeriodMs(rate));
        if (m_defaultFrameRate != 0)
            intervals->SetDefaultInterval(Utils::RateToPeriodMs(m_defaultFrameRate));
    }
    CCameraPropertiesEx::WriteResults(result);

    auto flagText = [](bool flag) { return std::string(flag ? "1" : "0"); };
    std::string ptzFlags;
    for (uint8_t flag : m_ptzFlags)
        ptzFlags += flag ? '1' : '0';
    AddResultParameter(result, ipcapture::kOptionFlagParameter, 0, "Video standard",
                       flagText(m_videoStandard != 0));
    AddResultParameter(result, ipcapture::kVideoStandardParameter, 0, "Camera video standard",
                       flagText(m_cameraVideoStandard != 0));
    AddResultParameter(result, ipcapture::kResolutionStyleParameter, 0, "Camera type",
                       Utils::Format("%d", static_cast<int>(m_resolutionStyle)));
    AddResultParameter(result, ipcapture::kRtspPortParameter, 0, "RTSP port",
                       m_rtspPort.empty() ? "554" : m_rtspPort);
    AddResultParameter(result, ipcapture::kRtspAccessNamesParameter, 1, "Vivotek streams", StreamTableText());
    AddResultParameter(result, ipcapture::kPresetCountParameter, 0, "Preset count",
                       Utils::Format("%u", m_presetCount));
    AddResultParameter(result, ipcapture::kPtzCapabilityParameter, 1, "PTZ capability flags", ptzFlags);
    AddResultParameter(result, ipcapture::kMjpegOverHttpParameter, 0, "JPEG over HTTP",
                       flagText(m_jpegOverHttp));
    AddResultParameter(result, ipcapture::kFieldToFrameParameter, 0, "Frame-Mode Option",
                       flagText(m_frameModeOption));
    AddResultParameter(result, ipcapture::kOlderParameterSetParameter, 0, "Discontinued Device",
                       flagText(m_discontinued));
    AddResultParameter(result, ipcapture::kPanTiltMinSpeedParameter, 0, "PTZ min speed",
                       Utils::Format("%u", m_ptzMinSpeed));
    AddResultParameter(result, ipcapture::kPanTiltMaxSpeedParameter, 0, "PTZ max speed",
                       Utils::Format("%u", m_ptzMaxSpeed));
    AddResultParameter(result, ipcapture::kZoomMinSpeedParameter, 0, "Zoom min speed",
                       Utils::Format("%u", m_zoomMinSpeed));
    AddResultParameter(result, ipcapture::kZoomMaxSpeedParameter, 0, "Zoom max speed",
                       Utils::Format("%u", m_zoomMaxSpeed));
    AddResultParameter(result, ipcapture::kPtzCommandStyleParameter, 0, "PTZ type",
                       Utils::Format("%d", static_cast<int>(m_ptzType)));
    AddResultParameter(result, ipcapture::kPtzSubtypeParameter, 1, "PTZ subtype", m_ptzSubtype);
    AddResultParameter(result, ipcapture::kAudioInputCodecsParameter, 1, "Selected audio input codecs",
                       m_audioInputCodecs);
    AddResultParameter(result, ipcapture::kAudioOutputCodecsParameter, 1, "Selected audio output codecs",
                       m_audioOutputCodecs);
    return true;
}

}  // namespace velmora
