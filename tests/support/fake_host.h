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

#include "hostkit/frame_allocator.h"
#include "hostkit/host_frames.h"
#include "hostkit/open_parameters.h"
#include "hostkit/stream_settings.h"
#include "hostkit/video_sink.h"
#include "tessarine/tessarine.h"

namespace tessarine::test {

namespace ip = velmora::ipcapture;
using namespace std::chrono_literals;

// Generous, for a loaded 2-core CI machine.
inline constexpr std::chrono::milliseconds kDefaultWait = 20s;

// ---------------------------------------------------------------------------------------------
// State several threads touch, read, changed and waited for under one lock.
template <class State>
class Guarded {
  public:
    template <class F>
    auto Read(F read) const {
        std::lock_guard lock(m_mutex);
        return read(m_state);
    }
    // Notifies under the lock: a waiter that sees the change may destroy this object at once.
    template <class F>
    void Change(F change) {
        std::lock_guard lock(m_mutex);
        change(m_state);
        m_changed.notify_all();
    }
    // True when `done` held within the time-out.
    template <class F>
    bool WaitUntil(F done, std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return done(m_state); });
    }

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    State m_state{};
};

// ---------------------------------------------------------------------------------------------
// Open parameters

// Numbered host parameters; a number without a value reads as null. The device is an IP8161
// camera with one input and one output at 127.0.0.1:80, user admin, password admin.
class FakeOpenParameters : public hostkit::COpenParameters {
  public:
    FakeOpenParameters();

    void SetParameter(uint32_t index, std::string value) { m_parameters[index] = std::move(value); }
    void RemoveParameter(uint32_t index) { m_parameters.erase(index); }
    void ClearParameters() { m_parameters.clear(); }
    // The numbers the driver asked for, in order.
    std::vector<uint32_t> AskedParameters() const;

    uint32_t GetParameterCount() override;
    const char* GetParameter(uint32_t index) override;

  private:
    std::map<uint32_t, std::string> m_parameters;
    mutable std::mutex m_mutex;
    std::vector<uint32_t> m_asked;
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

    std::vector<HostLogRecord> Records() const {
        return m_records.Read([](const auto& records) { return records; });
    }
    // Records whose text holds `part` (and whose level is `level`, unless it is 0).
    size_t Count(std::string_view part, unsigned level = 0) const;
    bool Logged(std::string_view part, unsigned level = 0) const { return Count(part, level) > 0; }
    bool WaitFor(std::string_view part, unsigned level = 0, std::chrono::milliseconds timeout = kDefaultWait);
    void Clear() {
        m_records.Change([](auto& records) { records.clear(); });
    }

  private:
    Guarded<std::vector<HostLogRecord>> m_records;
    bool m_echo = false;
};

// ---------------------------------------------------------------------------------------------
// Frames and allocator

class FakeFrameAllocator;

// What a fake frame knows of its life: which allocator made it, its number, whether it was released.
class FakeFrameLife {
  public:
    FakeFrameLife(FakeFrameAllocator* owner, const char* kind, uint64_t id)
        : m_owner(owner), m_kind(kind), m_id(id) {}
    uint64_t Id() const { return m_id; }
    std::string Name() const;
    bool Released() const { return m_released; }
    void MarkReleased() { m_released = true; }
    // Reports "<kind> frame #<id>: <what>" to the allocator.
    void Report(const std::string& what) const;
    void CheckLive(const char* operation) const;

  private:
    FakeFrameAllocator* m_owner;
    const char* m_kind;
    uint64_t m_id;
    std::atomic<bool> m_released{false};
};

// A host kit frame that reports every call after its release.
template <class Frame>
class FakeFrame : public Frame {
  public:
    template <class... Args>
    FakeFrame(FakeFrameAllocator* owner, const char* kind, uint64_t id, Args&&... args)
        : Frame(std::forward<Args>(args)...), m_life(owner, kind, id) {}

    uint64_t Id() const { return m_life.Id(); }

  protected:
    void OnCall(const char* operation) override { m_life.CheckLive(operation); }

    FakeFrameLife m_life;

  private:
    friend class FakeFrameAllocator;
};

// Also reports a data size above the frame's size (and keeps it, so that sinks see it).
class FakeVideoFrame final : public FakeFrame<hostkit::CHostVideoFrame> {
  public:
    FakeVideoFrame(FakeFrameAllocator* owner, uint64_t id, uint32_t codec, uint32_t size,
                   const char* sourceName);

  protected:
    uint32_t AdmitDataSize(uint32_t bytes) override;

  private:
    friend class FakeFrameAllocator;
};

