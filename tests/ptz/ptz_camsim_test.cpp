// PTZ control through the exports against the simulated camera (tools/camsim): the request targets
// exactly as the camera's web server received them, the bounded command queue against a slow
// camera, presets with the positions the camera stores, availability and capabilities, and a
// Close that does not wait for a camera that never answers.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "camsim/camera.h"
#include "command_cases.h"
#include "support/camsim_fixture.h"

namespace tessarine::test {
namespace {

using namespace std::chrono_literals;

// Raw request targets the camera acted on.
std::vector<std::string> RawTargets(const camsim::Camera& cam) {
    std::vector<std::string> targets;
    for (const auto& request : cam.Requests())
        targets.push_back(request.rawTarget);
    return targets;
}

// An empty log counts as no match, so back() is reached only when there is an entry.
bool EndsWith(const std::vector<camsim::CgiRequest>& log, const std::string& target) {
    return !log.empty() && log.back().rawTarget == target;
}

class CamsimPtz : public CamsimFixture<PtzHost> {
  protected:
    void SetUp() override {
        // A fatal failure inside the base SetUp only returns from that function; the macro passes
        // it on, so the camera is not touched after a failed start.
        ASSERT_NO_FATAL_FAILURE(CamsimFixture::SetUp());
        cam.SetParam("camctrl_c0_cameraid", kCameraId);
    }

    ip::IIPPTZApiEx* Open(const PtzParams& params = {}) {
        host.Configure(cam.HttpPort(), cam.User(), cam.Password(), params);
        ip::IIPPTZApiEx* api = host.Open();
        if (api)
            api->GetPresetCount();  // waits for the preset list read that the open queued
        cam.ClearRequests();
        return api;
    }

    // Queues the sentinel and waits until it arrived after `before` other requests: every command
    // queued before it was sent by then.
    bool Flush(ip::IIPPTZApiEx& api, size_t before) {
        if (SendSentinel(api) != ip::kPTZSuccess)
            return false;
        // Both conditions are needed: the sentinel has to be the last entry, and more than
        // `before` entries have to be there. With `before` = 4 the sentinel must be at least the
        // fifth, so a lost command shows up as a time-out and not as a success.
        return cam.WaitForRequests(
            [&](const auto& log) { return log.size() > before && EndsWith(log, kSentinel); }, kDefaultWait);
    }

