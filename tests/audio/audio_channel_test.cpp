// The audio input channel through the exports, against a scripted Vivotek device that plays
// ffmpeg's RTP captures: every codec over UDP and interleaved in the RTSP connection, the CGI
// requests of the codec choice, and the states the host sees while the device sends, stops
// sending and sends again.

#include <gtest/gtest.h>

#include <fstream>

#include "audio/audio_host.h"
#include "audio/scripted_audio_camera.h"
#include "support/host_dir.h"

namespace tessarine::test {
namespace {

// The exact target of the driver's parameter read. Tests compare it whole, so a change to the
// query's groups or their order fails them.
const std::string kGetParams = "/cgi-bin/admin/getparam.cgi?audioin&network";

// What a device answers when its audio input already runs `codec` unmuted.
std::string DeviceParams(const std::string& codec, const std::string& extra = "") {
    // `extra` is appended as it stands, so it must bring its own line ends, in the same
    // key='value' form.
    return "audioin_c0_mute='0'\r\naudioin_c0_s0_codectype='" + codec + "'\r\n" + extra;
}

// Returns a reference into the kAudioFixtures table, so it stays good after the call. An unknown
// name throws, which ends the test at once instead of running it with the wrong capture.
const AudioFixture& FixtureNamed(const std::string& name) {
    for (const AudioFixture& fixture : kAudioFixtures)
        if (name == fixture.name)
            return fixture;
    throw std::runtime_error("no fixture " + name);
}

class AudioChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(library.Loaded()) << library.Error();
        hostDir = UseHostDirectory();
        std::remove((hostDir + "Tessarine.xml").c_str());
    }
    void TearDown() override {
        host.reset();
        camera.reset();
    }
    void Settings(const std::string& body) {
        std::ofstream(hostDir + "Tessarine.xml")
            << "<Configuration><Default>" << body << "</Default></Configuration>";
    }
    void Open(const AudioFixture& fixture, const std::string& offered = "g711,g726,aac4") {
        camera = std::make_unique<ScriptedAudioCamera>(fixture);
        host = std::make_unique<AudioHost>(library);
        host->Configure(camera->http.Port(), offered);
        ASSERT_TRUE(host->Open());
    }

    // Declared first and so destroyed last: the host is built on this library and must be gone
    // before it.
    DriverLibrary library;
    std::string hostDir;
    std::unique_ptr<ScriptedAudioCamera> camera;
    std::unique_ptr<AudioHost> host;
};

// Pairs a capture with the device's name for its codec. Several captures share a name, as both
// G.711 laws do, so the fixture and not this name gives the expected codec.
struct DeviceCodec {
    const char* fixture;
    const char* deviceParams;  // the device's answer for its audio input
};

