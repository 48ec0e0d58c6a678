// record against the simulated camera as a user meets it when something is not as usual: the
// transport options, an HTTPS-only port, an older model, and the reasons it names for no video.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camsim/camera.h"
#include "exit_codes.h"
#include "support/scripted_http_server.h"
#include "support/scripted_rtsp_server.h"
#include "tool_runner.h"

namespace tessarine::tool {
namespace {

namespace fs = std::filesystem;
using test::RunTool;
using test::ToolRun;
using namespace std::chrono_literals;

// A file that cannot be opened gives an empty string, not an error, so callers have to check the
// content to notice. Reading to the end of the stream also works for files under /proc, which
// report a size of 0.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Start has to run before Record or SetupTransports, since both read from the camera it creates.
// The tests write their keys and recordings under the fixture's temporary folder.
class ToolDevice : public ::testing::Test {
  protected:
    // A failed assertion in here returns from this helper only, and the test body goes on. A test
    // that passes another password also has to hand RunTool its own environment, because `login`
    // holds the default one.
    void Start(const std::string& profile, bool https = false, const std::string& password = "camsim") {
        camsim::CameraOptions options;
        options.profile = profile;
        options.password = password;
        if (https) {
            const std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
            const std::string command =
                "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                "-keyout " +
                key + " -out " + cert + " >/dev/null 2>&1";
            // With -nodes the key is written unencrypted, so both PEM files can be handed to the
            // camera as plain text. They have to exist before the camera is constructed, as it
            // takes them through its options.
            ASSERT_EQ(std::system(command.c_str()), 0);
            options.https = true;
            options.certPem = ReadText(cert);
            options.keyPem = ReadText(key);
        }
        cam = std::make_unique<camsim::Camera>(options);
        std::string error;
        ASSERT_TRUE(cam->Start(&error)) << error;
    }
    // record with the camera's address and RTSP port; `more` comes last and may override them.
    std::vector<std::string> Record(const std::vector<std::string>& more, uint16_t port = 0) const {
        // Port 0 stands for the camera's HTTP port; the HTTPS test passes the other one. The RTSP
        // port stays the camera's own unless `more` names another.
        std::vector<std::string> args = {"record",
                                         "--host",
                                         "127.0.0.1",
                                         "--port",
                                         std::to_string(port ? port : cam->HttpPort()),
                                         "--rtsp-port",
                                         std::to_string(cam->RtspPort()),
                                         "--no-status",
                                         "-o",
                                         (dir / "out").string()};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    // One entry per SETUP in the order the camera lists its requests, and an empty list when the
    // run never got as far as SETUP.
    std::vector<std::string> SetupTransports() const {
        std::vector<std::string> transports;
        for (const camsim::RtspRequest& request : cam->RtspRequests())
            if (request.method == "SETUP")
                transports.push_back(request.transport);
        return transports;
    }

    test::TestFolder folder;
    // Members are initialised in the order they are declared, so `folder` has to stand above this
    // reference. Destruction runs the other way round: the camera goes before the folder.
    const fs::path& dir = folder.Path();
    std::unique_ptr<camsim::Camera> cam;
    const std::vector<std::string> login = {"TESSARINE_PASSWORD=camsim"};
};

struct TransportCase {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* setup;     // in the Transport header of every SETUP
    const char* settings;  // in the settings file the tool wrote; null: it writes none
    const char* said;      // on standard error
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages;
// without it the parameter would show up as raw bytes.
void PrintTo(const TransportCase& c, std::ostream* os) {
    *os << c.name;
}

class ToolTransport : public ToolDevice, public ::testing::WithParamInterface<TransportCase> {};

// Checks the transport from both ends: what the tool wrote into its settings file, and what the
// camera then received in the SETUP requests.
TEST_P(ToolTransport, TheToolWritesTheSettingsFileForTheRun) {
    const TransportCase& c = GetParam();
    Start("camera");
    // The frame timeout keeps the case that gets no video short. The case's own options follow
    // these.
    std::vector<std::string> args = {"-t", "2", "--frame-timeout", "3"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The tool's own host directory lives as long as the run: read its file meanwhile.
    std::string settingsDir, settings;
    // Matches only a directory the tool made itself. For the user's own directory the message goes
    // on with "(--host-dir)" after the path, so nothing matches and `settingsDir` stays empty, as
    // the null `settings` case expects.
    const std::regex said("host directory (/\\S+) with a settings file");
    const ToolRun run = RunTool(Record(args), login, 60s, [&](pid_t, const ToolRun& sofar) {
        std::smatch match;
        // The callback can run many times during the recording; the empty check makes it read the
        // file once, at the first sight of the message.
        if (settingsDir.empty() && std::regex_search(sofar.err, match, said)) {
            settingsDir = match[1].str();
            settings = ReadText(fs::path(settingsDir) / "Tessarine.xml");
        }
    });
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    const std::vector<std::string> setups = SetupTransports();
    // Without this, a run that sent no SETUP would pass the loop below without checking anything.
    ASSERT_FALSE(setups.empty());
    for (const std::string& transport : setups)
        EXPECT_NE(transport.find(c.setup), std::string::npos) << transport;
    if (c.settings) {
        EXPECT_NE(settings.find(c.settings), std::string::npos) << settings;
        // An empty path does not exist either, so this check means something only together with
        // the one above, which fails when no settings file was read.
        EXPECT_FALSE(fs::exists(settingsDir)) << "the tool removes its host directory";
    } else {
        EXPECT_EQ(settingsDir, "");
    }
}

// `setup` tells the transports apart: "interleaved=" appears for RTP inside the RTSP connection,
// "client_port=" for UDP. The last case asks for tcp and still expects "client_port=", which shows
// that --transport had no effect. The first case's `settings` spans two lines, so it depends on
// the line break and indentation of the written XML.
const TransportCase kTransportCases[] = {
    {"Tcp",
     {"--transport", "tcp", "--rtp-blocksize", "1400"},
     kExitOk,
     "RTP/AVP/TCP;unicast;interleaved=",
     "<RTPMode>RTPOVERRTSP</RTPMode>\n    <RTPBlocksize>1400</RTPBlocksize>",
     "with a settings file for RTP over tcp, block size 1400"},
    {"Udp", {"--transport", "udp"}, kExitOk, "client_port=", "<RTPMode>UDP</RTPMode>", "for RTP over udp"},
    // Without a network namespace the group does not come back to this host: the message says
    // what multicast needs.
    {"Multicast",
     {"--transport", "multicast"},
     kExitNoVideo,
     "multicast",
     "<StreamingMode>multicast</StreamingMode>",
     "multicast needs the camera's multicast settings"},
    // The user's own host directory (here without a settings file: the driver's defaults) wins.
    {"HostDirOfTheUserWins",
     {"--transport", "tcp", "--host-dir", "/nonexistent-host-dir"},
     kExitOk,
     "client_port=",
     nullptr,
     "host directory /nonexistent-host-dir (--host-dir): its Tessarine.xml is used, not --transport"},
};

// The name becomes part of the test's name, where GoogleTest accepts only letters, digits and
// underscores and wants each one unique. The same holds for the other case tables here.
INSTANTIATE_TEST_SUITE_P(Each, ToolTransport, ::testing::ValuesIn(kTransportCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The HTTPS port is given as a plain --port and no option names the scheme, so the tool has to
// find out by itself that the port speaks HTTPS.
TEST_F(ToolDevice, AnHttpsOnlyPortIsCheckedOverHttpsAndRecords) {
    Start("camera", true);
    const ToolRun run = RunTool(Record({"--format", "raw", "-t", "2"}, cam->HttpsPort()), login, 60s);
    ASSERT_EQ(run.code, kExitOk) << run.err;
    EXPECT_NE(run.err.find("127.0.0.1:" + std::to_string(cam->HttpsPort()) +
                           " answers HTTPS (its certificate not checked), model PZ8121"),
              std::string::npos)
        << run.err;
    std::string size;
    EXPECT_GT(test::FramesFfprobeReads(dir / "out" / "input0.h264", size), 3u);
}

// The counterpart of OlderModelWithoutItsParameterSet below: same profile and stream, but with
// --older-firmware, and here the recording succeeds.
TEST_F(ToolDevice, OlderFirmwareOpensAnOlderModel) {
    Start("ip7135");
    const ToolRun run =
        RunTool(Record({"--stream", "mpeg4", "--older-firmware", "--format", "raw", "-t", "5"}), login, 60s);
    ASSERT_EQ(run.code, kExitOk) << run.err;
    std::string size;
    EXPECT_GT(test::FramesFfprobeReads(dir / "out" / "input0.m4v", size), 3u);
    EXPECT_EQ(size, "640x480");
}

TEST_F(ToolDevice, ThePasswordFromTheEnvironmentIsGoneFromProcEnviron) {
    const std::string password = "Qx7-envwipe-9Zk";
    Start("camera", false, password);
    std::string shown;
    bool read = false;
    const ToolRun run =
        RunTool(Record({"--format", "raw", "-t", "2", "--log-level", "info"}),
                {"TESSARINE_PASSWORD=" + password}, 60s, [&](pid_t pid, const ToolRun& sofar) {
                    // Once the driver runs, the password was read long ago.
                    if (read || sofar.err.find("is online") == std::string::npos)
                        return;
                    shown = ReadText("/proc/" + std::to_string(pid) + "/environ");
                    read = true;
                });
    ASSERT_EQ(run.code, kExitOk) << run.err;
    ASSERT_TRUE(read) << run.err;
    EXPECT_NE(shown.find("PATH="), std::string::npos) << "the rest of the environment stays";
    EXPECT_EQ(shown.find(password), std::string::npos);
    EXPECT_EQ(shown.find("Qx7"), std::string::npos) << "not even a part of it";
}

struct LossCase {
    const char* name;
    double drop;  // share of RTP packets the camera drops
    int nalType;  // only H.264 packets of this NAL type, or -1
    const char* transport;
    bool lossShown;     // in the status line: frames dropped
    bool summaryShown;  // in the summary: packets lost
    bool tcpSuggested;
};

void PrintTo(const LossCase& c, std::ostream* os) {
    *os << c.name;
}

class ToolLoss : public ToolDevice, public ::testing::WithParamInterface<LossCase> {};

TEST_P(ToolLoss, TheStatusLineAndTheSummaryShowWhatWasLost) {
    const LossCase& c = GetParam();
    Start("camera");
    if (c.nalType < 0)
        cam->SetDropShare(c.drop, c.nalType);
    // Long enough, at a tenth of the packets dropped, that the few packets of this small picture
    // cannot all get through by chance (5 % for 4 s once lost one packet in a whole run).
    std::vector<std::string> args = Record({"-t", "6", "--transport", c.transport});
    args.erase(std::find(args.begin(), args.end(), "--no-status"));
    auto running = std::async(std::launch::async, [&] { return RunTool(args, login, 60s); });
    if (c.nalType >= 0) {
        // Once whole pictures have shown that each comes behind a delimiter of its own: before
        // that, a lost delimiter right after the first key frame could have been a picture.
        ASSERT_TRUE(cam->WaitForRtspRequests(
            [](const auto& log) {
                return std::any_of(log.begin(), log.end(),
                                   [](const auto& r) { return r.method == "PLAY" && r.status == 200; });
            },
            30s));
        std::this_thread::sleep_for(1500ms);
        cam->SetDropShare(c.drop, c.nalType);
    }
    const ToolRun run = running.get();
    ASSERT_EQ(run.code, kExitOk) << run.err;
    const std::regex statusLoss(
        "input 0  running .*  \\d+ frames dropped \\(\\d+\\.\\d%\\), \\d+ pkts lost  last error:");
    const std::regex summaryLoss("RTP packets lost [1-9]\\d*, frames dropped \\d+ \\(\\d+\\.\\d%\\)");
    EXPECT_EQ(std::regex_search(run.err, statusLoss), c.lossShown) << run.err;
    EXPECT_EQ(std::regex_search(run.out, summaryLoss), c.summaryShown) << run.out;
    EXPECT_EQ(run.out.find("a lossy link: try --transport tcp") != std::string::npos, c.tcpSuggested)
        << run.out;
    if (!c.lossShown) {
        EXPECT_EQ(run.err.find("dropped"), std::string::npos) << run.err;
    }
    if (!c.summaryShown) {
        EXPECT_EQ((run.out + run.err).find("lost"), std::string::npos) << run.out << run.err;
    }
}

const LossCase kLossCases[] = {
    {"LossyUdp", 0.1, -1, "udp", true, true, true},
    // The camera drops in front of its transports, so TCP shows loss too; TCP is not suggested then.
    {"LossyTcp", 0.1, -1, "tcp", true, true, false},
    {"NoLoss", 0, -1, "udp", false, false, false},
    // Access unit delimiters carry no picture data: their loss drops no frame.
    {"LostDelimitersCostNoFrame", 0.3, 9, "udp", false, true, false},
};

INSTANTIATE_TEST_SUITE_P(Each, ToolLoss, ::testing::ValuesIn(kLossCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct NoVideoCase {
    const char* name;
    const char* profile;
    std::vector<std::string> args;
    std::vector<std::string> message;  // parts of the one error line
};

void PrintTo(const NoVideoCase& c, std::ostream* os) {
    *os << c.name;
}

class ToolNoVideo : public ToolDevice, public ::testing::WithParamInterface<NoVideoCase> {};

// Each cause has to be named in a single line that ends the error output, with the option to check
// or add.
TEST_P(ToolNoVideo, TheMessageNamesTheCause) {
    const NoVideoCase& c = GetParam();
    Start(c.profile);
    std::vector<std::string> args = {"--frame-timeout", "4"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = RunTool(Record(args), login, 60s);
    EXPECT_EQ(run.code, kExitNoVideo) << run.err;
    // Takes the last such line and everything after it. The first line break then has to be the
    // final character, so a second line, or any text following the message, fails the test.
    const size_t line = run.err.rfind("tessarine record: no frames from input 0");
    ASSERT_NE(line, std::string::npos) << run.err;
    const std::string message = run.err.substr(line);
    EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
    for (const std::string& part : c.message)
        EXPECT_NE(message.find(part), std::string::npos) << part << " in " << message;
    // This general hint must not appear when a specific cause was found.
    EXPECT_EQ(message.find("may refuse the stream settings"), std::string::npos) << message;
}

const uint16_t kClosedPort = tessarine::test::ScriptedHttpServer::ClosedPort();

// The options here come after those of Record, so the second case's --rtsp-port replaces the
// camera's real one.
const NoVideoCase kNoVideoCases[] = {
    {"WrongRtspPath",
     "camera",
     {"--rtsp-path", "nothere.sdp"},
     {"RTSP session with device 127.0.0.1:", "/nothere.sdp answered \"RTSP/1.0 404 Not Found\"",
      "(the device has no stream of that name: check --rtsp-path)"}},
    {"ClosedRtspPort",
     "camera",
     {"--rtsp-port", std::to_string(kClosedPort)},
     {"no connection to the RTSP port 127.0.0.1:" + std::to_string(kClosedPort),
      "(check --rtsp-port and that the port is reachable)"}},
    {"OlderModelWithoutItsParameterSet",
     "ip7135",
     {"--stream", "mpeg4"},
     {"IP7135 is an older model: it needs --older-firmware (host parameter 9=1"}},
};

INSTANTIATE_TEST_SUITE_P(Each, ToolNoVideo, ::testing::ValuesIn(kNoVideoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A camera whose CGI (root/secret) takes every setting and whose RTSP server answers from a script.
struct ScriptedCamera {
    tessarine::test::ScriptedHttpServer http;
    tessarine::test::ScriptedRtspServer rtsp;
    ScriptedCamera() {
        test::ServeVivotekCgi(http, false);
        rtsp.On("DESCRIBE", [this](const auto& r) {
            return tessarine::test::ScriptedRtspServer::Ok(
                r, "Content-Base: " + rtsp.BaseUrl("live.sdp/") + "\r\nContent-Type: application/sdp\r\n",
                tessarine::test::SimpleSdp());
        });
    }
};

struct RefusalCase {
    const char* name;
    // Makes the device refuse (or fail), and returns the record arguments (after Record's).
    std::function<std::vector<std::string>(camsim::Camera*, ScriptedCamera&)> arrange;
    bool scripted;  // the scripted camera, else the simulated one
    bool final;     // the recording ends at once, else it waits out the frame time-out
    int code;
    std::vector<std::string> message;  // parts of the one error line
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class ToolRefusal : public ToolDevice, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ToolRefusal, ARefusalAtTheStartEndsTheRecordingAtOnce) {
    const RefusalCase& c = GetParam();
    ScriptedCamera scripted;
    if (!c.scripted)
        Start("camera");
    std::vector<std::string> args = c.scripted
                                        ? std::vector<std::string>{"record",
                                                                   "--host",
                                                                   "127.0.0.1",
                                                                   "--port",
                                                                   std::to_string(scripted.http.Port()),
                                                                   "--rtsp-port",
                                                                   std::to_string(scripted.rtsp.Port()),
                                                                   "--no-status",
                                                                   "-o",
                                                                   (dir / "out" / "new").string()}
                                        : Record({"-o", (dir / "out" / "new").string()});
    const std::vector<std::string> more = c.arrange(cam.get(), scripted);
    args.insert(args.end(), more.begin(), more.end());
    // A refusal must not wait for the frame time-out; the failures that may pass still do.
    if (!c.final)
        args.insert(args.end(), {"--frame-timeout", "4"});
    const ToolRun run =
        RunTool(args, {c.scripted ? "TESSARINE_PASSWORD=secret" : "TESSARINE_PASSWORD=camsim"}, 60s);
    EXPECT_EQ(run.code, c.code) << run.err;
    if (c.final) {
        EXPECT_LT(run.took, 5s) << run.err;
    } else {
        EXPECT_GE(run.took, 4s) << run.err;
    }
    const size_t line = run.err.rfind("tessarine record: no frames from input 0");
    ASSERT_NE(line, std::string::npos) << run.err;
    const std::string message = run.err.substr(line);
    EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
    for (const std::string& part : c.message)
        EXPECT_NE(message.find(part), std::string::npos) << part << " in " << message;
    EXPECT_EQ(message.find("within") != std::string::npos, !c.final) << message;
    EXPECT_FALSE(fs::exists(dir / "out")) << "the folders the run made and left empty are gone";
}

using Request = tessarine::test::ScriptedRtspServer::Request;
using Reply = tessarine::test::ScriptedRtspServer::Reply;

std::function<std::vector<std::string>(camsim::Camera*, ScriptedCamera&)> Answer(const char* method,
                                                                                 int status,
                                                                                 const char* reason,
                                                                                 const char* headers = "") {
    return [=](camsim::Camera*, ScriptedCamera& camera) {
        camera.rtsp.On(method, [=](const Request& r) {
            return tessarine::test::ScriptedRtspServer::Status(r, status, reason, headers);
        });
        return std::vector<std::string>{};
    };
}

const RefusalCase kRefusalCases[] = {
    {"NotFound",
     [](camsim::Camera*, ScriptedCamera&) {
         return std::vector<std::string>{"--rtsp-path", "nothere.sdp"};
     },
     false,
     true,
     kExitNoVideo,
     {"/nothere.sdp answered \"RTSP/1.0 404 Not Found\"", "(the device has no stream of that name"}},
    {"ClosedRtspPort",
     [](camsim::Camera*, ScriptedCamera&) {
         return std::vector<std::string>{"--rtsp-port", std::to_string(kClosedPort)};
     },
     false,
     true,
     kExitNoVideo,
     {"no connection to the RTSP port 127.0.0.1:" + std::to_string(kClosedPort)}},
    {"SizeTheCameraDoesNotOffer",
     [](camsim::Camera*, ScriptedCamera&) {
         return std::vector<std::string>{"--size", "1234x567"};
     },
     false,
     true,
     kExitNoVideo,
     {"the device refused the stream configuration (HTTP status 200): the device does not offer 1234x567; "
      "its sizes: 176x144, 320x240, 640x480, 800x600, 1280x720 (--size)"}},
    // The driver answers the challenge with the password; the second 401 is the refusal.
    {"LoginRefused",
     Answer("DESCRIBE", 401, "Unauthorized", "WWW-Authenticate: Basic realm=\"cam\"\r\n"),
     true,
     true,
     kExitLoginFailed,
     {"answered \"RTSP/1.0 401 Unauthorized\"", "(the device refused the RTSP login"}},
    {"UnsupportedTransport",
     Answer("SETUP", 461, "Unsupported Transport"),
     true,
     true,
     kExitNoVideo,
     {"SETUP rtsp://127.0.0.1:", "answered \"RTSP/1.0 461 Unsupported Transport\"",
      "try another --transport"}},
    // What may pass keeps the recording waiting.
    {"ServerErrorMayPass",
     Answer("DESCRIBE", 503, "Service Unavailable"),
     true,
     false,
     kExitNoVideo,
     {"answered \"RTSP/1.0 503 Service Unavailable\""}},
    {"NoAnswerMayPass",
     [](camsim::Camera*, ScriptedCamera& camera) {
         camera.rtsp.On("DESCRIBE",
                        [](const Request&) { return tessarine::test::ScriptedRtspServer::Silence(); });
         return std::vector<std::string>{};
     },
     true,
     false,
     kExitNoVideo,
     {}},
};

INSTANTIATE_TEST_SUITE_P(Each, ToolRefusal, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolDevice, NoRtpOverUdpAfterPlaySuggestsTcp) {
    Start("camera");
    cam->StopMedia(true);
    // Under the driver's data time-out, so that the one session is all there is to judge.
    for (const char* transport : {"udp", "tcp"}) {
        const ToolRun run = RunTool(Record({"--transport", transport, "--frame-timeout", "5"}), login, 60s);
        EXPECT_EQ(run.code, kExitNoVideo) << run.err;
        const size_t line = run.err.rfind("tessarine record: no frames from input 0");
        ASSERT_NE(line, std::string::npos) << run.err;
        const std::string message = run.err.substr(line);
        const bool udp = std::string(transport) == "udp";
        EXPECT_EQ(message.find("the RTSP session played, but no RTP arrived over UDP") != std::string::npos,
                  udp)
            << message;
        EXPECT_EQ(message.find("try --transport tcp") != std::string::npos, udp) << message;
        if (udp) {
            EXPECT_EQ(message.find("may refuse the stream settings"), std::string::npos) << message;
        }
    }
    cam->StopMedia(false);  // stopped media holds the simulated camera's shutdown up for seconds
}

TEST_F(ToolDevice, WithoutRtspPortTheToolAsksTheDeviceForIt) {
    Start("camera");
    ASSERT_NE(cam->RtspPort(), 554);
    std::vector<std::string> args = Record({"--format", "raw", "-t", "2", "--log-level", "info"});
    args.erase(std::find(args.begin(), args.end(), "--rtsp-port"),
               std::find(args.begin(), args.end(), "--no-status"));
    const ToolRun run = RunTool(args, login, 60s);
    ASSERT_EQ(run.code, kExitOk) << run.err;
    EXPECT_NE(run.err.find("RTSP port " + std::to_string(cam->RtspPort()) +
                           ", as the device names it (network_rtsp_port)"),
              std::string::npos)
        << run.err;
    std::string size;
    EXPECT_GT(test::FramesFfprobeReads(dir / "out" / "input0.h264", size), 3u);

    // A device that does not name its port is taken to listen on the usual one.
    cam->SetParam("network_rtsp_port", "");
    args.insert(args.end(), {"-o", (dir / "usual").string()});
    const ToolRun usual = RunTool(args, login, 60s);
    EXPECT_NE(usual.code, kExitOk) << usual.err;
    EXPECT_EQ(usual.err.find("as the device names it"), std::string::npos) << usual.err;
    EXPECT_NE(usual.err.find("127.0.0.1:554"), std::string::npos) << usual.err;
}

TEST_F(ToolDevice, APortThatAnswersRtspIsNamedAsSuch) {
    Start("camera");
    // GStreamer's RTSP server answers an HTTP GET with a 503 page; others with an RTSP status line.
    tessarine::test::ScriptedRtspServer rtsp;
    rtsp.On("GET", [](const Request& r) {
        return tessarine::test::ScriptedRtspServer::Status(r, 400, "Bad Request");
    });
    for (const uint16_t port : {cam->RtspPort(), rtsp.Port()}) {
        const ToolRun run = RunTool(Record({}, port), login, 60s);
        EXPECT_EQ(run.code, kExitUnreachable) << run.err;
        EXPECT_NE(run.err.find("tessarine record: 127.0.0.1:" + std::to_string(port) +
                               " does not answer HTTP: it is an RTSP port (it answers \"RTSP/1.0 200 OK\"); "
                               "--port takes the device's HTTP port"),
                  std::string::npos)
            << run.err;
    }
}

TEST_F(ToolDevice, AFailedRunKeepsTheFoldersThatWereThere) {
    Start("camera");
    const fs::path empty = dir / "empty", full = dir / "full";
    fs::create_directories(empty);
    fs::create_directories(full);
    std::ofstream(full / "note.txt") << "kept";
    for (const fs::path& folder : {empty, full}) {
        const ToolRun run =
            RunTool(Record({"--rtsp-path", "nothere.sdp", "-o", folder.string()}), login, 60s);
        EXPECT_EQ(run.code, kExitNoVideo) << run.err;
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
    }
    EXPECT_TRUE(fs::exists(full / "note.txt"));
    // A folder the run made and recorded into stays.
    const ToolRun made = RunTool(Record({"-t", "2", "-o", (dir / "made" / "here").string()}), login, 60s);
    ASSERT_EQ(made.code, kExitOk) << made.err;
    EXPECT_FALSE(fs::is_empty(dir / "made" / "here"));
}

}  // namespace
}  // namespace tessarine::tool
