// print_frames: the smallest host of the Tessarine driver, on the public headers alone.
// It loads the library, opens one device, starts video input 0 in H.264, prints the codec, size
// and capture time of the first FRAMES frames, then stops and closes.
//
//   TESSARINE_PASSWORD=secret print_frames HOST HTTP_PORT USER FRAMES [N=VALUE ...]
//
// N=VALUE sets host parameter N (3=8554 for an RTSP port other than 554). The library is
// $TESSARINE_LIBRARY, else TESSARINE_LIBRARY_FILE when built with it, else the SONAME.

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tessarine/tessarine.h"

namespace ip = velmora::ipcapture;

namespace {

class Frame : public ip::IVideoFrame {
  public:
    Frame(uint32_t codec, uint32_t size) : m_buffer(size), m_codec(codec) {}
    uint32_t GetSize() override { return static_cast<uint32_t>(m_buffer.size()); }
    uint8_t* GetBuffer() override { return m_buffer.data(); }
    uint32_t GetDataSize() override { return m_used; }
    void SetDataSize(uint32_t bytes) override { m_used = bytes; }
    void SetCaptureTimeNow() override {}  // the driver stamps every frame with SetCaptureTime
    void SetCaptureTime(const SYSTEMTIME& time) override { m_time = time; }
    SYSTEMTIME GetCaptureTime() override { return m_time; }
    const char* GetSourceName() override { return ""; }
    uint32_t GetCodec() override { return m_codec; }
    void SetCodec(uint32_t codec) override { m_codec = codec; }
    uint32_t GetHeight() override { return m_height; }
    void SetHeight(uint32_t pixels) override { m_height = pixels; }
    uint32_t GetWidth() override { return m_width; }
    void SetWidth(uint32_t pixels) override { m_width = pixels; }
    uint32_t GetSizeClass() override { return m_sizeClass; }
    void SetSizeClass(uint32_t sizeClass) override { m_sizeClass = sizeClass; }

  private:
    std::vector<uint8_t> m_buffer;
    uint32_t m_used = 0, m_codec, m_width = 0, m_height = 0, m_sizeClass = 0;
    SYSTEMTIME m_time{};
};

// Called from driver threads, several at once: the frame lives until the driver releases it.
class Allocator : public ip::IFrameAllocator {
  public:
    uint32_t GetMaxFrameSize() override { return 8 << 20; }
    ip::IVideoFrame* CreateVideoFrame(uint32_t codec, uint32_t size, const char*) override {
        ++m_frames;
        return new Frame(codec, size);
    }
    ip::IAudioFrame* CreateAudioFrame(uint32_t, uint32_t, const char*) override { return nullptr; }
    void ReleaseFrame(ip::IAudioFrame*) override {}
    uint32_t GetFrameCount() override { return m_frames; }
    void ReleaseVideoFrame(ip::IVideoFrame* frame) override {
        --m_frames;
        delete frame;
    }

  private:
    std::atomic<uint32_t> m_frames{0};
};

// Called on the channel's thread; the frame is valid only during the call.
class Sink : public ip::IVideoSink {
  public:
    explicit Sink(unsigned wanted) : m_wanted(wanted) {}
    bool DeliverVideoFrame(ip::IVideoFrame* f) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_count == m_wanted)
            return false;
        const uint32_t c = f->GetCodec();
        const SYSTEMTIME t = f->GetCaptureTime();
        std::printf("frame %u: %c%c%c%c %u bytes %ux%u %04u-%02u-%02uT%02u:%02u:%02u.%03uZ\n", ++m_count,
                    c & 0xff, c >> 8 & 0xff, c >> 16 & 0xff, c >> 24, f->GetDataSize(), f->GetWidth(),
                    f->GetHeight(), t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                    t.wMilliseconds);
        if (m_count == m_wanted)
            m_done.notify_all();
        return true;
    }
    uint32_t GetChannelIndex() override { return 0; }
    void VideoSignalLost() override { std::fprintf(stderr, "video signal lost\n"); }
    bool Wait(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_done.wait_for(lock, limit, [this] { return m_count == m_wanted; });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    unsigned m_count = 0, m_wanted;
};

class Log : public ip::IHostLogSink {
  public:
    void Post(ip::CDebugInfoIf* record) override {
        const char* text = record->GetText();
        std::fprintf(stderr, "[%u] %s\n", record->GetLevel(), text ? text : "");
    }
};

