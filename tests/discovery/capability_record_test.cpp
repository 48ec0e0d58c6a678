// The whole result record of a capability query, through the exports against every profile of the
// simulated camera, in both video standards and with host engines before and from the first one
// that accepts AAC; the requests the device received, in order.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "query_host.h"
#include "support/host_dir.h"

namespace tessarine::test {
namespace {

const std::vector<std::string> kCurrentRequests = {
    "/cgi-bin/admin/getparam.cgi?system_info_modelname", "/cgi-bin/admin/getparam.cgi?capability&status",
    "/cgi-bin/admin/getparam.cgi?capability", "/cgi-bin/admin/getparam.cgi?videoin",
    "/cgi-bin/admin/getparam.cgi?network"};

// No preset count in the capability group: the presets are counted instead.
const std::vector<std::string> kVideoServerRequests = {"/cgi-bin/admin/getparam.cgi?system_info_modelname",
                                                       "/cgi-bin/admin/getparam.cgi?capability&status",
                                                       "/cgi-bin/admin/getparam.cgi?capability",
                                                       "/cgi-bin/admin/getparam.cgi?camctrl_c0_preset",
                                                       "/cgi-bin/admin/getparam.cgi?videoin",
                                                       "/cgi-bin/admin/getparam.cgi?network"};

const std::vector<std::string> kOlderRequests = {"/cgi-bin/admin/getparam.cgi?system_info_modelname",
                                                 "/cgi-bin/admin/getparam.cgi?system.modelname",
                                                 "/cgi-bin/admin/getparam.cgi?capability&status",
                                                 "/cgi-bin/admin/getparam.cgi?system&video&network",
                                                 "/cgi-bin/admin/getparam.cgi?capability",
                                                 "/cgi-bin/admin/getparam.cgi?camctrl_c0_preset"};

// {HTTP} and {RTSP} stand for the device's ports, {AAC} for "aac4," when the host engine takes AAC.
const char* const kCameraTail =
    "7 JPEG over HTTP | 0 0 | 0\n"
    "8 Frame-Mode Option | 0 0 | 0\n"
    "9 Discontinued Device | 0 0 | 0\n"
    "10 PTZ min speed | 0 0 | 1\n"
    "11 PTZ max speed | 0 0 | 5\n"
    "12 Zoom min speed | 0 0 | 1\n"
    "13 Zoom max speed | 0 0 | 5\n"
    "15 PTZ type | 0 0 | 0\n"
    "16 PTZ subtype | 1 0 | (none)\n"
    "17 Selected audio input codecs | 1 0 | {AAC}g711,g726\n"
    "18 Selected audio output codecs | 1 0 | g711,g726\n";

const char* const kVideoServerTail =
    "14 Vivotek streams | 1 0 | 2;video1s1.mjpg!video1s2.mjpg,video2s1.mjpg!video2s2.mjpg,"
    "video3s1.mjpg!video3s2.mjpg,video4s1.mjpg!video4s2.mjpg;live1s1.sdp!live1s2.sdp,live2s1.sdp!live2s2.sdp,"
    "live3s1.sdp!live3s2.sdp,live4s1.sdp!live4s2.sdp\n"
    "4 Preset count | 0 0 | 0\n"
    "5 PTZ capability flags | 1 0 | 00000001\n"
    "7 JPEG over HTTP | 0 0 | 0\n"
    "8 Frame-Mode Option | 0 0 | 1\n"
    "9 Discontinued Device | 0 0 | 0\n"
    "10 PTZ min speed | 0 0 | 0\n"
    "11 PTZ max speed | 0 0 | 0\n"
    "12 Zoom min speed | 0 0 | 0\n"
    "13 Zoom max speed | 0 0 | 0\n"
    "15 PTZ type | 0 0 | 0\n"
    "16 PTZ subtype | 1 0 | (none)\n"
    "17 Selected audio input codecs | 1 0 | {AAC}g711,g726\n"
    "18 Selected audio output codecs | 1 0 | g711,g726\n";

// The older devices: no PTZ, no audio, discontinued.
const char* const kOlderTail =
    "4 Preset count | 0 0 | 0\n"
    "5 PTZ capability flags | 1 0 | 00000001\n"
    "7 JPEG over HTTP | 0 0 | 1\n"
    "8 Frame-Mode Option | 0 0 | 0\n"
    "9 Discontinued Device | 0 0 | 1\n"
    "10 PTZ min speed | 0 0 | 0\n"
    "11 PTZ max speed | 0 0 | 0\n"
    "12 Zoom min speed | 0 0 | 0\n"
    "13 Zoom max speed | 0 0 | 0\n"
    "15 PTZ type | 0 0 | 0\n"
    "16 PTZ subtype | 1 0 | (none)\n"
    "17 Selected audio input codecs | 1 0 | (none)\n"
    "18 Selected audio output codecs | 1 0 | (none)\n";

// What a profile's record says before its tail, apart from the model and the video standards.
struct Profile {
    const char* caps;
    const char* palRates;   // the "sizes" and "intervals" lines at 25 frames per second
    const char* ntscRates;  // and at 30
    bool audio;
    char cameraType;
    const char* rtspPort;
    const char* more;  // the lines after the RTSP port
};

// 30 frames per second everywhere does not lower the default rate of 25.
const Profile kCamera = {
    "0=1 2=2 3=1 4=1 1=1 11=1 12=1 7=1 6=1 8=1 4=1",
    "sizes 176x144/176/144@40 320x240/320/240@40 640x480/640/480@40 800x600/800/600@40 1280x720/1280/720@40\n"
    "intervals [1] 1000 500 333 200 125 100 67 50 40 default 40\n",
    "sizes 176x144/176/144@33 320x240/320/240@33 640x480/640/480@33 800x600/800/600@33 1280x720/1280/720@33\n"
    "intervals [1] 1000 500 333 200 125 100 67 50 40 33 default 40\n",
    true,
    '1',
    "{RTSP}",
    "14 Vivotek streams | 1 0 | 3;video.mjpg!video2.mjpg!video3.mjpg;live.sdp!live2.sdp!live3.sdp\n"
    "4 Preset count | 0 0 | 20\n"
    "5 PTZ capability flags | 1 0 | 11111001\n"};

// The device's own video mode decides the named heights.
const Profile kVideoServer = {
    "0=4 2=4 3=4 4=1 11=1 12=1 7=1 6=1 8=1 4=1",
    "sizes 176x144/176/144@40 352x288/352/288@40 704x576/704/576@40 720x576/720/576@40\n"
    "intervals [1] 1000 500 333 200 125 100 67 50 40 default 40\n",
    "sizes 176x120/176/120@33 352x240/352/240@33 704x480/704/480@33 720x480/720/480@33\n"
    "intervals [1] 1000 500 333 200 125 100 67 50 40 33 default 40\n",
    true,
    '2',
    "{RTSP}",
    ""};

const Profile kVs2403 = {"0=4 2=4 3=4 11=0 12=0 7=1",
                         "sizes 176x144/176/144@40 352x288/352/288@40 704x288/704/288@40 704x576/704/576@40\n"
                         "intervals [1] 1000 500 333 200 167 143 100 83 67 50 40 default 83\n",
                         "sizes 176x120/176/120@33 352x240/352/240@33 704x240/704/240@33 704x480/704/480@33\n"
                         "intervals [1] 1000 500 333 200 167 143 100 83 67 50 40 33 default 67\n",
                         false,
                         '0',
                         "554",
                         "14 Vivotek streams | 1 0 | 4;;\n"};

// The IP7135 and the IP7131. The model's first digit is 7: JPEG over HTTP, although it streams
// MPEG-4 over RTSP. Video mode 60 adds 30 frames per second.
const Profile kIp71 = {"0=1 2=1 11=0 12=0 6=1",
                       "sizes 160x120/160/120@40 176x144/176/144@40 320x240/320/240@40 640x480/640/480@40\n"
                       "intervals [1] 1000 500 333 200 100 67 50 40 default 67\n",
                       "sizes 160x120/160/120@33 176x144/176/144@33 320x240/320/240@33 640x480/640/480@33\n"
                       "intervals [1] 1000 500 333 200 100 67 50 40 33 default 67\n",
                       false,
                       '0',
                       "{RTSP}",
                       "14 Vivotek streams | 1 0 | 4;;live.sdp\n"};

struct RecordCase {
    const char* name;
    const char* profile;
    const char* model;
    bool ntsc;              // the device's video standard
    uint8_t hostStandard;   // what the host says when it creates the module
    char cameraStandard;    // what the record names the device's standard
    const Profile* record;  // before the tail
    const char* tail;
    const std::vector<std::string>* requests;
};

void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << c.name;
}

// The record without its tail: the video standard is the host's.
std::string Record(const RecordCase& c) {
    const Profile& p = *c.record;
    std::string lines = std::string("type Vivotek ") + c.model + "\ncaps " + p.caps + "\n";
    lines += c.ntsc ? p.ntscRates : p.palRates;
    lines += "address 127.0.0.1 {HTTP} root camsim\n";
    if (p.audio)
        lines +=
            "101 Audio Input Parameters | 1 0 | Count=1; IsStereo=0\n"
            "102 Audio Output Parameters | 1 0 | Count=1; IsStereo=0\n";
    lines += "1 Video standard | 0 0 | " + std::to_string(c.hostStandard) + "\n";
    lines += std::string("2 Camera video standard | 0 0 | ") + c.cameraStandard + "\n";
    lines += std::string("6 Camera type | 0 0 | ") + p.cameraType + "\n";
    return lines + "3 RTSP port | 0 0 | " + p.rtspPort + "\n" + p.more;
}

const RecordCase kRecordCases[] = {
    {"CameraPal", "camera", "PZ8121", false, 0, '0', &kCamera, kCameraTail, &kCurrentRequests},
    {"CameraNtsc", "camera", "PZ8121", true, 1, '1', &kCamera, kCameraTail, &kCurrentRequests},
    {"VideoServerPal", "videoserver", "VS8401", false, 0, '0', &kVideoServer, kVideoServerTail,
     &kVideoServerRequests},
    // The host says PAL.
    {"VideoServerNtscOnAPalHost", "videoserver", "VS8401", true, 0, '1', &kVideoServer, kVideoServerTail,
     &kVideoServerRequests},
    {"Vs2403Pal", "vs2403", "VS2403", false, 0, '0', &kVs2403, kOlderTail, &kOlderRequests},
    {"Vs2403Ntsc", "vs2403", "VS2403", true, 1, '1', &kVs2403, kOlderTail, &kOlderRequests},
    // The camera video standard stays PAL in video mode 60.
    {"Ip7135Pal", "ip7135", "IP7135", false, 0, '0', &kIp71, kOlderTail, &kOlderRequests},
    {"Ip7135Ntsc", "ip7135", "IP7135", true, 1, '0', &kIp71, kOlderTail, &kOlderRequests},
    {"Ip7131Pal", "ip7131", "IP7131", false, 0, '0', &kIp71, kOlderTail, &kOlderRequests},
    {"Ip7131Ntsc", "ip7131", "IP7131", true, 1, '0', &kIp71, kOlderTail, &kOlderRequests},
};

class CapabilityRecord : public ::testing::TestWithParam<RecordCase> {
  protected:
    void SetUp() override { ASSERT_TRUE(library.Complete()) << library.Error(); }
    void TearDown() override {
        for (const auto& dir : hostDirs)
            std::filesystem::remove_all(dir);
    }

