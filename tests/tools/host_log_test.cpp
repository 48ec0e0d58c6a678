#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_file_sink.h"
#include "command_line.h"
#include "console.h"
#include "host_log_sink.h"
#include "input_status.h"
#include "record_command.h"

namespace tessarine::tool {
namespace {

class Record : public ip::CDebugInfoIf {
  public:
    Record(uint8_t level, const char* text) : level_(level), text_(text) {}
    uint8_t GetLevel() override { return level_; }
    const char* GetText() override { return text_; }

  private:
    uint8_t level_;
    const char* text_;
};

TEST(SanitizeText, ControlCharactersCannotReachTheTerminal) {
    EXPECT_EQ(SanitizeText("ok\x1b[2Jgone\r\n\x07\x7f"), "ok\\x1b[2Jgone\\x0d\\x0a\\x07\\x7f");
    EXPECT_EQ(SanitizeText("a\tb"), "a b");
    EXPECT_EQ(SanitizeText("caf\xc3\xa9"), "caf\xc3\xa9");
}

TEST(SanitizeText, PasswordsInUrlsAreHidden) {
    EXPECT_EQ(SanitizeText("DESCRIBE rtsp://root:s3cret@10.0.0.5:554/live.sdp failed"),
              "DESCRIBE rtsp://root:***@10.0.0.5:554/live.sdp failed");
    EXPECT_EQ(SanitizeText("http://a:b@h/x and rtsp://c:d@h2"), "http://a:***@h/x and rtsp://c:***@h2");
    EXPECT_EQ(SanitizeText("rtsp://10.0.0.5:554/live.sdp"), "rtsp://10.0.0.5:554/live.sdp");
    EXPECT_EQ(SanitizeText("rtsp://user@host/x"), "rtsp://user@host/x");
    EXPECT_EQ(SanitizeText("rtsp://host/p?a=b@c:d"), "rtsp://host/p?a=b@c:d");
    EXPECT_EQ(SanitizeText("://"), "://");
}

TEST(InputOfLogText, VideoServersNameTheChannel) {
    EXPECT_EQ(InputOfLogText("Camera 10.0.0.5 is online", 1), 0);
    EXPECT_EQ(InputOfLogText("Signal was lost for video-server 10.0.0.7 (channel 1)", 4), 1);
    EXPECT_EQ(InputOfLogText("Video-server 10.0.0.7 (channel 3) is offline or failed", 4), 3);
    EXPECT_EQ(InputOfLogText("Video-server 10.0.0.7 (channel 4) is offline or failed", 4), -1);
    EXPECT_EQ(InputOfLogText("(channel x) (channel 2)", 4), 2);
    EXPECT_EQ(InputOfLogText("(channel 99999999999999)", 4), -1);
    EXPECT_EQ(InputOfLogText("10.0.0.7:80: thread was not stopped", 4), -1);
}

TEST(HostLogSink, PrintsLevelsUpToItsLimitAndKeepsTheLastProblemPerInput) {
    std::vector<std::string> printed;
    HostLogSink sink([&](const std::string& line) { printed.push_back(line); }, 2, 2);
    Record opened(100, "DRIVER IS OPENED (name: Tessarine, device model: M1, address: cam1:80)");
    Record info(3, "velmora::CBaseCameraChannel::SetCameraState: Video-server cam1 (channel 0) is online");
    Record lost(
        1, "velmora::CBaseCameraChannel::SetCameraState: Signal was lost for video-server cam1 (channel 1)");
    Record warning(2, "velmora::CBaseThread: Thread (id=5) for device cam1:80 was not stopped");
    Record empty(1, nullptr);
    for (Record* record : {&opened, &info, &lost, &warning, &empty})
        sink.Post(record);
    sink.Post(nullptr);

    // Below information, in plain words: without the method that wrote the record.
    ASSERT_EQ(printed.size(), 3u);
    EXPECT_NE(printed[0].find("[error] Signal was lost for video-server cam1 (channel 1)"), std::string::npos)
        << printed[0];
    EXPECT_NE(printed[1].find("[warning] Thread (id=5)"), std::string::npos) << printed[1];
    EXPECT_NE(printed[2].find("[error] "), std::string::npos) << printed[2];
    EXPECT_EQ(sink.LastError(0), "");
    EXPECT_EQ(sink.LastError(1), "Signal was lost for video-server cam1 (channel 1)");
    EXPECT_NE(sink.LastError(-1).find("was not stopped"), std::string::npos)
        << "an empty record replaces nothing";
    EXPECT_EQ(sink.FailureCount(), 2u);
    EXPECT_EQ(sink.WarningCount(), 1u);
    EXPECT_EQ(sink.Texts().size(), 5u);

    std::vector<std::string> all;
    HostLogSink chatty([&](const std::string& line) { all.push_back(line); }, 3, 1);
    chatty.Post(&opened);
    chatty.Post(&info);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_NE(all[0].find("[opened] DRIVER IS OPENED"), std::string::npos) << all[0];
    EXPECT_NE(all[1].find("[info] velmora::CBaseCameraChannel::SetCameraState: Video-server cam1"),
              std::string::npos)
        << all[1];
}

TEST(PlainLogText, LeavesOutTheQualifiedMethodOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"velmora::CIOBase::StartIO: Starting of x failed!", "Starting of x failed!"},
        {"velmora::CBaseThread: Thread (id=5) was not stopped", "Thread (id=5) was not stopped"},
        {"!CRIA-CFIA! - Response is invalid!", "Response is invalid!"},
        {"Failed to get camera properties: login failed", "Failed to get camera properties: login failed"},
        {"RTSP session with device 10.0.0.5:554 failed: \"RTSP/1.0 404\"",
         "RTSP session with device 10.0.0.5:554 failed: \"RTSP/1.0 404\""},
        {"velmora::X::Y:no blank", "velmora::X::Y:no blank"},
        {"!CRIA-CFIA! - Unable to Send HTTP request (/cgi-bin/admin/setparam.cgi?videoin_c0_s0_codectype=h264"
         "&videoin_c0_s0_resolution=640x480&videoin_c0_s0_h264_maxframe=25&videoin_c0_s0_h264_quant=3)!",
         "Unable to Send HTTP request (/cgi-bin/admin/setparam.cgi?...)!"},
        {"GET /cgi-bin/viewer/getparam.cgi?system_info_modelname failed",
         "GET /cgi-bin/viewer/getparam.cgi?system_info_modelname failed"},
        {"", ""},
    };
    for (const auto& [text, plain] : cases)
        EXPECT_EQ(PlainLogText(text), plain) << text;
}