// Also reports null data and more data than the size asked for (and keeps it).
class FakeAudioFrame final : public FakeFrame<hostkit::CHostAudioFrame> {
  public:
    FakeAudioFrame(FakeFrameAllocator* owner, uint64_t id, uint32_t codec, uint32_t size,
                   const char* sourceName);

  protected:
    bool AdmitData(const uint8_t* data, uint32_t& size) override;
    bool AdmitCodecConfig(const uint8_t* data, uint8_t& size) override;

  private:
    friend class FakeFrameAllocator;
};

struct FrameCounts : hostkit::FrameAllocatorCounts {
    uint64_t videoReleased = 0;
    uint64_t audioReleased = 0;
};

class FakeFrameAllocator : public ip::IFrameAllocator {
  public:
    FakeFrameAllocator() = default;
    FakeFrameAllocator(const FakeFrameAllocator&) = delete;
    FakeFrameAllocator& operator=(const FakeFrameAllocator&) = delete;
    // Reports what ExpectAllFramesReleased() reports, then frees every frame.
    ~FakeFrameAllocator() override;

    // Create calls return null while set, and for sizes above the maximum.
    void SetRefuseFrames(bool refuse) { m_refuse = refuse; }
    void SetMaxFrameSize(uint32_t bytes) { m_maxFrameSize = bytes; }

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

    uint32_t GetMaxFrameSize() override { return m_maxFrameSize; }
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
        Kind kind = Kind::Video;
        bool live = false;
        FakeFrameLife* life = nullptr;
        std::unique_ptr<FakeVideoFrame> video;
        std::unique_ptr<FakeAudioFrame> audio;
    };
    template <class Frame>
    Frame* Create(uint32_t codec, uint32_t size, const char* sourceName);
    void Release(const void* frame, Kind kind, const char* operation);

    std::atomic<bool> m_refuse{false};
    std::atomic<uint32_t> m_maxFrameSize{64u << 20};
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    // Released frames stay allocated (with their buffers freed) for a while, so that a second
    // release of the same frame is recognised and not confused with a new frame at that address.
    std::unordered_map<const void*, Entry> m_frames;
    std::deque<const void*> m_released;
    std::vector<std::string> m_errors;
    FrameCounts m_counts;
    uint64_t m_nextId = 1;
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

// What both fake sinks share: the mode, whether bytes are kept, and the record of deliveries.
// `Extra` holds what a sink records beside frames and errors.
template <class Record, class Extra>
class FakeSink {
  public:
    // With an allocator, every delivered frame is checked to be one of its live frames.
    explicit FakeSink(FakeFrameAllocator* allocator) : m_allocator(allocator) {}

    void SetMode(SinkMode mode) { m_mode = mode; }
    void SetKeepBytes(bool keep) { m_keepBytes = keep; }

    std::vector<Record> Frames() const {
        return m_state.Read([](const State& s) { return s.frames; });
    }
    // Every delivery, taken or not.
    size_t FrameCount() const {
        return m_state.Read([](const State& s) { return s.frames.size(); });
    }
    bool WaitForFrames(size_t count, std::chrono::milliseconds timeout = kDefaultWait) {
        return m_state.WaitUntil([count](const State& s) { return s.frames.size() >= count; }, timeout);
    }
    std::vector<std::string> Errors() const {
        return m_state.Read([](const State& s) { return s.errors; });
    }
    void Clear() {
        m_state.Change([](State& s) { s = State{}; });
    }

  protected:
    struct State : Extra {
        std::vector<Record> frames;
        std::vector<std::string> errors;
    };

    FakeFrameAllocator* const m_allocator;
    std::atomic<SinkMode> m_mode{SinkMode::Accept};
    std::atomic<bool> m_keepBytes{true};
    Guarded<State> m_state;
};

struct NoSinkEvents {};

class FakeVideoSink : public hostkit::CVideoSink, public FakeSink<VideoFrameRecord, NoSinkEvents> {
  public:
    explicit FakeVideoSink(FakeFrameAllocator* allocator = nullptr, uint32_t channelIndex = 0)
        : CVideoSink(channelIndex), FakeSink(allocator) {}

    bool WaitForSignalLost(size_t count = 1, std::chrono::milliseconds timeout = kDefaultWait) {
        return CVideoSink::WaitForSignalLost(count, timeout);
    }
    void Clear() {
        FakeSink::Clear();
        ResetSignalLost();
    }

    bool DeliverVideoFrame(ip::IVideoFrame* frame) override;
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
    SYSTEMTIME captureTime;  // all zero when the driver set none
};

struct AudioStateChange {
    uint32_t channelIndex;
    uint32_t state;
};

struct AudioSinkEvents {
    std::vector<AudioStateChange> states;
};

