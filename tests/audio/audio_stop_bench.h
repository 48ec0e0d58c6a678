#pragma once

// A bench for stopping an audio input channel at each point of its life and checking that the
// stop left nothing behind: one scripted device (see scripted_audio_camera.h) playing ffmpeg's
// G.711 capture, and one driver object with one audio input. The settings file of the host
// directory chooses UDP or interleaved before each start.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "audio/audio_host.h"
#include "audio/scripted_audio_camera.h"
#include "support/host_dir.h"
#include "video/process_probe.h"

namespace tessarine::test {

// A new point also needs a name in NameOf, an entry in kAllAudioStopPoints, and a case in the
// switches of Reach and StopAndCheck.
enum class AudioStopPoint {
    UnansweredConfiguration,  // the device never answers the parameter read
    PortSearch,               // the first client port is bound, the channel waits to see it quiet
    UnansweredDescribe,       // the DESCRIBE went out and the device never answers it
    UdpStream,                // frames arrive over UDP
    InterleavedStream,        // frames arrive in the RTSP connection
};

inline const char* NameOf(AudioStopPoint point) {
    switch (point) {
        case AudioStopPoint::UnansweredConfiguration:
            return "UnansweredConfiguration";
        case AudioStopPoint::PortSearch:
            return "PortSearch";
        case AudioStopPoint::UnansweredDescribe:
            return "UnansweredDescribe";
        case AudioStopPoint::UdpStream:
            return "UdpStream";
        case AudioStopPoint::InterleavedStream:
            return "InterleavedStream";
    }
    // Reached only by a value that is none of the enumerators; the switch has no default, so a
    // compiler can warn about a forgotten one.
    return "?";
}

// GoogleTest finds this by argument-dependent lookup and prints the name of a test parameter
// instead of its bytes.
inline void PrintTo(AudioStopPoint point, std::ostream* os) {
    *os << NameOf(point);
}

inline constexpr AudioStopPoint kAllAudioStopPoints[] = {
    AudioStopPoint::UnansweredConfiguration, AudioStopPoint::PortSearch, AudioStopPoint::UnansweredDescribe,
    AudioStopPoint::UdpStream, AudioStopPoint::InterleavedStream};

// Threads of this process, from /proc/self/status.
inline size_t ThreadCount() {
    std::ifstream in("/proc/self/status");
    std::string line;
    // "Threads:" is 8 characters long, and stoul skips the white space after it: "Threads:\t7"
    // gives 7.
    while (std::getline(in, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoul(line.substr(8));
    // Also the result when the file cannot be opened.
    return 0;
}

class AudioStopBench {
  public:
    explicit AudioStopBench(const DriverLibrary& library)
        : hostDir_(UseHostDirectory()), camera_(FixtureOf("pcmu")), host_(library) {
        camera_.SetParams("audioin_c0_mute='0'\r\naudioin_c0_s0_codectype='g711'\r\n");
        camera_.http.SetDefault([this](ScriptedHttpServer::Exchange& e) {
            if (silent_) {
                ++heldRequests_;
                e.WaitForPeerClose(std::chrono::minutes(2));
                e.CloseConnection();
                --heldRequests_;
                return;
            }
            std::string body =
                "audioin_c0_mute='0'\r\naudioin_c0_s0_codectype='g711'\r\nnetwork_rtsp_port='" +
                std::to_string(camera_.rtsp.Port()) + "'\r\n";
            e.Send(ScriptedHttpServer::Reply(200, "OK", {"Content-Type: text/plain"}, body));
        });
        host_.sink.SetKeepBytes(false);
        host_.Configure(camera_.http.Port(), "g711");
    }
    ~AudioStopBench() {
        host_.driver.reset();
        std::filesystem::remove_all(hostDir_);
    }

    bool Open() { return host_.Open(); }

    // Starts the channel and waits until it is at `point`; false when it does not get there.
    bool Reach(AudioStopPoint point) {
        point_ = point;
        if (point == AudioStopPoint::InterleavedStream)
            std::ofstream(hostDir_ + "Tessarine.xml")
                << "<Configuration><Default><RTPMode>RTPOVERRTSP</RTPMode></Default></Configuration>";
        else
            std::filesystem::remove(hostDir_ + "Tessarine.xml");
        describeSilent_ = point == AudioStopPoint::UnansweredDescribe;
        if (describeSilent_)
            camera_.rtsp.On("DESCRIBE",
                            [](const ScriptedRtspServer::Request&) { return ScriptedRtspServer::Silence(); });
        else
            camera_.rtsp.On("DESCRIBE", [this](const ScriptedRtspServer::Request& r) {
                return ScriptedRtspServer::Ok(r, "Content-Type: application/sdp\r\n",
                                              ReadText("audio/pcmu.sdp"));
            });
        silent_ = point == AudioStopPoint::UnansweredConfiguration;
        const size_t describes = camera_.rtsp.Requests("DESCRIBE").size();
        const size_t requests = camera_.http.Requests().size();
        teardowns_ = camera_.rtsp.Requests("TEARDOWN").size();
        host_.sink.Clear();

        if (!host_.Start()) {
            ADD_FAILURE() << NameOf(point) << ": StartChannel failed";
            return false;
        }
        bool reached = false;
        switch (point) {
            case AudioStopPoint::UnansweredConfiguration:
                reached = camera_.http.WaitForRequests(requests + 1);
                break;
            case AudioStopPoint::PortSearch:
                reached = WaitUntil([] { return !OwnClientPorts().empty(); });
                break;
            case AudioStopPoint::UnansweredDescribe:
                reached = camera_.rtsp.WaitFor("DESCRIBE", describes + 1);
                break;
            case AudioStopPoint::UdpStream:
            case AudioStopPoint::InterleavedStream:
                reached = host_.sink.WaitForFrames(3);
                break;
        }
        if (!reached) {
            std::string seen;
            for (const auto& r : camera_.rtsp.Requests())
                seen += r.method + " (connection " + std::to_string(r.connection) + ") ";
            std::string states;
            for (uint32_t state : host_.States())
                states += std::to_string(state) + " ";
            ADD_FAILURE() << NameOf(point) << ": the channel did not get there; RTSP requests: " << seen
                          << "; states: " << states << "; frames: " << host_.sink.FrameCount();
        }
        return reached;
    }

    // Stops the channel and checks what the stop must leave: every frame released once, no
    // client port held, the device's connections closed, the host told closing and stopped.
    void StopAndCheck() {
        const AudioStopPoint point = point_;
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_TRUE(host_.Stop()) << NameOf(point);
        // Measured right after the stop returns, so the checks below do not count.
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
        // The first access creates an entry of zero; after that the larger value stays, so stops
        // of 12 ms and then 9 ms leave 12.
        auto& worst = longestStop_[point];
        worst = std::max(worst, took);

        const std::vector<uint32_t> states = host_.States();
        // Ends the check early when there are fewer than two states, since size() - 2 is unsigned
        // and would wrap around. States between the first and the last two are not checked,
        // because running appears only at some points.
        ASSERT_GE(states.size(), 2u) << NameOf(point);
        EXPECT_EQ(states.front(), ip::kAudioStateConnecting) << NameOf(point);
        EXPECT_EQ(states[states.size() - 2], ip::kAudioStateClosing) << NameOf(point);
        EXPECT_EQ(states.back(), ip::kAudioStateStopped) << NameOf(point);
        EXPECT_EQ(host_.Capture()->GetChannelCount(), 0u) << NameOf(point);
        EXPECT_TRUE(host_.allocator.ExpectAllFramesReleased()) << NameOf(point);
        EXPECT_EQ(host_.sink.Errors(), std::vector<std::string>{}) << NameOf(point);
        // Comparing whole sets makes a failure print the ports that are still bound.
        EXPECT_EQ(OwnClientPorts(), std::set<uint16_t>{}) << NameOf(point) << ": client ports still bound";
        switch (point) {
            case AudioStopPoint::UnansweredConfiguration:
                // Polled, because the device's handler notices the closed connection on its own
                // and may finish after the stop has returned. Answers are switched on again only
                // once it has let go.
                EXPECT_TRUE(WaitUntil([this] { return heldRequests_ == 0; }))
                    << NameOf(point) << ": the unanswered request stays open";
                silent_ = false;
                break;
            case AudioStopPoint::PortSearch:
                break;
            // Only the disconnect is required: without an answer to DESCRIBE there was no SETUP,
            // and so no session to tear down.
            case AudioStopPoint::UnansweredDescribe:
                EXPECT_TRUE(camera_.rtsp.WaitForDisconnect()) << NameOf(point);
                break;
            case AudioStopPoint::UdpStream:
            case AudioStopPoint::InterleavedStream:
                // One more TEARDOWN than before the start, since those of earlier rounds remain in
                // the record.
                EXPECT_TRUE(camera_.rtsp.WaitFor("TEARDOWN", teardowns_ + 1)) << NameOf(point);
                EXPECT_TRUE(camera_.rtsp.WaitForDisconnect()) << NameOf(point);
                break;
        }
    }

    // Keeps the records from growing over a long run. Call it only after StopAndCheck, which reads
    // the states from the sink. Reach clears the sink itself, but not the log.
    void Forget() {
        host_.sink.Clear();
        host_.log.Clear();
    }
    // Holds an entry only for points that have been stopped at least once, so at() throws for any
    // other.
    const std::map<AudioStopPoint, std::chrono::milliseconds>& LongestStops() const { return longestStop_; }

  private:
    // An unknown name falls back to the first fixture. The reference stays valid because the table
    // is a global.
    static const AudioFixture& FixtureOf(const std::string& name) {
        for (const AudioFixture& f : kAudioFixtures)
            if (name == f.name)
                return f;
        return kAudioFixtures[0];
    }

    // The order matters: the host directory is set up before the camera and host are built, and
    // the host is destroyed before the camera it talks to. File names are appended to this path
    // without a separator.
    std::string hostDir_;
    ScriptedAudioCamera camera_;
    AudioHost host_;
    AudioStopPoint point_ = AudioStopPoint::PortSearch;
    size_t teardowns_ = 0;
    // Atomic because the device's request handler reads it while the test sets it.
    std::atomic<bool> silent_{false};
    std::atomic<bool> describeSilent_{false};
    std::atomic<int> heldRequests_{0};
    std::map<AudioStopPoint, std::chrono::milliseconds> longestStop_;
};

}  // namespace tessarine::test
