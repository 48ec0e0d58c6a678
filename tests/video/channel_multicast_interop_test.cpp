// Multicast recording through the exports from real RTSP servers, each inside network namespaces
// the test makes: VLC, whose description names the group at session level only and whose SETUP
// reply does not say multicast, and GStreamer's server, whose description names no group at all
// (0.0.0.0, port 0) and whose SETUP reply does. The frames the host gets decode cleanly.

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "channel_host.h"
#include "process_probe.h"
#include "scripted_camera.h"
#include "support/gst_rtsp_server.h"
#include "support/host_dir.h"
#include "support/network_namespace.h"
#include "support/scripted_http_server.h"

namespace tessarine::test {
namespace {

using namespace std::chrono_literals;

// Checks that a recording from a foreign RTSP server survives a full trip through the channel. The
// fixture encodes a short clip once per test, a server streams it to a multicast group, and Record
// runs the channel, stops it, writes the kept frames to a file and has ffmpeg decode them. Each
// test body runs as a lambda that returns 0 or a step's own code: 10 to 13 for the test's
// preparation and server checks, 30 to 39 for Record. The server must exist before Record opens
// the channel.
constexpr const char* kVlcGroup = "239.255.42.9";
constexpr uint16_t kVlcRtspPort = 8554;

// GoogleTest's ASSERT macros need a void function, so steps that return a code use this instead.
// The do-while makes it one statement, also as the body of a loop without braces.
#define CHECK_OR_RETURN(condition, code)                                          \
    do {                                                                          \
        if (!(condition)) {                                                       \
            std::fprintf(stderr, "multicast recording: %s failed\n", #condition); \
            return code;                                                          \
        }                                                                         \
    } while (0)

// VLC refuses to run as root: as root it runs as nobody. The child becomes VLC itself (cvlc execs
// vlc), so that killing it leaves nothing behind.
class VlcServer {
  public:
    VlcServer(const std::string& file, const std::string& sout) {
        // Looked up before the fork, so the child needs only the two numbers. If root finds no
        // such user, uid stays 0 and the child exits with 125 rather than run VLC as root.
        const passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
        const uid_t uid = nobody ? nobody->pw_uid : 0;
        const gid_t gid = nobody ? nobody->pw_gid : 0;
        const bool dropPrivileges = geteuid() == 0;
        m_pid = fork();
        if (m_pid == 0) {
            if (freopen("/dev/null", "w", stdout) == nullptr || freopen("/dev/null", "w", stderr) == nullptr)
                _exit(126);
            // The order matters: setgroups and setgid need root, so setuid comes last.
            if (dropPrivileges &&
                (uid == 0 || setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
                _exit(125);
            setenv("HOME", "/tmp", 1);
            // Returns only when cvlc could not be started. _exit then ends the child without
            // running the exit handlers or flushing the stdio buffers it inherited from the test.
            execlp("cvlc", "cvlc", "-I", "dummy", file.c_str(), "--sout", sout.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~VlcServer() {
        // After a failed fork m_pid is -1, and kill with -1 would signal every process the test
        // may reach.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            // Reaps the child, which would otherwise stay as a zombie.
            waitpid(m_pid, nullptr, 0);
        }
    }
    static bool Available() { return RunCommand("command -v cvlc"); }

  private:
    pid_t m_pid = -1;
};

class MulticastRecording : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(library.Loaded()) << library.Error();
        hostDir = UseMulticastHostDirectory();
        // 10 s at 25 fps, a key frame every second: long enough that no server loops it.
        clip = hostDir + "clip.mp4";
        // Record expects this picture size, 320x240, in every frame, so change both together.
        ASSERT_TRUE(
            RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -t 10 "
                       "-c:v libx264 -profile:v baseline -pix_fmt yuv420p -g 25 -bf 0 '" +
                       clip + "'"));
        // VLC may run as nobody, which must be able to enter the directory and read the clip.
        std::filesystem::permissions(hostDir, std::filesystem::perms::all,
                                     std::filesystem::perm_options::add);
        std::filesystem::permissions(clip, std::filesystem::perms::all, std::filesystem::perm_options::add);
    }
    void TearDown() override { std::filesystem::remove_all(hostDir); }

    // Streams input 0 until `frames` arrived, then checks and decodes them. 0 on success.
    int Record(ChannelHost& host, size_t frames) {
        CHECK_OR_RETURN(host.Open(), 30);
        CHECK_OR_RETURN(host.Start(), 31);
        host.sink.SetKeepBytes(true);
        // 50 frames are two seconds of the clip at 25 fps; the rest of the 60 s leaves room for a
        // server that is still starting.
        if (!host.sink.WaitForFrames(frames, 60s)) {
            std::fprintf(stderr, "multicast recording: %zu of %zu frames\n", host.sink.FrameCount(), frames);
            return 32;
        }
        CHECK_OR_RETURN(host.State() == ip::kVideoStateRunning, 33);
        CHECK_OR_RETURN(host.Stop(), 34);
        CHECK_OR_RETURN(host.allocator.ExpectAllFramesReleased(), 35);
        const auto kept = host.sink.Frames();
        // A decoder cannot begin with a frame that refers to earlier ones, so the first frame must
        // be a key frame.
        CHECK_OR_RETURN(!kept.empty() && kept.front().codec == ip::kCodecH264Key, 36);
        for (const auto& frame : kept)
            CHECK_OR_RETURN(frame.width == 320 && frame.height == 240, 37);
        const std::string file = hostDir + "multicast.h264";
        CHECK_OR_RETURN(WriteFrames(kept, file), 38);
        std::string errors;
        const std::string decoded =
            CommandOutput("ffmpeg -nostdin -v error -i '" + file + "' -f null -", &errors);
        // At this log level ffmpeg prints nothing for a clean stream, so any text counts as a
        // decoding error.
        if (!errors.empty()) {
            std::fprintf(stderr, "multicast recording: ffmpeg: %s\n", errors.c_str());
            return 39;
        }
        return 0;
    }

    DriverLibrary library;
    std::string hostDir;
    std::string clip;
};

TEST_F(MulticastRecording, FromVlcWithTheGroupAtSessionLevel) {
    if (!VlcServer::Available())
        GTEST_SKIP() << "no VLC (vlc-bin)";
    TESSARINE_IN_PRIVATE_NETWORK([this] {
        // Datagrams to a group leave from 127.0.0.1 (not 0.0.0.0) with the route's source hint.
        CHECK_OR_RETURN(RunCommand("ip route replace 224.0.0.0/4 dev lo src 127.0.0.1"), 10);
        // Answers only the channel's HTTP requests; the RTSP port configured below is VLC's.
        ScriptedCamera cgi(kH264);
        // The path /test must match the last field of the string given to Configure.
        VlcServer vlc(clip, std::string("#rtp{dst=") + kVlcGroup +
                                ",port=5004,sdp=rtsp://127.0.0.1:" + std::to_string(kVlcRtspPort) + "/test}");
        ChannelHost host(library);
        host.Configure(ip::kStreamTypeH264, cgi.http.Port(), kVlcRtspPort, "1;/video.mjpg;test");
        return Record(host, 50);
    });
}

TEST_F(MulticastRecording, FromGStreamerWithTheGroupInTheSetupReply) {
    const std::string why = GstRtspServer::Unavailable();
    if (!why.empty())
        GTEST_SKIP() << why;
    if (!RunCommand("command -v nsenter"))
        GTEST_SKIP() << "no nsenter (util-linux)";
    TESSARINE_IN_PRIVATE_NETWORK([this] {
        ServerNamespace space;
        CHECK_OR_RETURN(space.Ready(), 10);
        GstRtspServer::Options o;
        o.script = TESSARINE_SOURCE_DIR "/tests/interop/gst_rtsp_serve.py";
        o.address = ServerNamespace::kServerAddress;
        o.multicast = true;
        o.cgi = true;
        // The RTSP server finds the payloader by the name pay0. The interval of -1 repeats the
        // parameter sets with every key frame, so a receiver can start decoding at any of them.
        o.mounts = {"/clip=( filesrc location=\"" + clip +
                    "\" ! qtdemux ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=-1 )"};
        o.prefix = space.Prefix();
        GstRtspServer server(o);
        CHECK_OR_RETURN(server.Started(), 11);
        const uint16_t cgiPort = server.CgiPort();
        CHECK_OR_RETURN(cgiPort != 0, 12);

        ChannelHost host(library);
        host.Configure(ip::kStreamTypeH264, cgiPort, server.Port(), "1;/video.mjpg;clip");
        // The server listens on this address, so it must be set before Record opens the channel.
        host.params.connection.host = ServerNamespace::kServerAddress;
        const int result = Record(host, 50);
        // Checked after the recording, so a missing SETUP line in the server's output gives 13
        // whatever Record returned.
        CHECK_OR_RETURN(server.WaitForLine("request SETUP"), 13);
        return result;
    });
}

}  // namespace
}  // namespace tessarine::test