TEST_F(AudioChannelTest, EveryCodecReachesTheHostAsTheSourceTrack) {
    const DeviceCodec codecs[] = {
        {"pcmu", "g711"},    {"pcma", "g711"},    {"g726_16", "g726"}, {"g726_24", "g726"},
        {"g726_32", "g726"}, {"g726_40", "g726"}, {"aac44s", "aac4"},  {"aac44s_fragments", "aac4"},
    };
    for (const bool interleaved : {false, true}) {
        if (interleaved)
            Settings("<RTPMode>RTPOVERRTSP</RTPMode>");
        for (const DeviceCodec& c : codecs) {
            SCOPED_TRACE(std::string(c.fixture) + (interleaved ? " interleaved" : " over UDP"));
            const AudioFixture& fixture = FixtureNamed(c.fixture);
            Open(fixture, c.deviceParams);
            // The device's bit rates: the G.726 rate of the capture, 128 kbit/s AAC.
            const std::string rate = std::to_string(fixture.bitRate);
            camera->SetParams(DeviceParams(
                c.deviceParams,
                "audioin_c0_s0_g726_bitrate='" + rate + "'\r\naudioin_c0_s0_aac4_bitrate='128000'\r\n"));
            ASSERT_TRUE(host->Start());
            const bool aac = fixture.codec == ip::kCodecAac;
            const size_t units = aac ? CaptureAacUnits(std::string("audio/") + c.fixture + ".ffmpeg.rtp") : 0;
            const size_t bytes = camera->PassBytes();
            ASSERT_TRUE(host->sink.WaitForFrames(aac ? units : bytes / 500 + 1)) << host->sink.FrameCount();

            const auto frames = FirstPass(host->sink.Frames(), units, bytes, aac);
            for (const AudioFrameRecord& f : frames) {
                ASSERT_EQ(f.codec, fixture.codec);
                ASSERT_EQ(f.sampleRate, fixture.sampleRate);
                ASSERT_EQ(f.bitsPerSample, 16u);
                ASSERT_EQ(f.stereo, fixture.stereo);
                ASSERT_EQ(f.bitrate, aac ? 128000u : fixture.bitRate);
                ASSERT_EQ(f.channel, AudioHost::kIndex);
                ASSERT_TRUE(f.complete);
                ASSERT_EQ(f.codecConfig, aac ? Bytes({0x12, 0x10}) : Bytes());
            }
            ExpectSourceAudio(fixture, frames);

            // The device's input was right already: one read, no change.
            const auto cgi = camera->http.Requests();
            ASSERT_FALSE(cgi.empty());
            EXPECT_EQ(cgi[0].target, kGetParams);
            for (const auto& r : cgi)
                EXPECT_EQ(r.target.find("setparam"), std::string::npos) << r.target;
            const auto describe = camera->rtsp.Requests("DESCRIBE");
            ASSERT_FALSE(describe.empty());
            EXPECT_EQ(describe[0].url, camera->rtsp.BaseUrl("live.sdp"));
            const auto setup = camera->rtsp.Requests("SETUP");
            ASSERT_FALSE(setup.empty());
            EXPECT_NE(setup[0].Header("Transport").find(interleaved ? "interleaved=" : "client_port="),
                      std::string::npos);

            EXPECT_EQ(host->State(), ip::kAudioStateRunning);
            EXPECT_TRUE(host->log.Logged("SetDeviceState: Audio signal from camera 127.0.0.1 is OK", 3));
            EXPECT_TRUE(host->Stop());
            EXPECT_EQ(host->States(),
                      (std::vector<uint32_t>{ip::kAudioStateConnecting, ip::kAudioStateRunning,
                                             ip::kAudioStateClosing, ip::kAudioStateStopped}));
            EXPECT_TRUE(
                host->log.Logged("SetDeviceState: Audio channel was stopped for camera 127.0.0.1", 3));
            EXPECT_TRUE(camera->rtsp.WaitFor("TEARDOWN", 1));
            host.reset();
            camera.reset();
            if (HasFailure())
                return;
        }
    }
}