    DriverLibrary library;
    std::vector<std::string> hostDirs;
};

TEST_P(CapabilityRecord, IsWrittenWholeForHostEnginesBeforeAndFromAac) {
    const RecordCase& c = GetParam();
    camsim::Camera cam(CamOptions(c.profile, c.ntsc));
    std::string error;
    ASSERT_TRUE(cam.Start(&error)) << error;
    const struct {
        const char* version;
        const char* aac;
    } engines[] = {{"7.4.3.9", ""}, {"7.4.4.0", "aac4,"}};
    for (const auto& engine : engines) {
        SCOPED_TRACE(engine.version);
        hostDirs.push_back(UseHostDirectory(engine.version));
        cam.ClearRequests();
        QueryRun run;
        ASSERT_TRUE(
            RunQuery(library, run, c.hostStandard, "127.0.0.1", cam.HttpPort(), cam.User(), cam.Password()));
        ASSERT_EQ(run.callback.SucceededCount(), 1u) << run.callback.LastErrorText();
        EXPECT_EQ(run.callback.ReportCount(), 1u);
        std::string expected = Record(c) + c.tail;
        expected = ReplaceAll(expected, "{HTTP}", std::to_string(cam.HttpPort()));
        expected = ReplaceAll(expected, "{RTSP}", std::to_string(cam.RtspPort()));
        expected = ReplaceAll(expected, "{AAC}", engine.aac);
        EXPECT_EQ(RecordText(run.result), expected);
        EXPECT_EQ(cam.RequestTargets(), *c.requests);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryProfile, CapabilityRecord, ::testing::ValuesIn(kRecordCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An older camera that offers 60 frames per second: every size gets the interval of that rate
// (not 0), and 60 itself stays out of the interval list.
TEST(CapabilityRecordOlder, SixtyFramesPerSecondGiveTheirRealInterval) {
    DriverLibrary library;
    ASSERT_TRUE(library.Complete()) << library.Error();
    const std::string dir = UseHostDirectory();
    camsim::Camera cam(CamOptions("ip7135", false));
    std::string error;
    ASSERT_TRUE(cam.Start(&error)) << error;
    cam.SetParam("video.maxframe", "60");
    QueryRun run;
    ASSERT_TRUE(RunQuery(library, run, 0, "127.0.0.1", cam.HttpPort(), cam.User(), cam.Password()));
    ASSERT_EQ(run.callback.SucceededCount(), 1u) << run.callback.LastErrorText();
    const std::string text = RecordText(run.result);
    EXPECT_NE(
        text.find("sizes 160x120/160/120@17 176x144/176/144@17 320x240/320/240@17 640x480/640/480@17\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("intervals [1] 1000 500 333 200 100 67 50 40 default 17\n"), std::string::npos)
        << text;
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tessarine::test
