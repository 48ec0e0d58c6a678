// The device profiles: the parameters each simulated model starts with and the values a setparam may
// write. Current firmware names parameters group_name with values in single quotes; the older models
// (VS2403 video server, IP7135 and IP7131 cameras) use dotted names and plain values.

#include <string>
#include <vector>

#include "camsim/device.h"

namespace tessarine::camsim {

namespace {

std::string Str(unsigned v) {
    return std::to_string(v);
}

// {"QCIF", "CIF"} becomes "QCIF,CIF"; an empty list gives an empty string.
std::string JoinComma(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty())
            out += ',';
        out += item;
    }
    return out;
}

// The codecs and picture sizes one stream of a current-firmware device accepts.
struct StreamCaps {
    // Both lists become Choice rules, so a setparam must match one of their entries exactly.
    std::vector<std::string> codecs;
    std::vector<std::string> resolutions;
    // Define does not check a value against its rule, so these two must be picked from the lists
    // above by hand.
    std::string codec;  // initial values
    std::string resolution;
    unsigned fps;
};

}  // namespace

struct ProfileBuilder {
    Device& d;
    ParamStore& p;

    explicit ProfileBuilder(Device& device) : d(device), p(device.params_) {}

    void Def(const std::string& name, const std::string& value, ParamRule rule = ParamRule::Any()) {
        p.Define(name, value, std::move(rule));
    }
    // Read-only binds setparam writes alone; ParamStore::Set can still change such a value, for
    // example an input state.
    void Ro(const std::string& name, const std::string& value) { Def(name, value, ParamRule::ReadOnly()); }

    // Serves both as a starting value and as the upper limit of the frame rate rules, so the two
    // follow the video standard together.
    unsigned MaxFps() const { return d.profile_.standard == VideoStandard::Ntsc ? 30 : 25; }

    // Needs the model to be set: with "PZ8121" the host name becomes "PZ8121 camsim" and the
    // firmware version begins with the model.
    void CurrentSystem(const std::string& serial) {
        const auto& m = d.profile_.model;
        Def("system_hostname", m + " camsim");
        Ro("system_info_modelname", m);
        Ro("system_info_extendedmodelname", m);
        Ro("system_info_serialnumber", serial);
        Ro("system_info_firmwareversion", m + "-VVTK-0103a");
    }

    // Indices start at 0 here, so four digital inputs give status_di_i0 to status_di_i3. The older
    // models count theirs from 1 (OlderSystem).
    void CurrentStatus() {
        const char* mode = d.profile_.standard == VideoStandard::Ntsc ? "ntsc" : "pal";
        for (unsigned c = 0; c < d.profile_.videoInputs; ++c)
            Ro("status_videomode_c" + Str(c), mode);
        for (unsigned i = 0; i < d.profile_.digitalInputs; ++i)
            Ro("status_di_i" + Str(i), "0");
        for (unsigned i = 0; i < d.profile_.digitalOutputs; ++i)
            Ro("status_do_i" + Str(i), "0");
    }

