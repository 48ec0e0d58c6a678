#include "ptz/vivotek_ptz_comm.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>

#include "settings/driver_settings.h"
#include "tessarine/ptz.h"
#include "web/utils.h"
#include "web/wininet_http_client.h"

namespace velmora {

namespace {

constexpr const char* kDelimiters = "&\r\n";

// The view borrows the reply's buffer, so the vector must outlive it.
std::string_view Text(const std::vector<char>& reply) {
    // SendRequestEx ends the body with a zero byte.
    return std::string_view(reply.data(), reply.empty() ? 0 : reply.size() - 1);
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647.
int Clamp(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

CVivotekPTZComm::CVivotekPTZComm(IDriver* driver, uint32_t channel)
    : CBasePTZComm(driver, channel),
      m_client(std::make_unique<Web::CWinINetHttpClient>(driver->GetDeviceInfo(),
                                                         Web::kWinINetHttpClientAgent, driver)) {}

CVivotekPTZComm::~CVivotekPTZComm() {
    // The worker uses the client: stop it (closing a request under way) before the client goes.
    Close();
    // A host thread may still be inside a preset or availability request; the lock makes the reset
    // wait for it.
    CFastMutexGuard guard(m_deviceLock);
    m_client.reset();
}

bool CVivotekPTZComm::Stop() {
    // Set before the loop, so that a request starting from now on sends nothing and the loop can
    // end.
    m_closing.store(true);
    // A close that comes between the worker's check of m_closing and the start of its request is
    // lost, so keep closing for as long as the worker is inside a request.
    while (m_inRequest.load()) {
        m_client->CloseRequest();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return CBasePTZComm::Stop();
}

bool CVivotekPTZComm::Open() {
    const int32_t slots = m_driver->GetParameterInt(ipcapture::kPresetCountParameter);
    // Missing or not positive: no preset slots.
    m_presetSlotLimit = slots > 0 ? std::min<uint32_t>(static_cast<uint32_t>(slots), kMaxPresetSlots) : 0;

    const DeviceSettings settings =
        Utils::ReadDeviceSettings(m_driver->GetDriverName(), m_driver->GetDeviceInfo());
    m_defaultPanTilt = {Clamp(settings.defaultCapability.minMove), Clamp(settings.defaultCapability.maxMove)};
    m_defaultZoom = {Clamp(settings.defaultCapability.minZoom), Clamp(settings.defaultCapability.maxZoom)};
    m_closing.store(false);
    return CBasePTZComm::Open();
}

bool CVivotekPTZComm::Request(const std::string& path, std::vector<char>* body) {
    if (!m_client)
        return false;
    // Raised before m_closing is read, while Stop writes m_closing before it reads this flag.
    // Whichever side comes first, either this call sees the closing flag or Stop sees a request to
    // close; swapping the two lines would open a gap between them.
    m_inRequest.store(true);
    bool ok = false;
    if (!m_closing.load()) {
        std::vector<char> unused;
        ok = Utils::SendRequestEx(*m_client, path, body ? *body : unused, body != nullptr);
    }
    m_inRequest.store(false);
    return ok;
}

std::string CVivotekPTZComm::BasePath() {
    if (m_cameraId == -1) {
        // The fallback is stored before asking, so a failed or unreadable answer leaves channel +
        // 1 in place and later commands do not ask again. On channel 0 a reply of
        // camctrl_c0_cameraid='2' loses its quotes and gives camid=2; without an answer it is
        // camid=1.
        m_cameraId = m_channel + 1;
        const std::string key = Utils::Format("camctrl_c%u_cameraid", unsigned{m_channel});
        std::vector<char> reply;
        if (Request("/cgi-bin/admin/getparam.cgi?" + key, &reply)) {
            int id = 0;
            if (Utils::ParseInt(
                    Utils::ExtractValue(Utils::RemoveChars(Text(reply), "'"), key, "=", kDelimiters), id))
                m_cameraId = id;
        }
    }
    return Utils::Format("/cgi-bin/camctrl/camctrl.cgi?channel=%u&camid=%d", unsigned{m_channel}, m_cameraId);
}

int CVivotekPTZComm::ScaleSpeed(uint32_t speed, int lo, int hi) {
    const uint32_t s = std::clamp<uint32_t>(speed, 1, 16);
    // The range 1 to 7 maps speed 1 to 1, speed 8 to 1 + 6 * 7 / 15 = 3.8, cut to 3, and speed 16
    // to 7. Taking hi as a double first keeps hi - lo from overflowing an int.
    const double scaled = lo + (static_cast<double>(hi) - lo) * (s - 1) / 15.0;
    return static_cast<int>(scaled);
}

CVivotekPTZComm::SpeedRange CVivotekPTZComm::ReadRange(uint32_t lowKey, uint32_t highKey, int defaultLow,
                                                       int defaultHigh) {
    const int32_t lo = m_driver->GetParameterInt(lowKey);
    const int32_t hi = m_driver->GetParameterInt(highKey);
    // Each end falls back by itself: with defaults 1 and 7 and only the high parameter set to 5,
    // the range is 1 to 5.
    return {lo == kParameterNotSet ? defaultLow : lo, hi == kParameterNotSet ? defaultHigh : hi};
}

void CVivotekPTZComm::ProcessWorkItem(IWorkItem* item) {
    auto* work = static_cast<CWorkItem*>(item);
    if (work->command == kPTZCommandTask) {
        static_cast<CTaskItem*>(work)->Run();
        return;
    }
    CFastMutexGuard guard(m_deviceLock);
    switch (work->command) {
        case kPTZCommandMove:
            Move(static_cast<int32_t>(work->argument1), work->value);
            break;
        case kPTZCommandFocus:
            if (work->subCommand == kPTZFocusFar)
                Request(BasePath() + "&focus=far", nullptr);
            else if (work->subCommand == kPTZFocusNear)
                Request(BasePath() + "&focus=near", nullptr);
            break;
        case kPTZCommandIris:
            if (work->subCommand == kPTZIrisOpen)
                Request(BasePath() + "&iris=open", nullptr);
            else if (work->subCommand == kPTZIrisClose)
                Request(BasePath() + "&iris=close", nullptr);
            break;
        case kPTZCommandStop:
            StopMotion(work->subCommand);
            break;
        case kPTZCommandCenter:
            CenterOn(work->argument1, work->argument2);
            break;
        default:  // area zoom and unzoom have no request on these devices
            break;
    }
}

void CVivotekPTZComm::Move(int32_t direction, uint32_t speed) {
    const int32_t style = m_driver->GetParameterInt(ipcapture::kPtzCommandStyleParameter);
    if (style == 0) {
        if (direction < ipcapture::kPTZLeft || direction > ipcapture::kPTZZoomWide)
            return;
        const std::string base = BasePath();
        if (direction == ipcapture::kPTZZoomTele || direction == ipcapture::kPTZZoomWide) {
            const SpeedRange zoom =
                ReadRange(ipcapture::kZoomMinSpeedParameter, ipcapture::kZoomMaxSpeedParameter,
                          m_defaultZoom.lo, m_defaultZoom.hi);
            const int z = ScaleSpeed(speed, zoom.lo, zoom.hi);
            Request(Utils::Format("%s&zooming=%s&zs=%d", base.c_str(),
                                  direction == ipcapture::kPTZZoomTele ? "tele" : "wide", z),
                    nullptr);
            return;
        }
        const SpeedRange range =
            ReadRange(ipcapture::kPanTiltMinSpeedParameter, ipcapture::kPanTiltMaxSpeedParameter,
                      m_defaultPanTilt.lo, m_defaultPanTilt.hi);
        const int scaled = ScaleSpeed(speed, range.lo, range.hi);
        const std::string which = m_driver->GetParameter(ipcapture::kPtzSubtypeParameter);
        const int m = which.find("XY") != std::string::npos ? scaled : 1;
        const int v = which.find('S') != std::string::npos ? scaled : 1;
        static constexpr int kSigns[8][2] = {{-1, 0}, {1, 0}, {0, 1},   {0, -1},
                                             {-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
        Request(Utils::Format("%s&vx=%d&vy=%d&vs=%d", base.c_str(), kSigns[direction][0] * m,
                              kSigns[direction][1] * m, v),
                nullptr);
    } else if (style == 1) {
        static constexpr const char* kSteps[10][2] = {{"move=left", nullptr},     {"move=right", nullptr},
                                                      {"move=up", nullptr},       {"move=down", nullptr},
                                                      {"move=up", "move=left"},   {"move=up", "move=right"},
                                                      {"move=down", "move=left"}, {"move=down", "move=right"},
                                                      {"zoom=tele", nullptr},     {"zoom=wide", nullptr}};
        if (direction < ipcapture::kPTZLeft || direction > ipcapture::kPTZZoomWide)
            return;
        for (const char* step : kSteps[direction]) {
            if (step)
                Request(BasePath() + "&" + step, nullptr);
        }
    }
}

void CVivotekPTZComm::StopMotion(uint32_t subCommand) {
    const int32_t style = m_driver->GetParameterInt(ipcapture::kPtzCommandStyleParameter);
    if (style == 0) {
        if (subCommand == kPTZStopMoving)
            Request(BasePath() + "&vx=0&vy=0&vs=0", nullptr);
        else if (subCommand == kPTZStopZooming)
            Request(BasePath() + "&zoom=stop", nullptr);
    } else if (style == 1) {
        Request(BasePath() + "&auto=stop", nullptr);
    }
    // Every stop hands focus and iris back to the camera.
    Request(BasePath() + "&focus=auto", nullptr);
    Request(BasePath() + "&iris=auto", nullptr);
}

void CVivotekPTZComm::CenterOn(uint32_t x, uint32_t y) {
    const CHANNEL_PARAMS video = m_driver->GetChannelParams(m_channel);
    if (video.width == 0 || video.height == 0) {
        // The point means nothing without the picture size it was taken from.
        DebugMessage(kLogWarning, "%s: no video runs on channel %u, so the point cannot be centred",
                     "velmora::CVivotekPTZComm::ProcessWorkItem", m_channel + 1u);
        return;
    }
    const int w = static_cast<int>(video.width);
    const int h = static_cast<int>(video.height);
    // This URL is built without BasePath, so it carries the channel as video and no camera id. The
    // size is sent twice with the same numbers: the point 320, 240 in a 640x480 picture goes out
    // with resolution=640x480 and videosize=640x480.
    Request(Utils::Format("/cgi-bin/camctrl/camctrl.cgi?video=%d&x=%d&y=%d&resolution=%dx%d&videosize=%dx%d"
                          "&stretch=0",
                          int{m_channel}, static_cast<int>(x), static_cast<int>(y), w, h, w, h),
            nullptr);
}

void CVivotekPTZComm::GetCapabilityFlags(uint8_t* flags) {
    const std::string text = m_driver->GetParameter(ipcapture::kPtzCapabilityParameter);
    if (text.size() != 8 || text[0] != '1')
        return;
    for (int i = 0; i < 5; ++i)
        flags[i] = text[2 + i] == '1';
    flags[5] = 0;
    flags[6] = flags[0] || flags[1];
    flags[7] = 0;
}

int32_t CVivotekPTZComm::IsPTZAvailable(IIPParams*) {
    const std::string text = m_driver->GetParameter(ipcapture::kPtzCapabilityParameter);
    if (text.size() != 8 || text[0] != '1')
        return 0;
    if (text[1] == '1')
        return 1;
    // The host's thread shares the client with the worker, so the query waits for the device lock.
    CFastMutexGuard guard(m_deviceLock);
    const std::string key = Utils::Format("camctrl_c%u_isptz", unsigned{m_channel});
    std::vector<char> reply;
    if (Request("/cgi-bin/admin/getparam.cgi?" + key, &reply)) {
        const std::string value = Utils::ExtractValue(Text(reply), key, "=", kDelimiters);
        return value == "0" || value == "'0'" ? 0 : 1;
    }
    // A device that does not answer at all is taken to have PTZ; one that answers without the value
    // is not.
    return m_client && m_client->GetStatusCode() == 0 ? 1 : 0;
}

std::string CVivotekPTZComm::EncodeQueryValue(const std::string& value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size() * 3);
    for (const char ch : value) {
        // A byte of 0x80 or more can be negative as a plain char and would then index kHex out of
        // bounds. "Gate 1" becomes "Gate%201".
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

bool CVivotekPTZComm::ReadPresets(std::vector<PresetEntry>& list) {
    list.clear();
    CFastMutexGuard guard(m_deviceLock);
    std::vector<char> reply;
    if (!Request(Utils::Format("/cgi-bin/admin/getparam.cgi?camctrl_c%u_preset", unsigned{m_channel}),
                 &reply))
        return false;
    // Quotes go from the whole reply, also from inside a name; IsValidName keeps such names from
    // being added through the list.
    const std::string text = Utils::RemoveChars(Text(reply), "'");
    // One reply covers all slots, and each slot below the limit gets an entry, named or not,
    // because the list needs the empty ones to add into. Slot 3 on channel 0 is looked up as
    // camctrl_c0_preset_i3_name.
    for (uint32_t slot = 0; slot < m_presetSlotLimit; ++slot) {
        const std::string key = Utils::Format("camctrl_c%u_preset_i%u_name", unsigned{m_channel}, slot);
        list.push_back({Utils::ExtractValue(text, key, "=", kDelimiters), slot});
    }
    return true;
}

// Only the name is sent, without a slot number; the list chooses the slot for its own mirror after
// this returns true.
bool CVivotekPTZComm::AddPreset(const std::string& name) {
    CFastMutexGuard guard(m_deviceLock);
    return Request(Utils::Format("/cgi-bin/operator/preset.cgi?channel=%u&addpos=", unsigned{m_channel}) +
                       EncodeQueryValue(name),
                   nullptr);
}

// The second argument goes unused: the preset is recalled by its name alone.
bool CVivotekPTZComm::RecallPreset(const std::string& name, uint32_t) {
    CFastMutexGuard guard(m_deviceLock);
    return Request(Utils::Format("/cgi-bin/camctrl/recall.cgi?channel=%u&recall=", unsigned{m_channel}) +
                       EncodeQueryValue(name),
                   nullptr);
}

bool CVivotekPTZComm::DeletePreset(const std::string& name) {
    CFastMutexGuard guard(m_deviceLock);
    // The name is encoded the same way as when it was added, so both requests spell it alike.
    return Request(Utils::Format("/cgi-bin/operator/preset.cgi?channel=%u&delpos=", unsigned{m_channel}) +
                       EncodeQueryValue(name),
                   nullptr);
}

}  // namespace velmora
