// The smallest host: loads the driver library as a recorder does, opens one driver object with a
// few host parameters, prints the log records it receives, and closes it.
//
//   host_example [--library PATH] [--host HOST] [--port N] [--user NAME] [--model NAME]
//                [--stream-type 1|2|3] [N=VALUE ...]
// The password comes from the environment variable TESSARINE_PASSWORD (never the command line).

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "tessarine/exports.h"

namespace ip = velmora::ipcapture;

namespace {

struct Device : ip::IDeviceDescription {
    std::string model = "IP8161";
    const char* GetVendorName() override { return "Vivotek"; }
    const char* GetModelName() override { return model.c_str(); }
    uint32_t GetChannelCount() override { return 1; }
    bool HasPTZ() override { return false; }
    uint32_t GetInputCount() override { return 1; }
    uint32_t GetOutputCount() override { return 1; }
};

struct Connection : ip::IConnection {
    std::string host = "127.0.0.1", user = "admin", password;
    uint16_t port = 80;
    uint32_t streamType = ip::kStreamTypeH264;
    // The text getters here and in Device hand out pointers into their own strings, which stay
    // valid only while those strings are unchanged. main finishes all its assignments before Open.
    const char* GetHost() override { return host.c_str(); }
    uint16_t GetPort() override { return port; }
    uint32_t GetTimeout() override { return 10000; }
    uint32_t GetStreamType() override { return streamType; }
    const char* GetUser() override { return user.c_str(); }
    const char* GetPassword() override { return password.c_str(); }
};

struct OpenParameters : ip::IOpenParameters {
    Device device;
    Connection connection;
    // Parameter 1 starts as "0"; an argument such as 1=5 replaces it.
    std::map<uint32_t, std::string> parameters{{1, "0"}};
    ip::IDeviceDescription* GetDeviceDescription() override { return &device; }
    ip::IConnection* GetConnection() override { return &connection; }
    // Gives the highest index in use, not the number of entries, so that a caller counting up to
    // it reaches sparse parameters. With 1 and 5 set it returns 5, and GetParameter answers null
    // for 2, 3 and 4.
    uint32_t GetParameterCount() override { return parameters.empty() ? 0 : parameters.rbegin()->first; }
    const char* GetParameter(uint32_t index) override {
        auto it = parameters.find(index);
        return it == parameters.end() ? nullptr : it->second.c_str();
    }
};

struct LogSink : ip::IHostLogSink {
    std::mutex mutex;
    void Post(ip::CDebugInfoIf* record) override {
        // Serializes the printing, so Post may be called from several threads at once. A record
        // without text prints as an empty string.
        std::lock_guard lock(mutex);
        std::printf("[level %u] %s\n", record->GetLevel(), record->GetText() ? record->GetText() : "");
    }
};

// This host takes no frames.
struct NoFrames : ip::IFrameAllocator {
    uint32_t GetMaxFrameSize() override { return 0; }
    // With nothing ever handed out, the two release methods have nothing to free.
    ip::IVideoFrame* CreateVideoFrame(uint32_t, uint32_t, const char*) override { return nullptr; }
    ip::IAudioFrame* CreateAudioFrame(uint32_t, uint32_t, const char*) override { return nullptr; }
    void ReleaseFrame(ip::IAudioFrame*) override {}
    uint32_t GetFrameCount() override { return 0; }
    void ReleaseVideoFrame(ip::IVideoFrame*) override {}
};

int Usage() {
    std::fprintf(
        stderr,
        "usage: host_example [--library PATH] [--host HOST] [--port N] [--user NAME] [--model NAME]\n"
        "                    [--stream-type 1|2|3] [N=VALUE ...]\n"
        "The password is read from TESSARINE_PASSWORD.\n");
    // Exit status for bad arguments; load and open failures give 1.
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string library = TESSARINE_DEFAULT_LIBRARY;
    OpenParameters params;
    // An unset variable leaves the password empty; the test is needed because a std::string can't
    // be assigned from null.
    if (const char* password = std::getenv("TESSARINE_PASSWORD"))
        params.connection.password = password;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument and moves i past it, so the loop doesn't parse the value as an
        // option. When an option comes last, this returns null, its branch is not taken, and the
        // argument falls through to Usage.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        } else if (arg == "--library" && (v = value())) {
            library = v;
        } else if (arg == "--host" && (v = value())) {
            params.connection.host = v;
        } else if (arg == "--port" && (v = value())) {
            params.connection.port = static_cast<uint16_t>(std::atoi(v));
        } else if (arg == "--user" && (v = value())) {
            params.connection.user = v;
        } else if (arg == "--model" && (v = value())) {
            params.device.model = v;
        } else if (arg == "--stream-type" && (v = value())) {
            // Splits at the first equals sign, so 3=a=b sets parameter 3 to "a=b". An argument
            // starting with the sign is rejected, and a repeated index keeps the last value.
            params.connection.streamType = static_cast<uint32_t>(std::atoi(v));
        } else if (auto eq = arg.find('='); eq != std::string::npos && eq > 0) {
            params.parameters[static_cast<uint32_t>(std::strtoul(arg.substr(0, eq).c_str(), nullptr, 10))] =
                arg.substr(eq + 1);
        } else {
            return Usage();
        }
    }

    // RTLD_NOW makes unresolved symbols fail here, where dlerror can explain them, rather than at
    // a later call.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "host_example: cannot load %s: %s\n", library.c_str(), dlerror());
        return 1;
    }
    auto create = reinterpret_cast<PFN_CreateIPCaptureEx4>(dlsym(handle, "CreateIPCaptureEx4"));
    auto remove = reinterpret_cast<PFN_DeleteIPCaptureEx4>(dlsym(handle, "DeleteIPCaptureEx4"));
    if (!create || !remove) {
        std::fprintf(stderr, "host_example: %s lacks the driver exports\n", library.c_str());
        return 1;
    }

    // The driver gets the addresses of log, frames and params, so all three must outlive it; they
    // last until main returns, after remove.
    LogSink log;
    NoFrames frames;
    ip::IIPCaptureDriverEx4* driver = create();
    if (!driver)
        return 1;
    const bool opened = driver->Open(&log, &frames, &params);
    std::printf("Open: %s; video capture: %s, I/O: %s, PTZ: %s\n", opened ? "succeeded" : "failed",
                driver->GetVideoCapture() ? "yes" : "no", driver->GetIO() ? "yes" : "no",
                driver->GetPTZDriver() ? "yes" : "no");
    // Runs whether or not Open succeeded, as do the queries above.
    driver->Close();
    // The object goes back through the library's own export rather than delete, and before
    // dlclose, which may unmap the code that destroys it.
    remove(driver);
    dlclose(handle);
    return opened ? 0 : 1;
}