TEST_F(AudioChannelTest, TheDeviceInputIsSwitchedToTheChosenCodecAndUnmuted) {
    struct Case {
        const char* what;
        const char* offered;
        std::vector<uint32_t> hostCodecs;
        const char* setting;  // AudioInputChannel/Codec, "" for none
        std::string deviceParams;
        const char* change;  // the setparam query, "" for none
    } cases[] = {
        {"the host takes only G.726",
         "g711,g726",
         {ip::kCodecG726},
         "",
         DeviceParams("g711"),
         "audioin_c0_s0_codectype=g726"},
        {"a muted input",
         "g711,g726",
         {ip::kCodecG726},
         "",
         "audioin_c0_mute='1'\r\naudioin_c0_s0_codectype='g726'\r\n",
         "audioin_c0_mute=0"},
        {"another codec and muted",
         "g711,g726",
         {ip::kCodecG726},
         "",
         "audioin_c0_mute='1'\r\naudioin_c0_s0_codectype='g711'\r\n",
         "audioin_c0_s0_codectype=g726&audioin_c0_mute=0"},
        {"the setting asks for AAC",
         "g711,g726,aac4",
         {ip::kCodecG711MuLaw, ip::kCodecG726, ip::kCodecAac},
         "AAC",
         DeviceParams("aac4"),
         ""},
        {"the setting's codec is not offered",
         "g711,g726",
         {ip::kCodecG711MuLaw, ip::kCodecG726},
         "aac4",
         DeviceParams("g726"),
         "audioin_c0_s0_codectype=g711"},
        {"no codec offered", "", {ip::kCodecG726}, "", DeviceParams("g726"), "audioin_c0_s0_codectype=g711"},
        {"the host lists aac for AAC",
         "aac",
         {ip::kCodecAac},
         "",
         DeviceParams("g711"),
         "audioin_c0_s0_codectype=aac4"},
        {"the host lists aac, the setting asks for it",
         "g711,aac",
         {ip::kCodecG711MuLaw, ip::kCodecAac},
         "aac",
         DeviceParams("aac4"),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (*c.setting)
            Settings(std::string("<AudioInputChannel><Codec>") + c.setting + "</Codec></AudioInputChannel>");
        else
            std::remove((hostDir + "Tessarine.xml").c_str());
        Open(FixtureNamed("g726_32"), c.offered);
        host->codecs = FakeHostCodecList();
        for (uint32_t code : c.hostCodecs)
            host->codecs.Add(code);
        host->codecs.Add(ip::kCodecG711ALaw, false);  // a disabled entry counts for nothing
        camera->SetParams(c.deviceParams);
        ASSERT_TRUE(host->Start());
        ASSERT_TRUE(camera->rtsp.WaitFor("DESCRIBE", 1));
        std::vector<std::string> targets;
        for (const auto& r : camera->http.Requests())
            targets.push_back(r.target);
        std::vector<std::string> expected = {kGetParams};
        if (*c.change)
            expected.push_back(std::string("/cgi-bin/admin/setparam.cgi?") + c.change);
        EXPECT_EQ(targets, expected);
        EXPECT_TRUE(host->Stop());
        host.reset();
        camera.reset();
    }
}

TEST_F(AudioChannelTest, AFailedChangeIsLoggedAndTheSignalReportedLost) {
    Open(FixtureNamed("g726_32"), "g726");
    host->codecs = FakeHostCodecList{ip::kCodecG726};
    camera->SetParams(DeviceParams("g711"));
    // The read still succeeds and reports g711, so the driver tries to switch to g726, and that
    // request gets the 403.
    camera->http.SetDefault([&](ScriptedHttpServer::Exchange& e) {
        if (e.request.target == kGetParams)
            e.Send(ScriptedHttpServer::Reply(200, "OK", {}, DeviceParams("g711")));
        else
            e.Send(ScriptedHttpServer::Reply(403, "Forbidden"));
    });
    ASSERT_TRUE(host->Start());
    EXPECT_TRUE(host->log.WaitFor("velmora::CAudioCaptureChannel::SetAudioStreamParameters: The 127.0.0.1:" +
                                      std::to_string(camera->http.Port()) +
                                      " device returns status code 403 for "
                                      "\"/cgi-bin/admin/setparam.cgi?audioin_c0_s0_codectype=g726\" URI",
                                  1));
    EXPECT_TRUE(host->sink.WaitForState(AudioHost::kIndex, ip::kAudioStateSignalLost));
    // Looked at only after the signal is reported lost, so an empty list means the refused change
    // ended the attempt before RTSP began, not that the check came too early.
    EXPECT_TRUE(camera->rtsp.Requests("DESCRIBE").empty());
    EXPECT_TRUE(host->Stop());
}

TEST_F(AudioChannelTest, SignalIsLostWhenTheDeviceStopsSendingAndComesBack) {
    Open(FixtureNamed("pcmu"));
    camera->SetParams(DeviceParams("g711"));
    ASSERT_TRUE(host->Start());
    ASSERT_TRUE(host->sink.WaitForFrames(3));
    ASSERT_TRUE(host->sink.WaitForState(AudioHost::kIndex, ip::kAudioStateRunning));

    camera->Pause();
    // The device time-out is 10 s; the loop looks every 2 s.
    ASSERT_TRUE(
        host->sink.WaitForState(AudioHost::kIndex, ip::kAudioStateSignalLost, std::chrono::seconds(40)));
    EXPECT_TRUE(host->log.WaitFor("SetDeviceState: Audio signal was lost for camera 127.0.0.1", 1));
    // Nothing is cleared: the new session may already be connecting, and its states count.
    const size_t before = host->sink.FrameCount();
    camera->Resume();
    ASSERT_TRUE(host->sink.WaitForFrames(before + 3, std::chrono::seconds(40)));
    EXPECT_TRUE(host->log.WaitFor("SetDeviceState: Audio signal from camera 127.0.0.1 is OK", 3));
    EXPECT_EQ(host->log.Count("Audio signal from camera 127.0.0.1 is OK", 3), 2u);
    EXPECT_EQ(host->State(), ip::kAudioStateRunning);

    EXPECT_TRUE(host->Stop());
    const std::vector<uint32_t> states = host->States();
    ASSERT_GE(states.size(), 5u);
    // After the loss the session starts again: connecting, then running when its ports are bound.
    EXPECT_EQ(states.front(), ip::kAudioStateConnecting);
    EXPECT_EQ(states[states.size() - 5], ip::kAudioStateSignalLost);
    EXPECT_EQ(states[states.size() - 4], ip::kAudioStateConnecting);
    EXPECT_EQ(states[states.size() - 3], ip::kAudioStateRunning);
    EXPECT_EQ(states[states.size() - 2], ip::kAudioStateClosing);
    EXPECT_EQ(states.back(), ip::kAudioStateStopped);
    EXPECT_TRUE(host->log.Logged("Audio channel was stopped for camera 127.0.0.1", 3));
}

TEST_F(AudioChannelTest, AnEncodingOrFormatTheChannelCannotReadIsLoggedAndRefused) {
    struct Case {
        const char* rtpmap;  // of payload type 98
        const char* fmtp;    // "" for none
    } cases[] = {
        {"AAL2-G726-32/8000", ""},
        // Rates and channel counts no audio stream has.
        {"mpeg4-generic/6000000/1", "mode=AAC-hbr;sizelength=13;indexlength=3;indexdeltalength=3"},
        {"mpeg4-generic/4294967295/2", "mode=AAC-hbr;sizelength=13;indexlength=3;indexdeltalength=3"},
        {"mpeg4-generic/0/1", "mode=AAC-hbr;sizelength=13;indexlength=3;indexdeltalength=3"},
        {"mpeg4-generic/48000/9", "mode=AAC-hbr;sizelength=13;indexlength=3;indexdeltalength=3"},
        {"PCMU/192001", ""},
        {"G726-32/8000000", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rtpmap);
        camera = std::make_unique<ScriptedAudioCamera>(FixtureNamed("pcmu"));
        std::string sdp = std::string("v=0\r\nm=audio 0 RTP/AVP 98\r\na=rtpmap:98 ") + c.rtpmap + "\r\n";
        if (*c.fmtp)
            sdp += std::string("a=fmtp:98 ") + c.fmtp + "\r\n";
        camera->rtsp.On("DESCRIBE", [sdp](const ScriptedRtspServer::Request& r) {
            return ScriptedRtspServer::Ok(r, "Content-Type: application/sdp\r\n", sdp);
        });
        host = std::make_unique<AudioHost>(library);
        host->Configure(camera->http.Port());
        ASSERT_TRUE(host->Open());
        camera->SetParams(DeviceParams("g711"));
        ASSERT_TRUE(host->Start());
        EXPECT_TRUE(
            host->log.WaitFor("velmora::CBaseAudioRTSPChannel::SdpInfoReceived: Audio encoding for device "
                              "127.0.0.1:" +
                                  std::to_string(camera->http.Port()) + " doesn't recognized: " + c.rtpmap,
                              1));
        EXPECT_TRUE(camera->rtsp.Requests("SETUP").empty());
        EXPECT_EQ(host->sink.FrameCount(), 0u);
        EXPECT_TRUE(host->Stop());
        host.reset();
        camera.reset();
    }
}

}  // namespace
}  // namespace tessarine::test
