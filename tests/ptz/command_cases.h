#pragma once

// What the driver sends for each PTZ call, as request targets exactly as the device's web server
// receives them. The same table runs against the simulated camera and against lighttpd.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ptz_host.h"

namespace tessarine::test {

// The camera id the devices of these tests answer, and the path every camera-control request
// starts with.
inline const std::string kCameraId = "7";
inline const std::string kBase = "/cgi-bin/camctrl/camctrl.cgi?channel=0&camid=7";
inline const std::string kReadCameraId = "/cgi-bin/admin/getparam.cgi?camctrl_c0_cameraid";
// Queued after each case's calls: once it arrives, everything before it was sent.
inline const std::string kSentinel = kBase + "&iris=open";
inline int32_t SendSentinel(ip::IIPPTZApiEx& api) {
    return api.IrisOpen(1);
}

// One host call and the requests it sends.
struct Step {
    std::function<int32_t(ip::IIPPTZApiEx&)> call;
    std::vector<std::string> sent;
    int32_t result = ip::kPTZSuccess;
};

struct CommandCase {
    const char* name;
    std::function<void(PtzParams&)> setUp;
    std::vector<Step> steps;
};

inline void PrintTo(const CommandCase& c, std::ostream* out) {
    *out << c.name;
}

// The table's cases on a fixture that opens the control with `Open(params)`.
template <class Fixture>
class CommandCaseTest : public Fixture, public ::testing::WithParamInterface<CommandCase> {
  protected:
    // Waits until the device received at least `count` requests; a failure says what it got.
    using Arrived = std::function<::testing::AssertionResult(size_t count)>;

    // Opens with the case's host parameters into `api` and makes the case's calls one at a time,
    // each with its result checked; after each call `arrived` waits for the requests sent so far,
    // as a queue that filled up would drop calls. `expected` gets those requests in order.
    void RunSteps(const Arrived& arrived) {
        const CommandCase& c = this->GetParam();
        PtzParams params;
        c.setUp(params);
        api = this->Open(params);
        ASSERT_NE(api, nullptr);
        for (const Step& step : c.steps) {
            EXPECT_EQ(step.call(*api), step.result);
            expected.insert(expected.end(), step.sent.begin(), step.sent.end());
            ASSERT_TRUE(arrived(expected.size()));
        }
    }

