#pragma once

// A fake recorder host: every host object the driver calls, configurable by tests and
// recording what the driver did with it. All recorders are thread-safe; their waits take a
// time-out and return false when it passes.
//
// The frame allocator checks the frame contract: every frame created is released exactly once,
// through the release call of its kind, and not used after its release. Violations are kept
// and reported as test failures by ExpectAllFramesReleased() and by the allocator's destructor,
// so a frame released twice, or never, fails the test that owns the allocator. Tests that
// provoke a violation on purpose take it with TakeErrors().
//
// Lifetime: the host objects must outlive the driver object (delete the driver first).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tessarine/tessarine.h"

namespace tessarine::test {

namespace ip = velmora::ipcapture;
using namespace std::chrono_literals;

// Generous, for a loaded 2-core CI machine.
inline constexpr std::chrono::milliseconds kDefaultWait = 20s;

SYSTEMTIME SystemTimeNow();

// ---------------------------------------------------------------------------------------------
// Open parameters

class FakeDeviceDescription : public ip::IDeviceDescription {
  public:
    std::string vendor = "Vivotek";
    std::string model = "IP8161";
    uint32_t channelCount = 1;
    bool ptz = false;
    uint32_t inputCount = 1;
    uint32_t outputCount = 1;

    const char* GetVendorName() override { return vendor.c_str(); }
    const char* GetModelName() override { return model.c_str(); }
    uint32_t GetChannelCount() override { return channelCount; }
    bool HasPTZ() override { return ptz; }
    uint32_t GetInputCount() override { return inputCount; }
    uint32_t GetOutputCount() override { return outputCount; }
};

class FakeConnection : public ip::IConnection {
  public:
    std::string host = "127.0.0.1";
    uint16_t port = 80;
    uint32_t timeout = 10000;
    uint32_t streamType = ip::kStreamTypeH264;
    std::string user = "admin";
    std::string password = "admin";

    const char* GetHost() override { return host.c_str(); }
    uint16_t GetPort() override { return port; }
    uint32_t GetTimeout() override { return timeout; }
    uint32_t GetStreamType() override { return streamType; }
    const char* GetUser() override { return user.c_str(); }
    const char* GetPassword() override { return password.c_str(); }
};

// Numbered host parameters; a number without a value reads as null.
class FakeOpenParameters : public ip::IOpenParameters {
  public:
    FakeDeviceDescription device;
    FakeConnection connection;

    void SetParameter(uint32_t index, std::string value) { parameters_[index] = std::move(value); }
    void RemoveParameter(uint32_t index) { parameters_.erase(index); }
    void ClearParameters() { parameters_.clear(); }
    // The numbers the driver asked for, in order.
    std::vector<uint32_t> AskedParameters() const;

    ip::IDeviceDescription* GetDeviceDescription() override { return &device; }
    ip::IConnection* GetConnection() override { return &connection; }
    uint32_t GetParameterCount() override;
    const char* GetParameter(uint32_t index) override;

  private:
    std::map<uint32_t, std::string> parameters_;
    mutable std::mutex mutex_;
    std::vector<uint32_t> asked_;
};

// ---------------------------------------------------------------------------------------------
// Log sink

struct HostLogRecord {
    uint8_t level;
    std::string text;
    bool nullText;  // the record's text was null
};

class FakeLogSink : public ip::IHostLogSink {
  public:
    // Records are echoed to stderr when the environment sets TESSARINE_TEST_LOG.
    FakeLogSink();

    void Post(ip::CDebugInfoIf* record) override;

    std::vector<HostLogRecord> Records() const;
    // Records whose text holds `part` (and whose level is `level`, unless it is 0).
    size_t Count(std::string_view part, unsigned level = 0) const;
    bool Logged(std::string_view part, unsigned level = 0) const { return Count(part, level) > 0; }
    bool WaitFor(std::string_view part, unsigned level = 0, std::chrono::milliseconds timeout = kDefaultWait);
    void Clear();

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<HostLogRecord> records_;
    bool echo_ = false;
};

// ---------------------------------------------------------------------------------------------
// Frames and allocator

class FakeFrameAllocator;

class FakeVideoFrame final : public ip::IVideoFrame {
  public:
    FakeVideoFrame(FakeFrameAllocator* owner, uint64_t id, uint32_t codec, uint32_t size,
                   const char* sourceName);

    uint64_t Id() const { return id_; }
    bool CaptureTimeSet() const { return captureTimeSet_; }

