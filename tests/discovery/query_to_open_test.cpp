// What a recorder does with a query's answer: it opens the device with the result parameters as
// its host parameters (the same numbers), the address fields and the codec the device offers, and
// starts video and audio on the same simulated camera.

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
    bool ptz;                        // the device has PTZ: a move is sent with the result's speed range
    bool audio;                      // the device has an audio input: the driver object offers audio capture
    const char* engine = "7.4.4.0";  // the host engine version
};

void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.name;
}

const OpenCase kOpenCases[] = {
    {"CameraH264", "camera", 0, ip::kStreamTypeH264, ip::kCodecH264Key, 640, 480, true, true},
    {"VideoServerSecondInput", "videoserver", 1, ip::kStreamTypeH264, ip::kCodecH264Key, 352, 288, false,
     true},
    {"Ip7135Mpeg4", "ip7135", 0, ip::kStreamTypeMPEG4, ip::kCodecMpeg4Key, 320, 240, false, false},
    {"Vs2403JpegOverHttp", "vs2403", 2, ip::kStreamTypeMJPEG, ip::kCodecJpeg, 352, 288, false, false},
};

// The stream type a recorder picks from the codec keys: H.264 first, then MPEG-4, then MJPEG.
uint32_t StreamTypeOf(FakeCapabilityResult& result) {
    if (result.GetCapability(ip::kCapabilityH264))
        return ip::kStreamTypeH264;
    if (result.GetCapability(ip::kCapabilityMPEG4))
        return ip::kStreamTypeMPEG4;
    return ip::kStreamTypeMJPEG;
}

// The open parameters a recorder builds from the result: address fields, the stream type and
// device description from the capability keys, and every result parameter under its own number.
void FillOpenParameters(FakeCapabilityResult& result, FakeOpenParameters& params) {
    params.connection.host = result.address[ip::kAddressHost].text;
    params.connection.port = static_cast<uint16_t>(std::stoi(result.address[ip::kAddressPort].text));
    params.connection.user = result.address[ip::kAddressUser].text;
    params.connection.password = result.address[ip::kAddressPassword].text;
    params.connection.streamType = StreamTypeOf(result);
    params.device.channelCount = result.GetCapability(ip::kCapabilityVideoInputs);
    params.device.inputCount = result.GetCapability(ip::kCapabilityDigitalInputs);
    params.device.outputCount = result.GetCapability(ip::kCapabilityDigitalOutputs);
    params.device.ptz = result.GetCapability(ip::kCapabilityPTZ) != 0;
    params.device.model = result.typeName;
    for (const auto& parameter : result.parameters)
        params.SetParameter(parameter.id, parameter.value);
}

// A host directory of the case's host engine version, with the model capability of the PTZ
// camera (both speeds scaled).
template <typename Case>
class QueryToOpenTest : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(library.Complete()) << library.Error();
        hostDir = UseHostDirectory(this->GetParam().engine);
        std::ofstream(hostDir + "Tessarine.xml")
            << R"(<Configuration><Default><PTZ><SpecCapability device="PZ81" type="0" subtype="XYS" )"
            << R"(minmove="1" maxmove="9" minzoom="1" maxzoom="9"/></PTZ></Default></Configuration>)";
    }
    void TearDown() override { std::filesystem::remove_all(hostDir); }

    // Starts the simulated camera and runs one query on it, which must succeed.
    void Query(camsim::Camera& cam, QueryRun& run) {
        std::string error;
        ASSERT_TRUE(cam.Start(&error)) << error;
        ASSERT_TRUE(RunQuery(library, run, 0, "127.0.0.1", cam.HttpPort(), cam.User(), cam.Password()));
        ASSERT_EQ(run.callback.SucceededCount(), 1u) << run.callback.LastErrorText();
    }

    DriverLibrary library;
    std::string hostDir;
};

using QueryToOpen = QueryToOpenTest<OpenCase>;