    std::string PresetName(ip::IIPPTZApiEx& api, int32_t position) {
        // The start value shows up in the comparison if the call reports success without writing a
        // name.
        char name[64] = "unchanged";
        return api.GetPresetName(position, name, sizeof name) == ip::kPTZSuccess ? name : "(not found)";
    }
    std::string CurrentPreset(ip::IIPPTZApiEx& api) {
        char name[64] = "unchanged";
        return api.GetCurrentPreset(name, sizeof name) == ip::kPTZSuccess ? name : "(none)";
    }
};

// ---------------------------------------------------------------------------------------------
// Camera-control requests

class CamsimPtzCommands : public CommandCaseTest<CamsimPtz> {};

TEST_P(CamsimPtzCommands, RequestTargetsAsTheCameraReceivedThem) {
    // RunSteps calls the lambda with the number of requests that should have arrived by then. On a
    // time-out the failure text carries the targets that did arrive.
    ASSERT_NO_FATAL_FAILURE(RunSteps([&](size_t count) {
        if (cam.WaitForRequests([&](const auto& log) { return log.size() >= count; }, kDefaultWait))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << ::testing::PrintToString(RawTargets(cam));
    }));
    ASSERT_TRUE(Flush(*api, expected.size())) << ::testing::PrintToString(RawTargets(cam));
    if (expected.empty())
        expected.push_back(kReadCameraId);  // the sentinel is the first request that needs the id
    expected.push_back(kSentinel);
    // Compares order and number as well as text, so an extra or repeated request fails the test
    // too.
    EXPECT_EQ(RawTargets(cam), expected);
    // The camera accepted every one of them.
    for (const auto& request : cam.Requests())
        EXPECT_EQ(request.status, 200) << request.rawTarget;
}

INSTANTIATE_TEST_SUITE_P(Calls, CamsimPtzCommands, ::testing::ValuesIn(CommandCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CamsimPtz, CentreOnAPointOfTheRunningVideo) {
    host.params.connection.streamType = ip::kStreamTypeH264;
    ip::IIPPTZApiEx* api = Open();
    ASSERT_NE(api, nullptr);

    // Without video there is no picture size to send: nothing goes out, and the log says why.
    EXPECT_EQ(api->Center(320, 240, 0), ip::kPTZSuccess);
    // One request has to precede the sentinel: the camera id read it needs itself. A request for
    // the centring would show up between the two in the comparison below.
    ASSERT_TRUE(Flush(*api, 1));
    EXPECT_EQ(RawTargets(cam), (std::vector<std::string>{kReadCameraId, kSentinel}));
    EXPECT_TRUE(host.log.Logged("so the point cannot be centred", 2));

    // Configure left this parameter at "0". It gets the RTSP port of the simulated camera before
    // the channel is started.
    host.params.SetParameter(3, std::to_string(cam.RtspPort()));
    // The sink and the settings are locals, so the channel has to be stopped before this test
    // returns. That is why the checks after the start are EXPECT and not ASSERT: a failure there
    // still reaches StopChannel.
    FakeVideoSink sink{&host.allocator};
    FakeStreamSettings settings(640, 480, 40, 50);
    ASSERT_TRUE(host.driver->GetVideoCapture()->StartChannel(0, &sink, &settings));
    // The log is emptied once the channel has started, so a match below can only come from a
    // request made after that.
    cam.ClearRequests();
    EXPECT_EQ(api->Center(100, 60, 0), ip::kPTZSuccess);
    // The point goes out unscaled, and both size fields carry the 640x480 given to the stream
    // settings.
    const std::string centre =
        "/cgi-bin/camctrl/camctrl.cgi?video=0&x=100&y=60&resolution=640x480&videosize=640x480&stretch=0";
    // Searches the whole log instead of its end, so other requests around the centring do not
    // matter.
    EXPECT_TRUE(cam.WaitForRequests(
        [&](const auto& log) {
            for (const auto& r : log)
                if (r.rawTarget == centre)
                    return true;
            return false;
        },
        kDefaultWait))
        << ::testing::PrintToString(RawTargets(cam));
    EXPECT_TRUE(host.driver->GetVideoCapture()->StopChannel(0));
    // The camera turned towards the point left of and above the centre.
    EXPECT_LT(cam.Ptz().pan, 0);
    // Picture rows count downwards: row 60 lies above the middle row 240, so the tilt has to rise.
    // Likewise column 100 is left of 320, which gives the negative pan.
    EXPECT_GT(cam.Ptz().tilt, 0);
}

TEST_F(CamsimPtz, ARepeatedMoveReachesTheCameraAtMostTwiceASecond) {
    ip::IIPPTZApiEx* api = Open();
    ASSERT_NE(api, nullptr);
    // Taken before the first move, so it is no later than any of the sends.
    const auto first = std::chrono::steady_clock::now();
    EXPECT_EQ(api->Move(ip::kPTZLeft, 5), ip::kPTZSuccess);
    EXPECT_EQ(api->Move(ip::kPTZLeft, 5), ip::kPTZSuccess);  // answered, not sent
    EXPECT_EQ(api->Move(ip::kPTZLeft, 6), ip::kPTZSuccess);  // another speed is sent at once
    EXPECT_EQ(api->Move(ip::kPTZLeft, 6), ip::kPTZSuccess);
    // The interval of half a second runs from the speed 6 move, which is slightly later than
    // `first`. Waiting 600 ms leaves about 100 ms for the calls in between; a machine slower than
    // that would see the last move held back.
    std::this_thread::sleep_until(first + 600ms);
    EXPECT_EQ(api->Move(ip::kPTZLeft, 6), ip::kPTZSuccess);  // the last one was sent long enough ago
    // Four requests precede the sentinel: the camera id read and three of the five moves.
    ASSERT_TRUE(Flush(*api, 4));
    // 1 + trunc(63 * 4 / 15) = 17, 1 + trunc(63 * 5 / 15) = 22
    EXPECT_EQ(RawTargets(cam), (std::vector<std::string>{kReadCameraId, kBase + "&vx=-17&vy=0&vs=17",
                                                         kBase + "&vx=-22&vy=0&vs=22",
                                                         kBase + "&vx=-22&vy=0&vs=22", kSentinel}));
}

TEST_F(CamsimPtz, MissingSpeedRangesTakeTheRangesOfTheSettingsFile) {
    // The file has to be complete before Open creates the driver object. The stream is a
    // temporary, so it is flushed and closed at the end of this statement.
    std::ofstream(hostDir + "Tessarine.xml")
        << R"(<Configuration><Default><PTZ><DeafultCapability type="1" minmove="2" maxmove="5" minzoom="1" )"
        << R"(maxzoom="3"/></PTZ></Default></Configuration>)";
    PtzParams params;
    // All four limits are given as "not set", which leaves 2 to 5 for pan and tilt and 1 to 3 for
    // zoom, as written in the file.
    params.panTiltLow = params.panTiltHigh = params.zoomLow = params.zoomHigh = kNotSet;
    ip::IIPPTZApiEx* api = Open(params);
    ASSERT_NE(api, nullptr);
    api->Move(ip::kPTZRight, 16);
    api->Move(ip::kPTZLeft, 1);
    api->ZoomOut(16);
    ASSERT_TRUE(Flush(*api, 4));
    // Speed 16 lands on the top of a range and speed 1 on its bottom: right at 16 gives vx=5, left
    // at 1 gives vx=-2 with the positive speed vs=2, and zooming out at 16 gives zs=3.
    EXPECT_EQ(RawTargets(cam),
              (std::vector<std::string>{kReadCameraId, kBase + "&vx=5&vy=0&vs=5", kBase + "&vx=-2&vy=0&vs=2",
                                        kBase + "&zooming=wide&zs=3", kSentinel}));
}

// ---------------------------------------------------------------------------------------------
// The command queue

TEST_F(CamsimPtz, TenFastMovesAgainstASlowCameraKeepTheFirstAndTheLastEight) {
    ip::IIPPTZApiEx* api = Open();
    ASSERT_NE(api, nullptr);
    // From here the camera holds each request without answering, which keeps the command thread
    // busy while the queue fills.
    cam.SetHttpSilent(true);
    // The first move is taken at once; its camera id read hangs.
    ASSERT_EQ(api->Move(ip::kPTZRight, 1), ip::kPTZSuccess);
    // Without this wait the first move might still be in the queue when the others come, and it
    // would then be the one dropped instead of speed 2.
    ASSERT_TRUE(cam.WaitForHeldHttpRequests(1, kDefaultWait));
    // Nine moves go into a queue that keeps eight, so the oldest waiting one, speed 2, is pushed
    // out. The caller is not told: the calls report success all the same.
    for (uint32_t speed = 2; speed <= 10; ++speed)
        EXPECT_EQ(api->Move(ip::kPTZRight, speed), ip::kPTZSuccess);
    cam.SetHttpSilent(false);

    std::vector<std::string> expected{kReadCameraId};
    // Speed 2 is left out, being the move that was pushed out.
    for (uint32_t speed : {1u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u}) {
        // Maps speeds 1 to 16 onto 1 to 64. The multiplication comes first and the integer
        // division then cuts off the fraction: speed 3 gives 1 + 126 / 15 = 9, speed 10 gives 1 +
        // 567 / 15 = 38.
        const int v = 1 + 63 * static_cast<int>(speed - 1) / 15;
        expected.push_back(kBase + "&vx=" + std::to_string(v) + "&vy=0&vs=" + std::to_string(v));
    }
    // The last move queued is the last request: once it arrived, nothing else can come.
    ASSERT_TRUE(
        cam.WaitForRequests([&](const auto& log) { return EndsWith(log, expected.back()); }, kDefaultWait))
        << ::testing::PrintToString(RawTargets(cam));
    // The camera id is read once, by the move that hung, and the eight waiting moves follow
    // without another read.
    EXPECT_EQ(RawTargets(cam), expected);
}

TEST_F(CamsimPtz, StopAndCloseDoNotWaitForACameraThatNeverAnswers) {
    ip::IIPPTZApiEx* api = Open();
    ASSERT_NE(api, nullptr);
    cam.SetHttpSilent(true);
    ASSERT_EQ(api->Move(ip::kPTZRight, 16), ip::kPTZSuccess);
    // Makes sure that the request is really hanging when Close is called. Otherwise Close could
    // find an idle thread and the measured time would prove nothing.
    ASSERT_TRUE(cam.WaitForHeldHttpRequests(1, kDefaultWait));

    EXPECT_EQ(api->Stop(), ip::kPTZSuccess);  // queued behind the hanging request
    const auto start = std::chrono::steady_clock::now();
    host.driver->Close();
    const auto took = std::chrono::steady_clock::now() - start;
    // Waiting for the request would have taken the device time-out of 10 s.
    EXPECT_LT(took, 9s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    std::cout << "Close with a hanging camera request took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    // Close has ended the control as well, so `api` must not be used from here on.
    EXPECT_EQ(host.driver->GetPTZDriverEx(), nullptr);
    cam.SetHttpSilent(false);
}

// ---------------------------------------------------------------------------------------------
// Presets

TEST_F(CamsimPtz, PresetsListAddRecallAndDeleteWithPositions) {
    // Slots 0 and 2 are taken and slot 1 stays free. The names have to be set before Open, because
    // the list is read there.
    cam.SetParam("camctrl_c0_preset_i0_name", "A");
    cam.SetParam("camctrl_c0_preset_i2_name", "C");
    ip::IIPPTZApiEx* api = Open();
    ASSERT_NE(api, nullptr);
    // Both driver interfaces hand out the same control for channel 0, and there is no channel 1.
    EXPECT_EQ(api, host.driver->GetPTZDriverEx()->GetPTZApiEx(0));
    EXPECT_EQ(api, host.driver->GetPTZDriver()->GetPTZApi(0));
    EXPECT_EQ(host.driver->GetPTZDriverEx()->GetPTZApiEx(1), nullptr);

    // Positions count the named presets and are not slot numbers: C sits in slot 2 of the camera
    // but at position 1 of the list.
    EXPECT_EQ(api->GetPresetCount(), 2);
    EXPECT_EQ(PresetName(*api, 0), "A");
    EXPECT_EQ(PresetName(*api, 1), "C");
    EXPECT_EQ(PresetName(*api, 2), "(not found)");
    EXPECT_EQ(PresetName(*api, -1), "(not found)");
    EXPECT_EQ(CurrentPreset(*api), "(none)");
    char exact[1];
    EXPECT_EQ(api->GetPresetName(0, exact, sizeof exact), ip::kPTZInvalidArgument);  // no room for the zero
    EXPECT_EQ(api->GetPresetName(0, nullptr, 10), ip::kPTZInvalidArgument);

    // Move the camera, store D there: it takes the first free slot (1) and the last position.
    api->Move(ip::kPTZRight, 16);
    api->Stop();
    // The camera id read, the move and the requests of Stop have to make up at least five entries
    // before the sentinel. Once they are through, the pan read below no longer changes.
    ASSERT_TRUE(Flush(*api, 5));
    const int storedPan = cam.Ptz().pan;
    // Has to differ from the home position 0, or the recalls of A and D further down could not be
    // told apart.
    EXPECT_NE(storedPan, 0);
    // The list of preset requests compared at the end starts here.
    cam.ClearRequests();
    // Unlike the motion commands, a preset call is finished when it returns: the camera's
    // parameter is checked next without a Flush.
    EXPECT_EQ(api->AddPreset("D"), ip::kPTZSuccess);
    EXPECT_EQ(cam.Param("camctrl_c0_preset_i1_name"), "D");
    EXPECT_EQ(api->GetPresetCount(), 3);
    // The new preset is appended to the list although it filled slot 1, so it is at position 2,
    // behind C.
    EXPECT_EQ(PresetName(*api, 2), "D");
    EXPECT_EQ(CurrentPreset(*api), "D");

    // Recall A (stored at the camera's home position), then D.
    EXPECT_EQ(api->GotoPreset(0, "A"), ip::kPTZSuccess);
    EXPECT_EQ(CurrentPreset(*api), "A");
    EXPECT_EQ(cam.Ptz().pan, 0);
    EXPECT_EQ(api->GotoPreset(0, "D"), ip::kPTZSuccess);
    EXPECT_EQ(cam.Ptz().pan, storedPan);
    EXPECT_EQ(CurrentPreset(*api), "D");
    EXPECT_EQ(api->GotoPreset(0, "nowhere"), ip::kPTZPresetNotFound);  // not asked of the camera
    EXPECT_EQ(api->GotoPreset(0, nullptr), ip::kPTZInvalidArgument);

    // A motion leaves the preset.
    api->FocusFar(1);
    EXPECT_EQ(CurrentPreset(*api), "(none)");

    // Deleting C empties its slot and closes the gap in the list, so D moves from position 2 to
    // position 1.
    EXPECT_EQ(api->DeletePreset("C"), ip::kPTZSuccess);
    EXPECT_EQ(cam.Param("camctrl_c0_preset_i2_name"), "");
    EXPECT_EQ(api->GetPresetCount(), 2);
    EXPECT_EQ(PresetName(*api, 0), "A");
    EXPECT_EQ(PresetName(*api, 1), "D");
    // A deletion is put to the camera even if the name is not in the list, unlike a recall. This
    // is why delpos=C appears twice in the requests below.
    EXPECT_EQ(api->DeletePreset("C"), ip::kPTZPresetNotFound);  // the camera refuses it
    EXPECT_EQ(api->DeletePreset(nullptr), ip::kPTZInvalidArgument);

    std::vector<std::string> presetRequests;
    // With `true` the log is expected to hold the refused second deletion too.
    for (const auto& r : cam.Requests(true))
        if (r.path != "/cgi-bin/camctrl/camctrl.cgi")
            presetRequests.push_back(r.rawTarget);
    EXPECT_EQ(presetRequests, (std::vector<std::string>{"/cgi-bin/operator/preset.cgi?channel=0&addpos=D",
                                                        "/cgi-bin/camctrl/recall.cgi?channel=0&recall=A",
                                                        "/cgi-bin/camctrl/recall.cgi?channel=0&recall=D",
                                                        "/cgi-bin/operator/preset.cgi?channel=0&delpos=C",
                                                        "/cgi-bin/operator/preset.cgi?channel=0&delpos=C"}));
}

TEST_F(CamsimPtz, PresetNamesArriveEncodedAndComeBackUnchanged) {
    struct NameCase {
        std::string name;
        std::string encoded;
    };
    // Letters, digits and - _ . ~ stay as they are, and every other byte of the UTF-8 text becomes
    // a percent code: the two bytes C3 BC turn into %C3%BC. A plus sign has to be encoded, since a
    // query string can carry a space as "+".
    const std::vector<NameCase> cases = {
        {"Front door", "Front%20door"},
        {"50%", "50%25"},
        {"a+b", "a%2Bb"},
        {"x=y", "x%3Dy"},
        {"T\xC3\xBCr \xE2\x82\xAC", "T%C3%BCr%20%E2%82%AC"},
        {"gate_1-2.~", "gate_1-2.~"},
    };
    ip::IIPPTZApiEx* api = Open();
    ASSERT_NE(api, nullptr);
    for (const auto& c : cases) {
        cam.ClearRequests();
        EXPECT_EQ(api->AddPreset(c.name.c_str()), ip::kPTZSuccess) << c.name;
        EXPECT_EQ(api->GotoPreset(0, c.name.c_str()), ip::kPTZSuccess) << c.name;
        // No Flush is needed, as both calls are answered before they return.
        EXPECT_EQ(RawTargets(cam),
                  (std::vector<std::string>{"/cgi-bin/operator/preset.cgi?channel=0&addpos=" + c.encoded,
                                            "/cgi-bin/camctrl/recall.cgi?channel=0&recall=" + c.encoded}));
    }
    // A new driver object reads them back from the camera as they were given.
    host.driver.reset();
    api = Open();
    ASSERT_NE(api, nullptr);
    // The positions follow the order of the cases, because each name was added to the end of a
    // list that started empty.
    ASSERT_EQ(api->GetPresetCount(), static_cast<int32_t>(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(PresetName(*api, static_cast<int32_t>(i)), cases[i].name);
    for (const auto& c : cases) {
        cam.ClearRequests();
        EXPECT_EQ(api->DeletePreset(c.name.c_str()), ip::kPTZSuccess) << c.name;
        EXPECT_EQ(RawTargets(cam),
                  (std::vector<std::string>{"/cgi-bin/operator/preset.cgi?channel=0&delpos=" + c.encoded}));
    }
    EXPECT_EQ(api->GetPresetCount(), 0);
}

TEST_F(CamsimPtz, RefusedPresetNamesAreNotSent) {
    ip::IIPPTZApiEx* api = Open();
    ASSERT_NE(api, nullptr);
    // The characters & ! < > and both kinds of quotes are refused, and so is an empty name, while
    // % + = and a space pass in the test above.
    for (const char* name : {"a&b", "wow!", "<x>", "it's", "say \"hi\"", ""}) {
        host.log.Clear();
        EXPECT_EQ(api->AddPreset(name), ip::kPTZInvalidArgument) << name;
        EXPECT_TRUE(host.log.Logged("velmora::CPrepositionList::AddPreposition: A preposition \"" +
                                        std::string(name) + "\" cannot be added - the name is invalid.",
                                    1))
            << name;
    }
    EXPECT_EQ(api->AddPreset(nullptr), ip::kPTZInvalidArgument);
    EXPECT_EQ(api->GetPresetCount(), 0);
    // The refusal happens in the driver: not even a rejected request may show up at the camera.
    EXPECT_TRUE(cam.Requests(true).empty());
}

TEST_F(CamsimPtz, AFullListGivesNoFreeSlotAndSendsNothing) {
    cam.SetParam("camctrl_c0_preset_i0_name", "one");
    cam.SetParam("camctrl_c0_preset_i1_name", "two");
    PtzParams params;
    // The two names set above fill this limit.
    params.presetSlots = "2";
    ip::IIPPTZApiEx* api = Open(params);
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->AddPreset("three"), ip::kPTZNoFreePreset);
    EXPECT_TRUE(
        host.log.Logged("velmora::CPrepositionList::AddPreposition: A preposition \"three\" cannot be "
                        "added. Camera supports saving not more than 2 prepositions.",
                        1));
    EXPECT_TRUE(cam.Requests(true).empty());
    // A duplicate name is not refused; the first of the two is the one found.
    EXPECT_EQ(api->DeletePreset("two"), ip::kPTZSuccess);
    // The deletion freed one of the two slots, so this name fits in although it is already in the
    // list. The count is then 2, with "one" held twice.
    EXPECT_EQ(api->AddPreset("one"), ip::kPTZSuccess);
    EXPECT_EQ(api->GetPresetCount(), 2);
    EXPECT_EQ(CurrentPreset(*api), "one");
    EXPECT_EQ(api->GotoPreset(0, "one"), ip::kPTZSuccess);
}

TEST_F(CamsimPtz, PresetSlotLimitFromParameter4) {
    struct LimitCase {
        std::string parameter;
        uint32_t limit;
    };
    // Text that is missing, not a number, zero or negative gives a limit of 0, and a large number
    // is cut to 256.
    for (const LimitCase& c : std::vector<LimitCase>{
             {"20", 20}, {kNotSet, 0}, {"0", 0}, {"-3", 0}, {"abc", 0}, {"100000000", 256}}) {
        host.driver.reset();
        PtzParams params;
        params.presetSlots = c.parameter;
        ip::IIPPTZApiEx* api = Open(params);
        ASSERT_NE(api, nullptr) << c.parameter;
        ip::PTZ_CAPABILITIES record{};
        ASSERT_EQ(api->GetCapabilities(&record), ip::kPTZSuccess);
        EXPECT_EQ(record.field[ip::kPTZCapPresetLimit], c.limit) << c.parameter;
        EXPECT_EQ(api->GetPresetCount(), 0) << c.parameter;
        // A limit of 0 gives kPTZNotQueued, which differs from the kPTZNoFreePreset of a list that
        // is merely full.
        EXPECT_EQ(api->AddPreset("p"), c.limit > 0 ? ip::kPTZSuccess : ip::kPTZNotQueued) << c.parameter;
        if (c.limit > 0) {
            // All the cases share one camera, so a preset left behind would make the count of 0
            // fail in the next case.
            EXPECT_EQ(api->DeletePreset("p"), ip::kPTZSuccess);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Availability and capabilities

TEST_F(CamsimPtz, AvailabilityFromTheCapabilityTextOrTheCamera) {
    struct AvailabilityCase {
        std::string text;   // host parameter 5
        std::string isPtz;  // what the camera answers for camctrl_c0_isptz
        int status;         // forced answer status of the camera, 0: normal
        int32_t available;
        bool asksTheCamera;
    };
    // The first two characters decide: "11" is available at once, "10" leaves it to the camera's
    // answer, and "01" is unavailable without a question. Text that is not eight characters long
    // gives 0, even when it starts with "10".
    const std::vector<AvailabilityCase> cases = {
        {"11111110", "0", 0, 1, false},  // known without asking
        {"10000000", "1", 0, 1, true},   {"10000000", "0", 0, 0, true},
        {"10000000", "1", 500, 0, true},                            // an answer without the value
        {"01000000", "1", 0, 0, false},  {"10", "1", 0, 0, false},  // another length counts as all clear
        {"", "1", 0, 0, false},
    };
    for (const auto& c : cases) {
        host.driver.reset();
        PtzParams params;
        params.capabilities = c.text.empty() ? kNotSet : c.text;
        ip::IIPPTZApiEx* api = Open(params);
        ASSERT_NE(api, nullptr);
        cam.Store().Set("camctrl_c0_isptz", c.isPtz);
        // The status is forced only after Open, so the requests made while opening get normal
        // answers. It is set back before the next case opens.
        cam.SetCgiStatus(c.status);
        EXPECT_EQ(api->IsPTZAvailable(), c.available) << c.text << " " << c.isPtz << " " << c.status;
        cam.SetCgiStatus(0);
        const auto asked = RawTargets(cam);
        EXPECT_EQ(asked.size(), c.asksTheCamera ? 1u : 0u) << c.text;
        // The size is checked again because the EXPECT above does not stop the test, and asked[0]
        // must not be read from an empty list.
        if (c.asksTheCamera && asked.size() == 1) {
            EXPECT_EQ(asked[0], "/cgi-bin/admin/getparam.cgi?camctrl_c0_isptz");
        }
    }
}

TEST_F(CamsimPtz, CapabilityRecordFromTheCapabilityText) {
    cam.SetParam("camctrl_c0_preset_i3_name", "somewhere");
    struct CapabilityCase {
        std::string text;
        std::vector<uint32_t> fields;  // 1 to 13
    };
    // Fields 1 to 5 need a leading "1": the third character then gives field 1 and the fourth
    // field 2, while "10001111" gives fields 3 to 5. Field 12 is set in the rows where field 1 or
    // 2 is. The last row has only seven characters and counts as all clear.
    const std::vector<CapabilityCase> cases = {
        {"11111110", {1, 1, 1, 1, 1, 0, 20, 1, 0, 0, 0, 1, 0}},
        {"10100000", {1, 0, 0, 0, 0, 0, 20, 1, 0, 0, 0, 1, 0}},
        {"10010000", {0, 1, 0, 0, 0, 0, 20, 1, 0, 0, 0, 1, 0}},
        {"10001111", {0, 0, 1, 1, 1, 0, 20, 1, 0, 0, 0, 0, 0}},
        {"00111111", {0, 0, 0, 0, 0, 0, 20, 1, 0, 0, 0, 0, 0}},
        {"1111111", {0, 0, 0, 0, 0, 0, 20, 1, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        host.driver.reset();
        PtzParams params;
        params.capabilities = c.text;
        ip::IIPPTZApiEx* api = Open(params);
        ASSERT_NE(api, nullptr);
        ip::PTZ_CAPABILITIES record;
        // The fill pattern exposes a field that is not written: it would read 0xABABABAB instead
        // of a 0 that looks right.
        std::memset(&record, 0xAB, sizeof record);
        ASSERT_EQ(api->GetCapabilities(&record), ip::kPTZSuccess);
        EXPECT_EQ(record.field[0], 0xABABABABu) << "field 0 is the host's";
        // The end pointer is one past field 13, so thirteen values are compared.
        EXPECT_EQ(std::vector<uint32_t>(record.field + 1, record.field + 14), c.fields) << c.text;
        EXPECT_EQ(api->GetCapabilities(nullptr), ip::kPTZInvalidArgument);
        EXPECT_EQ(api->PassThrough(-77), -77);
    }
}

}  // namespace
}  // namespace tessarine::test
