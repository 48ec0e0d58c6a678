#pragma once

// One simulated Vivotek device without its servers: the profile facts, the parameter store and the
// answers of its CGI paths. The HTTP and RTSP servers ask it what to answer and what to stream.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "camsim/param_store.h"

namespace tessarine::camsim {

enum class Firmware { Current, Older };
enum class VideoStandard { Pal, Ntsc };

// Facts of a profile that the parameter store does not carry.
struct DeviceProfile {
    std::string name;   // profile name: "camera", "videoserver", "vs2403", "ip7135", "ip7131"
    std::string model;  // model name as the device reports it
    Firmware firmware = Firmware::Current;
    VideoStandard standard = VideoStandard::Pal;
    unsigned videoInputs = 1;
    unsigned streamsPerInput = 1;
    unsigned digitalInputs = 0;
    unsigned digitalOutputs = 0;
    unsigned audioInputs = 0;      // inputs 0 .. audioInputs-1 carry audio
    unsigned presetSlots = 0;      // 0: no PTZ
    bool rtsp = true;              // the device has an RTSP server
    bool videoJpgStreams = false;  // /cgi-bin/video.jpg serves a picture stream instead of one picture

    char GroupSeparator() const { return firmware == Firmware::Current ? '_' : '.'; }
};

// What one stream serves, read from the parameter store when a client asks for it.
struct StreamMedia {
    std::string videoCodec;  // "h264", "mpeg4" or "mjpeg"
    unsigned width = 0;
    unsigned height = 0;
    unsigned fps = 25;
    unsigned keyInterval = 25;     // frames between key frames
    unsigned bitrate = 0;          // bit/s for constant bit rate; 0: constant quantizer
    unsigned quantizer = 0;        // codec quantizer (H.264 0-51, MPEG-4 1-31) when bitrate is 0
    unsigned jpegQuality = 75;     // 1-100
    std::string audioCodec;        // "" (none), "pcmu", "pcma", "g726", "aac"
    unsigned audioBitrate = 0;     // bit/s (G.726, AAC)
    unsigned audioRate = 8000;     // Hz
    unsigned audioChannels = 1;    // AAC may be stereo; G.711 and G.726 are mono
    std::string audioFile;         // a WAV file as the audio source (played once); "" a live tone
    std::string pattern = "ball";  // test picture, one per video input so that inputs can be told apart
};

// One stream's access names; empty names mean the stream has no access of that kind.
struct StreamAccess {
    unsigned channel = 0;
    unsigned stream = 0;
    std::string rtspName;  // mount path without the leading slash, e.g. "live.sdp"
    std::string httpName;  // HTTP path without the leading slash, e.g. "video.mjpg"
};

// Where a stream's multicast sessions go (network_rtsp_..._multicast_* of current firmware).
struct MulticastSettings {
    bool always = false;  // the SDP names the group and ports
    std::string group;
    unsigned videoPort = 0;  // RTP port; RTCP goes to the next port
    unsigned audioPort = 0;
    unsigned ttl = 1;
};

struct PtzState {
    int pan = 0;                 // -1000 .. 1000
    int tilt = 0;                // -1000 .. 1000
    int zoom = 0;                // 0 .. 1000
    int vx = 0, vy = 0, vs = 0;  // continuous pan/tilt velocity in progress
    std::string zooming;         // "", "tele", "wide": continuous zoom in progress
    int zoomSpeed = 0;
    std::string focus = "auto";  // "auto", "far", "near"
    std::string iris = "auto";   // "auto", "open", "close"
    std::string lastCommand;     // query of the last camera-control request that was accepted
    unsigned commands = 0;       // number of accepted camera-control requests
};

// The answer to one HTTP request. Streams and pictures are produced by the HTTP server from `media`.
struct CgiReply {
    enum class Kind { Text, Picture, PictureStream };
    Kind kind = Kind::Text;
    int status = 200;
    std::string contentType = "text/html";
    std::string body;
    StreamMedia media;  // Picture, PictureStream
};

// One row of the profile table, for listings such as camsim --help.
struct ProfileSummary {
    std::string name;
    std::string description;
};
std::vector<ProfileSummary> ProfileSummaries();

class Device {
  public:
    Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    Device(Device&&) = delete;