    uint32_t GetSize() override;
    uint8_t* GetBuffer() override;
    uint32_t GetDataSize() override;
    void SetDataSize(uint32_t bytes) override;
    void SetCaptureTimeNow() override;
    void SetCaptureTime(const SYSTEMTIME& time) override;
    SYSTEMTIME GetCaptureTime() override;
    const char* GetSourceName() override;
    uint32_t GetCodec() override;
    void SetCodec(uint32_t codec) override;
    uint32_t GetHeight() override;
    void SetHeight(uint32_t pixels) override;
    uint32_t GetWidth() override;
    void SetWidth(uint32_t pixels) override;
    uint32_t GetSizeClass() override;
    void SetSizeClass(uint32_t sizeClass) override;

  private:
    friend class FakeFrameAllocator;
    void CheckLive(const char* operation);

    FakeFrameAllocator* owner_;
    uint64_t id_;
    std::atomic<bool> released_{false};
    std::vector<uint8_t> buffer_;
    uint32_t size_;
    uint32_t dataSize_ = 0;
    uint32_t codec_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t sizeClass_ = 0;
    SYSTEMTIME captureTime_{};
    bool captureTimeSet_ = false;
    std::string sourceName_;
};

class FakeAudioFrame final : public ip::IAudioFrame {
  public:
    FakeAudioFrame(FakeFrameAllocator* owner, uint64_t id, uint32_t codec, uint32_t size,
                   const char* sourceName);

    uint64_t Id() const { return id_; }
    // The size asked for at creation.
    uint32_t CreatedSize() const { return size_; }

    void SetData(const uint8_t* data, uint32_t size) override;
    const uint8_t* GetData() override;
    uint32_t GetDataSize() override;
    uint32_t GetCodec() override;
    void Complete() override;
    bool IsComplete() override;
    const char* GetSourceName() override;
    void SetCaptureTime(const SYSTEMTIME& time) override;
    SYSTEMTIME GetCaptureTime() override;
    uint8_t GetCodecConfigSize() override;
    void SetCodecConfig(uint8_t size, const uint8_t* data) override;
    uint32_t GetBitrate() override;
    void SetBitrate(uint32_t bitsPerSecond) override;
    const uint8_t* GetCodecConfig() override;
    void SetChannel(uint8_t channelIndex) override;
    uint8_t GetChannel() override;
    uint32_t GetSampleRate() override;
    uint32_t GetBitsPerSample() override;
    bool IsStereo() override;
    void SetCodec(uint32_t codec) override;
    void SetAudioFormat(uint32_t sampleRate, uint32_t bitsPerSample, bool stereo) override;

  private:
    friend class FakeFrameAllocator;
    void CheckLive(const char* operation);

    FakeFrameAllocator* owner_;
    uint64_t id_;
    std::atomic<bool> released_{false};
    uint32_t size_;
    uint32_t codec_;
    std::vector<uint8_t> data_;
    std::vector<uint8_t> codecConfig_;
    bool complete_ = false;
    uint32_t bitrate_ = 0;
    uint8_t channel_ = 0;
    uint32_t sampleRate_ = 0;
    uint32_t bitsPerSample_ = 0;
    bool stereo_ = false;
    SYSTEMTIME captureTime_{};
    std::string sourceName_;
};

struct FrameCounts {
    uint64_t videoCreated = 0;
    uint64_t videoReleased = 0;
    uint64_t audioCreated = 0;
    uint64_t audioReleased = 0;
    uint64_t refused = 0;  // creations the allocator refused
    uint64_t live = 0;     // created and not yet released
};

class FakeFrameAllocator : public ip::IFrameAllocator {
  public:
    FakeFrameAllocator() = default;
    FakeFrameAllocator(const FakeFrameAllocator&) = delete;
    FakeFrameAllocator& operator=(const FakeFrameAllocator&) = delete;
    // Reports what ExpectAllFramesReleased() reports, then frees every frame.
    ~FakeFrameAllocator() override;

    // Create calls return null while set, and for sizes above the maximum.
    void SetRefuseFrames(bool refuse) { refuse_ = refuse; }
    void SetMaxFrameSize(uint32_t bytes) { maxFrameSize_ = bytes; }

    FrameCounts Counts() const;
    bool IsLive(const ip::IVideoFrame* frame) const;
    bool IsLive(const ip::IAudioFrame* frame) const;
    // Contract violations seen so far (double or foreign releases, use after release, ...).
    std::vector<std::string> Errors() const;
    std::vector<std::string> TakeErrors();
    // Fails the current test for every violation kept and every frame not released; the
    // violations are then forgotten. True when there was nothing to report.
    bool ExpectAllFramesReleased();
    // Waits until no frame is live.
    bool WaitUntilAllReleased(std::chrono::milliseconds timeout = kDefaultWait);