TEST_P(QueryToOpen, TheResultParametersDriveVideoAndPtz) {
    const OpenCase& c = GetParam();
    camsim::Camera cam(CamOptions(c.profile, false));
    QueryRun run;
    ASSERT_NO_FATAL_FAILURE(Query(cam, run));

    FakeOpenParameters params;
    FillOpenParameters(run.result, params);
    EXPECT_EQ(params.connection.streamType, c.streamType);

    FakeLogSink log;
    FakeFrameAllocator allocator;
    FakeVideoSink sink{&allocator};
    {
        auto driver = library.CreateDriver();
        ASSERT_TRUE(driver && driver->Open(&log, &allocator, &params));
        EXPECT_EQ(driver->GetAudioCapture() != nullptr, c.audio);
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

struct AudioOpenCase {
    const char* name;
    const char* profile;
    const char* engine;
    const char* offered;      // the result's input codecs (parameter 17)
    const char* deviceCodec;  // what the device's input is switched to
    uint32_t codec, rate;     // of the frames delivered
};

void PrintTo(const AudioOpenCase& c, std::ostream* os) {
    *os << c.name;
}

// AAC is offered from host engine 7.4.4.0 on; below, the first codec the result offers is G.711.
const AudioOpenCase kAudioOpenCases[] = {
    {"CameraBelowAacEngine", "camera", "7.4.3.9", "g711,g726", "g711", ip::kCodecG711MuLaw, 8000},
    {"CameraAacEngine", "camera", "7.4.4.0", "aac4,g711,g726", "aac4", ip::kCodecAac, 16000},
    {"VideoServerBelowAacEngine", "videoserver", "7.4.3.9", "g711,g726", "g711", ip::kCodecG711MuLaw, 8000},
    {"VideoServerAacEngine", "videoserver", "7.4.4.0", "aac4,g711,g726", "aac4", ip::kCodecAac, 16000},
};

using QueryToOpenAudio = QueryToOpenTest<AudioOpenCase>;

TEST_P(QueryToOpenAudio, TheResultParametersDriveTheAudioInput) {
    const AudioOpenCase& c = GetParam();
    camsim::Camera cam(CamOptions(c.profile, false));
    QueryRun run;
    ASSERT_NO_FATAL_FAILURE(Query(cam, run));
    const auto offered = run.result.ParametersWithId(17);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0]->value, c.offered);

    // A codec the driver must change, whichever it picks.
    cam.SetParam("audioin_c0_s0_codectype", "g726");
    FakeOpenParameters params;
    FillOpenParameters(run.result, params);
    FakeLogSink log;
    FakeFrameAllocator allocator;
    FakeAudioSink sink{&allocator};
    FakeHostCodecList codecs{ip::kCodecG711MuLaw, ip::kCodecG711ALaw, ip::kCodecG726, ip::kCodecAac};
    {
        auto driver = library.CreateDriver();
        ASSERT_TRUE(driver && driver->Open(&log, &allocator, &params));
        EXPECT_NE(driver->GetAudioSender(), nullptr);  // the result's audio output (102)
        ip::IIPAudioCapture2* audio = driver->GetAudioCapture();
        ASSERT_NE(audio, nullptr);
        ASSERT_TRUE(audio->StartChannel(0, 0, &sink, &codecs));
        EXPECT_TRUE(sink.WaitForFrames(3, std::chrono::seconds(40))) << sink.FrameCount();
        EXPECT_TRUE(audio->StopChannel(0));
    }
    EXPECT_TRUE(allocator.ExpectAllFramesReleased());
    EXPECT_EQ(cam.Param("audioin_c0_s0_codectype"), std::string(c.deviceCodec));
    const auto frames = sink.Frames();
    ASSERT_FALSE(frames.empty());
    for (const AudioFrameRecord& f : frames) {
        ASSERT_EQ(f.codec, c.codec);
        ASSERT_EQ(f.sampleRate, c.rate);
        ASSERT_EQ(f.channel, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Each, QueryToOpenAudio, ::testing::ValuesIn(kAudioOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessarine::test
