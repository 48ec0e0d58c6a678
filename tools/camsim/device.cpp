#include "camsim/device.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace tessarine::camsim {

namespace {

std::string Str(unsigned v) {
    return std::to_string(v);
}

// At most nine digits, so the value fits in 32 bits and the cast cuts nothing off. A sign or blank
// fails as a non-digit. `out` is written only on success.
bool ParseUnsigned(const std::string& text, unsigned& out) {
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    out = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
    return true;
}

// The nine characters include a minus sign, so the range is -99999999 to 999999999, well within
// int. A lone "-" is refused.
bool ParseInt(const std::string& text, int& out) {
    if (text.empty() || text.size() > 9)
        return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size())
        return false;
    for (size_t k = i; k < text.size(); ++k) {
        if (text[k] < '0' || text[k] > '9')
            return false;
    }
    out = std::atoi(text.c_str());
    return true;
}

// Gives the first match, so a repeated key counts once. The pointer leads into the query and is
// valid as long as that is; nullptr means the key is absent, which differs from an empty value.
const std::string* Find(const ParamList& query, const std::string& key) {
    for (const auto& [k, v] : query) {
        if (k == key)
            return &v;
    }
    return nullptr;
}

CgiReply Status(int status, const std::string& body) {
    CgiReply r;
    r.status = status;
    r.body = body;
    return r;
}

CgiReply Empty() {
    return Status(200, "");
}
CgiReply BadRequest() {
    return Status(400, "ERR_INVALID\r\n");
}

int Clamp(int v, int lo, int hi) {
    return std::max(lo, std::min(hi, v));
}

// Preset names the device refuses: the characters its string parameters may not hold.
bool ValidPresetName(const std::string& name) {
    // Preset marks a free slot by an empty name, so an empty name cannot be stored as a preset.
    return !name.empty() && name.size() <= 40 && name.find_first_of("\"'<>&") == std::string::npos;
}

// Vivotek picture quality 1 (lowest) .. 5 (highest) as a JPEG encoder quality.
unsigned JpegQualityFromLevel(unsigned level) {
    // Entry 0 repeats entry 1 and min() caps the index, so stored levels outside 1..5 still find
    // an entry. Level 3 gives 60.
    static const unsigned table[] = {30, 30, 45, 60, 75, 90};
    return table[std::min(level, 5u)];
}

// Older firmware picture size codes of the VS2403.
bool OlderPictureSize(unsigned code, VideoStandard standard, unsigned& w, unsigned& h) {
    // The standard changes only the height: code 2 is 352x240 for NTSC and 352x288 otherwise. Code
    // 6 has the full width with half the lines. An unknown code leaves w and h as they were.
    const bool ntsc = standard == VideoStandard::Ntsc;
    switch (code) {
        case 1:
            w = 176;
            h = ntsc ? 120 : 144;
            return true;
        case 2:
            w = 352;
            h = ntsc ? 240 : 288;
            return true;
        case 3:
            w = 704;
            h = ntsc ? 480 : 576;
            return true;
        case 6:
            w = 704;
            h = ntsc ? 240 : 288;
            return true;
        default:
            return false;
    }
}

// Neighbouring channels get different test pictures; after four they repeat, so channel 5 shows
// the same as channel 1.
const char* PatternOf(unsigned channel) {
    static const char* patterns[] = {"ball", "smpte", "pinwheel", "spokes"};
    return patterns[channel % 4];
}

}  // namespace

// Tries the named sizes first, whose height follows the TV standard, then WIDTHxHEIGHT with both
// in 1..4096. "640x480x2" fails because "480x2" is no number. Width and height are written only on
// success, and callers may divide by them since 0 is refused.
bool ParseResolution(const std::string& text, VideoStandard standard, unsigned& width, unsigned& height) {
    const bool ntsc = standard == VideoStandard::Ntsc;
    if (text == "QCIF") {
        width = 176;
        height = ntsc ? 120 : 144;
        return true;
    }
    if (text == "CIF") {
        width = 352;
        height = ntsc ? 240 : 288;
        return true;
    }
    if (text == "4CIF") {
        width = 704;
        height = ntsc ? 480 : 576;
        return true;
    }
    if (text == "D1") {
        width = 720;
        height = ntsc ? 480 : 576;
        return true;
    }
    auto x = text.find('x');
    if (x == std::string::npos)
        return false;
    unsigned w = 0, h = 0;
    if (!ParseUnsigned(text.substr(0, x), w) || !ParseUnsigned(text.substr(x + 1), h))
        return false;
    if (w == 0 || h == 0 || w > 4096 || h > 4096)
        return false;
    width = w;
    height = h;
    return true;
}

