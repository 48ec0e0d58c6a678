#pragma once

// The refusals a device can answer a session with, for the audio and the video channel tests: a
// wrong RTSP password, the same wrong password for CGI and RTSP, an encoding the driver cannot
// read, an error status at DESCRIBE, SETUP or PLAY, a connection closed before any frame. Each runs
// over UDP and interleaved. `Camera` is a scripted camera with `rtsp` and `http` servers.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/driver_library.h"
#include "support/host_dir.h"
#include "support/scripted_http_server.h"
#include "support/scripted_rtsp_server.h"

namespace tessarine::test {

template <typename Camera>
struct Refusal {
    const char* name;
    std::function<void(Camera& camera)> refuse;
    // What one attempt asks: DESCRIBE requests, and logins refused (RTSP and CGI).
    size_t describes = 1;
    size_t failedLogins = 0;
};

// `unknownMedia` is the media section of a description whose encoding the driver cannot read.
template <typename Camera>
std::vector<Refusal<Camera>> Refusals(const std::string& unknownMedia) {
    using Request = ScriptedRtspServer::Request;
    const auto status = [](const char* method, int code, const char* reason) {
        return [method, code, reason](Camera& c) {
            c.rtsp.On(method, [code, reason](const Request& r) {
                return ScriptedRtspServer::Status(r, code, reason);
            });
        };
    };
    return {
        {"WrongRtspPassword",
         [](Camera& c) {
             c.rtsp.On("DESCRIBE", [](const Request& r) {
                 return ScriptedRtspServer::Status(r, 401, "Unauthorized",
                                                   "WWW-Authenticate: Basic realm=\"cam\"\r\n");
             });
         },
         2, 1},
        // The same wrong password for CGI and RTSP: the configuration fails before any DESCRIBE.
        // Each CGI request answers the challenge once.
        {"WrongPassword",
         [](Camera& c) {
             c.http.SetDefault([](ScriptedHttpServer::Exchange& e) {
                 e.Send(ScriptedHttpServer::Reply(401, "Unauthorized",
                                                  {"WWW-Authenticate: Basic realm=\"cam\""}, ""));
             });
         },
         0, 2},
        {"UnknownEncoding",
         [unknownMedia](Camera& c) {
             c.rtsp.On("DESCRIBE", [&c, unknownMedia](const Request& r) {
                 return ScriptedRtspServer::Ok(
                     r,
                     "Content-Base: " + c.rtsp.BaseUrl("live.sdp/") + "\r\nContent-Type: application/sdp\r\n",
                     "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=S\r\nt=0 0\r\n" + unknownMedia);
             });
         }},
        {"DescribeNotFound", status("DESCRIBE", 404, "Not Found")},
        {"SetupUnsupportedTransport", status("SETUP", 461, "Unsupported Transport")},
        {"PlayServerError", status("PLAY", 500, "Internal Server Error")},
        {"ClosedBeforeAnyFrame",
         [](Camera& c) {
             c.rtsp.On("PLAY", [](const Request& r) {
                 ScriptedRtspServer::Reply reply = ScriptedRtspServer::Ok(r, "Session: 4711\r\n");
                 reply.closeAfter = true;
                 return reply;
             });
         }},
    };
}

template <typename Camera>
struct RefusalCase {
    const Refusal<Camera>* refusal;
    bool interleaved;
};

template <typename Camera>
std::vector<RefusalCase<Camera>> RefusalCases(const std::vector<Refusal<Camera>>& refusals) {
    std::vector<RefusalCase<Camera>> cases;
    for (const bool interleaved : {false, true})
        for (const Refusal<Camera>& r : refusals)
            cases.push_back({&r, interleaved});
    return cases;
}

template <typename Camera>
std::string CaseName(const RefusalCase<Camera>& c) {
    return std::string(c.refusal->name) + (c.interleaved ? "Interleaved" : "OverUdp");
}

template <typename Camera>
void PrintTo(const RefusalCase<Camera>& c, std::ostream* os) {
    *os << CaseName(c);
}

// A host directory whose settings file asks for RTP over UDP or interleaved in the RTSP connection.
inline void UseTransport(bool interleaved) {
    const std::string hostDir = UseHostDirectory();
    std::ofstream(hostDir + "Tessarine.xml")
        << "<Configuration><Default>" << (interleaved ? "<RTPMode>RTPOVERRTSP</RTPMode>" : "")
        << "</Default></Configuration>";
}

struct RefusalCounts {
    size_t describes = 0;
    size_t failedLogins = 0;  // DESCRIBEs and CGI requests that carried a login the device refused
};

// Waits for the first attempt (its first DESCRIBE, or its first CGI request when the device refuses
// those), lets `window` pass and counts what the device was asked meanwhile.
template <typename Camera>
RefusalCounts CountAttempts(Camera& camera, const Refusal<Camera>& refusal,
                            std::chrono::milliseconds window) {
    EXPECT_TRUE(refusal.describes ? camera.rtsp.WaitFor("DESCRIBE", 1) : camera.http.WaitForRequests(1));
    std::this_thread::sleep_for(window);
    RefusalCounts counts;
    for (const ScriptedRtspServer::Request& r : camera.rtsp.Requests("DESCRIBE")) {
        ++counts.describes;
        counts.failedLogins += refusal.failedLogins && !r.Header("Authorization").empty();
    }
    if (!refusal.describes)
        for (const HttpRequestRecord& r : camera.http.Requests())
            counts.failedLogins += r.HasHeader("Authorization");
    return counts;
}

// With TESSARINE_MEASURE_LIBRARY (a built libtessarine.so) and TESSARINE_MEASURE_SECONDS set, runs
// `run(library, window)` for that long and prints the DESCRIBE requests and failed logins per minute.
template <typename Run>
void MeasureRequestsPerMinute(const std::string& name, Run run) {
    const char* path = std::getenv("TESSARINE_MEASURE_LIBRARY");
    const char* seconds = std::getenv("TESSARINE_MEASURE_SECONDS");
    if (!path || !seconds)
        GTEST_SKIP() << "TESSARINE_MEASURE_LIBRARY and TESSARINE_MEASURE_SECONDS";
    DriverLibrary measured(path);
    ASSERT_TRUE(measured.Loaded()) << measured.Error();
    const double minutes = std::atof(seconds) / 60;
    const RefusalCounts counts =
        run(measured, std::chrono::milliseconds(static_cast<int>(std::atof(seconds) * 1000)));
    std::printf("%s: %.1f DESCRIBE/min, %.1f failed logins/min\n", name.c_str(), counts.describes / minutes,
                counts.failedLogins / minutes);
}

}  // namespace tessarine::test