    uint32_t GetMaxFrameSize() override { return maxFrameSize_; }
    ip::IVideoFrame* CreateVideoFrame(uint32_t codec, uint32_t size, const char* sourceName) override;
    ip::IAudioFrame* CreateAudioFrame(uint32_t codec, uint32_t size, const char* sourceName) override;
    void ReleaseFrame(ip::IAudioFrame* frame) override;
    uint32_t GetFrameCount() override;
    void ReleaseVideoFrame(ip::IVideoFrame* frame) override;

    // Called by the frames.
    void ReportError(std::string error);

  private:
    enum class Kind { Video, Audio };
    struct Entry {
        Kind kind;
        bool live;
        std::unique_ptr<FakeVideoFrame> video;
        std::unique_ptr<FakeAudioFrame> audio;
    };
    void Release(const void* frame, Kind kind, const char* operation);

    std::atomic<bool> refuse_{false};
    std::atomic<uint32_t> maxFrameSize_{64u << 20};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Released frames stay allocated (with their buffers freed) for a while, so that a second
    // release of the same frame is recognised and not confused with a new frame at that address.
    std::unordered_map<const void*, Entry> frames_;
    std::deque<const void*> released_;
    std::vector<std::string> errors_;
    FrameCounts counts_;
    uint64_t nextId_ = 1;
};

// ---------------------------------------------------------------------------------------------
// Sinks

enum class SinkMode {
    Accept,  // take every frame
    Refuse,  // return false
    Throw,   // throw std::runtime_error
};

struct VideoFrameRecord {
    uint64_t frameId;  // FakeVideoFrame::Id(), 0 for frames of another allocator
    uint32_t codec;
    uint32_t width;
    uint32_t height;
    uint32_t sizeClass;
    uint32_t size;
    uint32_t dataSize;
    SYSTEMTIME captureTime;
    bool captureTimeSet;
    std::string sourceName;
    std::vector<uint8_t> bytes;  // the data, when the sink keeps bytes
    bool accepted;               // what DeliverVideoFrame answered
};

class FakeVideoSink : public ip::IVideoSink {
  public:
    // With an allocator, every delivered frame is checked to be one of its live frames.
    explicit FakeVideoSink(FakeFrameAllocator* allocator = nullptr, uint32_t channelIndex = 0)
        : allocator_(allocator), channelIndex_(channelIndex) {}

    void SetMode(SinkMode mode) { mode_ = mode; }
    void SetKeepBytes(bool keep) { keepBytes_ = keep; }

    std::vector<VideoFrameRecord> Frames() const;
    size_t FrameCount() const;  // every delivery, taken or not
    size_t SignalLostCount() const;
    bool WaitForFrames(size_t count, std::chrono::milliseconds timeout = kDefaultWait);
    bool WaitForSignalLost(size_t count = 1, std::chrono::milliseconds timeout = kDefaultWait);
    std::vector<std::string> Errors() const;
    void Clear();

    bool DeliverVideoFrame(ip::IVideoFrame* frame) override;
    uint32_t GetChannelIndex() override { return channelIndex_; }
    void VideoSignalLost() override;

  private:
    FakeFrameAllocator* allocator_;
    uint32_t channelIndex_;
    std::atomic<SinkMode> mode_{SinkMode::Accept};
    std::atomic<bool> keepBytes_{true};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<VideoFrameRecord> frames_;
    size_t signalLost_ = 0;
    std::vector<std::string> errors_;
};

struct AudioFrameRecord {
    uint64_t frameId;  // FakeAudioFrame::Id(), 0 for frames of another allocator
    uint32_t codec;
    uint8_t channel;
    uint32_t sampleRate;
    uint32_t bitsPerSample;
    bool stereo;
    uint32_t bitrate;
    bool complete;
    std::string sourceName;
    std::vector<uint8_t> codecConfig;
    std::vector<uint8_t> bytes;  // the data, when the sink keeps bytes
    bool accepted;
};

struct AudioStateChange {
    uint32_t channelIndex;
    uint32_t state;
};

class FakeAudioSink : public ip::IAudioSink {
  public:
    explicit FakeAudioSink(FakeFrameAllocator* allocator = nullptr) : allocator_(allocator) {}

    void SetMode(SinkMode mode) { mode_ = mode; }
    void SetKeepBytes(bool keep) { keepBytes_ = keep; }

    std::vector<AudioFrameRecord> Frames() const;
    size_t FrameCount() const;
    std::vector<AudioStateChange> States() const;
    bool WaitForFrames(size_t count, std::chrono::milliseconds timeout = kDefaultWait);
    // Waits until the channel has reported `state` (at any time since the last Clear).
    bool WaitForState(uint32_t channelIndex, uint32_t state,
                      std::chrono::milliseconds timeout = kDefaultWait);
    std::vector<std::string> Errors() const;
    void Clear();

