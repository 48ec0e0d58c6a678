#include "support/fake_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace tessarine::test {

namespace {

// Released frames kept to recognise a second release; older ones are freed.
constexpr size_t kQuarantine = 1 << 16;

std::string FrameName(const char* kind, uint64_t id) {
    return std::string(kind) + " frame #" + std::to_string(id);
}

}  // namespace

SYSTEMTIME SystemTimeNow() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    SYSTEMTIME st{};
    st.wYear = static_cast<uint16_t>(tm.tm_year + 1900);
    st.wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
    st.wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
    st.wDay = static_cast<uint16_t>(tm.tm_mday);
    st.wHour = static_cast<uint16_t>(tm.tm_hour);
    st.wMinute = static_cast<uint16_t>(tm.tm_min);
    st.wSecond = static_cast<uint16_t>(tm.tm_sec);
    st.wMilliseconds = static_cast<uint16_t>(ms);
    return st;
}

// ---------------------------------------------------------------------------------------------
// FakeOpenParameters

std::vector<uint32_t> FakeOpenParameters::AskedParameters() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

uint32_t FakeOpenParameters::GetParameterCount() {
    uint32_t count = 0;
    while (parameters_.count(count + 1))
        ++count;
    return count;
}

const char* FakeOpenParameters::GetParameter(uint32_t index) {
    {
        std::lock_guard lock(mutex_);
        asked_.push_back(index);
    }
    auto it = parameters_.find(index);
    return it == parameters_.end() ? nullptr : it->second.c_str();
}

// ---------------------------------------------------------------------------------------------
// FakeLogSink

FakeLogSink::FakeLogSink() : echo_(std::getenv("TESSARINE_TEST_LOG") != nullptr) {}

void FakeLogSink::Post(ip::CDebugInfoIf* record) {
    if (!record) {
        ADD_FAILURE() << "the driver posted a null log record";
        return;
    }
    const char* text = record->GetText();
    HostLogRecord copy{record->GetLevel(), text ? text : "", text == nullptr};
    if (echo_)
        std::fprintf(stderr, "[host log %u] %s\n", copy.level, copy.text.c_str());
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(copy));
    changed_.notify_all();
}

std::vector<HostLogRecord> FakeLogSink::Records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

size_t FakeLogSink::Count(std::string_view part, unsigned level) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count_if(records_.begin(), records_.end(), [&](const HostLogRecord& r) {
        return r.text.find(part) != std::string::npos && (level == 0 || r.level == level);
    }));
}

bool FakeLogSink::WaitFor(std::string_view part, unsigned level, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return std::any_of(records_.begin(), records_.end(), [&](const HostLogRecord& r) {
            return r.text.find(part) != std::string::npos && (level == 0 || r.level == level);
        });
    });
}

void FakeLogSink::Clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

// ---------------------------------------------------------------------------------------------
// FakeVideoFrame

FakeVideoFrame::FakeVideoFrame(FakeFrameAllocator* owner, uint64_t id, uint32_t codec, uint32_t size,
                               const char* sourceName)
    : owner_(owner),
      id_(id),
      buffer_(size),
      size_(size),
      codec_(codec),
      sourceName_(sourceName ? sourceName : "") {}

void FakeVideoFrame::CheckLive(const char* operation) {
    if (released_)
        owner_->ReportError(FrameName("video", id_) + ": " + operation + " after its release");
}

