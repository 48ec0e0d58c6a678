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

std::vector<uint32_t> FakeOpenParameters::AskedParameters() const {
    std::lock_guard lock(m_mutex);
    return m_asked;
}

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
    HostLogRecord copy{record->GetLevel(), text ? text : "", text == nullptr};
    if (m_echo)
        std::fprintf(stderr, "[host log %u] %s\n", copy.level, copy.text.c_str());
    std::lock_guard lock(m_mutex);
    m_records.push_back(std::move(copy));
    m_changed.notify_all();
}

std::vector<HostLogRecord> FakeLogSink::Records() const {
    std::lock_guard lock(m_mutex);
    return m_records;
}

size_t FakeLogSink::Count(std::string_view part, unsigned level) const {
    std::lock_guard lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_records.begin(), m_records.end(), [&](const HostLogRecord& r) {
        return r.text.find(part) != std::string::npos && (level == 0 || r.level == level);
    }));
}

bool FakeLogSink::WaitFor(std::string_view part, unsigned level, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        return std::any_of(m_records.begin(), m_records.end(), [&](const HostLogRecord& r) {
            return r.text.find(part) != std::string::npos && (level == 0 || r.level == level);
        });
    });
}

void FakeLogSink::Clear() {
    std::lock_guard lock(m_mutex);
    m_records.clear();
}

// ---------------------------------------------------------------------------------------------
// Fake frames

std::string FakeFrameLife::Name() const {
    return FrameName(m_kind, m_id);
}

void FakeFrameLife::Report(const std::string& what) const {
    m_owner->ReportError(Name() + ": " + what);
}

void FakeFrameLife::CheckLive(const char* operation) const {
    if (m_released)
        Report(std::string(operation) + " after its release");
}

FakeVideoFrame::FakeVideoFrame(FakeFrameAllocator* owner, uint64_t id, uint32_t codec, uint32_t size,
                               const char* sourceName)
    : CHostVideoFrame(hostkit::NewFrameBuffer(size), size, codec, sourceName), m_life(owner, "video", id) {}

uint32_t FakeVideoFrame::AdmitDataSize(uint32_t bytes) {
    if (bytes > Size())
        m_life.Report("data size " + std::to_string(bytes) + " exceeds the frame size " +
                      std::to_string(Size()));
    return bytes;
}

FakeAudioFrame::FakeAudioFrame(FakeFrameAllocator* owner, uint64_t id, uint32_t codec, uint32_t size,
                               const char* sourceName)
    : CHostAudioFrame(size, codec, sourceName), m_life(owner, "audio", id) {}

bool FakeAudioFrame::AdmitData(const uint8_t* data, uint32_t& size) {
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
    if (!data && size) {
        m_life.Report("SetCodecConfig with null data");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// FakeFrameAllocator

FakeFrameAllocator::~FakeFrameAllocator() {
    ExpectAllFramesReleased();
}

FrameCounts FakeFrameAllocator::Counts() const {
    std::lock_guard lock(m_mutex);
    return m_counts;
}

bool FakeFrameAllocator::IsLive(const ip::IVideoFrame* frame) const {
    std::lock_guard lock(m_mutex);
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
        report = std::exchange(m_errors, {});
        for (const auto& [pointer, entry] : m_frames) {
            if (!entry.live)
                continue;
            report.push_back(entry.life->Name() + " was never released");
        }
    }
    std::sort(report.begin(), report.end());
    for (const auto& line : report)
        ADD_FAILURE() << "frame allocator: " << line;
    return report.empty();
}

bool FakeFrameAllocator::WaitUntilAllReleased(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_counts.live == 0; });
}

template <class Frame>
Frame* FakeFrameAllocator::Create(uint32_t codec, uint32_t size, const char* sourceName) {
    std::lock_guard lock(m_mutex);
    if (m_refuse || size > m_maxFrameSize) {
        ++m_counts.refused;
        return nullptr;
    }
    auto frame = std::make_unique<Frame>(this, m_nextId++, codec, size, sourceName);
    Frame* result = frame.get();
    Entry& entry = m_frames[result];
    entry.live = true;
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
    Release(frame, Kind::Audio, "ReleaseFrame");
}

void FakeFrameAllocator::ReleaseVideoFrame(ip::IVideoFrame* frame) {
    Release(frame, Kind::Video, "ReleaseVideoFrame");
}

uint32_t FakeFrameAllocator::GetFrameCount() {
    std::lock_guard lock(m_mutex);
    return static_cast<uint32_t>(m_counts.live);
}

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
    if (entry.kind != kind)
        m_errors.push_back(name + " released through " + operation);

    entry.live = false;
    --m_counts.live;
    entry.life->MarkReleased();
    if (entry.kind == Kind::Video) {
        ++m_counts.videoReleased;
        entry.video->FreeBuffer();
    } else {
        ++m_counts.audioReleased;
        entry.audio->FreeData();
    }
    m_released.push_back(frame);
    if (m_released.size() > kQuarantine) {
        m_frames.erase(m_released.front());
        m_released.pop_front();
    }
    m_changed.notify_all();
}