TEST(HostLogSink, HidesPasswordsAndControlCharactersOfRecords) {
    std::vector<std::string> printed;
    HostLogSink sink([&](const std::string& line) { printed.push_back(line); }, 3, 1);
    Record record(1, "PLAY rtsp://root:topsecret@cam/live.sdp\x1b]0;owned\x07");
    sink.Post(&record);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].find("topsecret"), std::string::npos) << printed[0];
    EXPECT_EQ(printed[0].find('\x1b'), std::string::npos);
    EXPECT_EQ(sink.LastError(0).find("topsecret"), std::string::npos);
}

TEST(HostLogSink, KeepsTheLossEachInputReportedAndShowsItOnlyWithTrace) {
    std::vector<std::string> printed;
    HostLogSink sink([&](const std::string& line) { printed.push_back(line); }, 3, 2);
    Record first(5,
                 "velmora::CCommonRTSPChannel::ReportLoss: RTP packets lost 4, frames dropped 9 for "
                 "Video-server cam1 (channel 1)");
    Record later(5,
                 "velmora::CCommonRTSPChannel::ReportLoss: RTP packets lost 12, frames dropped 30 for "
                 "Video-server cam1 (channel 1)");
    Record noInput(5,
                   "velmora::CCommonRTSPChannel::ReportLoss: RTP packets lost 7, frames dropped 1 for "
                   "Video-server cam1");
    for (Record* record : {&first, &later, &noInput})
        sink.Post(record);
    EXPECT_TRUE(printed.empty()) << printed[0];
    EXPECT_EQ(sink.Loss(1).packetsLost, 12u);
    EXPECT_EQ(sink.Loss(1).framesDropped, 30u);
    EXPECT_EQ(sink.Loss(0).packetsLost, 0u);
    EXPECT_EQ(sink.Loss(-1).packetsLost, 0u);

    HostLogSink trace([&](const std::string& line) { printed.push_back(line); }, kLogLevelTrace, 2);
    trace.Post(&first);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_NE(printed[0].find("[debug] velmora::CCommonRTSPChannel::ReportLoss: RTP packets lost 4"),
              std::string::npos)
        << printed[0];

    StreamLoss loss;
    for (const char* text :
         {"x: RTP packets lost , frames dropped 1 for Camera c", "x: RTP packets lost 3 for c",
          "x: RTP packets lost 3, frames dropped for Camera c", "x: frames dropped 2"})
        EXPECT_FALSE(ParseLossRecord(text, loss)) << text;
    ASSERT_TRUE(ParseLossRecord("x: RTP packets lost 3, frames dropped 0 for Camera c", loss));
    EXPECT_EQ(loss.packetsLost, 3u);
    EXPECT_EQ(loss.framesDropped, 0u);
}

