#include "device_query.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>

#include "device_text.h"
#include "tessarine/capability_query.h"
#include "tessarine/types.h"

namespace tessarine::tool {

namespace ip = velmora::ipcapture;

namespace {

// Host objects of one query. The driver writes them on its query thread; they are read after the
// callback reported, under the callback's lock.
class AddressField : public ip::IAddressField {
  public:
    // A null text is stored as an empty one, because a std::string cannot be assigned from a null
    // pointer. The pointer from GetText holds until the next SetText.
    void SetText(const char* text) override { m_text = text ? text : ""; }
    const char* GetText() override { return m_text.c_str(); }
    std::string m_text;
};

class ResultParameter : public ip::IResultParameter {
  public:
    explicit ResultParameter(uint32_t id) : m_id(id) {}
    void SetValue(const char* text) override { m_value = text ? text : ""; }
    const char* GetValue() override { return m_value.c_str(); }
    uint32_t GetFlag() override { return m_flag; }
    void SetFlag(uint32_t flag) override { m_flag = flag; }
    void SetName(const char* text) override { m_name = text ? text : ""; }
    void SetReadOnly(uint32_t readOnly) override { m_readOnly = readOnly; }
    const char* GetName() override { return m_name.c_str(); }
    uint32_t GetId() override { return m_id; }

    uint32_t m_id;
    uint32_t m_flag = 0;
    uint32_t m_readOnly = 0;
    std::string m_name;
    std::string m_value;
};

class ResolutionList : public ip::IResolutionList {
  public:
    // The text argument is dropped. Entries keep the order of the calls, and repeated sizes are
    // not merged.
    void AddResolution(const char*, uint32_t width, uint32_t height, uint32_t frameInterval) override {
        m_items.push_back({width, height, frameInterval});
    }
    uint32_t GetCount() override { return static_cast<uint32_t>(m_items.size()); }
    std::vector<QueriedResolution> m_items;
};

class FrameIntervalList : public ip::IFrameIntervalList {
  public:
    // The default is kept apart from the list: setting it adds no interval, and it need not be one
    // of those added.
    void SetDefaultInterval(uint32_t ms) override { m_default = ms; }
    void AddInterval(uint32_t ms) override { m_items.push_back(ms); }
    uint32_t GetDefaultInterval() override { return m_default; }
    uint32_t GetCount() override { return static_cast<uint32_t>(m_items.size()); }
    uint32_t m_default = 0;
    std::vector<uint32_t> m_items;
};

class CapabilityResult : public ip::ICapabilityResult {
  public:
    void SetCapability(uint32_t key, uint32_t value) override { m_capabilities[key] = value; }
    void SetTypeName(const char* text) override { m_typeName = text ? text : ""; }
    // Valid indexes run from 1 to 4, and the array has five slots so that they can be used
    // directly. Index 0 or 5 gives null.
    ip::IAddressField* GetAddressField(uint32_t index) override {
        return index >= 1 && index <= 4 ? &m_address[index] : nullptr;
    }
    uint32_t GetCapability(uint32_t key) override {
        auto it = m_capabilities.find(key);
        return it == m_capabilities.end() ? 0 : it->second;
    }
    // The driver keeps filling the parameter through the returned pointer, so the elements must
    // not move. A deque leaves them in place when it grows at the end, which a vector would not.
    // Adding the same id twice makes two entries.
    ip::IResultParameter* AddParameter(uint32_t id) override { return &m_parameters.emplace_back(id); }
    ip::IResolutionList* GetResolutionList() override { return &m_resolutions; }
    ip::IResultParameter* GetParameter(uint32_t id) override {
        // The search runs from the back, so for an id added twice the later entry is returned.
        for (auto it = m_parameters.rbegin(); it != m_parameters.rend(); ++it)
            if (it->m_id == id)
                return &*it;
        return nullptr;
    }
    // One list serves whatever argument is passed.
    ip::IFrameIntervalList* GetFrameIntervalList(uint32_t) override { return &m_intervals; }

    std::map<uint32_t, uint32_t> m_capabilities;
    std::string m_typeName;
    AddressField m_address[5];
    std::deque<ResultParameter> m_parameters;
    ResolutionList m_resolutions;
    FrameIntervalList m_intervals;
};

// Carries the outcome from the driver's thread to the waiting one. The fields below are written in
// Report and read in QueryDevice, both times with m_mutex held.
class QueryCallback : public ip::ICapabilityQueryCallback {
  public:
    void QueryProgress(uint32_t) override {}
    void QuerySucceeded() override { Report(true, false, 0, ""); }
    void QueryFailed(uint32_t errorClass, const char* text) override {
        Report(false, false, errorClass, text ? text : "");
    }
    void QueryAborted() override { Report(false, true, ip::kQueryOtherFailure, "the query was aborted"); }