uint32_t FakeVideoFrame::GetSize() {
    CheckLive("GetSize");
    return size_;
}
uint8_t* FakeVideoFrame::GetBuffer() {
    CheckLive("GetBuffer");
    return buffer_.data();
}
uint32_t FakeVideoFrame::GetDataSize() {
    CheckLive("GetDataSize");
    return dataSize_;
}
void FakeVideoFrame::SetDataSize(uint32_t bytes) {
    CheckLive("SetDataSize");
    if (bytes > size_)
        owner_->ReportError(FrameName("video", id_) + ": data size " + std::to_string(bytes) +
                            " exceeds the frame size " + std::to_string(size_));
    dataSize_ = bytes;
}
void FakeVideoFrame::SetCaptureTimeNow() {
    CheckLive("SetCaptureTimeNow");
    captureTime_ = SystemTimeNow();
    captureTimeSet_ = true;
}
void FakeVideoFrame::SetCaptureTime(const SYSTEMTIME& time) {
    CheckLive("SetCaptureTime");
    captureTime_ = time;
    captureTimeSet_ = true;
}
SYSTEMTIME FakeVideoFrame::GetCaptureTime() {
    CheckLive("GetCaptureTime");
    return captureTime_;
}
const char* FakeVideoFrame::GetSourceName() {
    CheckLive("GetSourceName");
    return sourceName_.c_str();
}
uint32_t FakeVideoFrame::GetCodec() {
    CheckLive("GetCodec");
    return codec_;
}
void FakeVideoFrame::SetCodec(uint32_t codec) {
    CheckLive("SetCodec");
    codec_ = codec;
}
uint32_t FakeVideoFrame::GetHeight() {
    CheckLive("GetHeight");
    return height_;
}
void FakeVideoFrame::SetHeight(uint32_t pixels) {
    CheckLive("SetHeight");
    height_ = pixels;
}
uint32_t FakeVideoFrame::GetWidth() {
    CheckLive("GetWidth");
    return width_;
}
void FakeVideoFrame::SetWidth(uint32_t pixels) {
    CheckLive("SetWidth");
    width_ = pixels;
}
uint32_t FakeVideoFrame::GetSizeClass() {
    CheckLive("GetSizeClass");
    return sizeClass_;
}
void FakeVideoFrame::SetSizeClass(uint32_t sizeClass) {
    CheckLive("SetSizeClass");
    sizeClass_ = sizeClass;
}

// ---------------------------------------------------------------------------------------------
// FakeAudioFrame

FakeAudioFrame::FakeAudioFrame(FakeFrameAllocator* owner, uint64_t id, uint32_t codec, uint32_t size,
                               const char* sourceName)
    : owner_(owner), id_(id), size_(size), codec_(codec), sourceName_(sourceName ? sourceName : "") {}

void FakeAudioFrame::CheckLive(const char* operation) {
    if (released_)
        owner_->ReportError(FrameName("audio", id_) + ": " + operation + " after its release");
}

void FakeAudioFrame::SetData(const uint8_t* data, uint32_t size) {
    CheckLive("SetData");
    if (!data && size) {
        owner_->ReportError(FrameName("audio", id_) + ": SetData with null data");
        return;
    }
    if (size > size_)
        owner_->ReportError(FrameName("audio", id_) + ": " + std::to_string(size) +
                            " bytes of data exceed the frame size " + std::to_string(size_));
    data_.assign(data, data + size);
}
const uint8_t* FakeAudioFrame::GetData() {
    CheckLive("GetData");
    return data_.data();
}
uint32_t FakeAudioFrame::GetDataSize() {
    CheckLive("GetDataSize");
    return static_cast<uint32_t>(data_.size());
}
uint32_t FakeAudioFrame::GetCodec() {
    CheckLive("GetCodec");
    return codec_;
}
void FakeAudioFrame::Complete() {
    CheckLive("Complete");
    complete_ = true;
}
bool FakeAudioFrame::IsComplete() {
    CheckLive("IsComplete");
    return complete_;
}
const char* FakeAudioFrame::GetSourceName() {
    CheckLive("GetSourceName");
    return sourceName_.c_str();
}
void FakeAudioFrame::SetCaptureTime(const SYSTEMTIME& time) {
    CheckLive("SetCaptureTime");
    captureTime_ = time;
}
SYSTEMTIME FakeAudioFrame::GetCaptureTime() {
    CheckLive("GetCaptureTime");
    return captureTime_;
}
uint8_t FakeAudioFrame::GetCodecConfigSize() {
    CheckLive("GetCodecConfigSize");
    return static_cast<uint8_t>(codecConfig_.size());
}
void FakeAudioFrame::SetCodecConfig(uint8_t size, const uint8_t* data) {
    CheckLive("SetCodecConfig");
    if (!data && size) {
        owner_->ReportError(FrameName("audio", id_) + ": SetCodecConfig with null data");
        return;
    }
    codecConfig_.assign(data, data + size);
}
uint32_t FakeAudioFrame::GetBitrate() {
    CheckLive("GetBitrate");
    return bitrate_;
}
void FakeAudioFrame::SetBitrate(uint32_t bitsPerSecond) {
    CheckLive("SetBitrate");
    bitrate_ = bitsPerSecond;
}
const uint8_t* FakeAudioFrame::GetCodecConfig() {
    CheckLive("GetCodecConfig");
    return codecConfig_.data();
}
void FakeAudioFrame::SetChannel(uint8_t channelIndex) {
    CheckLive("SetChannel");
    channel_ = channelIndex;
}
uint8_t FakeAudioFrame::GetChannel() {
    CheckLive("GetChannel");
    return channel_;
}
uint32_t FakeAudioFrame::GetSampleRate() {
    CheckLive("GetSampleRate");
    return sampleRate_;
}
uint32_t FakeAudioFrame::GetBitsPerSample() {
    CheckLive("GetBitsPerSample");
    return bitsPerSample_;
}
bool FakeAudioFrame::IsStereo() {
    CheckLive("IsStereo");
    return stereo_;
}
void FakeAudioFrame::SetCodec(uint32_t codec) {
    CheckLive("SetCodec");
    codec_ = codec;
}
void FakeAudioFrame::SetAudioFormat(uint32_t sampleRate, uint32_t bitsPerSample, bool stereo) {
    CheckLive("SetAudioFormat");
    sampleRate_ = sampleRate;
    bitsPerSample_ = bitsPerSample;
    stereo_ = stereo;
}