    ip::IIPPTZApiEx* api = nullptr;
    std::vector<std::string> expected;
};

inline auto Move(int32_t direction, uint32_t speed) {
    return [=](ip::IIPPTZApiEx& api) { return api.Move(direction, speed); };
}
inline auto Call(int32_t (ip::IIPPTZApiEx::*method)(uint32_t), uint32_t value) {
    return [=](ip::IIPPTZApiEx& api) { return (api.*method)(value); };
}
inline auto StopAll() {
    return [](ip::IIPPTZApiEx& api) { return api.Stop(); };
}

inline std::vector<CommandCase> CommandCases() {
    using A = ip::IIPPTZApiEx;
    auto none = [](PtzParams&) {};
    auto step = [](PtzParams& p) { p.style = "1"; };
    const std::string& b = kBase;
    const std::string& id = kReadCameraId;
    std::vector<Step> everyPanTilt;
    std::vector<Step> everyStep;
    const char* stepTargets[10][2] = {{"move=left", nullptr},     {"move=right", nullptr},
                                      {"move=up", nullptr},       {"move=down", nullptr},
                                      {"move=up", "move=left"},   {"move=up", "move=right"},
                                      {"move=down", "move=left"}, {"move=down", "move=right"},
                                      {"zoom=tele", nullptr},     {"zoom=wide", nullptr}};
    const char* velocities[8] = {"vx=-64&vy=0",  "vx=64&vy=0",  "vx=0&vy=64",    "vx=0&vy=-64",
                                 "vx=-64&vy=64", "vx=64&vy=64", "vx=-64&vy=-64", "vx=64&vy=-64"};
    for (int32_t d = ip::kPTZLeft; d <= ip::kPTZZoomWide; ++d) {
        Step s{Move(d, 5), {}};
        if (d == 0)
            s.sent.push_back(id);
        for (const char* target : stepTargets[d])
            if (target)
                s.sent.push_back(b + "&" + target);
        everyStep.push_back(s);
        if (d <= ip::kPTZDownRight)
            everyPanTilt.push_back({Move(d, 16), {d == 0 ? id : b + "&" + velocities[d] + "&vs=64"}});
    }
    everyPanTilt[0].sent.push_back(b + "&" + velocities[0] + "&vs=64");

    return {
        {"ContinuousPanTiltScaledFromOneToSixtyFour",
         none,
         {{Move(ip::kPTZUpRight, 16), {id, b + "&vx=64&vy=64&vs=64"}},
          {Move(ip::kPTZLeft, 1), {b + "&vx=-1&vy=0&vs=1"}},
          {Move(ip::kPTZDown, 8), {b + "&vx=0&vy=-30&vs=30"}}}},  // 1 + trunc(63 * 7 / 15) = 30
        {"ContinuousEveryPanTiltDirection", none, everyPanTilt},
        {"ContinuousZoomScaledFromOneToSix",
         none,
         {{Call(&A::ZoomIn, 16), {id, b + "&zooming=tele&zs=6"}},
          {Call(&A::ZoomOut, 1), {b + "&zooming=wide&zs=1"}},
          {Move(ip::kPTZZoomTele, 11), {b + "&zooming=tele&zs=4"}}}},  // 1 + trunc(5 * 10 / 15) = 4
        {"WithoutParameter16NeitherValueIsScaled",
         [](PtzParams& p) { p.scaled = ""; },
         {{Move(ip::kPTZRight, 16), {id, b + "&vx=1&vy=0&vs=1"}},
          {Move(ip::kPTZUp, 3), {b + "&vx=0&vy=1&vs=1"}}}},
        {"XYScalesOnlyTheDirectionValues",
         [](PtzParams& p) { p.scaled = "XY"; },
         {{Move(ip::kPTZRight, 16), {id, b + "&vx=64&vy=0&vs=1"}}}},
        {"SScalesOnlyTheSpeedValue",
         [](PtzParams& p) { p.scaled = "S"; },
         {{Move(ip::kPTZRight, 16), {id, b + "&vx=1&vy=0&vs=64"}}}},
        {"HostSpeedsAboveSixteenCountAsSixteen",
         none,
         {{Move(ip::kPTZRight, 1000), {id, b + "&vx=64&vy=0&vs=64"}},
          {Move(ip::kPTZLeft, 17), {b + "&vx=-64&vy=0&vs=64"}},
          {Call(&A::ZoomIn, 0xFFFFFFFFu), {b + "&zooming=tele&zs=6"}}}},
        // No settings file: pan and tilt 1 to 7, zoom 1 to 6.
        {"MissingSpeedRangesTakeTheSettingsDefaults",
         [](PtzParams& p) { p.panTiltLow = p.panTiltHigh = p.zoomLow = p.zoomHigh = kNotSet; },
         {{Move(ip::kPTZRight, 16), {id, b + "&vx=7&vy=0&vs=7"}},
          {Move(ip::kPTZLeft, 1), {b + "&vx=-1&vy=0&vs=1"}},
          {Call(&A::ZoomIn, 16), {b + "&zooming=tele&zs=6"}}}},
        {"StepEveryDirection", step, everyStep},
        {"ContinuousStopEndsMoveThenZoomEachWithFocusAndIrisAuto",
         none,
         {{Move(ip::kPTZRight, 16), {id, b + "&vx=64&vy=0&vs=64"}},
          {Call(&A::ZoomIn, 5), {b + "&zooming=tele&zs=2"}},  // 1 + trunc(5 * 4 / 15) = 2
          {StopAll(),
           {b + "&vx=0&vy=0&vs=0", b + "&focus=auto", b + "&iris=auto", b + "&zoom=stop", b + "&focus=auto",
            b + "&iris=auto"}},
          {StopAll(), {}}}},
        {"StoppingFocusAndIrisSendsOnlyTheAutoRequests",
         none,
         {{Call(&A::FocusNear, 3), {id, b + "&focus=near"}},
          {Call(&A::IrisClose, 3), {b + "&iris=close"}},
          {StopAll(), {b + "&focus=auto", b + "&iris=auto", b + "&focus=auto", b + "&iris=auto"}}}},
        {"StepStopAndSpeedZero",
         step,
         {{Move(ip::kPTZDownLeft, 5), {id, b + "&move=down", b + "&move=left"}},
          {StopAll(), {b + "&auto=stop", b + "&focus=auto", b + "&iris=auto"}},
          {Move(ip::kPTZRight, 3), {b + "&move=right"}},
          {Move(ip::kPTZRight, 0), {b + "&auto=stop", b + "&focus=auto", b + "&iris=auto"}}}},
        {"WithoutCommandStyleOnlyTheStopTailIsSent",
         [](PtzParams& p) { p.style = kNotSet; },
         {{Move(ip::kPTZRight, 5), {}},
          {Call(&A::ZoomIn, 5), {}},
          {StopAll(), {id, b + "&focus=auto", b + "&iris=auto", b + "&focus=auto", b + "&iris=auto"}}}},
        {"FocusAndIrisInBothStyles",
         step,
         {{Call(&A::FocusFar, 1), {id, b + "&focus=far"}},
          {Call(&A::FocusNear, 16), {b + "&focus=near"}},
          {Call(&A::IrisOpen, 2), {b + "&iris=open"}},
          {Call(&A::IrisClose, 9), {b + "&iris=close"}}}},
        {"CallsWithoutARequest",
         none,
         {{Move(ip::kPTZNoDirection, 5), {}, ip::kPTZInvalidArgument},
          {Move(ip::kPTZNoDirection, 5),
           {},
           ip::kPTZInvalidArgument},  // refused again, not taken as a repeat
          {Move(11, 5), {}},
          {[](A& api) { return api.AreaZoom(1, 2, 3, 4); }, {}},
          {Call(&A::Unzoom, 1), {}},
          {[](A& api) { return api.Center(100, 50, 0); }, {}}}},  // no video runs
    };
}

}  // namespace tessarine::test