// Current firmware puts the value in quotes, older firmware does not: name='1' against name=1.
std::string Device::Line(const std::string& name, const std::string& value) const {
    if (profile_.firmware == Firmware::Current)
        return name + "='" + value + "'\r\n";
    return name + "=" + value + "\r\n";
}

// Callers count from 0 for both firmwares. Index 0 is status_di_i0 on current firmware but
// system.di1 on older, which counts from 1. OutputName follows the same rule.
std::string Device::InputName(unsigned index) const {
    return profile_.firmware == Firmware::Current ? "status_di_i" + Str(index) : "system.di" + Str(index + 1);
}

std::string Device::OutputName(unsigned index) const {
    return profile_.firmware == Firmware::Current ? "status_do_i" + Str(index) : "system.do" + Str(index + 1);
}

// Fixed paths are tried before the streams' HTTP access names, so a stream named like a CGI path
// that was matched earlier is not reached. What matches nothing ends in the 404.
CgiReply Device::Handle(const std::string& path, const ParamList& query) {
    static const std::set<std::string> getparam = {
        "/cgi-bin/admin/getparam.cgi", "/cgi-bin/operator/getparam.cgi", "/cgi-bin/viewer/getparam.cgi",
        "/cgi-bin/anonymous/getparam.cgi"};
    static const std::set<std::string> setparam = {
        "/cgi-bin/admin/setparam.cgi", "/cgi-bin/operator/setparam.cgi", "/cgi-bin/viewer/setparam.cgi"};
    if (getparam.count(path))
        return GetParam(query);
    if (setparam.count(path))
        return SetParam(query);
    if (path == "/cgi-bin/dido/getdi.cgi" && profile_.firmware == Firmware::Current)
        return GetDigitalInputs(query);
    if (path == "/cgi-bin/dido/setdo.cgi")
        return SetDigitalOutputs(query);
    // Without preset slots a device has no camera control at all here, not just no presets.
    if (profile_.presetSlots > 0) {
        if (path == "/cgi-bin/camctrl/camctrl.cgi")
            return CameraControl(query);
        if (path == "/cgi-bin/camctrl/recall.cgi")
            return Recall(query);
        if (path == "/cgi-bin/operator/preset.cgi")
            return Preset(query);
    }
    if (path == "/cgi-bin/video.jpg" || path == "/cgi-bin/viewer/video.jpg")
        return VideoJpg(query);
    // The size test keeps compare(1, ...) below from throwing on an empty path; position 1 skips
    // the leading slash, which access names are compared without.
    if (profile_.firmware == Firmware::Current && path.size() > 1) {
        for (const auto& access : Streams()) {
            if (access.httpName.empty() || path.compare(1, std::string::npos, access.httpName) != 0)
                continue;
            auto media = MediaFor(access.channel, access.stream);
            // The name exists but its codec or settings do not fit, so the answer is 503 and not
            // 404; it serves again once the parameters are set to MJPEG.
            if (!media || media->videoCodec != "mjpeg") {
                return Status(503, "The stream is not configured for MJPEG\r\n");
            }
            CgiReply r;
            r.kind = CgiReply::Kind::PictureStream;
            r.media = *media;
            return r;
        }
    }
    return Status(404, "Not Found\r\n");
}

// Only the keys of the query count. One key may select several parameters and two keys may
// overlap, so `seen` lets each parameter through once, at its first place. An empty query lists
// the whole store.
CgiReply Device::GetParam(const ParamList& query) const {
    ParamList items;
    if (query.empty()) {
        items = params_.All();
    } else {
        std::set<std::string> seen;
        for (const auto& [key, value] : query) {
            (void)value;
            for (auto& item : params_.Select(key, profile_.GroupSeparator())) {
                if (seen.insert(item.first).second)
                    items.push_back(std::move(item));
            }
        }
    }
    CgiReply r;
    for (const auto& [name, value] : items)
        r.body += Line(name, value);
    return r;
}