// The status line's meter, sampled every 200 ms as record does, on a clock the test moves.
struct MeterFixture {
    uint64_t now = 0;
    uint64_t frames = 0;
    RateMeter meter{3000, [this] { return now; }};

    // `perTick` frames of 1000 bytes arrive in each 200 ms for `ms`.
    void Run(uint64_t ms, uint64_t perTick) {
        for (uint64_t t = 0; t < ms; t += 200) {
            now += 200;
            frames += perTick;
            meter.Add(frames, frames * 1000);
        }
    }
};

TEST(RateMeter, MeasuresOverTheWindowOfWallClockTime) {
    MeterFixture f;
    EXPECT_EQ(f.meter.FramesPerSecond(), 0);
    f.meter.Add(0, 0);
    EXPECT_EQ(f.meter.FramesPerSecond(), 0);
    f.Run(6000, 5);  // 25 fps
    EXPECT_DOUBLE_EQ(f.meter.FramesPerSecond(), 25);
    EXPECT_DOUBLE_EQ(f.meter.BitsPerSecond(), 25 * 8000);
    // Frames stop: the rate falls to 0 as the window moves on.
    f.Run(1400, 0);
    EXPECT_DOUBLE_EQ(f.meter.FramesPerSecond(), 25.0 * 1600 / 3000);
    f.Run(1600, 0);
    EXPECT_DOUBLE_EQ(f.meter.FramesPerSecond(), 0);
}

TEST(RateMeter, ABurstAfterAStallCountsOverTheWholeWindow) {
    MeterFixture f;
    f.meter.Add(0, 0);
    f.Run(4000, 5);
    f.Run(2000, 0);  // the stream stalls; the frames of the stall then come at once
    f.Run(200, 50);
    EXPECT_NEAR(f.meter.FramesPerSecond(), (4.0 * 5 + 50) / 3, 1e-9);  // from 3.2 s to 6.2 s
    // At the start the first frames often come together: measured over a second at least.
    MeterFixture start;
    start.meter.Add(0, 0);
    start.Run(200, 40);
    EXPECT_DOUBLE_EQ(start.meter.FramesPerSecond(), 40);
}