// ---------------------------------------------------------------------------------------------
// FakeFrameAllocator

FakeFrameAllocator::~FakeFrameAllocator() {
    ExpectAllFramesReleased();
}

FrameCounts FakeFrameAllocator::Counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

bool FakeFrameAllocator::IsLive(const ip::IVideoFrame* frame) const {
    std::lock_guard lock(mutex_);
    auto it = frames_.find(frame);
    return it != frames_.end() && it->second.live && it->second.kind == Kind::Video;
}

bool FakeFrameAllocator::IsLive(const ip::IAudioFrame* frame) const {
    std::lock_guard lock(mutex_);
    auto it = frames_.find(frame);
    return it != frames_.end() && it->second.live && it->second.kind == Kind::Audio;
}

std::vector<std::string> FakeFrameAllocator::Errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

std::vector<std::string> FakeFrameAllocator::TakeErrors() {
    std::lock_guard lock(mutex_);
    return std::exchange(errors_, {});
}

void FakeFrameAllocator::ReportError(std::string error) {
    std::lock_guard lock(mutex_);
    errors_.push_back(std::move(error));
}

bool FakeFrameAllocator::ExpectAllFramesReleased() {
    std::vector<std::string> report;
    {
        std::lock_guard lock(mutex_);
        report = std::exchange(errors_, {});
        for (const auto& [pointer, entry] : frames_) {
            if (!entry.live)
                continue;
            report.push_back(entry.kind == Kind::Video
                                 ? FrameName("video", entry.video->Id()) + " was never released"
                                 : FrameName("audio", entry.audio->Id()) + " was never released");
        }
    }
    std::sort(report.begin(), report.end());
    for (const auto& line : report)
        ADD_FAILURE() << "frame allocator: " << line;
    return report.empty();
}

bool FakeFrameAllocator::WaitUntilAllReleased(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return counts_.live == 0; });
}

ip::IVideoFrame* FakeFrameAllocator::CreateVideoFrame(uint32_t codec, uint32_t size, const char* sourceName) {
    std::lock_guard lock(mutex_);
    if (refuse_ || size > maxFrameSize_) {
        ++counts_.refused;
        return nullptr;
    }
    auto frame = std::make_unique<FakeVideoFrame>(this, nextId_++, codec, size, sourceName);
    ip::IVideoFrame* result = frame.get();
    frames_[result] = Entry{Kind::Video, true, std::move(frame), nullptr};
    ++counts_.videoCreated;
    ++counts_.live;
    return result;
}

ip::IAudioFrame* FakeFrameAllocator::CreateAudioFrame(uint32_t codec, uint32_t size, const char* sourceName) {
    std::lock_guard lock(mutex_);
    if (refuse_ || size > maxFrameSize_) {
        ++counts_.refused;
        return nullptr;
    }
    auto frame = std::make_unique<FakeAudioFrame>(this, nextId_++, codec, size, sourceName);
    ip::IAudioFrame* result = frame.get();
    frames_[result] = Entry{Kind::Audio, true, nullptr, std::move(frame)};
    ++counts_.audioCreated;
    ++counts_.live;
    return result;
}