    // Describes the device to a client that asks what it can do. The counts come from the profile,
    // so they agree with the parameters that the other helpers define; the picture sizes and
    // ptzBits are passed in by the model.
    void CurrentCapability(const std::vector<std::string>& resolutions, unsigned ptzBits) {
        const auto& pr = d.profile_;
        Ro("capability_api_httpversion", "0301a");
        Ro("capability_nvideoin", Str(pr.videoInputs));
        Ro("capability_nmediastream", Str(pr.streamsPerInput));
        Ro("capability_ndi", Str(pr.digitalInputs));
        Ro("capability_ndo", Str(pr.digitalOutputs));
        Ro("capability_naudioin", Str(pr.audioInputs));
        // There is no separate count of audio outputs: a device with audio inputs reports one
        // output, a device without them reports none.
        Ro("capability_naudioout", pr.audioInputs ? "1" : "0");
        Ro("capability_audioin_codec", pr.audioInputs ? "aac4,g711,g726" : "");
        Ro("capability_audioout_codec", pr.audioInputs ? "g711,g726" : "");
        Ro("capability_videoin_codec", "mjpeg,mpeg4,h264");
        Ro("capability_videoin_resolution", JoinComma(resolutions));
        // One rate per picture size, in the same order: the camera's five sizes give
        // "30,30,30,30,30" for NTSC and "25,25,25,25,25" for PAL.
        std::vector<std::string> rates(resolutions.size(), Str(MaxFps()));
        Ro("capability_videoin_maxframerate", JoinComma(rates));
        Ro("capability_ptzenabled", Str(ptzBits));
        Ro("capability_npreset", Str(pr.presetSlots));
        // The speed levels hang on the preset slots, so a model without presets also reports no
        // pan or zoom speed levels.
        Ro("capability_ptz_panspeedlv", pr.presetSlots ? "5" : "0");
        Ro("capability_ptz_zoomspeedlv", pr.presetSlots ? "5" : "0");
        Ro("capability_protocol_rtsp", "1");
    }

    // Defines the settings of stream s on input c under a prefix such as "videoin_c0_s1_". The
    // settings of each codec exist side by side, whatever codec is selected or accepted, so a
    // client can prepare one codec before it switches codectype to it.
    void CurrentVideoStream(unsigned c, unsigned s, const StreamCaps& caps, bool field2frame) {
        const std::string k = "videoin_c" + Str(c) + "_s" + Str(s) + "_";
        const auto quant = ParamRule::Choice({"1", "2", "3", "4", "5", "99"});
        const auto fps = Str(caps.fps);
        // The allowed codecs differ per stream: the camera's third stream takes nothing but
        // "mjpeg".
        Def(k + "codectype", caps.codec, ParamRule::Choice(caps.codecs));
        Def(k + "resolution", caps.resolution, ParamRule::Choice(caps.resolutions));
        if (field2frame)
            Def(k + "field2frame", "0", ParamRule::Choice({"0", "1"}));
        for (const char* codec : {"h264", "mpeg4"}) {
            const std::string kc = k + codec + "_";
            Def(kc + "intraperiod", "1000",
                ParamRule::Choice({"250", "500", "1000", "2000", "3000", "4000"}));
            Def(kc + "ratecontrolmode", "vbr", ParamRule::Choice({"cbr", "vbr"}));
            Def(kc + "quant", "3", quant);
            // Each codec has its own quantiser scale, 0 to 51 for H.264 and 1 to 31 for MPEG-4, so
            // start value and range must be chosen together. The comparison goes through
            // std::string because codec is a plain pointer.
            Def(kc + "qvalue", std::string(codec) == "h264" ? "26" : "7",
                std::string(codec) == "h264" ? ParamRule::Range(0, 51) : ParamRule::Range(1, 31));
            Def(kc + "bitrate", "2000000", ParamRule::Range(1, 20000000));
            // The start value may lie below the limit: a stream that begins at 15 can still be
            // raised to 25 or 30.
            Def(kc + "maxframe", fps, ParamRule::Range(1, MaxFps()));
        }
        Def(k + "mjpeg_quant", "3", quant);
        Def(k + "mjpeg_qvalue", "50", ParamRule::Range(10, 200));
        Def(k + "mjpeg_maxframe", fps, ParamRule::Range(1, MaxFps()));
    }

    void CurrentAudio(unsigned c) {
        const std::string k = "audioin_c" + Str(c) + "_";
        Def(k + "mute", "0", ParamRule::Choice({"0", "1"}));
        Def(k + "s0_codectype", "g711", ParamRule::Choice({"aac4", "g711", "g726"}));
        Def(k + "s0_g711_mode", "pcmu", ParamRule::Choice({"pcmu", "pcma"}));
        Def(k + "s0_g726_bitrate", "32000", ParamRule::Choice({"16000", "24000", "32000", "40000"}));
        Def(k + "s0_aac4_bitrate", "32000",
            ParamRule::Choice({"16000", "32000", "48000", "64000", "96000", "128000"}));
        // Not a Vivotek parameter: the simulator's AAC sample rate and channel count.
        Def(k + "s0_aac4_samplerate", "16000",
            ParamRule::Choice({"8000", "16000", "22050", "32000", "44100", "48000"}));
        Def(k + "s0_aac4_channels", "1", ParamRule::Choice({"1", "2"}));
    }