TEST(StatusLine, NamesStateCountersRatesSizeAndLastError) {
    InputStatus status;
    status.input = 2;
    status.state = StateFromDriver(true, 0);
    status.driverState = 0;
    status.counters.frames = 250;
    status.counters.keyFrames = 10;
    status.counters.width = 640;
    status.counters.height = 480;
    status.fps = 25;
    status.bitsPerSecond = 1.52e6;
    const std::string line = FormatStatusLine(status);
    for (const char* part : {"input 2", "running", "250 frames", "25.0 fps", "1.52 Mbit/s", "10 key",
                             "640x480", "last error: -"})
        EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;

    status.state = StateFromDriver(false, 3);
    status.lastError = "Signal was lost for camera cam1";
    EXPECT_NE(FormatStatusLine(status).find("no channel"), std::string::npos);
    EXPECT_NE(FormatStatusLine(status).find("last error: Signal was lost"), std::string::npos);
    EXPECT_EQ(StateName(StateFromDriver(true, 2), 2), "signal lost");
    EXPECT_EQ(StateName(StateFromDriver(true, 3), 3), "stopped");
    EXPECT_EQ(line.find("lost"), std::string::npos) << "no loss part before any loss: " << line;
    status.lossSeen = true;
    status.packetsLost = 12;
    status.framesDropped = 1;
    status.droppedPercent = DroppedPercent(1, 24);
    EXPECT_NE(FormatStatusLine(status).find("  1 frames dropped (4.0%), 12 pkts lost  last error:"),
              std::string::npos)
        << FormatStatusLine(status);
    EXPECT_EQ(DroppedPercent(0, 0), 0);
    EXPECT_EQ(FormatBitRate(820e3), "820 kbit/s");
    EXPECT_EQ(FormatBytes(1900000), "1.9 MB");
    EXPECT_EQ(FormatSeconds(2500), "2.5 s");
}

// Until an input's first frame its line says connecting, whatever the driver reports meanwhile
// (stopped before its first session, signal lost while it tries again); after it, the driver's
// state. The audio line does the same.
TEST(StatusLine, SaysConnectingUntilTheFirstFrame) {
    struct Case {
        uint32_t driverState;
        uint64_t frames;
        const char* shown;
    } cases[] = {
        {ip::kVideoStateStopped, 0, "connecting"}, {ip::kVideoStateSignalLost, 0, "connecting"},
        {ip::kVideoStateRunning, 0, "connecting"}, {ip::kVideoStateSignalLost, 5, "signal lost"},
        {ip::kVideoStateStopped, 5, "stopped"},    {ip::kVideoStateRunning, 5, "running"},
    };
    for (const Case& c : cases) {
        InputStatus status;
        status.state = StateFromDriver(true, c.driverState);
        status.driverState = c.driverState;
        status.counters.frames = c.frames;
        EXPECT_NE(FormatStatusLine(status).find(std::string("input 0  ") + c.shown), std::string::npos)
            << FormatStatusLine(status);
    }
    struct AudioCase {
        uint32_t state;
        uint64_t frames;
        const char* shown;
    } audio[] = {
        {ip::kAudioStateStopped, 0, "connecting"},
        {ip::kAudioStateSignalLost, 0, "connecting"},
        {ip::kAudioStateSignalLost, 3, "signal lost"},
        {ip::kAudioStateRunning, 3, "running"},
    };
    for (const AudioCase& c : audio) {
        AudioCounters counters;
        counters.started = true;
        counters.state = c.state;
        counters.frames = c.frames;
        EXPECT_NE(FormatAudioStatusLine(0, counters).find(std::string("audio  ") + c.shown),
                  std::string::npos)
            << FormatAudioStatusLine(0, counters);
    }
    AudioCounters refused;
    EXPECT_NE(FormatAudioStatusLine(0, refused).find("start failed"), std::string::npos);
}

