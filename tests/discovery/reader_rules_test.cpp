// The reader's rules for what devices answer, one device answer changed at a time on the simulated
// camera: picture sizes and frame rates, codecs, models, PTZ flags, presets and the settings file's
// model capability.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "query_host.h"
#include "support/host_dir.h"

namespace tessarine::test {
namespace {

struct RuleCase {
    const char* name;
    const char* profile;
    std::vector<std::pair<std::string, std::string>> params;  // device answers changed
    std::vector<std::string> lines;  // lines the record holds; empty for a failing case
    const char* settings = nullptr;  // Tessarine.xml, when given
};

void PrintTo(const RuleCase& c, std::ostream* os) {
    *os << c.name;
}

const char* const kSettings = R"(<?xml version="1.0" encoding="utf-8"?>
<Configuration>
  <Default>
    <PTZ>
      <DeafultCapability type="3" subtype="other" minmove="1" maxmove="4" minzoom="1" maxzoom="4"/>
      <SpecCapability device="PZ81" type="1" subtype="XY" minmove="2" maxmove="9" minzoom="3" maxzoom="7"/>
    </PTZ>
  </Default>
</Configuration>
)";

const RuleCase kRuleCases[] = {
    // A missing rate is filled with the standard's; the default rate stays at 25.
    {"TwoSizesOneRate",
     "camera",
     {{"capability_videoin_resolution", "1280x720,640x480"}, {"capability_videoin_maxframerate", "30"}},
     {"sizes 1280x720/1280/720@33 640x480/640/480@40\n",
      "intervals [1] 1000 500 333 200 125 100 67 50 40 33 default 40\n", "6 Camera type | 0 0 | 1\n"}},
    {"RatesPerSizeLowerTheDefault",
     "camera",
     {{"capability_videoin_resolution", "1280x720,640x480"}, {"capability_videoin_maxframerate", "15,30"}},
     {"sizes 1280x720/1280/720@67 640x480/640/480@33\n",
      "intervals [1] 1000 500 333 200 125 100 67 50 40 33 default 67\n"}},
    {"NamedSizesPal",
     "camera",
     {{"capability_videoin_resolution", "QCIF,CIF,4CIF"}, {"capability_videoin_maxframerate", ""}},
     {"sizes 176x144/176/144@40 352x288/352/288@40 704x576/704/576@40\n", "6 Camera type | 0 0 | 2\n"}},
    // Once a numeric size was read, named ones are not.
    {"NumericThenNamed",
     "camera",
     {{"capability_videoin_resolution", "640x480,CIF"}, {"capability_videoin_maxframerate", "25,25"}},
     {"sizes 640x480/640/480@40\n", "6 Camera type | 0 0 | 1\n"}},
    {"TwoCodecs",
     "camera",
     {{"capability_videoin_codec", "h264,mjpeg"}},
     {"caps 0=1 2=2 3=1 4=1 1=1 11=1 12=1 8=1 7=1 4=1\n"}},
    {"NoPtz",
     "camera",
     {{"capability_ptzenabled", "0"}},
     {"caps 0=1 2=2 3=1 4=1 11=1 12=1 7=1 6=1 8=1 4=1\n", "5 PTZ capability flags | 1 0 | 00000001\n",
      "10 PTZ min speed | 0 0 | 0\n", "11 PTZ max speed | 0 0 | 0\n", "13 Zoom max speed | 0 0 | 0\n"}},
    // Bit 7 set turns flag 7 off.
    {"PtzBitSeven",
     "camera",
     {{"capability_ptzenabled", "129"}},
     {"5 PTZ capability flags | 1 0 | 10000000\n"}},
    // Counting stops at the first missing name: i21 after a gap does not count.
    {"PresetsCountedWithoutCount",
     "camera",
     {{"capability_npreset", "0"}, {"camctrl_c0_preset_i21_name", "far"}},
     {"4 Preset count | 0 0 | 20\n"}},
    {"SonyModel",
     "camera",
     {{"system_info_modelname", "snc-h120"}},
     {"type Sony snc-h120\n", "7 JPEG over HTTP | 0 0 | 0\n"}},
    // The first digit 7 makes a JPEG-over-HTTP device, which gets no keys 11 and 12.
    {"JpegOverHttpModel",
     "camera",
     {{"system_info_modelname", "IP7137"}},
     {"type Vivotek IP7137\n", "caps 0=1 2=2 3=1 4=1 1=1 11=0 12=0 7=1 6=1 8=1 4=1\n",
      "7 JPEG over HTTP | 0 0 | 1\n"}},
    {"ModelCapabilityFromTheSettingsFile",
     "camera",
     {{"capability_ptz_panspeedlv", "0"}, {"capability_ptz_zoomspeedlv", ""}},
     {"10 PTZ min speed | 0 0 | 2\n", "11 PTZ max speed | 0 0 | 9\n", "12 Zoom min speed | 0 0 | 3\n",
      "13 Zoom max speed | 0 0 | 7\n", "15 PTZ type | 0 0 | 1\n", "16 PTZ subtype | 1 0 | XY\n"},
     kSettings},
    // The device's speed levels replace the maxima of the settings file.
    {"DeviceSpeedLevelsWin",
     "camera",
     {},
     {"11 PTZ max speed | 0 0 | 5\n", "13 Zoom max speed | 0 0 | 5\n"},
     kSettings},
    {"AudioOutputWithoutCodecs",
     "camera",
     {{"capability_audioout_codec", "pcm"}},
     {"101 Audio Input Parameters | 1 0 | Count=1; IsStereo=0\n1 Video standard",
      "18 Selected audio output codecs | 1 0 | (none)\n"}},
    // Failures: the comparison of codec names is exact; no sizes; an older model of another kind.
    {"CodecNamesAreExact", "camera", {{"capability_videoin_codec", "H264"}}, {}},
    {"NoSizes", "camera", {{"capability_videoin_resolution", ""}}, {}},
    {"OlderModelOfAnotherKind", "ip7135", {{"system.modelname", "IP3121"}}, {}},
    {"OlderCameraWithoutAccessName", "ip7135", {{"network.accessname", ""}}, {}},
};

class ReaderRules : public ::testing::TestWithParam<RuleCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(library.Complete()) << library.Error();
        hostDir = UseHostDirectory("7.4.4.0");
    }
    void TearDown() override { std::filesystem::remove_all(hostDir); }

    DriverLibrary library;
    std::string hostDir;
};

