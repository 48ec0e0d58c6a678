// The query command and record --discover as a user runs them, against the simulated camera: the
// user gives only the address and the login.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "camsim/camera.h"
#include "exit_codes.h"
#include "recording_media.h"
#include "tool_runner.h"

namespace tessarine::tool {
namespace {

namespace fs = std::filesystem;
using test::RunTool;
using test::ToolRun;
using namespace std::chrono_literals;

class ToolQuery : public ::testing::Test {
  protected:
    // Not done in SetUp because the profile differs from test to test. Each test calls it before
    // Device or Command, which read the port from cam.
    void Start(const std::string& profile) {
        camsim::CameraOptions options;
        options.profile = profile;
        cam = std::make_unique<camsim::Camera>(options);
        std::string error;
        ASSERT_TRUE(cam->Start(&error)) << error;
        // Device passes this same folder as --host-dir, so the file has to be in place before the
        // tool runs.
        std::ofstream(dir / "recengine.dll.version") << "7.4.4.0\n";
    }
    // The caller's arguments go last, so a case can repeat an option given here: the row with a
    // port in the host text adds a second --host, and that is the one that takes effect.
    std::vector<std::string> Device(const std::vector<std::string>& more = {}) const {
        std::vector<std::string> args = {"--host",     "127.0.0.1", "--port", std::to_string(cam->HttpPort()),
                                         "--host-dir", dir.string()};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    // The command has to be the first argument, so it is put in front of the options.
    std::vector<std::string> Command(const std::string& command, const std::vector<std::string>& more) const {
        std::vector<std::string> args = Device(more);
        args.insert(args.begin(), command);
        return args;
    }

    test::TestFolder folder;
    // Has to stay below folder, which is initialised first and owns the path.
    const fs::path& dir = folder.Path();
    std::unique_ptr<camsim::Camera> cam;
    // The password goes through the environment, since the tool refuses one on the command line.
    const std::vector<std::string> login = {"TESSARINE_PASSWORD=camsim"};
};

TEST_F(ToolQuery, PrintsWhatTheDeviceIsAndTheParametersToOpenItWith) {
    Start("camera");
    const ToolRun text = RunTool(Command("query", {}), login, 60s);
    ASSERT_EQ(text.code, kExitOk) << text.err;
    const std::string port = std::to_string(cam->HttpPort());
    EXPECT_EQ(text.out.rfind("Vivotek PZ8121 at 127.0.0.1:" + port + "\n", 0), 0u) << text.out;
    for (const std::string& line :
         {std::string("  codecs H.264, MPEG-4, MJPEG\n"),
          "  3=" + std::to_string(cam->RtspPort()) + "    RTSP port\n",
          std::string(
              "  14=3;video.mjpg!video2.mjpg!video3.mjpg;live.sdp!live2.sdp!live3.sdp    Vivotek streams\n"),
          std::string("  17=aac4,g711,g726    Selected audio input codecs\n"),
          std::string("  101=Count=1; IsStereo=0    Audio Input Parameters\n")})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << "in\n" << text.out;

    const ToolRun json = RunTool(Command("query", {"--json"}), login, 60s);
    ASSERT_EQ(json.code, kExitOk) << json.err;
    EXPECT_EQ(
        json.out.rfind(
            "{\"device\": \"127.0.0.1:" + port +
                "\", \"succeeded\": true, "
                "\"typeName\": \"Vivotek PZ8121\", \"address\": {\"host\": \"127.0.0.1\", \"port\": \"" +
                port + "\", \"user\": \"root\"}, \"capabilities\": {\"videoInputs\": 1, ",
            0),
        0u)
        << json.out;
    EXPECT_NE(json.out.find("{\"width\": 1280, \"height\": 720, \"frameInterval\": 40}"), std::string::npos);
    EXPECT_NE(json.out.find(
                  "{\"id\": 5, \"name\": \"PTZ capability flags\", \"flag\": true, \"value\": \"11111001\"}"),
              std::string::npos);
    EXPECT_EQ(json.out.find('\n'), json.out.size() - 1) << "one line";
    for (const ToolRun* run : {&text, &json})
        EXPECT_EQ((run->out + run->err).find("camsim"), std::string::npos) << "the password is never shown";
}

// --json: flags as true or false, null for a value the driver wrote as "(none)", the capability
// keys 11 and 12 named for what sets them, and the audio codec a recording would switch the device
// to (AAC unless a settings file names another; none without an audio input).
struct JsonCase {
    const char* name;
    const char* profile;
    const char* settings;  // Tessarine.xml in the host directory, or none
    std::vector<std::string> expected;
};

void PrintTo(const JsonCase& c, std::ostream* os) {
    *os << c.name;
}

class ToolQueryJson : public ToolQuery, public ::testing::WithParamInterface<JsonCase> {};

TEST_P(ToolQueryJson, SaysWhatIsTrue) {
    const JsonCase& c = GetParam();
    Start(c.profile);
    if (c.settings)
        std::ofstream(dir / "Tessarine.xml") << c.settings;
    const ToolRun run = RunTool(Command("query", {"--json"}), login, 60s);
    ASSERT_EQ(run.code, kExitOk) << run.err;
    for (const std::string& part : c.expected)
        EXPECT_NE(run.out.find(part), std::string::npos) << part << " in\n" << run.out;
    for (const char* wrong : {"(none)", "flag11", "flag12", "\"flag\": 1", "\"flag\": 0"})
        EXPECT_EQ(run.out.find(wrong), std::string::npos) << wrong << " in\n" << run.out;
    std::ofstream(dir / "answer.json") << run.out;
    std::string parsed;
    EXPECT_TRUE(test::Shell("python3 -c 'import json, sys; json.load(open(sys.argv[1]))' '" +
                                (dir / "answer.json").string() + "'",
                            parsed))
        << run.out;
}

const JsonCase kJsonCases[] = {
    {"Camera",
     "camera",
     nullptr,
     {"\"capabilities\": {\"videoInputs\": 1, \"ptz\": true, \"digitalInputs\": 2, \"digitalOutputs\": 1, "
      "\"audioInputs\": 1, \"mpeg4\": true, \"mjpeg\": true, \"h264\": true, \"rtspOnCurrentFirmware\": "
      "true}",
      "\"11\": 1, \"12\": 1}", "{\"id\": 16, \"name\": \"PTZ subtype\", \"flag\": true, \"value\": null}",
      "\"recordingAudioCodec\": \"aac\"}"}},
    {"SettingsFileNamesG726",
     "camera",
     "<Configuration><Default><AudioInputChannel><Codec>g726</Codec></AudioInputChannel></Default>"
     "</Configuration>",
     {"\"recordingAudioCodec\": \"g726\"}"}},
    {"OlderModelWithoutAudio",
     "ip7135",
     nullptr,
     {"\"ptz\": false", "\"audioInputs\": 0", "\"h264\": false", "\"rtspOnCurrentFirmware\": false",
      "\"11\": 0, \"12\": 0}", "\"recordingAudioCodec\": null}"}},
};

INSTANTIATE_TEST_SUITE_P(Each, ToolQueryJson, ::testing::ValuesIn(kJsonCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One failing run: args follow the device options, password is the bare value without its variable
// name, and message is a part of the expected error.
struct QueryFailureCase {
    const char* name;
    std::vector<std::string> args;
    const char* password;
    int code;
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failure would print the struct as raw bytes.
void PrintTo(const QueryFailureCase& c, std::ostream* os) {
    *os << c.name;
}

// The camera helpers come from ToolQuery, and the parameter interface adds GetParam.
class ToolQueryFailure : public ToolQuery, public ::testing::WithParamInterface<QueryFailureCase> {};

TEST_P(ToolQueryFailure, ExitsWithItsCodeAndOneLine) {
    const QueryFailureCase& c = GetParam();
    Start("camera");
    std::vector<std::string> args = Command("query", c.args);
    const ToolRun run = RunTool(args, {std::string("TESSARINE_PASSWORD=") + c.password}, 60s);
    EXPECT_EQ(run.code, c.code) << run.out << run.err;
    // This also covers empty output, for which the newline check at the end would compare npos
    // with npos and pass.
    EXPECT_EQ(run.err.rfind("tessarine query: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

// The first two rows reach the same exit code by different ways: with the probe the tool itself
// finds the login wrong, and with --no-probe the driver reports it. The last two use the right
// password, so the login cannot be what fails.
const QueryFailureCase kQueryFailures[] = {
    {"WrongPasswordAtTheProbe", {}, "wrong", kExitLoginFailed, "wrong user name or password"},
    {"WrongPasswordInTheDriver",
     {"--no-probe"},
     "wrong",
     kExitLoginFailed,
     "Failed to get camera properties, login failed (invalid credentials)"},
    {"PortInTheHostText",
     {"--no-probe", "--host", "127.0.0.1:80"},
     "camsim",
     kExitUnreachable,
     "Device address is invalid!"},
    {"NotAStandard",
     {"--standard", "secam"},
     "camsim",
     kExitUsage,
     "invalid --standard 'secam' (pal or ntsc)"},
};

// The row's name becomes part of the test's name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Each, ToolQueryFailure, ::testing::ValuesIn(kQueryFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// record --discover needs no stream type, input count, RTSP port or access names.
struct DiscoverCase {
    const char* name;
    const char* profile;
    std::vector<std::string> args;
    // Name inside the output folder; its number is the input and its extension follows the codec.
    const char* file;
    const char* discovered;
    const char* size;
};

void PrintTo(const DiscoverCase& c, std::ostream* os) {
    *os << c.name;
}

class ToolDiscover : public ToolQuery, public ::testing::WithParamInterface<DiscoverCase> {};

TEST_P(ToolDiscover, RecordsWithWhatTheDeviceSaid) {
    const DiscoverCase& c = GetParam();
    Start(c.profile);
    // The raw format gives a fixed file name such as input0.m4v, which the table can spell out;
    // container names carry the start time.
    std::vector<std::string> extra = {"--discover", "--format",    "raw", "-t",
                                      "3",          "--no-status", "-o",  (dir / "out").string()};
    extra.insert(extra.end(), c.args.begin(), c.args.end());
    const ToolRun run = RunTool(Command("record", extra), login, 90s);
    ASSERT_EQ(run.code, kExitOk) << run.out << run.err;
    EXPECT_NE(run.err.find(c.discovered), std::string::npos) << run.err;
    std::string size;
    // A low bound for a run of 3 s: it shows that pictures flow without depending on the machine's
    // speed. The call also sets size for the next check.
    EXPECT_GT(test::FramesFfprobeReads(dir / "out" / c.file, size), 3u);
    EXPECT_EQ(size, c.size);
}

// The first row names no size and gets 640x480, while the second asks for one. Inputs count from
// 0, so --input 3 is the last of the four and its file is input3.
const DiscoverCase kDiscoverCases[] = {
    {"Ip7135Mpeg4",
     "ip7135",
     {},
     "input0.m4v",
     "discovered Vivotek IP7135: MPEG-4, 1 video input",
     "640x480"},
    {"VideoServerFourthInput",
     "videoserver",
     {"--input", "3", "--size", "352x288"},
     "input3.h264",
     "discovered Vivotek VS8401: H.264, 4 video inputs",
     "352x288"},
};

INSTANTIATE_TEST_SUITE_P(Each, ToolDiscover, ::testing::ValuesIn(kDiscoverCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessarine::tool