// The driver's session failures, as HostLogSink::SessionFailure keeps them: which end a recording
// that has no frame yet.
TEST(SessionFailureKinds, RefusalsEndTheWaitAndTheRestMayPass) {
    const std::string head = "RTSP session with device 127.0.0.1:80 failed: ";
    const struct {
        const char* cause;
        SessionFailureKind kind;
    } cases[] = {
        {"DESCRIBE rtsp://127.0.0.1:554/x.sdp answered \"RTSP/1.0 404 Not Found\"",
         SessionFailureKind::Refusal},
        {"DESCRIBE rtsp://127.0.0.1:554/live.sdp answered \"RTSP/1.0 401 Unauthorized\"",
         SessionFailureKind::Refusal},
        {"SETUP rtsp://127.0.0.1:554/live.sdp/trackID=1 answered \"RTSP/1.0 461 Unsupported Transport\"",
         SessionFailureKind::Refusal},
        {"the device refused the stream configuration /cgi-bin/admin/setparam.cgi?a=b (HTTP status 200)",
         SessionFailureKind::Refusal},
        {"the device refused the stream configuration /cgi-bin/admin/setparam.cgi?a=b (HTTP status 404)",
         SessionFailureKind::Refusal},
        {"no stream configuration can be built for the requested picture settings",
         SessionFailureKind::Refusal},
        {"no connection to the RTSP port 127.0.0.1:554", SessionFailureKind::NoConnection},
        // A server error, no answer, a reset, a closed connection: another try may get through.
        {"the device refused the stream configuration /cgi-bin/admin/setparam.cgi?a=b (HTTP status 503)",
         SessionFailureKind::MayPass},
        {"the device did not answer the stream configuration /cgi-bin/admin/setparam.cgi?a=b",
         SessionFailureKind::MayPass},
        {"DESCRIBE rtsp://127.0.0.1:554/live.sdp answered \"RTSP/1.0 503 Service Unavailable\"",
         SessionFailureKind::MayPass},
        {"DESCRIBE rtsp://127.0.0.1:554/live.sdp got no complete answer", SessionFailureKind::MayPass},
        {"PLAY rtsp://127.0.0.1:554/live.sdp answered \"RTSP/1.0 404 Not Found\"",
         SessionFailureKind::MayPass},
        {"the device closed the connection", SessionFailureKind::MayPass},
        {"", SessionFailureKind::MayPass},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifySessionFailure(head + c.cause), c.kind) << c.cause;
    EXPECT_EQ(ClassifySessionFailure(""), SessionFailureKind::MayPass);

    std::string host;
    uint16_t port = 0;
    ASSERT_TRUE(NoConnectionAddress(head + "no connection to the RTSP port cam.local:8554", host, port));
    EXPECT_EQ(host, "cam.local");
    EXPECT_EQ(port, 8554);
    EXPECT_FALSE(NoConnectionAddress(head + "no connection to the RTSP port cam.local:99999", host, port));
    EXPECT_FALSE(NoConnectionAddress(head + "the device closed the connection", host, port));
}

TEST(PictureSizeAdvice, NamesTheSizesTheDeviceOffers) {
    EXPECT_EQ(PictureSizeAdvice("176x144,320x240, 640x480", 1234, 567),
              "the device does not offer 1234x567; its sizes: 176x144, 320x240, 640x480 (--size)");
    EXPECT_EQ(PictureSizeAdvice("176x144,640x480", 640, 480),
              "the device offers 640x480 (its sizes: 176x144, 640x480): check --fps, --quality and --stream");
    EXPECT_EQ(PictureSizeAdvice("QCIF,CIF,4CIF,D1", 640, 480),
              "the device names its sizes (QCIF, CIF, 4CIF, D1): it takes them with host parameter 6=2");
    EXPECT_EQ(PictureSizeAdvice("", 640, 480), "");
    EXPECT_EQ(PictureSizeAdvice(" , ,", 640, 480), "");
}

}  // namespace
}  // namespace tessarine::tool