    void CurrentNetwork(bool perChannelNames) {
        const auto& pr = d.profile_;
        Ro("network_http_port", "80");
        Def("network_http_authmode", "basic", ParamRule::Choice({"basic", "digest", "disable"}));
        Ro("network_rtsp_port", "554");
        Def("network_rtsp_authmode", "digest", ParamRule::Choice({"disable", "basic", "digest"}));
        for (const char* kind : {"http", "rtsp"}) {
            for (unsigned c = 0; c < pr.videoInputs; ++c) {
                for (unsigned s = 0; s < pr.streamsPerInput; ++s) {
                    std::string name, value;
                    const std::string n = s == 0 ? "" : Str(s + 1);
                    if (perChannelNames) {
                        name = std::string("network_") + kind + "_c" + Str(c) + "_s" + Str(s) + "_accessname";
                        value = std::string(kind == std::string("http") ? "video" : "live") + Str(c + 1) +
                                "s" + Str(s + 1) + (kind == std::string("http") ? ".mjpg" : ".sdp");
                    } else {
                        name = std::string("network_") + kind + "_s" + Str(s) + "_accessname";
                        value = kind == std::string("http") ? "video" + n + ".mjpg" : "live" + n + ".sdp";
                    }
                    Def(name, value);
                }
            }
        }
        for (unsigned c = 0; c < pr.videoInputs; ++c) {
            for (unsigned s = 0; s < pr.streamsPerInput; ++s) {
                const unsigned index = c * pr.streamsPerInput + s;
                std::string k = perChannelNames ? "network_rtsp_c" + Str(c) + "_s" + Str(s) + "_multicast_"
                                                : "network_rtsp_s" + Str(s) + "_multicast_";
                Def(k + "alwaysmulticast", "0", ParamRule::Choice({"0", "1"}));
                Def(k + "ipaddress", "239.255.42." + Str(index + 1));
                Def(k + "videoport", Str(5560 + index * 4), ParamRule::Range(1024, 65532));
                Def(k + "audioport", Str(5562 + index * 4), ParamRule::Range(1024, 65532));
                Def(k + "ttl", "1", ParamRule::Range(1, 255));
            }
        }
    }

    // Whether the input counts as PTZ follows from the preset slots, and each slot gets a name
    // parameter, preset_i0 to preset_i19 for 20 slots.
    void CurrentCamctrl(unsigned c) {
        const std::string k = "camctrl_c" + Str(c) + "_";
        Ro(k + "isptz", d.profile_.presetSlots ? "1" : "0");
        // Camera addresses start at 1, so input 0 begins with address 1.
        Def(k + "cameraid", Str(c + 1), ParamRule::Range(1, 255));
        for (unsigned i = 0; i < d.profile_.presetSlots; ++i)
            Def(k + "preset_i" + Str(i) + "_name", "");
    }

