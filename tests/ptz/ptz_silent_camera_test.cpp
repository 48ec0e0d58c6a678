// PTZ host calls against a scripted camera that accepts requests and never answers them: no motion
// call and no GetPTZApi waits for the device, and the camera still gets the motion requests.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "ptz_host.h"
#include "support/scripted_http_server.h"

namespace tessarine::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A hang check, not a speed figure: a call that waited for the device takes its 10 s time-out.
constexpr auto kPrompt = 1s;

struct HostCall {
    const char* name;
    std::function<int32_t(ip::IIPPTZApiEx&)> call;
    int32_t result;
};

template <typename F>
std::chrono::milliseconds Timed(F&& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

TEST(PtzSilentCamera, MotionCallsAndGetPTZApiReturnAtOnce) {
    ScriptedHttpServer server;
    std::atomic<bool> release{false};
    std::atomic<int> presetReads{0};
    server.SetDefault([&](ScriptedHttpServer::Exchange& exchange) {
        const std::string& target = exchange.request.target;
        if (target == "/cgi-bin/admin/getparam.cgi?camctrl_c0_cameraid") {
            exchange.Send(ScriptedHttpServer::Reply(200, "OK", {}, "camctrl_c0_cameraid=7"));
        } else if (target == "/cgi-bin/admin/getparam.cgi?camctrl_c0_preset" && presetReads++ == 0) {
            // The read at open: held until the test lets it go (3 s at most), then refused, so
            // that the list stays unloaded.
            const auto until = Clock::now() + 3s;
            while (!release.load() && Clock::now() < until && exchange.Pause(5ms)) {
            }
            exchange.Send(ScriptedHttpServer::Reply(500, "Internal Server Error"));
        } else {
            exchange.WaitForStop();
        }
    });

    DriverLibrary library;
    ASSERT_TRUE(library.Loaded()) << library.Error();
    PtzHost host(library);
    host.Configure(server.Port(), "root", "secret");

    std::vector<std::pair<std::string, std::chrono::milliseconds>> took;
    ip::IIPPTZApiEx* api = nullptr;
    took.emplace_back("GetPTZApiEx", Timed([&] { api = host.Open(); }));
    ASSERT_NE(api, nullptr);
    ASSERT_TRUE(server.WaitForRequests(1));
    int32_t moved = 0;
    took.emplace_back("Move while the presets are read",
                      Timed([&] { moved = api->Move(ip::kPTZRight, 16); }));
    EXPECT_EQ(moved, ip::kPTZSuccess);

    // The camera gets the move after the preset read, and then never answers it.
    release = true;
    ASSERT_TRUE(server.WaitForRequests(3));
    const auto requests = server.Requests();
    EXPECT_EQ(requests[0].target, "/cgi-bin/admin/getparam.cgi?camctrl_c0_preset");
    EXPECT_EQ(requests[1].target, "/cgi-bin/admin/getparam.cgi?camctrl_c0_cameraid");
    EXPECT_EQ(requests[2].target, "/cgi-bin/camctrl/camctrl.cgi?channel=0&camid=7&vx=64&vy=0&vs=64");

    // Every motion call while the command thread waits for the camera.
    const HostCall calls[] = {
        {"Stop", [](auto& a) { return a.Stop(); }, ip::kPTZSuccess},
        {"ZoomIn", [](auto& a) { return a.ZoomIn(3); }, ip::kPTZSuccess},
        {"ZoomOut", [](auto& a) { return a.ZoomOut(3); }, ip::kPTZSuccess},
        {"FocusNear", [](auto& a) { return a.FocusNear(3); }, ip::kPTZSuccess},
        {"FocusFar", [](auto& a) { return a.FocusFar(3); }, ip::kPTZSuccess},
        {"IrisOpen", [](auto& a) { return a.IrisOpen(3); }, ip::kPTZSuccess},
        {"IrisClose", [](auto& a) { return a.IrisClose(3); }, ip::kPTZSuccess},
        {"Stop all", [](auto& a) { return a.Stop(); }, ip::kPTZSuccess},
        {"Center", [](auto& a) { return a.Center(10, 20, 0); }, ip::kPTZSuccess},
        {"AreaZoom", [](auto& a) { return a.AreaZoom(1, 2, 3, 4); }, ip::kPTZSuccess},
        {"Unzoom", [](auto& a) { return a.Unzoom(1); }, ip::kPTZSuccess},
        {"Move", [](auto& a) { return a.Move(ip::kPTZDownLeft, 8); }, ip::kPTZSuccess},
        {"Move at speed 0", [](auto& a) { return a.Move(ip::kPTZDownLeft, 0); }, ip::kPTZSuccess},
        {"IsPTZAvailable", [](auto& a) { return a.IsPTZAvailable(); }, 1},
        {"GetPTZApiEx again", [&](auto&) { return host.driver->GetPTZDriverEx()->GetPTZApiEx(0) == api; }, 1},
    };
    for (const HostCall& c : calls) {
        int32_t result = 0;
        took.emplace_back(c.name, Timed([&] { result = c.call(*api); }));
        EXPECT_EQ(result, c.result) << c.name;
    }

    for (const auto& [name, duration] : took) {
        EXPECT_LT(duration, kPrompt) << name;
        std::cout << name << ": " << duration.count() << " ms\n";
    }
    host.driver->Close();
    EXPECT_EQ(presetReads.load(), 1);  // no motion asked for the presets again
}

// A preset read that failed is not repeated by the calls made right after it: a host listing the
// presets of a camera that does not answer waits out the device once, not once per call.
TEST(PtzSilentCamera, PresetCallsRightAfterAFailedReadDoNotReadAgain) {
    ScriptedHttpServer server;
    std::atomic<int> presetReads{0};
    server.SetDefault([&](ScriptedHttpServer::Exchange& exchange) {
        if (exchange.request.target == "/cgi-bin/admin/getparam.cgi?camctrl_c0_preset")
            ++presetReads;
        exchange.Send(ScriptedHttpServer::Reply(500, "Internal Server Error"));
    });

    DriverLibrary library;
    ASSERT_TRUE(library.Loaded()) << library.Error();
    PtzHost host(library);
    host.Configure(server.Port(), "root", "secret");
    ip::IIPPTZApiEx* api = host.Open();
    ASSERT_NE(api, nullptr);

    char name[64];
    EXPECT_EQ(api->GetPresetCount(), 0);
    EXPECT_NE(api->GetPresetName(0, name, sizeof name), ip::kPTZSuccess);
    EXPECT_EQ(api->GetPresetCount(), 0);
    EXPECT_EQ(presetReads.load(), 1);

    // A call that comes later asks the device again.
    std::this_thread::sleep_for(2100ms);
    EXPECT_EQ(api->GetPresetCount(), 0);
    EXPECT_EQ(presetReads.load(), 2);
    host.driver->Close();
}

}  // namespace
}  // namespace tessarine::test