// ---------------------------------------------------------------------------------------------
// FakeVideoSink

bool FakeVideoSink::DeliverVideoFrame(ip::IVideoFrame* frame) {
    const SinkMode mode = m_mode;
    std::unique_lock lock(m_mutex);
    if (!frame) {
        m_errors.push_back("null video frame delivered");
    } else if (m_allocator && !m_allocator->IsLive(frame)) {
        m_errors.push_back("a video frame that is not live in the allocator was delivered");
    } else {
        VideoFrameRecord r{};
        auto* fake = dynamic_cast<FakeVideoFrame*>(frame);
        r.frameId = fake ? fake->Id() : 0;
        r.codec = frame->GetCodec();
        r.width = frame->GetWidth();
        r.height = frame->GetHeight();
        r.sizeClass = frame->GetSizeClass();
        r.size = frame->GetSize();
        r.dataSize = frame->GetDataSize();
        r.captureTime = frame->GetCaptureTime();
        r.captureTimeSet = fake ? fake->CaptureTimeSet() : true;
        r.sourceName = frame->GetSourceName() ? frame->GetSourceName() : "";
        if (r.dataSize > r.size) {
            m_errors.push_back("a video frame with more data than room was delivered");
        } else if (m_keepBytes && frame->GetBuffer()) {
            r.bytes.assign(frame->GetBuffer(), frame->GetBuffer() + r.dataSize);
        }
        r.accepted = mode == SinkMode::Accept;
        m_frames.push_back(std::move(r));
    }
    m_changed.notify_all();
    lock.unlock();
    if (mode == SinkMode::Throw)
        throw std::runtime_error("the fake video sink throws");
    return mode == SinkMode::Accept && frame;
}

void FakeVideoSink::VideoSignalLost() {
    std::lock_guard lock(m_mutex);
    ++m_signalLost;
    m_changed.notify_all();
}

std::vector<VideoFrameRecord> FakeVideoSink::Frames() const {
    std::lock_guard lock(m_mutex);
    return m_frames;
}

size_t FakeVideoSink::FrameCount() const {
    std::lock_guard lock(m_mutex);
    return m_frames.size();
}

size_t FakeVideoSink::SignalLostCount() const {
    std::lock_guard lock(m_mutex);
    return m_signalLost;
}

bool FakeVideoSink::WaitForFrames(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_frames.size() >= count; });
}

bool FakeVideoSink::WaitForSignalLost(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_signalLost >= count; });
}

std::vector<std::string> FakeVideoSink::Errors() const {
    std::lock_guard lock(m_mutex);
    return m_errors;
}

void FakeVideoSink::Clear() {
    std::lock_guard lock(m_mutex);
    m_frames.clear();
    m_signalLost = 0;
    m_errors.clear();
}

// ---------------------------------------------------------------------------------------------
// FakeAudioSink

bool FakeAudioSink::DeliverAudioFrame(ip::IAudioFrame* frame) {
    const SinkMode mode = m_mode;
    std::unique_lock lock(m_mutex);
    if (!frame) {
        m_errors.push_back("null audio frame delivered");
    } else if (m_allocator && !m_allocator->IsLive(frame)) {
        m_errors.push_back("an audio frame that is not live in the allocator was delivered");
    } else {
        AudioFrameRecord r{};
        auto* fake = dynamic_cast<FakeAudioFrame*>(frame);
        r.frameId = fake ? fake->Id() : 0;
        r.codec = frame->GetCodec();
        r.channel = frame->GetChannel();
        r.sampleRate = frame->GetSampleRate();
        r.bitsPerSample = frame->GetBitsPerSample();
        r.stereo = frame->IsStereo();
        r.bitrate = frame->GetBitrate();
        r.complete = frame->IsComplete();
        r.sourceName = frame->GetSourceName() ? frame->GetSourceName() : "";
        if (const uint8_t* config = frame->GetCodecConfig())
            r.codecConfig.assign(config, config + frame->GetCodecConfigSize());
        if (m_keepBytes && frame->GetData())
            r.bytes.assign(frame->GetData(), frame->GetData() + frame->GetDataSize());
        r.accepted = mode == SinkMode::Accept;
        m_frames.push_back(std::move(r));
    }
    m_changed.notify_all();
    lock.unlock();
    if (mode == SinkMode::Throw)
        throw std::runtime_error("the fake audio sink throws");
    return mode == SinkMode::Accept && frame;
}

void FakeAudioSink::AudioChannelStateChanged(uint32_t channelIndex, uint32_t state) {
    std::lock_guard lock(m_mutex);
    m_states.push_back({channelIndex, state});
    m_changed.notify_all();
}