// Each item stands on its own: a refused one is answered with ERR_INVALID and the others are still
// written. Write applies the store's rules, unlike the Set used for the device's own changes.
// Listeners are told once, after the last item, and only of values that differ from before.
CgiReply Device::SetParam(const ParamList& query) {
    CgiReply r;
    std::vector<std::string> changed;
    for (const auto& [key, value] : query) {
        if (key == "update" || key == "return")
            continue;
        // Read before Write replaces it. A parameter without an earlier value compares unequal and
        // so counts as changed.
        const auto before = params_.Get(key);
        if (params_.Write(key, value) == ParamStore::SetResult::Ok) {
            r.body += Line(key, value);
            if (before != value) {
                changed.push_back(key);
                // Reached only when the value differs, so sending the same option again leaves the
                // resolution alone. Items run in query order, so a resolution given after the
                // option replaces the 800x600 set here.
                VideoOptionsChanged(key, changed);
            }
        } else {
            r.body += Line(key, "ERR_INVALID");
        }
    }
    if (!changed.empty())
        NotifyChanged(changed);
    return r;
}

// A camera that switches between frame-rate and quality priority restarts its video with stream 0 at
// 800x600, the size both modes share; clients wait for that size to reappear.
void Device::VideoOptionsChanged(const std::string& name, std::vector<std::string>& changed) {
    // From videoin_c0_options this makes videoin_c0_s0_resolution. The size test demands at least
    // one character between prefix and suffix, so the two cannot overlap in a short name.
    const std::string prefix = "videoin_c", suffix = "_options";
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return;
    }
    const std::string resolution = name.substr(0, name.size() - suffix.size()) + "_s0_resolution";
    const auto before = params_.Get(resolution);
    // Uses Write, so a device whose rules refuse 800x600 keeps its size. The extra change joins
    // the caller's list and its single notification, but gets no line in the reply.
    if (params_.Write(resolution, "800x600") == ParamStore::SetResult::Ok && before != "800x600") {
        changed.push_back(resolution);
    }
}

// An empty query lists all inputs; otherwise the keys act as a filter. Lines come in input order,
// not in query order, and a key that names no input adds nothing.
CgiReply Device::GetDigitalInputs(const ParamList& query) const {
    CgiReply r;
    r.contentType = "text/plain";
    for (unsigned i = 0; i < profile_.digitalInputs; ++i) {
        const std::string key = "di" + Str(i);
        if (!query.empty() && !Find(query, key))
            continue;
        r.body += key + "=" + params_.GetOr(InputName(i), "0") + "\r\n";
    }
    return r;
}

// Checks all items before it writes one, so a bad item refuses the whole request: with two
// outputs, do1=1&do9=1 gives 400 and leaves do1 alone. An empty query is refused too.
CgiReply Device::SetDigitalOutputs(const ParamList& query) {
    std::vector<std::pair<unsigned, std::string>> writes;
    for (const auto& [key, value] : query) {
        unsigned index = 0;
        if (key.size() < 3 || key.compare(0, 2, "do") != 0 || !ParseUnsigned(key.substr(2), index) ||
            index >= profile_.digitalOutputs || (value != "0" && value != "1")) {
            return BadRequest();
        }
        writes.emplace_back(index, value);
    }
    if (writes.empty())
        return BadRequest();
    std::vector<std::string> changed;
    for (const auto& [index, value] : writes) {
        // Compared before Set, so only an output that really flips is reported.
        if (params_.GetOr(OutputName(index), "") != value)
            changed.push_back(OutputName(index));
        params_.Set(OutputName(index), value);
    }
    if (!changed.empty())
        NotifyChanged(changed);
    return Empty();
}

// A missing channel means 0. Callers index ptz_ with the result, and the limit keeps that from
// adding entries for inputs the device does not have.
bool Device::ParseChannel(const ParamList& query, unsigned& channel) const {
    channel = 0;
    if (const auto* v = Find(query, "channel")) {
        if (!ParseUnsigned(*v, channel))
            return false;
    }
    return channel < profile_.videoInputs;
}

