// The tool as a user meets it: a process with arguments and an environment, its exit code and its
// messages.

#include <gtest/gtest.h>

#include <signal.h>
#include <algorithm>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "recording_media.h"
#include "support/scripted_http_server.h"
#include "tool_runner.h"

namespace tessarine::tool {
namespace {

namespace fs = std::filesystem;
using tessarine::test::ScriptedHttpServer;
using test::RunTool;
using test::ToolRun;
using namespace std::chrono_literals;

// One line on standard error, starting with the command's name.
void ExpectOneLineError(const ToolRun& run, const std::string& command, const std::string& part) {
    // Must come first: on an empty message size() - 1 wraps round to npos, which is also what find
    // returns, so the one-line check below would pass with nothing printed.
    ASSERT_FALSE(run.err.empty());
    // The first newline has to be the last character. "a: b\n" has its newline at 4 and size 5, so
    // it passes; a second line would put the first newline earlier, and a missing newline gives
    // npos.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The colon matters: it tells "tessarine: " from "tessarine record: ".
    EXPECT_EQ(run.err.rfind(command + ": ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
}

class ToolProcess : public ::testing::Test {
  protected:
    // Nothing here creates this folder. It is only a path inside the test's own folder, so the
    // tool has to make it.
    std::string Out() const { return (dir_ / "out").string(); }
    test::TestFolder folder_;
    // Refers to the path held by folder_, and members are initialised in the order they are
    // declared, so this has to stay below folder_.
    const fs::path& dir_ = folder_.Path();
};

TEST_F(ToolProcess, HelpForTheToolAndEveryCommand) {
    ToolRun run = RunTool({"--help"});
    EXPECT_EQ(run.code, kExitOk);
    EXPECT_NE(run.out.find("usage: tessarine COMMAND"), std::string::npos);
    EXPECT_NE(run.out.find("Exit codes:"), std::string::npos);
    for (const char* command : {"record", "io", "demo"}) {
        run = RunTool({command, "--help"});
        EXPECT_EQ(run.code, kExitOk) << command;
        EXPECT_NE(run.out.find(std::string("usage: tessarine ") + command), std::string::npos) << run.out;
        // "help record" and "record --help" must print the same text to the byte.
        EXPECT_EQ(RunTool({"help", command}).out, run.out);
    }
    // No arguments at all is a usage error, although asking for --help succeeds.
    run = RunTool({});
    EXPECT_EQ(run.code, kExitUsage);
    run = RunTool({"transcode"});
    EXPECT_EQ(run.code, kExitUsage);
    // The word was not recognised as a command, so the message carries the bare tool name as its
    // prefix.
    ExpectOneLineError(run, "tessarine", "no command 'transcode'");
}

TEST_F(ToolProcess, ANonsenseStreamTypeIsAUsageError) {
    // --no-password rules out the missing password, which ends in the same exit code; the message
    // check then pins the failure on the stream type.
    const ToolRun run =
        RunTool({"record", "--host", "127.0.0.1", "--stream", "divx5", "--no-password", "-o", Out()});
    EXPECT_EQ(run.code, kExitUsage);
    ExpectOneLineError(run, "tessarine record", "unknown stream type 'divx5'");
}

TEST_F(ToolProcess, AClosedPortIsUnreachable) {
    const uint16_t port = ScriptedHttpServer::ClosedPort();
    const ToolRun run = RunTool(
        {"record", "--host", "127.0.0.1", "--port", std::to_string(port), "--no-password", "-o", Out()});
    EXPECT_EQ(run.code, kExitUnreachable);
    ExpectOneLineError(run, "tessarine record", "cannot reach 127.0.0.1:" + std::to_string(port));
    EXPECT_LT(run.took, 10s);
    EXPECT_FALSE(fs::exists(dir_ / "out" / "input0.h264"));
}

TEST_F(ToolProcess, AWrongPasswordIsALoginFailureAndIsNeverShown) {
    ScriptedHttpServer server;
    // The server answers 401 whatever login it is sent, so any password at all is a wrong one
    // here.
    server.SetDefault([](ScriptedHttpServer::Exchange& exchange) {
        exchange.Send(
            ScriptedHttpServer::Reply(401, "Unauthorized", {"WWW-Authenticate: Basic realm=\"cam\""}));
    });
    const ToolRun run =
        RunTool({"record", "--host", "127.0.0.1", "--port", std::to_string(server.Port()), "-o", Out()},
                {"TESSARINE_PASSWORD=NotThisOne"});
    EXPECT_EQ(run.code, kExitLoginFailed);
    ExpectOneLineError(run, "tessarine record", "wrong user name or password for 127.0.0.1:");
    // Standard output and standard error are searched together, so the password may appear in
    // neither.
    EXPECT_EQ((run.out + run.err).find("NotThisOne"), std::string::npos);
    EXPECT_LT(run.took, 10s);
}

TEST_F(ToolProcess, ADeviceWhoseAnswerNeverEndsIsNotCalledUnreachable) {
    ScriptedHttpServer server;
    server.SetDefault([](ScriptedHttpServer::Exchange& exchange) {
        // The header gives no Content-Length, so in HTTP the body ends only when the connection
        // closes, and the loop below keeps it open.
        exchange.Send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nsys");
        // One byte every 100 ms means about ten arrive within the one-second timeout. A limit on
        // silence between bytes would never run out; only a limit on the whole answer ends the
        // wait. The loop stops when Pause or Send returns false.
        while (exchange.Pause(100ms) && exchange.Send("t")) {
        }
    });
    const ToolRun run = RunTool({"record", "--host", "127.0.0.1", "--port", std::to_string(server.Port()),
                                 "--no-password", "--timeout", "1", "-o", Out()});
    // A status line did arrive, so the result is the general failure code and not
    // kExitUnreachable. The message gives --timeout 1 as 1000 ms and quotes that status line.
    EXPECT_EQ(run.code, kExitFailure);
    ExpectOneLineError(run, "tessarine record",
                       "127.0.0.1:" + std::to_string(server.Port()) +
                           " answered \"HTTP/1.1 200 OK\" but its body did not end within 1000 ms (");
}

// The camera would be switched to a codec the file cannot hold: the command line is wrong, and
// nothing is asked of the device and no folder is made.
TEST_F(ToolProcess, AnAudioCodecTheContainerCannotHoldIsAUsageError) {
    ScriptedHttpServer server;
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--audio-codec", "g726", "--format", "mp4"},
          std::vector<std::string>{"--format", "mp4", "--audio-codec", "g711"}}) {
        const std::string codec = options[0] == "--audio-codec" ? options[1] : options[3];
        std::vector<std::string> args = {
            "record",        "--host", "127.0.0.1", "--port", std::to_string(server.Port()),
            "--no-password", "-o",     Out()};
        args.insert(args.end(), options.begin(), options.end());
        const ToolRun run = RunTool(args);
        EXPECT_EQ(run.code, kExitUsage) << run.err;
        ExpectOneLineError(run, "tessarine record", "--audio-codec " + codec + " does not fit --format mp4");
    }
    EXPECT_EQ(server.Requests().size(), 0u);
    EXPECT_FALSE(fs::exists(dir_ / "out"));
}

TEST_F(ToolProcess, AnUnwritableOutputFolderFailsBeforeTheDeviceIsAsked) {
    ScriptedHttpServer server;
    // A regular file stands where a parent folder is needed, so "file/sub" cannot be created even
    // by root, whom permission bits would not stop. The temporary stream closes at the end of the
    // statement, so the file is there before the tool starts.
    std::ofstream(dir_ / "file") << "x";
    const ToolRun run = RunTool({"record", "--host", "127.0.0.1", "--port", std::to_string(server.Port()),
                                 "--no-password", "-o", (dir_ / "file" / "sub").string()});
    EXPECT_EQ(run.code, kExitOutput);
    ExpectOneLineError(run, "tessarine record", "is not a folder");
    // No request at all reached the server, which proves the order: the output folder is checked
    // before the device is contacted.
    EXPECT_EQ(server.Requests().size(), 0u);
}

TEST_F(ToolProcess, WithoutAPasswordSourceOrTerminalItSaysWhereToPutIt) {
    // Neither --no-password nor TESSARINE_PASSWORD is passed. No server is started either, because
    // the tool has to give up before it connects.
    const ToolRun run = RunTool({"record", "--host", "127.0.0.1", "-o", Out()});
    EXPECT_EQ(run.code, kExitUsage);
    ExpectOneLineError(run, "tessarine record", "--password-file");
}

TEST_F(ToolProcess, APasswordOnTheCommandLineIsRefused) {
    const ToolRun run = RunTool({"record", "--host", "127.0.0.1", "--password", "hunter2", "-o", Out()});
    EXPECT_EQ(run.code, kExitUsage);
    ExpectOneLineError(run, "tessarine record", "not taken from the command line");
    // The refusal must not repeat the value, or the password would also end up in logs of standard
    // error.
    EXPECT_EQ(run.err.find("hunter2"), std::string::npos);
}

TEST_F(ToolProcess, AMissingDriverLibraryIsALibraryFailure) {
    ScriptedHttpServer server;
    // Each request is answered with a model name, so the device looks alive and the run gets as
    // far as loading the driver.
    server.SetDefault([](ScriptedHttpServer::Exchange& exchange) {
        exchange.Send(ScriptedHttpServer::Reply(200, "OK", {}, "system_info_modelname='IP8161'\r\n"));
    });
    const ToolRun run =
        RunTool({"record", "--host", "127.0.0.1", "--port", std::to_string(server.Port()), "--no-password",
                 "-o", Out(), "--library", (dir_ / "libnothing.so").string()});
    EXPECT_EQ(run.code, kExitLibrary);
    ExpectOneLineError(run, "tessarine record", "cannot load the driver library");
}

TEST_F(ToolProcess, RecordsMjpegOverHttpThroughTheDriverIntoAFileThatDecodes) {
    ScriptedHttpServer server;
    test::ServeVivotekCgi(server, true);
    const ToolRun run = RunTool(
        {"record", "--host", "127.0.0.1", "--port", std::to_string(server.Port()), "--stream", "mjpeg-http",
         "--format", "raw", "-o", Out(), "-t", "2", "--no-status", "--log-level", "info"},
        {"TESSARINE_PASSWORD=secret"});
    ASSERT_EQ(run.code, kExitOk) << run.err << run.out;
    EXPECT_NE(run.err.find("[info] DRIVER IS OPENED (name: Tessarine, device model: IP8161"),
              std::string::npos)
        << run.err;
    EXPECT_EQ((run.out + run.err).find("secret"), std::string::npos);

    // The summary's frame count and picture size are what a player finds in the file.
    std::smatch match;
    ASSERT_TRUE(std::regex_search(run.out, match,
                                  std::regex("input 0: (\\d+) frames \\((\\d+) key\\), (\\d+x\\d+),")))
        << run.out;
    const unsigned reported = static_cast<unsigned>(std::stoul(match[1].str()));
    EXPECT_GT(reported, 5u);
    EXPECT_EQ(match[2].str(), match[1].str()) << "every JPEG is a key frame";
    std::string size;
    EXPECT_EQ(test::FramesFfprobeReads(dir_ / "out" / "input0.mjpg", size), reported);
    EXPECT_EQ(size, match[3].str());
    EXPECT_EQ(size, "160x120");
}

TEST_F(ToolProcess, CtrlCStopsARecordingCleanlyWithASummary) {
    ScriptedHttpServer server;
    test::ServeVivotekCgi(server, true);
    bool sent = false;
    const ToolRun run =
        RunTool({"record", "--host", "127.0.0.1", "--port", std::to_string(server.Port()), "--stream",
                 "mjpeg-http", "--format", "raw", "-o", Out(), "--no-status", "--log-level", "info"},
                {"TESSARINE_PASSWORD=secret"}, 60s, [&](pid_t pid, const ToolRun& sofar) {
                    // The first frame has arrived when the driver says the camera is online.
                    if (!sent && sofar.err.find("is online") != std::string::npos) {
                        kill(pid, SIGINT);
                        sent = true;
                    }
                });
    ASSERT_TRUE(sent) << run.err;
    EXPECT_EQ(run.code, kExitOk) << run.err;
    EXPECT_NE(run.err.find("stopping (Ctrl-C again quits at once)"), std::string::npos) << run.err;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(run.out, match, std::regex("input 0: (\\d+) frames"))) << run.out;
    std::string size;
    EXPECT_EQ(test::FramesFfprobeReads(dir_ / "out" / "input0.mjpg", size), std::stoul(match[1].str()));
}

TEST_F(ToolProcess, TheDemoWritesFilesThatDecodeAsItSays) {
    const ToolRun run = RunTool({"demo", "-o", Out(), "-t", "2", "--no-status"}, {}, 120s);
    // Both the code and the message must match, so a demo that fails for another reason still
    // fails the test.
    if (run.code == kExitFailure && run.err.find("the simulated camera is not built") != std::string::npos)
        GTEST_SKIP() << "no simulated camera in this build";
    // Every file the demo lists decodes with the frame count and picture size it gives.
    const std::regex listed("  (\\S+)  [^\\n]*, (\\d+) frames, (\\d+x\\d+)\n");
    size_t files = 0;
    // The iterator keeps a pointer to the regex, so listed has to be a named object that outlives
    // the loop. Audio lines have a frame count but no picture size, so the pattern passes over
    // them.
    for (std::sregex_iterator it(run.out.begin(), run.out.end(), listed), end; it != end; ++it, ++files) {
        std::string size;
        EXPECT_EQ(test::FramesFfprobeReads((*it)[1].str(), size), std::stoul((*it)[2].str()))
            << (*it)[1].str();
        EXPECT_EQ(size, (*it)[3].str()) << (*it)[1].str();
    }
    // Placed after the loop so that files already written are still checked, and before the exit
    // code, which need not be kExitOk in such a build.
    if (run.err.find("the driver made no video channel for the H.264 stream") != std::string::npos)
        GTEST_SKIP() << "this build of the driver has no H.264 channel yet; " << files << " files checked";
    EXPECT_EQ(run.code, kExitOk) << run.err;
    // This also catches a listing the pattern no longer matches, where the loop would have checked
    // nothing.
    EXPECT_EQ(files, 2u) << run.out;
    std::vector<std::string> codecs;
    for (const auto& entry : fs::directory_iterator(dir_ / "out"))
        if (entry.path().extension() == ".mkv")
            codecs.push_back(test::ProbeStream(entry.path(), "v:0")["codec_name"]);
    // Directory iteration has no set order, so the names are sorted before the comparison.
    std::sort(codecs.begin(), codecs.end());
    EXPECT_EQ(codecs, (std::vector<std::string>{"h264", "mjpeg"}));
    EXPECT_NE(run.out.find("play:   ffplay "), std::string::npos) << run.out;

    // The camera's audio is listed as a track of the H.264 file, whose play line plays both; ffmpeg
    // decodes the track cleanly.
    std::smatch audio;
    // Matches four lines in a row (file, play, check, audio), which ties the audio to its own
    // file. The groups are the path, the codec family and the audio frame count.
    ASSERT_TRUE(std::regex_search(
        run.out, audio,
        std::regex("  (\\S+\\.mkv)  [^\\n]*\n    play:   ffplay \\S+\n    check: [^\\n]*\n"
                   "    audio:  (G\\.7|AAC)[^\\n]*, (\\d+) frames, a track of this file\n")))
        << run.out;
    EXPECT_GT(std::stoul(audio[3].str()), 0u);
    EXPECT_EQ(test::ProbeStream(audio[1].str(), "v:0")["codec_name"], "h264");
    EXPECT_FALSE(test::ProbeStream(audio[1].str(), "a:0")["codec_name"].empty());
    const fs::path errors = dir_ / "ffmpeg.err";
    const std::string decode =
        "ffmpeg -nostdin -v error -i '" + audio[1].str() + "' -map 0:a -f null - 2>'" + errors.string() + "'";
    // ffmpeg can report decoding errors and still exit with 0, so the exit code and the captured
    // error text are both checked.
    EXPECT_EQ(std::system(decode.c_str()), 0) << decode;
    std::ifstream err(errors);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(err)), {}), "") << decode;
}

TEST_F(ToolProcess, TheDemoWithoutTheSimulatedCameraSaysSo) {
    // A --camsim path that does not exist brings about this case even in a build that has the
    // simulated camera.
    const ToolRun run = RunTool({"demo", "--camsim", (dir_ / "camsim").string(), "-o", Out()});
    EXPECT_EQ(run.code, kExitFailure);
    ExpectOneLineError(run, "tessarine demo", "the simulated camera is not built");
}

}  // namespace
}  // namespace tessarine::tool