class FakeAudioSink : public ip::IAudioSink, public FakeSink<AudioFrameRecord, AudioSinkEvents> {
  public:
    explicit FakeAudioSink(FakeFrameAllocator* allocator = nullptr) : FakeSink(allocator) {}

    std::vector<AudioStateChange> States() const {
        return m_state.Read([](const State& s) { return s.states; });
    }
    // Waits until the channel has reported `state` (at any time since the last Clear).
    bool WaitForState(uint32_t channelIndex, uint32_t state,
                      std::chrono::milliseconds timeout = kDefaultWait);

    bool DeliverAudioFrame(ip::IAudioFrame* frame) override;
    void AudioChannelStateChanged(uint32_t channelIndex, uint32_t state) override {
        m_state.Change([&](State& s) { s.states.push_back({channelIndex, state}); });
    }
};

// ---------------------------------------------------------------------------------------------
// Stream settings

using FakePictureSize = hostkit::CPictureSize;

// The host kit's settings with the size class left at 0 and quality 50 unless given.
class FakeStreamSettings : public hostkit::CStreamSettings {
  public:
    FakeStreamSettings(uint32_t width = 640, uint32_t height = 480, uint32_t frameInterval = 40,
                       uint32_t quality = 50)
        : CStreamSettings(width, height, frameInterval, quality) {
        format.sizeClass = 0;
    }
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
        return m_entries.emplace_back(std::move(name), codec, enabled);
    }

    uint32_t GetCount() override { return static_cast<uint32_t>(m_entries.size()); }
    ip::IHostCodecEntry* GetItem(uint32_t index) override {
        return index < m_entries.size() ? &m_entries[index] : nullptr;
    }

  private:
    std::deque<FakeHostCodecEntry> m_entries;
};

// ---------------------------------------------------------------------------------------------
// Digital I/O callback

struct InputChange {
    uint32_t input;
    uint32_t state;
};

class FakeIOCallback : public ip::IIOCallback {
  public:
    std::vector<InputChange> InputChanges() const {
        return m_state.Read([](const State& s) { return s.changes; });
    }
    size_t ConnectionLostCount() const {
        return m_state.Read([](const State& s) { return s.connectionLost; });
    }
    bool WaitForInputChanges(size_t count, std::chrono::milliseconds timeout = kDefaultWait) {
        return m_state.WaitUntil([count](const State& s) { return s.changes.size() >= count; }, timeout);
    }
    bool WaitForConnectionLost(size_t count = 1, std::chrono::milliseconds timeout = kDefaultWait) {
        return m_state.WaitUntil([count](const State& s) { return s.connectionLost >= count; }, timeout);
    }
    void Clear() {
        m_state.Change([](State& s) { s = State{}; });
    }

    void OnInputChanged(uint32_t input, uint32_t state) override {
        m_state.Change([&](State& s) { s.changes.push_back({input, state}); });
    }
    void OnConnectionLost() override {
        m_state.Change([](State& s) { ++s.connectionLost; });
    }

  private:
    struct State {
        std::vector<InputChange> changes;
        size_t connectionLost = 0;
    };
    Guarded<State> m_state;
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
    size_t SucceededCount() const {
        return m_state.Read([](const State& s) { return s.succeeded; });
    }
    size_t FailedCount() const {
        return m_state.Read([](const State& s) { return s.failed; });
    }
    size_t AbortedCount() const {
        return m_state.Read([](const State& s) { return s.aborted; });
    }
    // Every report (succeeded, failed, aborted) so far.
    size_t ReportCount() const {
        return m_state.Read([](const State& s) { return s.Reports(); });
    }
    uint32_t LastErrorClass() const {
        return m_state.Read([](const State& s) { return s.lastErrorClass; });
    }
    std::string LastErrorText() const {
        return m_state.Read([](const State& s) { return s.lastErrorText; });
    }
    // Waits for the first report.
    bool WaitForOutcome(std::chrono::milliseconds timeout = kDefaultWait) {
        return m_state.WaitUntil([](const State& s) { return s.Reports() > 0; }, timeout);
    }

    void QueryProgress(uint32_t) override {}
    void QuerySucceeded() override {
        m_state.Change([](State& s) { ++s.succeeded; });
    }
    void QueryFailed(uint32_t errorClass, const char* text) override;
    void QueryAborted() override {
        m_state.Change([](State& s) { ++s.aborted; });
    }

  private:
    struct State {
        size_t succeeded = 0;
        size_t failed = 0;
        size_t aborted = 0;
        uint32_t lastErrorClass = 0xFFFFFFFFu;
        std::string lastErrorText;
        size_t Reports() const { return succeeded + failed + aborted; }
    };
    Guarded<State> m_state;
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