// Items are applied in query order to a copy, which is stored at the very end. An invalid item
// thus returns 400 with no movement, even after good ones. The lock spans the read and the store,
// so that two requests at once cannot lose each other's steps.
CgiReply Device::CameraControl(const ParamList& query) {
    unsigned channel = 0;
    if (!ParseChannel(query, channel))
        return BadRequest();
    std::lock_guard lock(ptzMutex_);
    PtzState next = ptz_[channel];
    // video, x and y together mean a click in the picture, which is worked out after the loop. If
    // one of them is missing, the others fall through to the 400 for unknown keys.
    const bool centre = Find(query, "video") && Find(query, "x") && Find(query, "y");
    bool acted = false;
    for (const auto& [key, value] : query) {
        int n = 0;
        if (key == "channel" || key == "camid" || key == "stretch")
            continue;
        if (centre &&
            (key == "video" || key == "x" || key == "y" || key == "resolution" || key == "videosize")) {
            continue;
        }
        // The speed... keys are checked for range and count as a command, but change no state.
        if (key == "vx" || key == "vy" || key == "vs" || key == "zs" || key == "speedpan" ||
            key == "speedtilt" || key == "speedzoom" || key == "speedapp") {
            if (!ParseInt(value, n) || n < -100 || n > 100)
                return BadRequest();
            if (key == "vx")
                next.vx = n;
            if (key == "vy")
                next.vy = n;
            if (key == "vs")
                next.vs = n;
            if (key == "zs")
                next.zoomSpeed = n;
            // No time passes in the simulation, so one request moves the camera by the speed
            // itself: vx=30 at pan 990 ends at the limit, 1000. A negative value moves left or
            // down.
            if (key == "vx" || key == "vy") {
                next.pan = Clamp(next.pan + (key == "vx" ? n : 0), -1000, 1000);
                next.tilt = Clamp(next.tilt + (key == "vy" ? n : 0), -1000, 1000);
            }
        } else if (key == "move") {
            // Right and up are positive, as with vx and vy. home resets pan and tilt and leaves
            // the zoom as it is.
            if (value == "left")
                next.pan = Clamp(next.pan - 50, -1000, 1000);
            else if (value == "right")
                next.pan = Clamp(next.pan + 50, -1000, 1000);
            else if (value == "up")
                next.tilt = Clamp(next.tilt + 50, -1000, 1000);
            else if (value == "down")
                next.tilt = Clamp(next.tilt - 50, -1000, 1000);
            else if (value == "home")
                next.pan = next.tilt = 0;
            else
                return BadRequest();
        } else if (key == "zoom") {
            if (value == "tele")
                next.zoom = Clamp(next.zoom + 50, 0, 1000);
            else if (value == "wide")
                next.zoom = Clamp(next.zoom - 50, 0, 1000);
            else if (value == "stop")
                next.zooming.clear();
            else
                return BadRequest();
        } else if (key == "zooming") {
            if (value != "tele" && value != "wide")
                return BadRequest();
            next.zooming = value;
        } else if (key == "focus") {
            if (value != "far" && value != "near" && value != "auto")
                return BadRequest();
            next.focus = value;
        } else if (key == "iris") {
            if (value != "open" && value != "close" && value != "auto")
                return BadRequest();
            next.iris = value;
        } else if (key == "auto") {
            // stop also ends what vx, vy, vs and zooming began; pan and patrol are accepted
            // without a change of state.
            if (value == "stop") {
                next.vx = next.vy = next.vs = 0;
                next.zooming.clear();
            } else if (value != "pan" && value != "patrol") {
                return BadRequest();
            }
        } else {
            return BadRequest();
        }
        // channel, camid and stretch skip this line, so a request made up of those alone is
        // refused below as no command.
        acted = true;
    }
    if (centre) {
        int x = 0, y = 0;
        unsigned w = 0, h = 0;
        const auto* size = Find(query, "resolution");
        // `centre` vouches for x and y, so their pointers may be dereferenced; the resolution is
        // not covered by it and needs its own test.
        if (!ParseInt(*Find(query, "x"), x) || !ParseInt(*Find(query, "y"), y) || !size ||
            !ParseResolution(*size, profile_.standard, w, h)) {
            return BadRequest();
        }
        // Scales the distance from the middle so that the picture's edge is 100 units away: at 640
        // wide, x=480 gives (480-320)*200/640 = 50 to the right. The casts keep offsets to the
        // left negative, which unsigned arithmetic would wrap. y grows downwards and tilt upwards,
        // hence the minus in the next line.
        next.pan = Clamp(next.pan + (x - static_cast<int>(w) / 2) * 200 / static_cast<int>(w), -1000, 1000);
        next.tilt = Clamp(next.tilt - (y - static_cast<int>(h) / 2) * 200 / static_cast<int>(h), -1000, 1000);
        acted = true;
    }
    if (!acted)
        return BadRequest();
    std::string text;
    // Only accepted commands get here, so a refused one changes neither lastCommand nor the
    // counter.
    for (const auto& [key, value] : query)
        text += (text.empty() ? "" : "&") + key + "=" + value;
    next.lastCommand = text;
    ++next.commands;
    ptz_[channel] = next;
    return Empty();
}