    // Loads the named profile into this (new) device; false (with a reason) for an unknown profile.
    bool Load(const std::string& profile, VideoStandard standard, std::string* error);

    const DeviceProfile& Profile() const { return profile_; }
    ParamStore& Params() { return params_; }
    const ParamStore& Params() const { return params_; }

    // Answers a request for `path` (decoded, without the query) with the decoded query items in order.
    CgiReply Handle(const std::string& path, const ParamList& query);

    // The media a stream serves now; nullopt for a stream the device does not have.
    std::optional<StreamMedia> MediaFor(unsigned channel, unsigned stream) const;
    std::vector<StreamAccess> Streams() const;
    // Multicast settings of a stream; nullopt when the device has none for it.
    std::optional<MulticastSettings> Multicast(unsigned channel, unsigned stream) const;

    // The parameter that names the authentication scheme of each server: "basic", "digest" or "disable".
    std::string HttpAuthMode() const;
    std::string RtspAuthMode() const;
    void SetAuthModes(const std::string& http, const std::string& rtsp);
    // Records the ports the servers bound, so that the device reports them.
    void SetPorts(unsigned httpPort, unsigned rtspPort);
    // A WAV file that every audio stream plays from its start instead of the live tone; "" for the tone.
    void SetAudioFile(const std::string& path);

    PtzState Ptz(unsigned channel) const;
    void SetInput(unsigned index, bool active);
    bool Output(unsigned index) const;

    // Called (outside the device's locks) with the names of parameters a setparam changed.
    void SetChangeListener(std::function<void(const std::vector<std::string>&)> listener);
    void NotifyChanged(const std::vector<std::string>& names);

  private:
    CgiReply GetParam(const ParamList& query) const;
    CgiReply SetParam(const ParamList& query);
    void VideoOptionsChanged(const std::string& name, std::vector<std::string>& changed);
    CgiReply GetDigitalInputs(const ParamList& query) const;
    CgiReply SetDigitalOutputs(const ParamList& query);
    CgiReply CameraControl(const ParamList& query);
    CgiReply Preset(const ParamList& query);
    CgiReply Recall(const ParamList& query);
    CgiReply VideoJpg(const ParamList& query) const;
    std::string Line(const std::string& name, const std::string& value) const;
    std::string InputName(unsigned index) const;
    std::string OutputName(unsigned index) const;
    bool ParseChannel(const ParamList& query, unsigned& channel) const;
    std::optional<StreamMedia> CurrentMedia(unsigned channel, unsigned stream) const;
    std::optional<StreamMedia> OlderMedia(unsigned channel) const;
    void AddAudio(unsigned channel, StreamMedia& media) const;

    friend struct ProfileBuilder;

    std::string audioFile_;
    DeviceProfile profile_;
    ParamStore params_;

    struct PresetPosition {
        int pan = 0, tilt = 0, zoom = 0;
    };
    mutable std::mutex ptzMutex_;  // also guards the older models' authentication modes
    std::string olderHttpAuth_ = "basic";
    std::string olderRtspAuth_ = "digest";
    std::map<unsigned, PtzState> ptz_;
    std::map<std::pair<unsigned, unsigned>, PresetPosition> presetPositions_;  // (channel, slot)

    std::mutex listenerMutex_;
    std::function<void(const std::vector<std::string>&)> listener_;
};

// Width and height of a named resolution (QCIF, CIF, 4CIF, D1) or of a WxH text; false when unknown.
bool ParseResolution(const std::string& text, VideoStandard standard, unsigned& width, unsigned& height);

}  // namespace tessarine::camsim