    // Current firmware PTZ camera: one input, three streams, audio, PTZ with presets, two inputs, one output.
    void Camera() {
        // These fields come first because the helpers below read them for their loops and values.
        auto& pr = d.profile_;
        pr.model = "PZ8121";
        pr.firmware = Firmware::Current;
        pr.videoInputs = 1;
        pr.streamsPerInput = 3;
        pr.digitalInputs = 2;
        pr.digitalOutputs = 1;
        pr.audioInputs = 1;
        pr.presetSlots = 20;
        const std::vector<std::string> all = {"176x144", "320x240", "640x480", "800x600", "1280x720"};
        // The second and third streams are held to the smaller sizes; the first one takes the
        // whole list, which is also what the capability reports.
        const std::vector<std::string> small = {"176x144", "320x240", "640x480"};
        CurrentSystem("0002D1730A01");
        CurrentStatus();
        CurrentCapability(all, 31);
        Def("videoin_c0_options", "framerate", ParamRule::Choice({"framerate", "quality"}));
        Def("videoin_c0_color", "1", ParamRule::Choice({"0", "1"}));
        const std::vector<std::string> codecs = {"mjpeg", "mpeg4", "h264"};
        CurrentVideoStream(0, 0, {codecs, all, "h264", "640x480", MaxFps()}, false);
        CurrentVideoStream(0, 1, {codecs, small, "mpeg4", "320x240", MaxFps()}, false);
        // A low-rate picture stream: JPEG alone, starting at 15 frames per second whatever the
        // video standard.
        CurrentVideoStream(0, 2, {{"mjpeg"}, small, "mjpeg", "176x144", 15}, false);
        CurrentAudio(0);
        CurrentNetwork(false);
        CurrentCamctrl(0);
    }

    // Current firmware four-input video server: named picture sizes, two streams per input.
    void VideoServer() {
        auto& pr = d.profile_;
        pr.model = "VS8401";
        pr.firmware = Firmware::Current;
        pr.videoInputs = 4;
        pr.streamsPerInput = 2;
        pr.digitalInputs = 4;
        pr.digitalOutputs = 4;
        pr.audioInputs = 1;
        pr.presetSlots = 0;
        const std::vector<std::string> named = {"QCIF", "CIF", "4CIF", "D1"};
        CurrentSystem("0002D1840B02");
        CurrentStatus();
        CurrentCapability(named, 0);
        const std::vector<std::string> codecs = {"mjpeg", "mpeg4", "h264"};
        // The four inputs are set up alike, each with an H.264 stream and a smaller JPEG stream.
        // The last argument adds field2frame, which the camera lacks.
        for (unsigned c = 0; c < pr.videoInputs; ++c) {
            CurrentVideoStream(c, 0, {codecs, named, "h264", "CIF", MaxFps()}, true);
            CurrentVideoStream(c, 1, {codecs, {"QCIF", "CIF"}, "mjpeg", "QCIF", MaxFps()}, true);
        }
        CurrentAudio(0);
        // Several inputs need the input number in the network keys, or they would overwrite one
        // another.
        CurrentNetwork(true);
        for (unsigned c = 0; c < pr.videoInputs; ++c)
            CurrentCamctrl(c);
    }

    // The older models number inputs and outputs from 1, so OlderSystem(4, 4) defines system.di1
    // to system.di4 and system.do1 to system.do4.
    void OlderSystem(unsigned inputs, unsigned outputs) {
        const auto& m = d.profile_.model;
        Ro("system.modelname", m);
        Def("system.hostname", m + " camsim");
        Ro("system.firmwareversion", m + "-V2.03");
        for (unsigned i = 1; i <= inputs; ++i)
            Ro("system.di" + Str(i), "0");
        for (unsigned i = 1; i <= outputs; ++i)
            Ro("system.do" + Str(i), "0");
    }