    bool Wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        // The predicate covers a report that came before the wait began as well as spurious
        // wake-ups. False means that the limit passed without a report.
        return m_cv.wait_for(lock, limit, [this] { return m_reported; });
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_reported = false;
    bool m_succeeded = false;
    bool m_aborted = false;
    uint32_t m_errorClass = 0;
    std::string m_text;

  private:
    void Report(bool succeeded, bool aborted, uint32_t errorClass, const std::string& text) {
        std::lock_guard lock(m_mutex);
        // The first report stands, so an abort that follows a success cannot overwrite it.
        if (m_reported)
            return;
        m_reported = true;
        m_succeeded = succeeded;
        m_aborted = aborted;
        m_errorClass = errorClass;
        m_text = text;
        m_cv.notify_all();
    }
};

// A key the driver did not write reads as 0, so callers cannot tell "absent" from "none".
uint32_t Capability(const QueryAnswer& answer, uint32_t key) {
    auto it = answer.capabilities.find(key);
    return it == answer.capabilities.end() ? 0 : it->second;
}

// The capabilities under names: counts, and flags as true or false. Keys 11 and 12 are written
// together, for a device that streams over RTSP and speaks the current parameter set (neither one
// of the older models nor a camera that sends JPEG over HTTP).
struct NamedCapability {
    const char* name;
    uint32_t key;
    bool flag;
};
const NamedCapability kNamedCapabilities[] = {
    {"videoInputs", ip::kCapabilityVideoInputs, false},
    {"ptz", ip::kCapabilityPTZ, true},
    {"digitalInputs", ip::kCapabilityDigitalInputs, false},
    {"digitalOutputs", ip::kCapabilityDigitalOutputs, false},
    {"audioInputs", ip::kCapabilityAudio, false},
    {"mpeg4", ip::kCapabilityMPEG4, true},
    {"mjpeg", ip::kCapabilityMJPEG, true},
    {"h264", ip::kCapabilityH264, true},
};

const char* JsonBool(bool value) {
    return value ? "true" : "false";
}

// The driver writes "(none)" for an empty parameter value.
std::string JsonValue(const std::string& value) {
    return value == "(none)" ? "null" : JsonString(value);
}

const QueriedParameter* FindParameter(const QueryAnswer& answer, uint32_t id) {
    const QueriedParameter* found = nullptr;
    for (const QueriedParameter& p : answer.parameters)
        if (p.id == id)
            found = &p;
    return found;
}

// AudioInputChannel/Codec of the device's section of a settings file, else of its default
// section; nullopt when the file cannot be read.
std::optional<std::string> SettingsAudioCodec(const std::string& file, const std::string& host,
                                              uint16_t port) {
    pugi::xml_document document;
    if (!document.load_file(file.c_str(), pugi::parse_default | pugi::parse_ws_pcdata))
        return std::nullopt;
    const pugi::xml_node configuration = document.child("Configuration");
    auto codecOf = [](pugi::xml_node section) {
        return std::string(section.child("AudioInputChannel").child("Codec").first_child().value());
    };
    const std::string portText = std::to_string(port);
    for (pugi::xml_node device : configuration.children("Device"))
        if (host == device.attribute("address").value() && portText == device.attribute("port").value()) {
            if (const std::string codec = codecOf(device); !codec.empty())
                return codec;
            break;
        }
    return codecOf(configuration.child("Default"));
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::string RecordingAudioCodec(const QueryAnswer& answer, const std::string& settingsFile,
                                const std::string& host, uint16_t port) {
    const QueriedParameter* selected = FindParameter(answer, ip::kAudioInputCodecsParameter);
    if (Capability(answer, ip::kCapabilityAudio) == 0 || !selected || selected->value == "(none)")
        return {};
    // A Matroska recording's host takes every codec the device may offer.
    std::vector<std::string> offered;
    size_t at = 0;
    for (;;) {
        const size_t comma = selected->value.find(',', at);
        const std::string name = Lower(selected->value.substr(at, comma - at));
        if (name == "aac4" || name == "g711" || name == "g726")
            offered.push_back(name);
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    const std::string wanted = Lower(SettingsAudioCodec(settingsFile, host, port).value_or("aac4"));
    std::string chosen;
    for (const std::string& name : offered)
        if (name == wanted || (name == "aac4" && wanted == "aac"))
            chosen = name;
    if (chosen.empty())
        chosen = offered.empty() ? "g711" : offered.front();
    return chosen == "aac4" ? "aac" : chosen;
}

bool QueryDevice(const hostkit::DriverLibrary& library, const std::string& host, uint16_t port,
                 const std::string& user, const std::string& password, uint8_t videoStandard,
                 std::chrono::milliseconds limit, QueryAnswer& answer, std::string& error) {
    answer = QueryAnswer{};
    answer.device = host + ":" + std::to_string(port);
    if (!library.CreateCapabilityQueryModule || !library.DeleteCapabilityQueryModule) {
        error = "the driver library " + library.Path() + " has no capability query";
        return false;
    }
    // The module goes before the host objects it writes.
    QueryCallback callback;
    CapabilityResult result;
    ip::IIPCapabilityQuery* module = library.CreateCapabilityQueryModule(&callback, videoStandard);
    if (module == nullptr) {
        error = "the driver library made no capability query module";
        return false;
    }
    if (module->StartQuery(host.c_str(), port, user.c_str(), password.c_str(), &result) != 1) {
        library.DeleteCapabilityQueryModule(module);
        error = "the driver did not start the capability query";
        return false;
    }
    callback.Wait(limit);
    library.DeleteCapabilityQueryModule(module);

    std::lock_guard lock(callback.m_mutex);
    answer.reported = callback.m_reported;
    answer.succeeded = callback.m_succeeded;
    answer.aborted = callback.m_aborted;
    answer.errorClass = callback.m_errorClass;
    answer.error = callback.m_text;
    if (!answer.succeeded)
        return true;
    answer.typeName = result.m_typeName;
    answer.capabilities = result.m_capabilities;
    answer.resolutions = result.m_resolutions.m_items;
    answer.frameIntervals = result.m_intervals.m_items;
    answer.defaultFrameInterval = result.m_intervals.m_default;
    answer.host = result.m_address[ip::kAddressHost].m_text;
    answer.port = result.m_address[ip::kAddressPort].m_text;
    answer.user = result.m_address[ip::kAddressUser].m_text;
    for (const ResultParameter& p : result.m_parameters)
        answer.parameters.push_back({p.m_id, p.m_name, p.m_flag, p.m_value});
    return true;
}

std::string ModelOf(const QueryAnswer& answer) {
    // Cuts at the first blank, so a model of several words stays whole: "Acme Dome 5" gives "Dome
    // 5". A name without a blank is returned as it is.
    const size_t blank = answer.typeName.find(' ');
    return blank == std::string::npos ? answer.typeName : answer.typeName.substr(blank + 1);
}

uint32_t StreamTypeOf(const QueryAnswer& answer, bool& mjpegOverHttp) {
    mjpegOverHttp = false;
    if (Capability(answer, ip::kCapabilityH264))
        return ip::kStreamTypeH264;
    if (Capability(answer, ip::kCapabilityMPEG4))
        return ip::kStreamTypeMPEG4;
    for (const QueriedParameter& p : answer.parameters)
        if (p.id == ip::kMjpegOverHttpParameter)
            mjpegOverHttp = p.value == "1";
    return ip::kStreamTypeMJPEG;
}

HostParameters ParametersOf(const QueryAnswer& answer) {
    HostParameters parameters;
    for (const QueriedParameter& p : answer.parameters)
        parameters.Set(p.id, p.value);
    return parameters;
}

std::string FormatQueryText(const QueryAnswer& answer) {
    std::string out;
    if (!answer.succeeded) {
        out = "query of " + TerminalText(answer.device) + " failed";
        if (answer.reported)
            out += " (class " + std::to_string(answer.errorClass) + "): " + TerminalText(answer.error);
        else
            out += ": no answer from the driver in time";
        return out + "\n";
    }
    out += TerminalText(answer.typeName) + " at " + TerminalText(answer.device) + "\n";
    out += "  video inputs " + std::to_string(Capability(answer, ip::kCapabilityVideoInputs)) +
           ", digital inputs " + std::to_string(Capability(answer, ip::kCapabilityDigitalInputs)) +
           ", digital outputs " + std::to_string(Capability(answer, ip::kCapabilityDigitalOutputs)) +
           ", audio inputs " + std::to_string(Capability(answer, ip::kCapabilityAudio)) + ", PTZ " +
           (Capability(answer, ip::kCapabilityPTZ) ? "yes" : "no") + "\n";
    std::string codecs;
    auto addCodec = [&](uint32_t key, const char* name) {
        if (Capability(answer, key))
            codecs += std::string(codecs.empty() ? "" : ", ") + name;
    };
    addCodec(ip::kCapabilityH264, "H.264");
    addCodec(ip::kCapabilityMPEG4, "MPEG-4");
    addCodec(ip::kCapabilityMJPEG, "MJPEG");
    out += "  codecs " + (codecs.empty() ? std::string("none") : codecs) + "\n";
    out += "  picture sizes";
    for (const QueriedResolution& r : answer.resolutions)
        out += " " + std::to_string(r.width) + "x" + std::to_string(r.height) + " (" +
               std::to_string(r.frameInterval) + " ms)";
    out += "\n  frame intervals";
    for (uint32_t ms : answer.frameIntervals)
        out += " " + std::to_string(ms);
    out += " ms, default " + std::to_string(answer.defaultFrameInterval) + " ms\n";
    out += "Host parameters for Open (record --discover uses them):\n";
    for (const QueriedParameter& p : answer.parameters)
        out +=
            "  " + std::to_string(p.id) + "=" + TerminalText(p.value) + "    " + TerminalText(p.name) + "\n";
    return out;
}

std::string FormatQueryJson(const QueryAnswer& answer) {
    std::string out = "{\"device\": " + JsonString(answer.device) +
                      ", \"succeeded\": " + (answer.succeeded ? "true" : "false");
    if (!answer.succeeded) {
        out += ", \"reported\": " + std::string(answer.reported ? "true" : "false");
        out += ", \"errorClass\": " + std::to_string(answer.errorClass) +
               ", \"error\": " + JsonString(answer.error);
        return out + "}\n";
    }
    out += ", \"typeName\": " + JsonString(answer.typeName);
    out += ", \"address\": {\"host\": " + JsonString(answer.host) + ", \"port\": " + JsonString(answer.port) +
           ", \"user\": " + JsonString(answer.user) + "}";
    out += ", \"capabilities\": {";
    for (const NamedCapability& c : kNamedCapabilities) {
        const uint32_t value = Capability(answer, c.key);
        out += (&c == kNamedCapabilities ? "" : ", ") + JsonString(c.name) + ": " +
               (c.flag ? std::string(JsonBool(value != 0)) : std::to_string(value));
    }
    out += std::string(", \"rtspOnCurrentFirmware\": ") +
           JsonBool(Capability(answer, ip::kCapabilityFlag11) && Capability(answer, ip::kCapabilityFlag12));
    out += "}, \"capabilityKeys\": {";
    bool first = true;
    for (const auto& [key, value] : answer.capabilities) {
        out += (first ? "\"" : ", \"") + std::to_string(key) + "\": " + std::to_string(value);
        first = false;
    }
    out += "}, \"resolutions\": [";
    for (size_t i = 0; i < answer.resolutions.size(); ++i) {
        const QueriedResolution& r = answer.resolutions[i];
        out += (i ? ", " : "") + std::string("{\"width\": ") + std::to_string(r.width) +
               ", \"height\": " + std::to_string(r.height) +
               ", \"frameInterval\": " + std::to_string(r.frameInterval) + "}";
    }
    out += "], \"frameIntervals\": [";
    for (size_t i = 0; i < answer.frameIntervals.size(); ++i)
        out += (i ? ", " : "") + std::to_string(answer.frameIntervals[i]);
    out += "], \"defaultFrameInterval\": " + std::to_string(answer.defaultFrameInterval);
    out += ", \"parameters\": [";
    for (size_t i = 0; i < answer.parameters.size(); ++i) {
        const QueriedParameter& p = answer.parameters[i];
        out += (i ? ", " : "") + std::string("{\"id\": ") + std::to_string(p.id) +
               ", \"name\": " + JsonString(p.name) + ", \"flag\": " + JsonBool(p.flag != 0) +
               ", \"value\": " + JsonValue(p.value) + "}";
    }
    out +=
        "], \"recordingAudioCodec\": " +
        (answer.recordingAudioCodec.empty() ? std::string("null") : JsonString(answer.recordingAudioCodec));
    return out + "}\n";
}

}  // namespace tessarine::tool