// Adds or deletes a named position. The name goes into the parameter store, where clients can read
// it, and the position into presetPositions_ under the same channel and slot; the two must change
// together.
CgiReply Device::Preset(const ParamList& query) {
    unsigned channel = 0;
    if (!ParseChannel(query, channel))
        return BadRequest();
    const std::string prefix = "camctrl_c" + Str(channel) + "_preset_i";
    const auto* add = Find(query, "addpos");
    const auto* del = Find(query, "delpos");
    // True when both keys are there or both are missing; exactly one is required.
    if ((add != nullptr) == (del != nullptr))
        return BadRequest();
    const std::string& name = add ? *add : *del;
    if (!ValidPresetName(name))
        return BadRequest();
    std::vector<std::string> changed;
    {
        // Held from the search for a slot to the last write, so two requests cannot take the same
        // slot. It is released before NotifyChanged, because a listener may call methods that take
        // this mutex.
        std::lock_guard lock(ptzMutex_);
        if (add) {
            // Takes the first slot with an empty name: with A, empty, C the new preset goes into
            // slot 1. If none is free the request is refused and no preset is overwritten.
            unsigned slot = 0;
            for (; slot < profile_.presetSlots; ++slot) {
                if (params_.GetOr(prefix + Str(slot) + "_name", "").empty())
                    break;
            }
            if (slot == profile_.presetSlots)
                return BadRequest();
            const auto& at = ptz_[channel];
            presetPositions_[{channel, slot}] = {at.pan, at.tilt, at.zoom};
            params_.Set(prefix + Str(slot) + "_name", name);
            changed.push_back(prefix + Str(slot) + "_name");
        } else {
            // Goes through all slots, because adding does not check for duplicates and a name may
            // sit in more than one.
            for (unsigned slot = 0; slot < profile_.presetSlots; ++slot) {
                if (params_.GetOr(prefix + Str(slot) + "_name", "") != name)
                    continue;
                params_.Set(prefix + Str(slot) + "_name", "");
                presetPositions_.erase({channel, slot});
                changed.push_back(prefix + Str(slot) + "_name");
            }
            if (changed.empty())
                return BadRequest();
        }
    }
    NotifyChanged(changed);
    return Empty();
}

// Moves to the first slot that bears the name and ends any running motion. It counts as a command
// and sets lastCommand, just as CameraControl does.
CgiReply Device::Recall(const ParamList& query) {
    unsigned channel = 0;
    if (!ParseChannel(query, channel))
        return BadRequest();
    const auto* name = Find(query, "recall");
    // Free slots have an empty name, so an empty one would match the first of them.
    if (!name || name->empty())
        return BadRequest();
    const std::string prefix = "camctrl_c" + Str(channel) + "_preset_i";
    std::lock_guard lock(ptzMutex_);
    for (unsigned slot = 0; slot < profile_.presetSlots; ++slot) {
        if (params_.GetOr(prefix + Str(slot) + "_name", "") != *name)
            continue;
        auto& at = ptz_[channel];
        // The [] makes a fresh entry if the name was written straight into the store and not
        // through addpos.
        const auto pos = presetPositions_[{channel, slot}];
        at.pan = pos.pan;
        at.tilt = pos.tilt;
        at.zoom = pos.zoom;
        at.vx = at.vy = at.vs = 0;
        at.zooming.clear();
        at.lastCommand = "recall=" + *name;
        ++at.commands;
        return Empty();
    }
    return BadRequest();
}