struct Size : ip::IPictureSize {
    uint32_t GetWidth() override { return 640; }
    uint32_t GetHeight() override { return 480; }
};
struct Format : ip::IVideoFormat {
    Size size;
    uint32_t GetCodec() override { return ip::kCodecH264Key; }
    uint32_t GetSizeClass() override { return 4; }
    ip::IPictureSize* GetPictureSize() override { return &size; }
};
struct Rate : ip::IRateSettings {
    uint32_t GetFrameInterval() override { return 40; }
    uint32_t GetBitrate() override { return 0; }
    uint32_t GetQuality() override { return 50; }
};
struct Settings : ip::IStreamSettings {
    Format format;
    Rate rate;
    ip::IVideoFormat* GetVideoFormat() override { return &format; }
    ip::IRateSettings* GetRateSettings() override { return &rate; }
};

// The device and the host parameters; the driver copies what it keeps during Open.
struct Device : ip::IDeviceDescription, ip::IConnection, ip::IOpenParameters {
    std::string host, user, password;
    uint16_t port = 80;
    std::map<uint32_t, std::string> parameters = {{ip::kOptionFlagParameter, "0"},
                                                  {ip::kResolutionStyleParameter, "1"},
                                                  {ip::kRtspAccessNamesParameter, "1;/video.mjpg;live.sdp"}};
    const char* GetVendorName() override { return "Vivotek"; }
    const char* GetModelName() override { return "Vivotek"; }
    uint32_t GetChannelCount() override { return 1; }
    bool HasPTZ() override { return false; }
    uint32_t GetInputCount() override { return 0; }
    uint32_t GetOutputCount() override { return 0; }
    const char* GetHost() override { return host.c_str(); }
    uint16_t GetPort() override { return port; }
    uint32_t GetTimeout() override { return 10000; }
    uint32_t GetStreamType() override { return ip::kStreamTypeH264; }
    const char* GetUser() override { return user.c_str(); }
    const char* GetPassword() override { return password.c_str(); }
    ip::IDeviceDescription* GetDeviceDescription() override { return this; }
    ip::IConnection* GetConnection() override { return this; }
    uint32_t GetParameterCount() override { return static_cast<uint32_t>(parameters.size()); }
    // The driver asks for 1, 2, 3, ... until it gets null: a number below the last one set that
    // the host has no value for is "(none)", not null, or the parameters after it would be lost.
    const char* GetParameter(uint32_t n) override {
        auto it = parameters.find(n);
        if (it != parameters.end())
            return it->second.c_str();
        const auto numbered = parameters.lower_bound(ip::kAudioInputCapabilityParameter);
        const uint32_t last = numbered == parameters.begin() ? 0 : std::prev(numbered)->first;
        return n < last ? "(none)" : nullptr;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: TESSARINE_PASSWORD=... %s HOST HTTP_PORT USER FRAMES [N=VALUE ...]\n",
                     argv[0]);
        return 2;
    }
    Device device;
    device.host = argv[1];
    device.port = static_cast<uint16_t>(std::atoi(argv[2]));
    device.user = argv[3];
    const char* password = std::getenv("TESSARINE_PASSWORD");
    device.password = password ? password : "";
    const unsigned frames = static_cast<unsigned>(std::atoi(argv[4]));
    for (int i = 5; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t equals = arg.find('=');
        if (equals != std::string::npos)
            device.parameters[static_cast<uint32_t>(std::atoi(arg.substr(0, equals).c_str()))] =
                arg.substr(equals + 1);
    }

    const char* library = std::getenv("TESSARINE_LIBRARY");
#ifdef TESSARINE_LIBRARY_FILE
    if (!library)
        library = TESSARINE_LIBRARY_FILE;
#endif
    if (!library)
        library = TESSARINE_SONAME;
    // Not closed at the end: the library's threads are gone by then, but a host that loads and
    // unloads drivers should unload only after every driver object is deleted.
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "cannot load %s: %s\n", library, dlerror());
        return 3;
    }
    auto create = reinterpret_cast<PFN_CreateIPCaptureEx4>(dlsym(handle, "CreateIPCaptureEx4"));
    auto remove = reinterpret_cast<PFN_DeleteIPCaptureEx4>(dlsym(handle, "DeleteIPCaptureEx4"));
    if (!create || !remove) {
        std::fprintf(stderr, "%s is not the Tessarine driver\n", library);
        return 3;
    }

    Log log;
    Allocator allocator;  // outlives the driver object
    Sink sink(frames);
    Settings settings;
    ip::IIPCaptureDriverEx4* driver = create();
    bool ok = driver && driver->Open(&log, &allocator, &device);
    ip::IIPVideoCapture* video = ok ? driver->GetVideoCapture() : nullptr;
    ok = video && video->StartChannel(0, &sink, &settings);
    if (ok) {
        ok = sink.Wait(std::chrono::seconds(30));
        video->StopChannel(0);
    }
    if (driver) {
        driver->Close();
        remove(driver);
    }
    std::printf("%s; frames not released: %u\n", ok ? "done" : "failed", allocator.GetFrameCount());
    return ok && allocator.GetFrameCount() == 0 ? 0 : 1;
}