    bool DeliverAudioFrame(ip::IAudioFrame* frame) override;
    void AudioChannelStateChanged(uint32_t channelIndex, uint32_t state) override;

  private:
    FakeFrameAllocator* allocator_;
    std::atomic<SinkMode> mode_{SinkMode::Accept};
    std::atomic<bool> keepBytes_{true};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<AudioFrameRecord> frames_;
    std::vector<AudioStateChange> states_;
    std::vector<std::string> errors_;
};

// ---------------------------------------------------------------------------------------------
// Stream settings

class FakePictureSize : public ip::IPictureSize {
  public:
    FakePictureSize(uint32_t w = 0, uint32_t h = 0) : width(w), height(h) {}
    uint32_t width;
    uint32_t height;

    uint32_t GetWidth() override { return width; }
    uint32_t GetHeight() override { return height; }
};

class FakeVideoFormat : public ip::IVideoFormat {
  public:
    uint32_t codec = 0;
    uint32_t sizeClass = 0;
    FakePictureSize pictureSize;

    uint32_t GetCodec() override { return codec; }
    uint32_t GetSizeClass() override { return sizeClass; }
    ip::IPictureSize* GetPictureSize() override { return &pictureSize; }
};

class FakeRateSettings : public ip::IRateSettings {
  public:
    uint32_t frameInterval = 40;
    uint32_t bitrate = 0;
    uint32_t quality = 50;

    uint32_t GetFrameInterval() override { return frameInterval; }
    uint32_t GetBitrate() override { return bitrate; }
    uint32_t GetQuality() override { return quality; }
};

class FakeStreamSettings : public ip::IStreamSettings {
  public:
    FakeStreamSettings(uint32_t width = 640, uint32_t height = 480, uint32_t frameInterval = 40,
                       uint32_t quality = 50) {
        format.pictureSize = FakePictureSize(width, height);
        rate.frameInterval = frameInterval;
        rate.quality = quality;
    }
    FakeVideoFormat format;
    FakeRateSettings rate;

    ip::IVideoFormat* GetVideoFormat() override { return &format; }
    ip::IRateSettings* GetRateSettings() override { return &rate; }
};

// ---------------------------------------------------------------------------------------------
// Audio codec list

class FakeHostCodecEntry : public ip::IHostCodecEntry {
  public:
    FakeHostCodecEntry(std::string n, uint32_t c, bool e) : name(std::move(n)), codec(c), enabled(e) {}
    std::string name;
    uint32_t codec;
    bool enabled;

    const char* GetName() override { return name.c_str(); }
    uint32_t GetCodec() override { return codec; }
    void SetEnabled(bool e) override { enabled = e; }
    bool IsEnabled() override { return enabled; }
};

class FakeHostCodecList : public ip::IHostCodecList {
  public:
    FakeHostCodecList() = default;
    FakeHostCodecList(std::initializer_list<uint32_t> enabledCodecs) {
        for (uint32_t codec : enabledCodecs)
            Add(codec);
    }
    FakeHostCodecEntry& Add(uint32_t codec, bool enabled = true, std::string name = {}) {
        return entries_.emplace_back(std::move(name), codec, enabled);
    }

    uint32_t GetCount() override { return static_cast<uint32_t>(entries_.size()); }
    ip::IHostCodecEntry* GetItem(uint32_t index) override {
        return index < entries_.size() ? &entries_[index] : nullptr;
    }

  private:
    std::deque<FakeHostCodecEntry> entries_;
};

// ---------------------------------------------------------------------------------------------
// Digital I/O callback

struct InputChange {
    uint32_t input;
    uint32_t state;
};

class FakeIOCallback : public ip::IIOCallback {
  public:
    std::vector<InputChange> InputChanges() const;
    size_t ConnectionLostCount() const;
    bool WaitForInputChanges(size_t count, std::chrono::milliseconds timeout = kDefaultWait);
    bool WaitForConnectionLost(size_t count = 1, std::chrono::milliseconds timeout = kDefaultWait);
    void Clear();

    void OnInputChanged(uint32_t input, uint32_t state) override;
    void OnConnectionLost() override;

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<InputChange> changes_;
    size_t connectionLost_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Capability result and query callback. The result is written on the query thread; read it
// after the callback reported (FakeQueryCallback::WaitForOutcome).

class FakeAddressField : public ip::IAddressField {
  public:
    std::string text;
    bool set = false;