// Describes the picture to send, without making it. The vs2403 has its own query keys, size codes
// and parameters; other devices start from the settings of stream 0. Values in the query go before
// stored ones, and the profile decides between one picture and a stream of them.
CgiReply Device::VideoJpg(const ParamList& query) const {
    CgiReply r;
    r.kind = profile_.videoJpgStreams ? CgiReply::Kind::PictureStream : CgiReply::Kind::Picture;
    unsigned level = 3;
    if (const auto* q = Find(query, "quality")) {
        if (!ParseUnsigned(*q, level) || level < 1 || level > 5)
            return BadRequest();
    }
    if (profile_.firmware == Firmware::Older && profile_.name == "vs2403") {
        unsigned cam = 1;
        if (const auto* v = Find(query, "cam")) {
            if (!ParseUnsigned(*v, cam))
                return BadRequest();
        }
        if (cam < 1 || cam > profile_.videoInputs)
            return BadRequest();
        // cam counts from 1 and the parameters from 0, so cam=2 reads video.size.1.
        const std::string n = "." + Str(cam - 1);
        if (params_.GetOr("video.enable" + n, "1") != "1")
            return Status(503, "Video input disabled\r\n");
        unsigned size = static_cast<unsigned>(params_.GetInt("video.size" + n, 2));
        if (const auto* v = Find(query, "size")) {
            if (!ParseUnsigned(*v, size))
                return BadRequest();
        }
        // A quality in the query has already been checked and put into `level`, so the stored one
        // is read only without it.
        if (!Find(query, "quality"))
            level = static_cast<unsigned>(params_.GetInt("video.quality" + n, 3));
        if (!OlderPictureSize(size, profile_.standard, r.media.width, r.media.height))
            return BadRequest();
        r.media.fps = static_cast<unsigned>(params_.GetInt("video.maxframe" + n, 25));
        r.media.pattern = PatternOf(cam - 1);
    } else {
        unsigned channel = 0;
        if (const auto* v = Find(query, "channel")) {
            if (!ParseUnsigned(*v, channel))
                return BadRequest();
        }
        if (channel >= profile_.videoInputs)
            return BadRequest();
        auto media = MediaFor(channel, 0);
        if (!media)
            return Status(503, "No video\r\n");
        r.media = *media;
        if (const auto* v = Find(query, "resolution")) {
            if (!ParseResolution(*v, profile_.standard, r.media.width, r.media.height))
                return BadRequest();
        }
    }
    // MediaFor may have filled in H.264 and sound; what goes out here is JPEG without audio, so
    // these fields are replaced. The quality comes from `level`, not from the stream's qvalue.
    r.media.videoCodec = "mjpeg";
    r.media.audioCodec.clear();
    r.media.jpegQuality = JpegQualityFromLevel(level);
    r.contentType = "image/jpeg";
    return r;
}

// Gives nothing for an index outside the profile or for settings that make no stream, which
// callers must check before use.
std::optional<StreamMedia> Device::MediaFor(unsigned channel, unsigned stream) const {
    if (channel >= profile_.videoInputs || stream >= profile_.streamsPerInput)
        return std::nullopt;
    auto media = profile_.firmware == Firmware::Current ? CurrentMedia(channel, stream) : OlderMedia(channel);
    if (media)
        media->pattern = PatternOf(channel);
    return media;
}

std::optional<StreamMedia> Device::CurrentMedia(unsigned channel, unsigned stream) const {
    // Parameters of the stream begin with this, such as videoin_c0_s1_codectype; those of one
    // codec add its name, as in videoin_c0_s1_h264_maxframe. Each codec thus keeps its own
    // settings while another is in use.
    const std::string k = "videoin_c" + Str(channel) + "_s" + Str(stream) + "_";
    StreamMedia m;
    m.videoCodec = params_.GetOr(k + "codectype", "");
    if (m.videoCodec != "h264" && m.videoCodec != "mpeg4" && m.videoCodec != "mjpeg")
        return std::nullopt;
    if (!ParseResolution(params_.GetOr(k + "resolution", ""), profile_.standard, m.width, m.height)) {
        return std::nullopt;
    }
    const std::string kc = k + m.videoCodec + "_";
    m.fps = static_cast<unsigned>(std::clamp<long>(params_.GetInt(kc + "maxframe", 25), 1, 60));
    if (m.videoCodec == "mjpeg") {
        const long q = std::clamp<long>(params_.GetInt(kc + "qvalue", 50), 10, 200);
        // A low qvalue means a good picture, a high JPEG quality does too, so the scale is turned
        // round: 10 gives 95, 200 gives 10, and the default 50 gives 95 - 40*85/190 = 78 in whole
        // numbers.
        m.jpegQuality = static_cast<unsigned>(95 - (q - 10) * 85 / 190);
    } else {
        const long period = params_.GetInt(kc + "intraperiod", 1000);
        // Turns milliseconds into frames: 1000 ms at 25 fps is 25, 500 ms is 12. A period shorter
        // than a frame would give 0, so at least 1 is kept.
        m.keyInterval = static_cast<unsigned>(std::max<long>(1, period * static_cast<long>(m.fps) / 1000));
        // Constant bit rate fills in `bitrate`, any other mode `quantizer`; the field not used
        // keeps its default. The quantizer limits are those of the codecs, 0..51 for H.264 and
        // 1..31 for MPEG-4.
        if (params_.GetOr(kc + "ratecontrolmode", "vbr") == "cbr") {
            m.bitrate = static_cast<unsigned>(std::max<long>(1000, params_.GetInt(kc + "bitrate", 2000000)));
        } else {
            const bool h264 = m.videoCodec == "h264";
            m.quantizer = static_cast<unsigned>(
                std::clamp<long>(params_.GetInt(kc + "qvalue", h264 ? 26 : 7), h264 ? 0 : 1, h264 ? 51 : 31));
        }
    }
    AddAudio(channel, m);
    return m;
}