TEST_P(ReaderRules, ShapeTheRecord) {
    const RuleCase& c = GetParam();
    if (c.settings)
        std::ofstream(hostDir + "Tessarine.xml") << c.settings;
    camsim::Camera cam(CamOptions(c.profile, false));
    std::string error;
    ASSERT_TRUE(cam.Start(&error)) << error;
    for (const auto& [name, value] : c.params)
        cam.SetParam(name, value);
    QueryRun run;
    ASSERT_TRUE(RunQuery(library, run, 0, "127.0.0.1", cam.HttpPort(), cam.User(), cam.Password()));
    EXPECT_EQ(run.callback.ReportCount(), 1u);
    if (c.lines.empty()) {
        EXPECT_EQ(run.callback.FailedCount(), 1u);
        EXPECT_EQ(run.callback.LastErrorClass(), ip::kQueryOtherFailure);
        EXPECT_EQ(run.callback.LastErrorText(), "Failed to get camera properties");
        EXPECT_TRUE(run.result.parameters.empty());
        return;
    }
    ASSERT_EQ(run.callback.SucceededCount(), 1u) << run.callback.LastErrorText();
    const std::string record = RecordText(run.result);
    for (const std::string& line : c.lines)
        EXPECT_NE(record.find(line), std::string::npos) << line << "not in\n" << record;
}

INSTANTIATE_TEST_SUITE_P(Each, ReaderRules, ::testing::ValuesIn(kRuleCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessarine::test
