// What a recorder does with a query's answer: it opens the device with the result parameters as
// its host parameters (the same numbers), the address fields and the codec the device offers, and
// starts video on the same simulated camera.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "query_host.h"
#include "support/host_dir.h"
#include "tessarine/ptz.h"

namespace tessarine::test {
namespace {

struct OpenCase {
    const char* name;
    const char* profile;
    uint32_t input;       // video input started
    uint32_t streamType;  // expected from the codec keys
    uint32_t codec;       // the four-character code of the key frames
    uint32_t width, height;
    bool ptz;  // the device has PTZ: a move is sent with the result's speed range
};

void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.name;
}

const OpenCase kOpenCases[] = {
    {"CameraH264", "camera", 0, ip::kStreamTypeH264, ip::kCodecH264Key, 640, 480, true},
    {"VideoServerSecondInput", "videoserver", 1, ip::kStreamTypeH264, ip::kCodecH264Key, 352, 288, false},
    {"Ip7135Mpeg4", "ip7135", 0, ip::kStreamTypeMPEG4, ip::kCodecMpeg4Key, 320, 240, false},
    {"Vs2403JpegOverHttp", "vs2403", 2, ip::kStreamTypeMJPEG, ip::kCodecJpeg, 352, 288, false},
};

// The stream type a recorder picks from the codec keys: H.264 first, then MPEG-4, then MJPEG.
uint32_t StreamTypeOf(FakeCapabilityResult& result) {
    if (result.GetCapability(ip::kCapabilityH264))
        return ip::kStreamTypeH264;
    if (result.GetCapability(ip::kCapabilityMPEG4))
        return ip::kStreamTypeMPEG4;
    return ip::kStreamTypeMJPEG;
}

class QueryToOpen : public ::testing::TestWithParam<OpenCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(library.Complete()) << library.Error();
        hostDir = UseHostDirectory("7.4.4.0");
        // The model capability of the PTZ camera: both speeds scaled.
        std::ofstream(hostDir + "Tessarine.xml")
            << R"(<Configuration><Default><PTZ><SpecCapability device="PZ81" type="0" subtype="XYS" )"
            << R"(minmove="1" maxmove="9" minzoom="1" maxzoom="9"/></PTZ></Default></Configuration>)";
    }
    void TearDown() override { std::filesystem::remove_all(hostDir); }

    DriverLibrary library;
    std::string hostDir;
};

TEST_P(QueryToOpen, TheResultParametersDriveVideoAndPtz) {
    const OpenCase& c = GetParam();
    camsim::Camera cam(CamOptions(c.profile, false));
    std::string error;
    ASSERT_TRUE(cam.Start(&error)) << error;
    QueryRun run;
    ASSERT_TRUE(RunQuery(library, run, 0, "127.0.0.1", cam.HttpPort(), cam.User(), cam.Password()));
    ASSERT_EQ(run.callback.SucceededCount(), 1u) << run.callback.LastErrorText();

    FakeOpenParameters params;
    params.connection.host = run.result.address[ip::kAddressHost].text;
    params.connection.port = static_cast<uint16_t>(std::stoi(run.result.address[ip::kAddressPort].text));
    params.connection.user = run.result.address[ip::kAddressUser].text;
    params.connection.password = run.result.address[ip::kAddressPassword].text;
    params.connection.streamType = StreamTypeOf(run.result);
    EXPECT_EQ(params.connection.streamType, c.streamType);
    params.device.channelCount = run.result.GetCapability(ip::kCapabilityVideoInputs);
    params.device.inputCount = run.result.GetCapability(ip::kCapabilityDigitalInputs);
    params.device.outputCount = run.result.GetCapability(ip::kCapabilityDigitalOutputs);
    params.device.ptz = run.result.GetCapability(ip::kCapabilityPTZ) != 0;
    params.device.model = run.result.typeName;
    for (const auto& parameter : run.result.parameters)
        params.SetParameter(parameter.id, parameter.value);

    FakeLogSink log;
    FakeFrameAllocator allocator;
    FakeVideoSink sink{&allocator};
    {
        auto driver = library.CreateDriver();
        ASSERT_TRUE(driver && driver->Open(&log, &allocator, &params));
        FakeStreamSettings settings(c.width, c.height, 40, 50);
        ASSERT_TRUE(driver->GetVideoCapture()->StartChannel(c.input, &sink, &settings));
        EXPECT_TRUE(sink.WaitForFrames(10, std::chrono::seconds(40))) << sink.FrameCount();
        EXPECT_TRUE(driver->GetVideoCapture()->StopChannel(c.input));

        ip::IIPPTZDriver* ptz = driver->GetPTZDriver();
        ip::IIPPTZApi* api = ptz ? ptz->GetPTZApi(0) : nullptr;
        if (c.ptz) {
            ASSERT_NE(api, nullptr);
            EXPECT_EQ(api->IsPTZAvailable(), 1);
            // The preset slots the query counted take a new preset.
            EXPECT_EQ(api->AddPreset("door"), ip::kPTZSuccess);
            EXPECT_EQ(cam.Param("camctrl_c0_preset_i0_name"), "door");
            cam.ClearRequests();
            EXPECT_EQ(api->Move(ip::kPTZRight, 16), ip::kPTZSuccess);
            // Host speed 16 is the device's top pan speed level (5), scaled as the model's subtype says.
            EXPECT_TRUE(cam.WaitForRequests(
                [](const auto& log) {
                    for (const auto& r : log)
                        if (r.target == "/cgi-bin/camctrl/camctrl.cgi?channel=0&camid=1&vx=5&vy=0&vs=5")
                            return true;
                    return false;
                },
                std::chrono::seconds(20)))
                << ::testing::PrintToString(cam.RequestTargets());
            EXPECT_EQ(api->Stop(), ip::kPTZSuccess);
        } else if (api != nullptr) {
            EXPECT_EQ(api->IsPTZAvailable(), 0);
        }
    }
    EXPECT_TRUE(allocator.ExpectAllFramesReleased());
    const auto frames = sink.Frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().codec, c.codec);
    EXPECT_EQ(frames.front().width, c.width);
    EXPECT_EQ(frames.front().height, c.height);
}

INSTANTIATE_TEST_SUITE_P(Each, QueryToOpen, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessarine::test