void FakeFrameAllocator::ReleaseFrame(ip::IAudioFrame* frame) {
    Release(frame, Kind::Audio, "ReleaseFrame");
}

void FakeFrameAllocator::ReleaseVideoFrame(ip::IVideoFrame* frame) {
    Release(frame, Kind::Video, "ReleaseVideoFrame");
}

uint32_t FakeFrameAllocator::GetFrameCount() {
    std::lock_guard lock(mutex_);
    return static_cast<uint32_t>(counts_.live);
}

void FakeFrameAllocator::Release(const void* frame, Kind kind, const char* operation) {
    std::lock_guard lock(mutex_);
    if (!frame) {
        errors_.push_back(std::string(operation) + " of a null frame");
        return;
    }
    auto it = frames_.find(frame);
    if (it == frames_.end()) {
        errors_.push_back(std::string(operation) +
                          " of a frame this allocator did not create (or freed long ago)");
        return;
    }
    Entry& entry = it->second;
    const std::string name = entry.kind == Kind::Video ? FrameName("video", entry.video->Id())
                                                       : FrameName("audio", entry.audio->Id());
    if (!entry.live) {
        errors_.push_back(name + " released twice (" + operation + ")");
        return;
    }
    if (entry.kind != kind)
        errors_.push_back(name + " released through " + operation);

    entry.live = false;
    --counts_.live;
    if (entry.kind == Kind::Video) {
        ++counts_.videoReleased;
        entry.video->released_ = true;
        std::vector<uint8_t>().swap(entry.video->buffer_);
    } else {
        ++counts_.audioReleased;
        entry.audio->released_ = true;
        std::vector<uint8_t>().swap(entry.audio->data_);
    }
    released_.push_back(frame);
    if (released_.size() > kQuarantine) {
        frames_.erase(released_.front());
        released_.pop_front();
    }
    changed_.notify_all();
}

// ---------------------------------------------------------------------------------------------
// FakeVideoSink

bool FakeVideoSink::DeliverVideoFrame(ip::IVideoFrame* frame) {
    const SinkMode mode = mode_;
    std::unique_lock lock(mutex_);
    if (!frame) {
        errors_.push_back("null video frame delivered");
    } else if (allocator_ && !allocator_->IsLive(frame)) {
        errors_.push_back("a video frame that is not live in the allocator was delivered");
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
            errors_.push_back("a video frame with more data than room was delivered");
        } else if (keepBytes_ && frame->GetBuffer()) {
            r.bytes.assign(frame->GetBuffer(), frame->GetBuffer() + r.dataSize);
        }
        r.accepted = mode == SinkMode::Accept;
        frames_.push_back(std::move(r));
    }
    changed_.notify_all();
    lock.unlock();
    if (mode == SinkMode::Throw)
        throw std::runtime_error("the fake video sink throws");
    return mode == SinkMode::Accept && frame;
}

void FakeVideoSink::VideoSignalLost() {
    std::lock_guard lock(mutex_);
    ++signalLost_;
    changed_.notify_all();
}

std::vector<VideoFrameRecord> FakeVideoSink::Frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

size_t FakeVideoSink::FrameCount() const {
    std::lock_guard lock(mutex_);
    return frames_.size();
}

size_t FakeVideoSink::SignalLostCount() const {
    std::lock_guard lock(mutex_);
    return signalLost_;
}

bool FakeVideoSink::WaitForFrames(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
}

bool FakeVideoSink::WaitForSignalLost(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return signalLost_ >= count; });
}

std::vector<std::string> FakeVideoSink::Errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

void FakeVideoSink::Clear() {
    std::lock_guard lock(mutex_);
    frames_.clear();
    signalLost_ = 0;
    errors_.clear();
}

// ---------------------------------------------------------------------------------------------
// FakeAudioSink

