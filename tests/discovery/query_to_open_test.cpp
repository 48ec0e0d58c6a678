// What a recorder does with a query's answer: it opens the device with the result parameters as
// its host parameters (the same numbers), the address fields and the codec the device offers, and
// starts video on the same simulated camera.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "query_host.h"
#include "support/host_dir.h"

namespace tessarine::test {
namespace {

struct OpenCase {
    const char* name;
    const char* profile;
    uint32_t input;       // video input started
    uint32_t streamType;  // expected from the codec keys
    uint32_t codec;       // the four-character code of the key frames
    uint32_t width, height;
};

void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.name;
}

const OpenCase kOpenCases[] = {
    {"CameraH264", "camera", 0, ip::kStreamTypeH264, ip::kCodecH264Key, 640, 480},
    {"VideoServerSecondInput", "videoserver", 1, ip::kStreamTypeH264, ip::kCodecH264Key, 352, 288},
    {"Ip7135Mpeg4", "ip7135", 0, ip::kStreamTypeMPEG4, ip::kCodecMpeg4Key, 320, 240},
    {"Vs2403JpegOverHttp", "vs2403", 2, ip::kStreamTypeMJPEG, ip::kCodecJpeg, 352, 288},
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
    }
    void TearDown() override { std::filesystem::remove_all(hostDir); }

    DriverLibrary library;
    std::string hostDir;
};

TEST_P(QueryToOpen, TheResultParametersDriveVideo) {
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
