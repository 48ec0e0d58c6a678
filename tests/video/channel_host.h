#pragma once

// A host that runs video input 0 of one driver object, the way a recorder does through the
// exports: open parameters for a Vivotek device on 127.0.0.1, the host objects that receive what
// the driver delivers, and helpers for the frames they kept.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/driver_library.h"
#include "support/fake_host.h"
#include "support/host_dir.h"

namespace tessarine::test {

class ChannelHost {
  public:
    explicit ChannelHost(const DriverLibrary& library) : library_(library) {}
    ~ChannelHost() { driver.reset(); }  // the host objects outlive the driver object

    // Host parameters of a current-firmware device: 3 the RTSP port, 6 = 1 (sizes as WxH),
    // 7 MJPEG over HTTP, 14 the access names.
    void Configure(uint32_t streamType, uint16_t httpPort, uint16_t rtspPort, const std::string& accessNames,
                   bool mjpegOverHttp = false) {
        params.connection.port = httpPort;
        params.connection.streamType = streamType;
        for (uint32_t key = 1; key <= 13; ++key)
            params.SetParameter(key, "0");
        params.SetParameter(3, std::to_string(rtspPort));
        params.SetParameter(6, "1");
        params.SetParameter(7, mjpegOverHttp ? "1" : "0");
        params.SetParameter(14, accessNames);
    }

    bool Open() {
        driver = library_.CreateDriver();
        return driver && driver->Open(&log, &allocator, &params);
    }
    ip::IIPVideoCapture* Capture() { return driver->GetVideoCapture(); }
    bool Start(uint32_t width = 640, uint32_t height = 480, uint32_t interval = 40, uint32_t quality = 50) {
        FakeStreamSettings settings(width, height, interval, quality);
        return Capture()->StartChannel(0, &sink, &settings);
    }
    bool Stop() { return Capture()->StopChannel(0); }
    uint32_t State() {
        uint32_t state = 99;
        Capture()->GetChannelState(0, &state, nullptr, nullptr, 0);
        return state;
    }

    FakeOpenParameters params;
    FakeLogSink log;
    FakeFrameAllocator allocator;
    FakeVideoSink sink{&allocator};
    DriverLibrary::DriverPtr driver{nullptr, {nullptr}};

  private:
    const DriverLibrary& library_;
};

// A fresh host directory whose settings file selects multicast streaming.
inline std::string UseMulticastHostDirectory() {
    const std::string dir = UseHostDirectory();
    std::ofstream(dir + "Tessarine.xml")
        << "<Configuration><StreamingMode>multicast</StreamingMode></Configuration>";
    return dir;
}

// Milliseconds since 1970 of a UTC system time.
inline int64_t UnixMs(const SYSTEMTIME& st) {
    std::tm tm{};
    tm.tm_year = st.wYear - 1900;
    tm.tm_mon = st.wMonth - 1;
    tm.tm_mday = st.wDay;
    tm.tm_hour = st.wHour;
    tm.tm_min = st.wMinute;
    tm.tm_sec = st.wSecond;
    return static_cast<int64_t>(timegm(&tm)) * 1000 + st.wMilliseconds;
}

// Every frame has a capture time, and they rise from frame to frame.
inline void ExpectRisingCaptureTimes(const std::vector<VideoFrameRecord>& frames) {
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_TRUE(frames[i].captureTimeSet) << "frame " << i;
        if (i > 0) {
            EXPECT_GT(UnixMs(frames[i].captureTime), UnixMs(frames[i - 1].captureTime)) << "frame " << i;
        }
    }
}

// The kept bytes of the frames, one after the other, as a file. An H.264 frame ends with an
// access unit delimiter (00 00 01 09 30) that opens the next one; the file leaves out the last,
// which no picture follows, as a recorder writing the stream does.
inline bool WriteFrames(const std::vector<VideoFrameRecord>& frames, const std::string& path) {
    static const std::vector<uint8_t> kDelimiter = {0, 0, 1, 0x09, 0x30};
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < frames.size(); ++i) {
        const std::vector<uint8_t>& bytes = frames[i].bytes;
        size_t size = bytes.size();
        if (i + 1 == frames.size() && frames[i].codec != ip::kCodecJpeg && size >= kDelimiter.size() &&
            std::equal(kDelimiter.begin(), kDelimiter.end(), bytes.end() - kDelimiter.size()))
            size -= kDelimiter.size();
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
    }
    return static_cast<bool>(out);
}

// Runs a shell command; its standard output, or "" when it failed. Standard error goes to
// `errors` (empty when the command wrote none).
inline std::string CommandOutput(const std::string& command, std::string* errors = nullptr) {
    const std::string errorFile =
        (std::filesystem::temp_directory_path() / ("tessarine-cmd-" + std::to_string(getpid()) + ".err"))
            .string();
    FILE* pipe = popen((command + " 2>" + errorFile).c_str(), "r");
    if (!pipe)
        return "";
    std::string out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    const int status = pclose(pipe);
    std::ifstream in(errorFile);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(errorFile.c_str());
    if (errors)
        *errors = text;
    return status == 0 ? out : "";
}

}  // namespace tessarine::test