    // Older firmware four-input video server: JPEG pictures over HTTP only.
    void Vs2403() {
        auto& pr = d.profile_;
        pr.model = "VS2403";
        pr.firmware = Firmware::Older;
        pr.videoInputs = 4;
        pr.streamsPerInput = 1;
        pr.digitalInputs = 4;
        pr.digitalOutputs = 4;
        // With RTSP off in the profile, no RTSP port or access name is defined for this model.
        pr.rtsp = false;
        pr.videoJpgStreams = true;
        OlderSystem(4, 4);
        Ro("video.actualmodulation", pr.standard == VideoStandard::Ntsc ? "0" : "1");
        for (unsigned c = 0; c < pr.videoInputs; ++c) {
            // The input number is a suffix that starts at 0, as in "video.size.0", although the
            // digital inputs of the same device start at 1.
            const std::string n = "." + Str(c);
            Def("video.enable" + n, "1", ParamRule::Choice({"0", "1"}));
            Def("video.color" + n, "1", ParamRule::Choice({"0", "1"}));
            // Sizes are given as codes, not as picture dimensions; 4 and 5 are refused.
            Def("video.size" + n, "2", ParamRule::Choice({"1", "2", "3", "6"}));
            Def("video.quality" + n, "3", ParamRule::Range(1, 5));
            Def("video.maxframe" + n, Str(MaxFps()), ParamRule::Range(1, MaxFps()));
        }
        Ro("network.httpport", "80");
    }

    // Older firmware MPEG-4 cameras.
    void Ip7135(const std::string& model) {
        // Both camera models share these settings and differ in the model name alone, which also
        // shows in the host name and the firmware version.
        auto& pr = d.profile_;
        pr.model = model;
        pr.firmware = Firmware::Older;
        pr.videoInputs = 1;
        pr.streamsPerInput = 1;
        pr.digitalInputs = 1;
        pr.digitalOutputs = 1;
        OlderSystem(1, 1);
        Def("video.resolution", "320x240", ParamRule::Choice({"160x120", "176x144", "320x240", "640x480"}));
        Def("video.keyinterval", "3", ParamRule::Range(1, 10));
        Def("video.color", "1", ParamRule::Choice({"0", "1"}));
        Def("video.quality", "0", ParamRule::Range(0, 5));
        Def("video.quant", "3", ParamRule::Range(1, 5));
        Def("video.maxframe", Str(MaxFps()), ParamRule::Range(1, MaxFps()));
        Ro("video.mode", pr.standard == VideoStandard::Ntsc ? "60" : "50");
        Ro("network.httpport", "80");
        Ro("network.rtspport", "554");
        Def("network.accessname", "live.sdp");
    }
};

namespace {

struct ProfileRow {
    const char* name;
    const char* description;
    void (*build)(ProfileBuilder&);
};

const ProfileRow kProfiles[] = {
    {"camera", "PZ8121 camera: H.264, MPEG-4 and MJPEG streams, audio, PTZ, 2 inputs / 1 output",
     [](ProfileBuilder& b) { b.Camera(); }},
    {"videoserver", "VS8401 video server: 4 video inputs of 2 streams each, audio on input 0, 4 / 4 I/O",
     [](ProfileBuilder& b) { b.VideoServer(); }},
    {"vs2403", "VS2403 video server, older firmware: 4 inputs, JPEG pictures only, no RTSP",
     [](ProfileBuilder& b) { b.Vs2403(); }},
    {"ip7135", "IP7135 camera, older firmware: one MPEG-4 stream, 1 / 1 I/O",
     [](ProfileBuilder& b) { b.Ip7135("IP7135"); }},
    {"ip7131", "IP7131 camera, older firmware: as the IP7135", [](ProfileBuilder& b) { b.Ip7135("IP7131"); }},
};

}  // namespace

std::vector<ProfileSummary> ProfileSummaries() {
    std::vector<ProfileSummary> out;
    for (const ProfileRow& row : kProfiles)
        out.push_back({row.name, row.description});
    return out;
}

bool Device::Load(const std::string& profile, VideoStandard standard, std::string* error) {
    profile_ = DeviceProfile{};
    profile_.name = profile;
    profile_.standard = standard;
    for (const ProfileRow& row : kProfiles) {
        if (profile == row.name) {
            ProfileBuilder b(*this);
            row.build(b);
            return true;
        }
    }
    if (error) {
        std::string list;
        for (const ProfileRow& row : kProfiles)
            list += (list.empty() ? "" : ", ") + std::string(row.name);
        *error = "unknown profile '" + profile + "' (" + list + ")";
    }
    return false;
}

}  // namespace tessarine::camsim
