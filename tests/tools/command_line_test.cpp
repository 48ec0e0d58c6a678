#include "command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "demo_options.h"
#include "record_options.h"
#include "tessarine/types.h"

namespace tessarine::tool {
namespace {

namespace ip = velmora::ipcapture;
using Kind = ParseOutcome::Kind;

// Without the reset, values from an earlier command line would survive in the same object and pass
// for defaults or for results of this one.
ParseOutcome Parse(std::vector<std::string> args, RecordOptions& options) {
    options = RecordOptions{};
    return ParseRecordArguments(args, options);
}

// Mixes the two ways of giving a value, "--port=8080" and "--host cam1", with short options, flags
// and bare N=VALUE arguments, so that one kind cannot swallow its neighbour.
TEST(RecordArguments, DeviceRecordingAndParameterOptions) {
    RecordOptions o;
    const ParseOutcome outcome = Parse({"--host",      "cam1",        "--port=8080",
                                        "--user",      "admin",       "--stream",
                                        "mpeg4",       "--inputs",    "4",
                                        "--input",     "3,1",         "--rtsp-port",
                                        "8554",        "-o",          "clips",
                                        "-t",          "90s",         "--size",
                                        "1280x720",    "--fps",       "30",
                                        "--quality",   "80",          "--timeout",
                                        "2.5",         "14=4;a;b",    "-p",
                                        "9=1",         "--params",    "cam.params",
                                        "--overwrite", "--no-status", "--frame-timeout",
                                        "0",           "--log-level", "error",
                                        "--model",     "VS8401"},
                                       o);
    // The fields mean nothing after a failed parse, so the test stops here and prints the parser's
    // message.
    ASSERT_EQ(outcome.kind, Kind::Run) << outcome.error;
    EXPECT_EQ(o.device.host, "cam1");
    EXPECT_EQ(o.device.port, 8080);
    EXPECT_EQ(o.device.user, "admin");
    EXPECT_EQ(o.device.streamType, ip::kStreamTypeMPEG4);
    EXPECT_EQ(o.device.inputs, 4u);
    // Given as "3,1" but expected in ascending order. Input 3 is valid because --inputs 4 allows 0
    // to 3.
    EXPECT_EQ(o.selectedInputs, (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(o.device.rtspPort, 8554);
    EXPECT_EQ(o.outputDirectory, "clips");
    EXPECT_EQ(o.durationMs, 90000u);
    EXPECT_EQ(o.width, 1280u);
    EXPECT_EQ(o.height, 720u);
    // 1000 ms / 30 frames is 33.3, kept as a whole 33.
    EXPECT_EQ(o.frameIntervalMs, 33u);
    EXPECT_EQ(o.quality, 80u);
    EXPECT_EQ(o.device.timeoutMs, 2500u);
    // The number ends at the equals sign and the rest stays one text, semicolons included:
    // "14=4;a;b" is parameter 14 with "4;a;b".
    EXPECT_EQ(*o.device.parameterArguments.Find(14), "4;a;b");
    EXPECT_EQ(*o.device.parameterArguments.Find(9), "1");
    // The test creates no such file and still expects Run, so parsing has to note the name without
    // opening it.
    EXPECT_EQ(o.device.parameterFiles, (std::vector<std::string>{"cam.params"}));
    EXPECT_TRUE(o.overwrite);
    EXPECT_FALSE(o.status);
    EXPECT_EQ(o.frameTimeoutMs, 0u);
    EXPECT_EQ(o.device.logLevel, 1u);
    EXPECT_EQ(o.device.model, "VS8401");
}

// A host is enough for a valid command line; the other values checked here come from the defaults.
TEST(RecordArguments, Defaults) {
    RecordOptions o;
    ASSERT_EQ(Parse({"--host", "10.0.0.5"}, o).kind, Kind::Run);
    EXPECT_EQ(o.device.port, 80);
    EXPECT_EQ(o.device.user, "root");
    EXPECT_EQ(o.device.streamType, ip::kStreamTypeH264);
    EXPECT_EQ(o.device.inputs, 1u);
    EXPECT_TRUE(o.selectedInputs.empty());
    EXPECT_EQ(o.durationMs, 0u);
    EXPECT_EQ(o.device.timeoutMs, 10000u);
    EXPECT_TRUE(o.device.probe);
    EXPECT_TRUE(o.mjpegMultipart);
    EXPECT_EQ(o.outputDirectory, ".");
    // Unset differs from a default value here: it lets the port from a parameter file stand when
    // no option names one.
    EXPECT_FALSE(o.device.rtspPort);
    EXPECT_FALSE(o.device.rtspPaths);
}

TEST(RecordArguments, TraceTransportAndOlderFirmware) {
    RecordOptions o;
    ASSERT_EQ(Parse({"--host", "h", "--log-level", "trace", "--transport", "tcp", "--rtp-blocksize", "1400",
                     "--older-firmware"},
                    o)
                  .kind,
              Kind::Run);
    EXPECT_EQ(o.device.logLevel, 4u);
    EXPECT_EQ(o.device.transport, RtpTransport::Tcp);
    EXPECT_EQ(o.device.rtpBlocksize, 1400u);
    HostParameters parameters;
    std::string error;
    // The older-firmware option shows up as parameter 9 after collection, not in the parse result.
    ASSERT_TRUE(CollectHostParameters(o.device, parameters, error)) << error;
    EXPECT_EQ(*parameters.Find(9), "1");
    // N=VALUE arguments still override what the options say.
    ASSERT_EQ(Parse({"--host", "h", "--older-firmware", "9=0", "--log-level", "4"}, o).kind, Kind::Run);
    EXPECT_EQ(o.device.logLevel, 4u);
    // The object still holds "1" for parameter 9 from the first collection, so the "0" has to come
    // from this call.
    ASSERT_TRUE(CollectHostParameters(o.device, parameters, error)) << error;
    EXPECT_EQ(*parameters.Find(9), "0");
}

// Names are matched without regard to case, and the number 3 means the same as h264. The last two
// rows share one stream type and differ in the HTTP flag alone.
TEST(RecordArguments, StreamTypes) {
    struct Case {
        const char* text;
        uint32_t type;
        bool http;
    };
    for (const Case& c :
         {Case{"h264", ip::kStreamTypeH264, false}, Case{"H264", ip::kStreamTypeH264, false},
          Case{"3", ip::kStreamTypeH264, false}, Case{"mpeg4", ip::kStreamTypeMPEG4, false},
          Case{"mjpeg", ip::kStreamTypeMJPEG, false}, Case{"mjpeg-http", ip::kStreamTypeMJPEG, true}}) {
        RecordOptions o;
        ASSERT_EQ(Parse({"--host", "h", "--stream", c.text}, o).kind, Kind::Run) << c.text;
        EXPECT_EQ(o.device.streamType, c.type) << c.text;
        EXPECT_EQ(o.device.mjpegOverHttp, c.http) << c.text;
    }
}

TEST(RecordArguments, ErrorsAreOneLineAndNameTheFault) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // Apart from the first two, the rows name a host, so the missing-host error cannot hide the
    // one being tested. Several values sit right at a limit: ports 0 and 65536, quality 101, block
    // size 100. Input 1 fails because inputs count from 0 and the default is a single one.
    const Case cases[] = {
        {{}, "needs --host"},
        {{"--host"}, "--host needs a value"},
        {{"--host", "h", "--stream", "vp9"}, "unknown stream type 'vp9'"},
        {{"--host", "h", "--password", "secret"}, "not taken from the command line"},
        {{"--host", "h", "--password=secret"}, "not taken from the command line"},
        {{"--host", "h", "--port", "0"}, "invalid --port '0'"},
        {{"--host", "h", "--port", "65536"}, "invalid --port"},
        {{"--host", "h", "--input", "1"}, "input 1 does not exist"},
        {{"--host", "h", "--inputs", "2", "--input", "0,x"}, "invalid --input"},
        {{"--host", "h", "--size", "640"}, "invalid --size"},
        {{"--host", "h", "--fps", "0"}, "invalid --fps"},
        {{"--host", "h", "--quality", "101"}, "invalid --quality"},
        {{"--host", "h", "--duration", "soon"}, "invalid --duration"},
        {{"--host", "h", "--mjpeg-file", "avi"}, "invalid --mjpeg-file"},
        {{"--host", "h", "--audio-codec", "mp3"}, "invalid --audio-codec 'mp3'"},
        {{"--host", "h", "--audio", "--audio-file", "flac"}, "invalid --audio-file"},
        {{"--host", "h", "200=1"}, "out of range"},
        {{"--host", "h", "--bogus"}, "unknown option '--bogus'"},
        {{"--host", "h", "stray"}, "unexpected argument 'stray'"},
        {{"--host", "h", "--no-probe=1"}, "takes no value"},
        {{"--host", "h", "--transport", "sctp"}, "invalid --transport 'sctp' (udp, tcp or multicast)"},
        // The driver ignores a block size of 100 or less.
        {{"--host", "h", "--rtp-blocksize", "100"}, "invalid --rtp-blocksize '100' (101 to 65535)"},
        {{"--host", "h", "--log-level", "debug"}, "(error, warning, info, trace or none)"},
    };
    for (const Case& c : cases) {
        RecordOptions o;
        const ParseOutcome outcome = Parse(c.args, o);
        // EXPECT instead of ASSERT lets the remaining rows run after a failure, and the expected
        // text tells which row it was.
        EXPECT_EQ(outcome.kind, Kind::Error) << c.says;
        EXPECT_NE(outcome.error.find(c.says), std::string::npos) << outcome.error;
        EXPECT_EQ(outcome.error.find('\n'), std::string::npos) << outcome.error;
    }
}

TEST(RecordArguments, HelpWinsOverEverythingElse) {
    RecordOptions o;
    // This line has no host, which would otherwise be an error, so Help shows that the check for
    // required options gives way.
    EXPECT_EQ(Parse({"--stream", "h264", "--help"}, o).kind, Kind::Help);
    EXPECT_EQ(Parse({"-h"}, o).kind, Kind::Help);
    DemoOptions d;
    EXPECT_EQ(ParseDemoArguments({"--help"}, d).kind, Kind::Help);
}

TEST(DemoArguments, OptionsAndErrors) {
    DemoOptions d;
    ASSERT_EQ(ParseDemoArguments({"-o", "out", "-t", "2", "--no-mjpeg", "--camsim", "/x/camsim"}, d).kind,
              Kind::Run);
    EXPECT_EQ(d.outputDirectory, "out");
    EXPECT_EQ(d.durationMs, 2000u);
    EXPECT_FALSE(d.mjpeg);
    EXPECT_EQ(d.camsim, "/x/camsim");
    // A fresh object is needed because parsing has already changed d; its values come from the
    // struct's own initializers.
    DemoOptions defaults;
    EXPECT_EQ(defaults.outputDirectory, "tessarine-demo");
    EXPECT_EQ(defaults.durationMs, 5000u);
    // Zero is a valid duration for ParseDurationMs, so the demo parser has to refuse it itself.
    EXPECT_EQ(ParseDemoArguments({"-t", "0"}, d).kind, Kind::Error);
    EXPECT_EQ(ParseDemoArguments({"--host", "x"}, d).kind, Kind::Error);
}

// A number without a unit counts as seconds, and fractions are allowed: 2.5 becomes 2500 ms.
TEST(ValueParsers, Durations) {
    EXPECT_EQ(ParseDurationMs("10"), 10000u);
    EXPECT_EQ(ParseDurationMs("2.5"), 2500u);
    // The unit has to be read as a whole: taking the final "s" alone would leave "500m", which is
    // not a number.
    EXPECT_EQ(ParseDurationMs("500ms"), 500u);
    EXPECT_EQ(ParseDurationMs("90s"), 90000u);
    EXPECT_EQ(ParseDurationMs("2m"), 120000u);
    EXPECT_EQ(ParseDurationMs("1h"), 3600000u);
    // Zero is a result and not a failure, so a failed parse must return no value instead of 0.
    EXPECT_EQ(ParseDurationMs("0"), 0u);
    EXPECT_FALSE(ParseDurationMs(""));
    EXPECT_FALSE(ParseDurationMs("s"));
    EXPECT_FALSE(ParseDurationMs("."));
    EXPECT_FALSE(ParseDurationMs("1.2.3"));
    EXPECT_FALSE(ParseDurationMs("-1"));
    EXPECT_FALSE(ParseDurationMs("10x"));
    // As milliseconds this is about 10^14, far beyond 32 bits; it has to be refused, not wrapped
    // to a smaller duration.
    EXPECT_FALSE(ParseDurationMs("99999999999"));
}

TEST(ValueParsers, UnsignedInRange) {
    EXPECT_EQ(ParseUnsigned("80", 1, 65535), 80u);
    EXPECT_FALSE(ParseUnsigned("", 0, 10));
    // A sign is refused here even before a valid digit, unlike in the check of parameter 1 further
    // down.
    EXPECT_FALSE(ParseUnsigned("+1", 0, 10));
    EXPECT_FALSE(ParseUnsigned("11", 0, 10));
    // Wrapped to 32 bits this would be 1215752191, which lies inside the range, so the overflow
    // itself has to be detected.
    EXPECT_FALSE(ParseUnsigned("99999999999", 0, 0xFFFFFFFF));
}

// The folder name contains the test's name, so tests of this fixture running in parallel processes
// do not delete each other's files in TearDown.
class HostParameterCollection : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("tessarine-params-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Write(const std::string& name, const std::string& text) {
        const auto path = dir_ / name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out.
        std::ofstream(path) << text;
        return path.string();
    }
    std::filesystem::path dir_;
};

TEST_F(HostParameterCollection, ArgumentsOverrideFilesWhichOverrideDefaults) {
    DeviceOptions device;
    device.rtspPort = 8554;
    // Parameter 9 is in both files and the later file wins with "0". Parameter 17 is in the second
    // file and in the arguments, where "y" wins. Parameter 6 is set once and survives as "2".
    device.parameterFiles = {Write("a.params", "6=2\n9=1\n"), Write("b.params", "9=0\n17=x\n")};
    device.parameterArguments.Set(17, "y");
    HostParameters parameters;
    std::string error;
    ASSERT_TRUE(CollectHostParameters(device, parameters, error)) << error;
    EXPECT_EQ(*parameters.Find(1), "0");
    EXPECT_EQ(*parameters.Find(3), "8554");
    EXPECT_EQ(*parameters.Find(6), "2");
    EXPECT_EQ(*parameters.Find(9), "0");
    EXPECT_EQ(*parameters.Find(17), "y");
    EXPECT_EQ(*parameters.Find(14), DefaultAccessNames(1));
    // Find returns null for a parameter that no source has set, so a test must be sure of a value
    // before it dereferences the result.
    EXPECT_EQ(parameters.Find(7), nullptr);
}

TEST_F(HostParameterCollection, PathOptionsReplaceTheirListOfParameterFourteen) {
    RecordOptions o;
    ASSERT_EQ(Parse({"--host", "h", "--rtsp-path", "test", "--rtsp-port", "8554"}, o).kind, Kind::Run);
    HostParameters parameters;
    std::string error;
    ASSERT_TRUE(CollectHostParameters(o.device, parameters, error)) << error;
    // Parameter 14 reads as input count, HTTP paths and RTSP paths, separated by semicolons. With
    // just an RTSP path given, the middle part keeps its default.
    EXPECT_EQ(*parameters.Find(14), "1;/video.mjpg;test");
    EXPECT_EQ(*parameters.Find(3), "8554");

    // A file's names are the base the options change; the file's port stays without --rtsp-port.
    ASSERT_EQ(Parse({"--host", "h", "--inputs", "2", "--params",
                     Write("vs.params", "14=2;m0,m1;r0,r1\n3=1554\n"), "--http-path", "/a.mjpg,/b.mjpg"},
                    o)
                  .kind,
              Kind::Run);
    ASSERT_TRUE(CollectHostParameters(o.device, parameters, error)) << error;
    // The HTTP option replaces m0,m1 from the file, while r0,r1 stays because no RTSP path was
    // given.
    EXPECT_EQ(*parameters.Find(14), "2;/a.mjpg,/b.mjpg;r0,r1");
    EXPECT_EQ(*parameters.Find(3), "1554");

    // Arguments still have the last word.
    ASSERT_EQ(Parse({"--host", "h", "--rtsp-path", "x", "14=1;y;z"}, o).kind, Kind::Run);
    ASSERT_TRUE(CollectHostParameters(o.device, parameters, error));
    // The argument replaces the whole text, so the "x" from --rtsp-path is gone and nothing is
    // merged part by part.
    EXPECT_EQ(*parameters.Find(14), "1;y;z");

    // A semicolon inside a path would be taken for a separator within parameter 14, so parsing
    // refuses it.
    EXPECT_EQ(Parse({"--host", "h", "--rtsp-path", "a;b"}, o).kind, Kind::Error);
    const std::string names = "s";
    // A base text that cannot be split falls back to the default names. The null pointer leaves
    // the HTTP part at that default, and the given names fill the RTSP part.
    EXPECT_EQ(ReplaceAccessNames("garbage", 1, nullptr, &names), "1;/video.mjpg;s");
}

TEST_F(HostParameterCollection, MjpegOverHttpSetsParameterSeven) {
    DeviceOptions device;
    // One call sets two fields, the stream type and the HTTP flag; the flag is what later becomes
    // parameter 7.
    ASSERT_TRUE(ParseStreamType("mjpeg-http", device.streamType, device.mjpegOverHttp));
    HostParameters parameters;
    std::string error;
    ASSERT_TRUE(CollectHostParameters(device, parameters, error));
    EXPECT_EQ(*parameters.Find(7), "1");
}

TEST_F(HostParameterCollection, ParameterOneMustBeAnInteger) {
    // These cover no text, no digits, a sign without digits and trailing characters after a valid
    // number.
    for (const char* bad : {"", "x", "+", "1x"}) {
        DeviceOptions device;
        device.parameterArguments.Set(1, bad);
        HostParameters parameters;
        std::string error;
        EXPECT_FALSE(CollectHostParameters(device, parameters, error)) << bad;
        EXPECT_NE(error.find("parameter 1"), std::string::npos);
    }
    // Negative numbers and an explicit plus are accepted, so this check cannot be done with
    // ParseUnsigned.
    for (const char* good : {"0", "1", "-3", "+7"}) {
        DeviceOptions device;
        device.parameterArguments.Set(1, good);
        HostParameters parameters;
        std::string error;
        EXPECT_TRUE(CollectHostParameters(device, parameters, error)) << good;
    }
}

TEST_F(HostParameterCollection, AnUnreadableFileFails) {
    DeviceOptions device;
    // The folder exists but the file was never written. Collection has to fail and name the file
    // instead of carrying on with the defaults.
    device.parameterFiles = {(dir_ / "missing.params").string()};
    HostParameters parameters;
    std::string error;
    EXPECT_FALSE(CollectHostParameters(device, parameters, error));
    EXPECT_NE(error.find("missing.params"), std::string::npos);
}

}  // namespace
}  // namespace tessarine::tool