std::vector<AudioFrameRecord> FakeAudioSink::Frames() const {
    std::lock_guard lock(m_mutex);
    return m_frames;
}

size_t FakeAudioSink::FrameCount() const {
    std::lock_guard lock(m_mutex);
    return m_frames.size();
}

std::vector<AudioStateChange> FakeAudioSink::States() const {
    std::lock_guard lock(m_mutex);
    return m_states;
}

bool FakeAudioSink::WaitForFrames(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_frames.size() >= count; });
}

bool FakeAudioSink::WaitForState(uint32_t channelIndex, uint32_t state, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        return std::any_of(m_states.begin(), m_states.end(), [&](const AudioStateChange& s) {
            return s.channelIndex == channelIndex && s.state == state;
        });
    });
}

std::vector<std::string> FakeAudioSink::Errors() const {
    std::lock_guard lock(m_mutex);
    return m_errors;
}

void FakeAudioSink::Clear() {
    std::lock_guard lock(m_mutex);
    m_frames.clear();
    m_states.clear();
    m_errors.clear();
}

// ---------------------------------------------------------------------------------------------
// FakeIOCallback

void FakeIOCallback::OnInputChanged(uint32_t input, uint32_t state) {
    std::lock_guard lock(m_mutex);
    m_changes.push_back({input, state});
    m_changed.notify_all();
}

void FakeIOCallback::OnConnectionLost() {
    std::lock_guard lock(m_mutex);
    ++m_connectionLost;
    m_changed.notify_all();
}

std::vector<InputChange> FakeIOCallback::InputChanges() const {
    std::lock_guard lock(m_mutex);
    return m_changes;
}

size_t FakeIOCallback::ConnectionLostCount() const {
    std::lock_guard lock(m_mutex);
    return m_connectionLost;
}

bool FakeIOCallback::WaitForInputChanges(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_changes.size() >= count; });
}

bool FakeIOCallback::WaitForConnectionLost(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_connectionLost >= count; });
}

void FakeIOCallback::Clear() {
    std::lock_guard lock(m_mutex);
    m_changes.clear();
    m_connectionLost = 0;
}

// ---------------------------------------------------------------------------------------------
// Capability result and query callback

void FakeAddressField::SetText(const char* t) {
    text = t ? t : "";
    set = true;
}

bool FakeCapabilityResult::HasCapability(uint32_t key) const {
    return std::any_of(capabilityCalls.begin(), capabilityCalls.end(),
                       [&](const auto& c) { return c.first == key; });
}

uint32_t FakeCapabilityResult::GetCapability(uint32_t key) {
    for (auto it = capabilityCalls.rbegin(); it != capabilityCalls.rend(); ++it)
        if (it->first == key)
            return it->second;
    return 0;
}

ip::IResultParameter* FakeCapabilityResult::GetParameter(uint32_t id) {
    for (auto it = parameters.rbegin(); it != parameters.rend(); ++it)
        if (it->id == id)
            return &*it;
    return nullptr;
}

std::vector<const FakeResultParameter*> FakeCapabilityResult::ParametersWithId(uint32_t id) const {
    std::vector<const FakeResultParameter*> result;
    for (const auto& p : parameters)
        if (p.id == id)
            result.push_back(&p);
    return result;
}

void FakeQueryCallback::QueryProgress(uint32_t) {}

void FakeQueryCallback::QuerySucceeded() {
    std::lock_guard lock(m_mutex);
    ++m_succeeded;
    m_changed.notify_all();
}

void FakeQueryCallback::QueryFailed(uint32_t errorClass, const char* text) {
    std::lock_guard lock(m_mutex);
    ++m_failed;
    m_lastErrorClass = errorClass;
    m_lastErrorText = text ? text : "";
    m_changed.notify_all();
}

void FakeQueryCallback::QueryAborted() {
    std::lock_guard lock(m_mutex);
    ++m_aborted;
    m_changed.notify_all();
}

size_t FakeQueryCallback::SucceededCount() const {
    std::lock_guard lock(m_mutex);
    return m_succeeded;
}

size_t FakeQueryCallback::FailedCount() const {
    std::lock_guard lock(m_mutex);
    return m_failed;
}

size_t FakeQueryCallback::AbortedCount() const {
    std::lock_guard lock(m_mutex);
    return m_aborted;
}

size_t FakeQueryCallback::ReportCount() const {
    std::lock_guard lock(m_mutex);
    return m_succeeded + m_failed + m_aborted;
}

uint32_t FakeQueryCallback::LastErrorClass() const {
    std::lock_guard lock(m_mutex);
    return m_lastErrorClass;
}

std::string FakeQueryCallback::LastErrorText() const {
    std::lock_guard lock(m_mutex);
    return m_lastErrorText;
}

bool FakeQueryCallback::WaitForOutcome(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_succeeded + m_failed + m_aborted > 0; });
}

}  // namespace tessarine::test