// The settings belong to the channel, so its streams share one audio source. Without an audio
// input, or when muted, it returns before it touches the audio fields.
void Device::AddAudio(unsigned channel, StreamMedia& m) const {
    if (channel >= profile_.audioInputs)
        return;
    const std::string k = "audioin_c" + Str(channel) + "_";
    if (params_.GetOr(k + "mute", "0") == "1")
        return;
    const std::string codec = params_.GetOr(k + "s0_codectype", "g711");
    if (codec == "g711") {
        m.audioCodec = params_.GetOr(k + "s0_g711_mode", "pcmu") == "pcma" ? "pcma" : "pcmu";
        // G.711 is fixed at 8000 samples a second of 8 bits, which makes 64000 bit/s, so no
        // parameter is read for it.
        m.audioRate = 8000;
        m.audioBitrate = 64000;
    } else if (codec == "g726") {
        m.audioCodec = "g726";
        m.audioRate = 8000;
        m.audioBitrate = static_cast<unsigned>(params_.GetInt(k + "s0_g726_bitrate", 32000));
    } else if (codec == "aac4") {
        m.audioCodec = "aac";
        m.audioRate = static_cast<unsigned>(params_.GetInt(k + "s0_aac4_samplerate", 16000));
        m.audioChannels = static_cast<unsigned>(params_.GetInt(k + "s0_aac4_channels", 1));
        m.audioBitrate = static_cast<unsigned>(params_.GetInt(k + "s0_aac4_bitrate", 32000));
    }
    m.audioFile = audioFile_;
}

void Device::SetAudioFile(const std::string& path) {
    audioFile_ = path;
}

// These devices have one stream, so the parameter names carry no channel or stream number.
std::optional<StreamMedia> Device::OlderMedia(unsigned channel) const {
    if (profile_.name == "vs2403")
        return std::nullopt;  // no RTSP
    (void)channel;
    StreamMedia m;
    m.videoCodec = "mpeg4";
    if (!ParseResolution(params_.GetOr("video.resolution", ""), profile_.standard, m.width, m.height)) {
        return std::nullopt;
    }
    m.fps = static_cast<unsigned>(std::clamp<long>(params_.GetInt("video.maxframe", 25), 1, 60));
    // The parameter counts seconds and the result frames: 2 at 25 fps is 50.
    m.keyInterval =
        static_cast<unsigned>(std::clamp<long>(params_.GetInt("video.keyinterval", 1), 1, 10)) * m.fps;
    // Level 1 is the coarsest and 5 the finest, while a quantizer works the other way: the default
    // level 3 gives 7. The clamp keeps the index within the table.
    static const unsigned quantizer[] = {20, 20, 12, 7, 4, 2};
    m.quantizer = quantizer[std::clamp<long>(params_.GetInt("video.quant", 3), 1, 5)];
    return m;
}

// Lists the streams with their RTSP and HTTP access names. Older firmware has at most one, without
// an HTTP name. On current firmware the channel appears in the parameter name only with two or
// more inputs: network_rtsp_s0_accessname, but network_rtsp_c1_s0_accessname.
std::vector<StreamAccess> Device::Streams() const {
    std::vector<StreamAccess> out;
    if (profile_.firmware == Firmware::Older) {
        if (profile_.rtsp)
            out.push_back({0, 0, params_.GetOr("network.accessname", ""), ""});
        return out;
    }
    const bool perChannel = profile_.videoInputs >= 2;
    for (unsigned c = 0; c < profile_.videoInputs; ++c) {
        for (unsigned s = 0; s < profile_.streamsPerInput; ++s) {
            const std::string tail =
                (perChannel ? "_c" + Str(c) : std::string()) + "_s" + Str(s) + "_accessname";
            out.push_back(
                {c, s, params_.GetOr("network_rtsp" + tail, ""), params_.GetOr("network_http" + tail, "")});
        }
    }
    return out;
}

