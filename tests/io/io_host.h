#pragma once

// A host with one driver object whose digital I/O the tests drive through ICaptureIOApi, as a
// recorder does: open parameters naming the device, the log sink and the I/O callback.

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/driver_library.h"
#include "support/fake_host.h"

namespace tessarine::test {

inline constexpr unsigned kLogFailureLevel = 1;
inline constexpr unsigned kLogInfoLevel = 3;
inline constexpr unsigned kLogWarningLevel = 2;

struct IoHost {
    explicit IoHost(DriverLibrary& library) : library(library) {}
    ~IoHost() { driver.reset(); }

    // Opens a driver for a device at 127.0.0.1:port with these input and output counts; host
    // parameter 9 marks the older parameter set.
    bool Open(uint16_t port, uint32_t inputs, uint32_t outputs, bool olderParameterSet = false,
              const std::string& user = "root", const std::string& password = "camsim") {
        params.connection.port = port;
        params.connection.user = user;
        params.connection.password = password;
        params.device.inputCount = inputs;
        params.device.outputCount = outputs;
        params.SetParameter(1, "0");
        for (uint32_t n = 2; n <= 8; ++n)
            params.SetParameter(n, "");
        params.SetParameter(9, olderParameterSet ? "1" : "0");
        driver = library.CreateDriver();
        if (!driver || !driver->Open(&log, &allocator, &params))
            return false;
        io = driver->GetIO();
        return io != nullptr && io->SetCallback(&callback);
    }

    DriverLibrary& library;
    FakeOpenParameters params;
    FakeLogSink log;
    FakeFrameAllocator allocator;
    FakeIOCallback callback;
    DriverLibrary::DriverPtr driver{nullptr, {nullptr}};
    ip::ICaptureIOApi* io = nullptr;
};

// Threads of this process that carry the I/O threads' names ("Digital Input thread (...)" and
// "Digital Output thread (...)", cut to the 15 characters a thread name holds).
inline size_t DigitalIoThreads() {
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            count += name.rfind("Digital ", 0) == 0;
        }
        closedir(dir);
    }
    return count;
}

// A thread that StopIO waited for has finished its work but may not have left the task list yet.
inline bool DigitalIoThreadsGone(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (DigitalIoThreads() != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline bool operator==(const InputChange& a, const InputChange& b) {
    return a.input == b.input && a.state == b.state;
}
inline std::ostream& operator<<(std::ostream& out, const InputChange& c) {
    return out << "{" << c.input << "," << c.state << "}";
}

}  // namespace tessarine::test