    void SetText(const char* t) override;
    const char* GetText() override { return text.c_str(); }
};

class FakeResultParameter : public ip::IResultParameter {
  public:
    explicit FakeResultParameter(uint32_t i) : id(i) {}
    uint32_t id;
    std::string name;
    std::string value;
    uint32_t flag = 0;
    uint32_t readOnly = 0xFFFFFFFFu;  // not set

    void SetValue(const char* t) override { value = t ? t : ""; }
    const char* GetValue() override { return value.c_str(); }
    uint32_t GetFlag() override { return flag; }
    void SetFlag(uint32_t f) override { flag = f; }
    void SetName(const char* t) override { name = t ? t : ""; }
    void SetReadOnly(uint32_t r) override { readOnly = r; }
    const char* GetName() override { return name.c_str(); }
    uint32_t GetId() override { return id; }
};

struct ResolutionRecord {
    std::string text;
    uint32_t width;
    uint32_t height;
    uint32_t frameInterval;
};

class FakeResolutionList : public ip::IResolutionList {
  public:
    std::vector<ResolutionRecord> resolutions;

    void AddResolution(const char* text, uint32_t width, uint32_t height, uint32_t frameInterval) override {
        resolutions.push_back({text ? text : "", width, height, frameInterval});
    }
    uint32_t GetCount() override { return static_cast<uint32_t>(resolutions.size()); }
};

class FakeFrameIntervalList : public ip::IFrameIntervalList {
  public:
    uint32_t defaultInterval = 0;
    std::vector<uint32_t> intervals;

    void SetDefaultInterval(uint32_t ms) override { defaultInterval = ms; }
    void AddInterval(uint32_t ms) override { intervals.push_back(ms); }
    uint32_t GetDefaultInterval() override { return defaultInterval; }
    uint32_t GetCount() override { return static_cast<uint32_t>(intervals.size()); }
};

class FakeCapabilityResult : public ip::ICapabilityResult {
  public:
    // Every SetCapability call in order.
    std::vector<std::pair<uint32_t, uint32_t>> capabilityCalls;
    std::string typeName;
    FakeAddressField address[5];                 // 1 host, 2 port, 3 user, 4 password; 0 unused
    std::deque<FakeResultParameter> parameters;  // in the order added
    FakeResolutionList resolutionList;
    std::map<uint32_t, FakeFrameIntervalList> frameIntervalLists;

    // True when SetCapability wrote the key.
    bool HasCapability(uint32_t key) const;
    // Parameters added under an id, in order.
    std::vector<const FakeResultParameter*> ParametersWithId(uint32_t id) const;

    void SetCapability(uint32_t key, uint32_t value) override { capabilityCalls.emplace_back(key, value); }
    void SetTypeName(const char* text) override { typeName = text ? text : ""; }
    ip::IAddressField* GetAddressField(uint32_t index) override {
        return index >= 1 && index <= 4 ? &address[index] : nullptr;
    }
    uint32_t GetCapability(uint32_t key) override;  // the last value written, 0 when none
    ip::IResultParameter* AddParameter(uint32_t id) override { return &parameters.emplace_back(id); }
    ip::IResolutionList* GetResolutionList() override { return &resolutionList; }
    ip::IResultParameter* GetParameter(uint32_t id) override;
    ip::IFrameIntervalList* GetFrameIntervalList(uint32_t index) override {
        return &frameIntervalLists[index];
    }
};

class FakeQueryCallback : public ip::ICapabilityQueryCallback {
  public:
    size_t SucceededCount() const;
    size_t FailedCount() const;
    size_t AbortedCount() const;
    // Every report (succeeded, failed, aborted) so far.
    size_t ReportCount() const;
    uint32_t LastErrorClass() const;
    std::string LastErrorText() const;
    // Waits for the first report.
    bool WaitForOutcome(std::chrono::milliseconds timeout = kDefaultWait);

    void QueryProgress(uint32_t percent) override;
    void QuerySucceeded() override;
    void QueryFailed(uint32_t errorClass, const char* text) override;
    void QueryAborted() override;

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    size_t succeeded_ = 0;
    size_t failed_ = 0;
    size_t aborted_ = 0;
    uint32_t lastErrorClass_ = 0xFFFFFFFFu;
    std::string lastErrorText_;
};

// ---------------------------------------------------------------------------------------------

// What Open takes, with defaults a driver accepts: host parameter 1 is "0".
struct FakeHost {
    FakeHost() { open.SetParameter(1, "0"); }
    FakeLogSink log;
    FakeFrameAllocator allocator;
    FakeOpenParameters open;
};

}  // namespace tessarine::test