// Needs a group address and a video port, otherwise there is no multicast; an audio port of 0 is
// passed on as it is.
std::optional<MulticastSettings> Device::Multicast(unsigned channel, unsigned stream) const {
    if (profile_.firmware != Firmware::Current)
        return std::nullopt;
    const std::string k = "network_rtsp" + (profile_.videoInputs >= 2 ? "_c" + Str(channel) : std::string()) +
                          "_s" + Str(stream) + "_multicast_";
    MulticastSettings m;
    m.group = params_.GetOr(k + "ipaddress", "");
    // The limit of 65534 leaves room for the next port up, which RTP by convention uses for RTCP.
    m.videoPort = static_cast<unsigned>(std::clamp<long>(params_.GetInt(k + "videoport", 0), 0, 65534));
    m.audioPort = static_cast<unsigned>(std::clamp<long>(params_.GetInt(k + "audioport", 0), 0, 65534));
    m.ttl = static_cast<unsigned>(std::clamp<long>(params_.GetInt(k + "ttl", 1), 1, 255));
    m.always = params_.GetOr(k + "alwaysmulticast", "0") == "1";
    if (m.group.empty() || m.videoPort == 0)
        return std::nullopt;
    return m;
}

// Current firmware keeps the mode in the parameter store, where a client can change it. Older
// firmware has it in a member set by SetAuthModes, under ptzMutex_. RtspAuthMode works the same
// way.
std::string Device::HttpAuthMode() const {
    if (profile_.firmware == Firmware::Current)
        return params_.GetOr("network_http_authmode", "basic");
    std::lock_guard lock(ptzMutex_);
    return olderHttpAuth_;
}

std::string Device::RtspAuthMode() const {
    if (profile_.firmware == Firmware::Current)
        return params_.GetOr("network_rtsp_authmode", "digest");
    std::lock_guard lock(ptzMutex_);
    return olderRtspAuth_;
}

// Uses Set and tells no listener; Camera::Start calls it before the servers run, so nothing needs
// a refresh yet.
void Device::SetAuthModes(const std::string& http, const std::string& rtsp) {
    if (profile_.firmware == Firmware::Current) {
        params_.Set("network_http_authmode", http);
        params_.Set("network_rtsp_authmode", rtsp);
        return;
    }
    std::lock_guard lock(ptzMutex_);
    olderHttpAuth_ = http;
    olderRtspAuth_ = rtsp;
}

// Goes without NotifyChanged, since network_rtsp_port would otherwise make Camera refresh its
// mounts during each start.
void Device::SetPorts(unsigned httpPort, unsigned rtspPort) {
    const bool current = profile_.firmware == Firmware::Current;
    params_.Set(current ? "network_http_port" : "network.httpport", Str(httpPort));
    if (profile_.rtsp)
        params_.Set(current ? "network_rtsp_port" : "network.rtspport", Str(rtspPort));
}

// Looks up with find(), because [] would add an entry and cannot be used in a const method. A
// channel that has not moved gives a default state.
PtzState Device::Ptz(unsigned channel) const {
    std::lock_guard lock(ptzMutex_);
    auto it = ptz_.find(channel);
    return it == ptz_.end() ? PtzState{} : it->second;
}

// An index out of range is ignored. No listener is told; the new state shows when a client next
// asks for it.
void Device::SetInput(unsigned index, bool active) {
    if (index >= profile_.digitalInputs)
        return;
    params_.Set(InputName(index), active ? "1" : "0");
}

bool Device::Output(unsigned index) const {
    return index < profile_.digitalOutputs && params_.GetOr(OutputName(index), "0") == "1";
}

void Device::SetChangeListener(std::function<void(const std::vector<std::string>&)> listener) {
    std::lock_guard lock(listenerMutex_);
    listener_ = std::move(listener);
}

// Copies the listener under the lock and calls it outside, so that the listener may itself change
// parameters or set another listener without waiting on this mutex.
void Device::NotifyChanged(const std::vector<std::string>& names) {
    std::function<void(const std::vector<std::string>&)> listener;
    {
        std::lock_guard lock(listenerMutex_);
        listener = listener_;
    }
    if (listener)
        listener(names);
}

}  // namespace tessarine::camsim