bool FakeAudioSink::DeliverAudioFrame(ip::IAudioFrame* frame) {
    const SinkMode mode = mode_;
    std::unique_lock lock(mutex_);
    if (!frame) {
        errors_.push_back("null audio frame delivered");
    } else if (allocator_ && !allocator_->IsLive(frame)) {
        errors_.push_back("an audio frame that is not live in the allocator was delivered");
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
        if (keepBytes_ && frame->GetData())
            r.bytes.assign(frame->GetData(), frame->GetData() + frame->GetDataSize());
        r.accepted = mode == SinkMode::Accept;
        frames_.push_back(std::move(r));
    }
    changed_.notify_all();
    lock.unlock();
    if (mode == SinkMode::Throw)
        throw std::runtime_error("the fake audio sink throws");
    return mode == SinkMode::Accept && frame;
}

void FakeAudioSink::AudioChannelStateChanged(uint32_t channelIndex, uint32_t state) {
    std::lock_guard lock(mutex_);
    states_.push_back({channelIndex, state});
    changed_.notify_all();
}

std::vector<AudioFrameRecord> FakeAudioSink::Frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

size_t FakeAudioSink::FrameCount() const {
    std::lock_guard lock(mutex_);
    return frames_.size();
}

std::vector<AudioStateChange> FakeAudioSink::States() const {
    std::lock_guard lock(mutex_);
    return states_;
}

bool FakeAudioSink::WaitForFrames(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
}

bool FakeAudioSink::WaitForState(uint32_t channelIndex, uint32_t state, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return std::any_of(states_.begin(), states_.end(), [&](const AudioStateChange& s) {
            return s.channelIndex == channelIndex && s.state == state;
        });
    });
}

std::vector<std::string> FakeAudioSink::Errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

void FakeAudioSink::Clear() {
    std::lock_guard lock(mutex_);
    frames_.clear();
    states_.clear();
    errors_.clear();
}

// ---------------------------------------------------------------------------------------------
// FakeIOCallback

void FakeIOCallback::OnInputChanged(uint32_t input, uint32_t state) {
    std::lock_guard lock(mutex_);
    changes_.push_back({input, state});
    changed_.notify_all();
}

void FakeIOCallback::OnConnectionLost() {
    std::lock_guard lock(mutex_);
    ++connectionLost_;
    changed_.notify_all();
}

std::vector<InputChange> FakeIOCallback::InputChanges() const {
    std::lock_guard lock(mutex_);
    return changes_;
}

size_t FakeIOCallback::ConnectionLostCount() const {
    std::lock_guard lock(mutex_);
    return connectionLost_;
}

bool FakeIOCallback::WaitForInputChanges(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return changes_.size() >= count; });
}

bool FakeIOCallback::WaitForConnectionLost(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return connectionLost_ >= count; });
}

void FakeIOCallback::Clear() {
    std::lock_guard lock(mutex_);
    changes_.clear();
    connectionLost_ = 0;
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
    std::lock_guard lock(mutex_);
    ++succeeded_;
    changed_.notify_all();
}

void FakeQueryCallback::QueryFailed(uint32_t errorClass, const char* text) {
    std::lock_guard lock(mutex_);
    ++failed_;
    lastErrorClass_ = errorClass;
    lastErrorText_ = text ? text : "";
    changed_.notify_all();
}

void FakeQueryCallback::QueryAborted() {
    std::lock_guard lock(mutex_);
    ++aborted_;
    changed_.notify_all();
}

size_t FakeQueryCallback::SucceededCount() const {
    std::lock_guard lock(mutex_);
    return succeeded_;
}

size_t FakeQueryCallback::FailedCount() const {
    std::lock_guard lock(mutex_);
    return failed_;
}

size_t FakeQueryCallback::AbortedCount() const {
    std::lock_guard lock(mutex_);
    return aborted_;
}

size_t FakeQueryCallback::ReportCount() const {
    std::lock_guard lock(mutex_);
    return succeeded_ + failed_ + aborted_;
}

uint32_t FakeQueryCallback::LastErrorClass() const {
    std::lock_guard lock(mutex_);
    return lastErrorClass_;
}

std::string FakeQueryCallback::LastErrorText() const {
    std::lock_guard lock(mutex_);
    return lastErrorText_;
}

bool FakeQueryCallback::WaitForOutcome(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return succeeded_ + failed_ + aborted_ > 0; });
}

}  // namespace tessarine::test
