#include "support/fake_host.h"

#include "hostkit/frame_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <type_traits>

namespace tessarine::test {

namespace {

// Released frames kept to recognise a second release; older ones are freed.
constexpr size_t kQuarantine = 1 << 16;

std::string FrameName(const char* kind, uint64_t id) {
    return std::string(kind) + " frame #" + std::to_string(id);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// FakeOpenParameters

FakeOpenParameters::FakeOpenParameters() {
    device.model = "IP8161";
    device.inputCount = 1;
    device.outputCount = 1;
    connection.host = "127.0.0.1";
    connection.user = "admin";
    connection.password = "admin";
}

// Lists the indexes in the order they were asked for, with repeats and with those that had no
// value.
std::vector<uint32_t> FakeOpenParameters::AskedParameters() const {
    std::lock_guard lock(m_mutex);
    return m_asked;
}

// Counts the unbroken run of keys from 1: keys 1, 2 and 5 give 2, although GetParameter(5) still
// finds its value. Without key 1 the count is 0.
uint32_t FakeOpenParameters::GetParameterCount() {
    uint32_t count = 0;
    while (m_parameters.count(count + 1))
        ++count;
    return count;
}

const char* FakeOpenParameters::GetParameter(uint32_t index) {
    {
        std::lock_guard lock(m_mutex);
        m_asked.push_back(index);
    }
    // The lock above covers the list of asked indexes, not the map, so parameters should not
    // change while the driver may ask. The returned pointer refers to the stored string and lasts
    // until that entry is changed or removed.
    auto it = m_parameters.find(index);
    return it == m_parameters.end() ? nullptr : it->second.c_str();
}

// ---------------------------------------------------------------------------------------------
// FakeLogSink

FakeLogSink::FakeLogSink() : m_echo(std::getenv("TESSARINE_TEST_LOG") != nullptr) {}

void FakeLogSink::Post(ip::CDebugInfoIf* record) {
    if (!record) {
        ADD_FAILURE() << "the driver posted a null log record";
        return;
    }
    const char* text = record->GetText();
    // Level and text are copied, so nothing here refers to the driver's record after the call. A
    // null text is stored as empty, with a flag that tells it from a truly empty one.
    HostLogRecord copy{record->GetLevel(), text ? text : "", text == nullptr};
    // The echo has to come before the next step, which moves the text out of the copy.
    if (m_echo)
        std::fprintf(stderr, "[host log %u] %s\n", copy.level, copy.text.c_str());
    m_records.Change([&](auto& records) { records.push_back(std::move(copy)); });
}

namespace {

// The predicate keeps a view and not a copy of `part`, so it must not outlive the caller's text.
// Level 0 matches any level.
auto RecordMatches(std::string_view part, unsigned level) {
    return [part, level](const HostLogRecord& r) {
        return r.text.find(part) != std::string::npos && (level == 0 || r.level == level);
    };
}

}  // namespace

size_t FakeLogSink::Count(std::string_view part, unsigned level) const {
    return m_records.Read([&](const auto& records) {
        return static_cast<size_t>(std::count_if(records.begin(), records.end(), RecordMatches(part, level)));
    });
}

bool FakeLogSink::WaitFor(std::string_view part, unsigned level, std::chrono::milliseconds timeout) {
    // The condition looks through the whole list, so a record posted before the call satisfies it
    // too.
    return m_records.WaitUntil(
        [&](const auto& records) {
            return std::any_of(records.begin(), records.end(), RecordMatches(part, level));
        },
        timeout);
}

// ---------------------------------------------------------------------------------------------
// Fake frames

std::string FakeFrameLife::Name() const {
    return FrameName(m_kind, m_id);
}

// ReportError takes the allocator's lock. Release already holds that lock and therefore adds its
// errors to the list directly.
void FakeFrameLife::Report(const std::string& what) const {
    m_owner->ReportError(Name() + ": " + what);
}

// This reports and returns; it does not stop the operation that called it.
void FakeFrameLife::CheckLive(const char* operation) const {
    if (m_released)
        Report(std::string(operation) + " after its release");
}

FakeVideoFrame::FakeVideoFrame(FakeFrameAllocator* owner, uint64_t id, uint32_t codec, uint32_t size,
                               const char* sourceName)
    : FakeFrame(owner, "video", id, hostkit::NewFrameBuffer(size, true), size, codec, sourceName) {}

// An excessive size is reported but returned as given, not clamped: 120 bytes for a frame of 100
// stay 120. DeliverVideoFrame therefore compares the two sizes again before it copies bytes.
uint32_t FakeVideoFrame::AdmitDataSize(uint32_t bytes) {
    if (bytes > Size())
        m_life.Report("data size " + std::to_string(bytes) + " exceeds the frame size " +
                      std::to_string(Size()));
    return bytes;
}

FakeAudioFrame::FakeAudioFrame(FakeFrameAllocator* owner, uint64_t id, uint32_t codec, uint32_t size,
                               const char* sourceName)
    : FakeFrame(owner, "audio", id, size, codec, sourceName) {}

bool FakeAudioFrame::AdmitData(const uint8_t* data, uint32_t& size) {
    // Null data with size 0 is admitted. Null data with a size is refused, since there is nothing
    // to read, whereas too much data below is reported and still admitted.
    if (!data && size) {
        m_life.Report("SetData with null data");
        return false;
    }
    if (size > CreatedSize())
        m_life.Report(std::to_string(size) + " bytes of data exceed the frame size " +
                      std::to_string(CreatedSize()));
    return true;
}

bool FakeAudioFrame::AdmitCodecConfig(const uint8_t* data, uint8_t& size) {
    // There is no upper limit to check: the size is one byte wide, so a configuration has at most
    // 255 bytes.
    if (!data && size) {
        m_life.Report("SetCodecConfig with null data");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// FakeFrameAllocator

FakeFrameAllocator::~FakeFrameAllocator() {
    // A test that never checks for leaks still fails on them here. The frames are owned by the
    // allocator and go with it, so it must outlive everything that uses them.
    ExpectAllFramesReleased();
}

FrameCounts FakeFrameAllocator::Counts() const {
    std::lock_guard lock(m_mutex);
    return m_counts;
}

bool FakeFrameAllocator::IsLive(const ip::IVideoFrame* frame) const {
    std::lock_guard lock(m_mutex);
    // The pointer is only looked up, never followed, so asking about a frame that was freed long
    // ago is allowed.
    auto it = m_frames.find(frame);
    return it != m_frames.end() && it->second.live && it->second.kind == Kind::Video;
}

bool FakeFrameAllocator::IsLive(const ip::IAudioFrame* frame) const {
    std::lock_guard lock(m_mutex);
    auto it = m_frames.find(frame);
    return it != m_frames.end() && it->second.live && it->second.kind == Kind::Audio;
}

std::vector<std::string> FakeFrameAllocator::Errors() const {
    std::lock_guard lock(m_mutex);
    return m_errors;
}

std::vector<std::string> FakeFrameAllocator::TakeErrors() {
    std::lock_guard lock(m_mutex);
    // Taking the errors also clears them, so a test that provokes misuse on purpose can check them
    // here and keep them from failing it later.
    return std::exchange(m_errors, {});
}

void FakeFrameAllocator::ReportError(std::string error) {
    std::lock_guard lock(m_mutex);
    m_errors.push_back(std::move(error));
}

bool FakeFrameAllocator::ExpectAllFramesReleased() {
    std::vector<std::string> report;
    {
        std::lock_guard lock(m_mutex);
        // Errors are reported once, but a frame that is still live is reported by each call, the
        // one from the destructor included.
        report = std::exchange(m_errors, {});
        for (const auto& [pointer, entry] : m_frames) {
            if (!entry.live)
                continue;
            report.push_back(entry.life->Name() + " was never released");
        }
    }
    // The entries are keyed by address, which differs from run to run; sorting makes the order of
    // the report independent of that. It sorts as text, so #10 comes before #2.
    std::sort(report.begin(), report.end());
    for (const auto& line : report)
        ADD_FAILURE() << "frame allocator: " << line;
    return report.empty();
}

bool FakeFrameAllocator::WaitUntilAllReleased(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // True at once when no frame is live, even if none was ever created; false when the time runs
    // out. Recorded errors play no part.
    return m_changed.wait_for(lock, timeout, [&] { return m_counts.live == 0; });
}

template <class Frame>
Frame* FakeFrameAllocator::Create(uint32_t codec, uint32_t size, const char* sourceName) {
    std::lock_guard lock(m_mutex);
    // A refusal is counted and is not an error. A size equal to the maximum is still granted.
    if (m_refuse || size > m_maxFrameSize) {
        ++m_counts.refused;
        return nullptr;
    }
    // The number is drawn after the refusal check, so refused requests leave no gaps in the frame
    // numbers.
    auto frame = std::make_unique<Frame>(this, m_nextId++, codec, size, sourceName);
    Frame* result = frame.get();
    // The key is the address of the fake frame, while IsLive and Release search with the address
    // of its interface. The two must be equal, so the interface has to stay at the start of the
    // fake frame classes.
    Entry& entry = m_frames[result];
    entry.live = true;
    // This points into the frame itself and stays valid when ownership moves into the entry,
    // because the object does not move.
    entry.life = &frame->m_life;
    if constexpr (std::is_same_v<Frame, FakeVideoFrame>) {
        entry.kind = Kind::Video;
        entry.video = std::move(frame);
        ++m_counts.videoCreated;
    } else {
        entry.kind = Kind::Audio;
        entry.audio = std::move(frame);
        ++m_counts.audioCreated;
    }
    ++m_counts.live;
    return result;
}

ip::IVideoFrame* FakeFrameAllocator::CreateVideoFrame(uint32_t codec, uint32_t size, const char* sourceName) {
    return Create<FakeVideoFrame>(codec, size, sourceName);
}

ip::IAudioFrame* FakeFrameAllocator::CreateAudioFrame(uint32_t codec, uint32_t size, const char* sourceName) {
    return Create<FakeAudioFrame>(codec, size, sourceName);
}

void FakeFrameAllocator::ReleaseFrame(ip::IAudioFrame* frame) {
    // This call is for audio frames alone, although its name does not say so; a video frame passed
    // through it is found by the kind.
    Release(frame, Kind::Audio, "ReleaseFrame");
}

void FakeFrameAllocator::ReleaseVideoFrame(ip::IVideoFrame* frame) {
    Release(frame, Kind::Video, "ReleaseVideoFrame");
}

uint32_t FakeFrameAllocator::GetFrameCount() {
    std::lock_guard lock(m_mutex);
    // Released frames that are still kept in the map do not count.
    return static_cast<uint32_t>(m_counts.live);
}

// Handles the release of either kind. Null, unknown and already released pointers are recorded as
// errors and change nothing else.
void FakeFrameAllocator::Release(const void* frame, Kind kind, const char* operation) {
    std::lock_guard lock(m_mutex);
    if (!frame) {
        m_errors.push_back(std::string(operation) + " of a null frame");
        return;
    }
    auto it = m_frames.find(frame);
    if (it == m_frames.end()) {
        m_errors.push_back(std::string(operation) +
                           " of a frame this allocator did not create (or freed long ago)");
        return;
    }
    Entry& entry = it->second;
    const std::string name = entry.life->Name();
    if (!entry.live) {
        m_errors.push_back(name + " released twice (" + operation + ")");
        return;
    }
    // The wrong call is an error, but the release goes ahead by the frame's own kind. The counts
    // stay right and the frame is not reported a second time as a leak.
    if (entry.kind != kind)
        m_errors.push_back(name + " released through " + operation);

    entry.live = false;
    --m_counts.live;
    entry.life->MarkReleased();
    // Only the contents are freed. The object stays in the map, so its name and released mark are
    // there for later checks.
    if (entry.kind == Kind::Video) {
        ++m_counts.videoReleased;
        entry.video->FreeBuffer();
    } else {
        ++m_counts.audioReleased;
        entry.audio->FreeData();
    }
    // While a released frame is kept, its address cannot be given to a new one, so a second
    // release is recognised. Release number 65537 frees the oldest, and a further release of that
    // one is then reported as a frame not created here.
    m_released.push_back(frame);
    if (m_released.size() > kQuarantine) {
        m_frames.erase(m_released.front());
        m_released.pop_front();
    }
    m_changed.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Sinks

namespace {

// One delivery to a fake sink: a null frame or one the allocator does not hold live is an error;
// any other is recorded (with `describe`, which may add an error of its own), taken or not.
template <class Frame, class State, class Describe>
bool Deliver(Frame* frame, const char* kind, FakeFrameAllocator* allocator, SinkMode mode,
             Guarded<State>& state, Describe describe) {
    const std::string article = kind[0] == 'a' ? "an " : "a ";
    std::string error;
    if (!frame) {
        error = std::string("null ") + kind + " frame delivered";
        state.Change([&](State& s) { s.errors.push_back(error); });
    } else if (allocator && !allocator->IsLive(frame)) {
        // The frame is not read here, since its memory may be gone. Without an allocator this
        // check is skipped and any frame that is not null is described.
        error = article + kind + " frame that is not live in the allocator was delivered";
        state.Change([&](State& s) { s.errors.push_back(error); });
    } else {
        // The frame is read before the state is locked; only the finished record is added under
        // the lock.
        auto record = describe(*frame, error);
        record.accepted = mode == SinkMode::Accept;
        state.Change([&](State& s) {
            if (!error.empty())
                s.errors.push_back(error);
            s.frames.push_back(std::move(record));
        });
    }
    // Throwing comes last, so the delivery is already recorded when the driver sees the exception.
    if (mode == SinkMode::Throw)
        throw std::runtime_error(std::string("the fake ") + kind + " sink throws");
    // A null frame is never taken, whatever the mode.
    return mode == SinkMode::Accept && frame;
}

// The fields every frame record has; the fake frame, when it is one.
template <class Fake, class Frame, class Record>
Fake* Identify(Frame& frame, Record& record) {
    auto* fake = dynamic_cast<Fake*>(&frame);
    // A frame of another class has no number and is recorded with 0.
    record.frameId = fake ? fake->Id() : 0;
    record.codec = frame.GetCodec();
    record.sourceName = frame.GetSourceName() ? frame.GetSourceName() : "";
    return fake;
}

}  // namespace

bool FakeVideoSink::DeliverVideoFrame(ip::IVideoFrame* frame) {
    const bool keepBytes = m_keepBytes;
    return Deliver(frame, "video", m_allocator, m_mode, m_state,
                   [keepBytes](ip::IVideoFrame& f, std::string& error) {
                       VideoFrameRecord r{};
                       auto* fake = Identify<FakeVideoFrame>(f, r);
                       r.width = f.GetWidth();
                       r.height = f.GetHeight();
                       r.sizeClass = f.GetSizeClass();
                       r.size = f.GetSize();
                       r.dataSize = f.GetDataSize();
                       r.captureTime = f.GetCaptureTime();
                       // Only the fake frame knows whether its time was set; for any other frame
                       // it is taken as set.
                       r.captureTimeSet = fake ? fake->CaptureTimeSet() : true;
                       // Copying the claimed size would read past the end of the buffer, so such a
                       // frame is recorded with an error and without bytes.
                       if (r.dataSize > r.size)
                           error = "a video frame with more data than room was delivered";
                       else if (keepBytes && f.GetBuffer())
                           r.bytes.assign(f.GetBuffer(), f.GetBuffer() + r.dataSize);
                       return r;
                   });
}

bool FakeAudioSink::DeliverAudioFrame(ip::IAudioFrame* frame) {
    const bool keepBytes = m_keepBytes;
    return Deliver(frame, "audio", m_allocator, m_mode, m_state,
                   [keepBytes](ip::IAudioFrame& f, std::string&) {
                       AudioFrameRecord r{};
                       Identify<FakeAudioFrame>(f, r);
                       r.channel = f.GetChannel();
                       r.sampleRate = f.GetSampleRate();
                       r.bitsPerSample = f.GetBitsPerSample();
                       r.stereo = f.IsStereo();
                       r.bitrate = f.GetBitrate();
                       r.complete = f.IsComplete();
                       r.captureTime = f.GetCaptureTime();
                       if (const uint8_t* config = f.GetCodecConfig())
                           r.codecConfig.assign(config, config + f.GetCodecConfigSize());
                       if (keepBytes && f.GetData())
                           r.bytes.assign(f.GetData(), f.GetData() + f.GetDataSize());
                       return r;
                   });
}

bool FakeAudioSink::WaitForState(uint32_t channelIndex, uint32_t state, std::chrono::milliseconds timeout) {
    return m_state.WaitUntil(
        [&](const State& s) {
            // Any recorded change counts, not just the latest: a channel that went to state 1 and
            // then to 2 still satisfies a wait for 1.
            return std::any_of(s.states.begin(), s.states.end(), [&](const AudioStateChange& change) {
                return change.channelIndex == channelIndex && change.state == state;
            });
        },
        timeout);
}

// ---------------------------------------------------------------------------------------------
// Capability result and query callback

void FakeAddressField::SetText(const char* t) {
    // Null becomes empty text; the mark below shows that the field was written at all.
    text = t ? t : "";
    set = true;
}

bool FakeCapabilityResult::HasCapability(uint32_t key) const {
    return std::any_of(capabilityCalls.begin(), capabilityCalls.end(),
                       [&](const auto& c) { return c.first == key; });
}

uint32_t FakeCapabilityResult::GetCapability(uint32_t key) {
    // The search runs backwards so that the last value set for a key wins: 1 and then 2 give 2. A
    // key never set gives 0, as does one set to 0; HasCapability tells them apart.
    for (auto it = capabilityCalls.rbegin(); it != capabilityCalls.rend(); ++it)
        if (it->first == key)
            return it->second;
    return 0;
}

ip::IResultParameter* FakeCapabilityResult::GetParameter(uint32_t id) {
    // The latest parameter with this id wins here too. The pointer leads to the stored object, so
    // what is written through it shows up in `parameters`.
    for (auto it = parameters.rbegin(); it != parameters.rend(); ++it)
        if (it->id == id)
            return &*it;
    return nullptr;
}

// Returns every match in stored order, including earlier duplicates that GetParameter passes over.
// The pointers refer to elements of `parameters` and are not copies.
std::vector<const FakeResultParameter*> FakeCapabilityResult::ParametersWithId(uint32_t id) const {
    std::vector<const FakeResultParameter*> result;
    for (const auto& p : parameters)
        if (p.id == id)
            result.push_back(&p);
    return result;
}

void FakeQueryCallback::QueryFailed(uint32_t errorClass, const char* text) {
    m_state.Change([&](State& s) {
        // Failures are counted, but only the class and text of the last one are kept.
        ++s.failed;
        s.lastErrorClass = errorClass;
        s.lastErrorText = text ? text : "";
    });
}

}  // namespace tessarine::test
