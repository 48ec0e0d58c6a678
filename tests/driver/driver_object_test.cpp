// The driver object as the objects it creates see it: its IDriver interface, logging and the
// order of Open and Close.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "driver/tessarine_driver.h"
#include "recording_channel.h"
#include "support/fake_host.h"
#include "support/host_dir.h"
#include "video/h264_channel_rtsp.h"
#include "video/mjpeg_channel_http.h"
#include "video/mjpeg_channel_rtsp.h"
#include "video/mpeg_channel_rtsp.h"

namespace tessarine::test {
namespace {

// The driver with a channel class for every stream type, so that channel lifetimes show.
class DriverWithChannels : public velmora::CTessarineDriver {
  public:
    explicit DriverWithChannels(ChannelLog& log) : creator(log) {}
    velmora::ICameraChannel* CreateChannel(uint32_t index, ip::IVideoSink* sink) override {
        return creator.CreateChannel(index, sink);
    }
    RecordingCreator creator;
};

class DriverObjectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        hostDir = UseHostDirectory();
        params.connection.host = "10.0.0.5";
        params.connection.port = 8080;
        params.connection.user = "operator";
        params.connection.password = "secret";
        params.connection.streamType = 3;
        params.device.model = "IP8161";
        params.device.channelCount = 2;
        params.device.inputCount = 2;
        params.device.outputCount = 1;
        params.SetParameter(1, "0");
    }

    std::string hostDir;
    FakeOpenParameters params;
    FakeLogSink log;
    FakeFrameAllocator allocator;
};

TEST_F(DriverObjectTest, TheDeviceRecordComesFromTheHostAndTheTimeoutsAreTenSeconds) {
    velmora::CTessarineDriver driver;
    const velmora::DEVICE_INFO before = driver.GetDeviceInfo();
    EXPECT_EQ(before.connectionTimeout, 5000u);
    EXPECT_EQ(before.dataTimeout, 5000u);
    EXPECT_EQ(before.port, 80);
    EXPECT_EQ(driver.GetHostEngineVersion(), (velmora::Utils::ModuleVersion{0, 0, 0, 0}));

    ASSERT_TRUE(driver.Open(&log, &allocator, &params));
    const velmora::DEVICE_INFO info = driver.GetDeviceInfo();
    EXPECT_EQ(info.connectionTimeout, 10000u);
    EXPECT_EQ(info.dataTimeout, 10000u);
    EXPECT_EQ(info.host, "10.0.0.5");
    EXPECT_EQ(info.port, 8080);
    EXPECT_EQ(info.user, "operator");
    EXPECT_EQ(info.password, "secret");
    EXPECT_EQ(info.model, "IP8161");
    EXPECT_EQ(driver.GetDeviceName(), "10.0.0.5:8080");
    EXPECT_EQ(driver.GetDeviceValues(), (std::pair<uint32_t, uint32_t>{2, 1}));
    EXPECT_EQ(driver.GetChannelCount(), 2u);
    EXPECT_EQ(driver.GetStreamType(), 3u);
    EXPECT_EQ(driver.GetDriverName(), "Tessarine");
    EXPECT_EQ(driver.GetHostDirectory(), hostDir);
    EXPECT_EQ(driver.GetFrameAllocator(), &allocator);
    // Without a readable host engine version the driver assumes 5.12.
    EXPECT_EQ(driver.GetHostEngineVersion(), (velmora::Utils::ModuleVersion{5, 12, 0, 0}));
}

TEST_F(DriverObjectTest, HostParametersAreReadUpToTheFirstGap) {
    params.SetParameter(2, "(none)");
    params.SetParameter(3, "(NONE)");
    params.SetParameter(5, "beyond the gap");
    velmora::CTessarineDriver driver;
    ASSERT_TRUE(driver.Open(&log, &allocator, &params));
    EXPECT_EQ(driver.GetParameter(1), "0");
    EXPECT_EQ(driver.GetParameter(2), "");
    EXPECT_EQ(driver.GetParameter(3), "(NONE)");
    EXPECT_EQ(driver.GetParameter(4), "");
    EXPECT_EQ(driver.GetParameter(5), "");
    const std::vector<uint32_t> asked = params.AskedParameters();
    ASSERT_GE(asked.size(), 4u);
    EXPECT_EQ(std::vector<uint32_t>(asked.begin(), asked.begin() + 4), (std::vector<uint32_t>{1, 2, 3, 4}));
}

TEST_F(DriverObjectTest, TheAudioCapabilitiesNeverEnterTheParameterMap) {
    for (uint32_t key = 2; key <= 103; ++key)
        params.SetParameter(key, std::to_string(key));
    params.SetParameter(101, "Count=1; IsStereo=0");
    params.SetParameter(102, "Count=1; IsStereo=0");
    velmora::CTessarineDriver driver;
    ASSERT_TRUE(driver.Open(&log, &allocator, &params));
    EXPECT_EQ(driver.GetParameter(100), "100");
    EXPECT_EQ(driver.GetParameter(101), "");
    EXPECT_EQ(driver.GetParameter(102), "");
    EXPECT_EQ(driver.GetParameter(103), "103");
}

TEST_F(DriverObjectTest, GetParameterIntIsStrict) {
    struct Case {
        const char* text;
        int32_t value;
    };
    const Case cases[] = {{"42", 42},
                          {"-7", -7},
                          {"+5", 5},
                          {"12a", velmora::kParameterNotSet},
                          {"", velmora::kParameterNotSet},
                          {"+", velmora::kParameterNotSet},
                          {"(none)", velmora::kParameterNotSet},
                          {" 3", velmora::kParameterNotSet}};
    uint32_t key = 2;
    for (const Case& c : cases)
        params.SetParameter(key++, c.text);
    velmora::CTessarineDriver driver;
    ASSERT_TRUE(driver.Open(&log, &allocator, &params));
    key = 2;
    for (const Case& c : cases)
        EXPECT_EQ(driver.GetParameterInt(key++), c.value) << c.text;
    EXPECT_EQ(driver.GetParameterInt(999), velmora::kParameterNotSet);
}

TEST_F(DriverObjectTest, TheOptionFlagIsParameterOneNotZero) {
    for (auto [text, flag] : {std::pair{"0", 0u}, {"-3", 1u}, {"1", 1u}}) {
        params.SetParameter(1, text);
        velmora::CTessarineDriver driver;
        ASSERT_TRUE(driver.Open(&log, &allocator, &params));
        EXPECT_EQ(driver.GetOptionFlag(), flag) << text;
    }
}

TEST_F(DriverObjectTest, LogLevelsFollowTheHostEngineVersion) {
    struct Case {
        const char* version;  // empty: no version file
        uint8_t info;         // what level 3 becomes
        uint8_t opened;       // what level 100 becomes
    };
    const Case cases[] = {{"5.11.9.9", 2, 2},    {"", 3, 3},          {"5.12.0.0", 3, 3},
                          {"6.2.65535.0", 3, 3}, {"6.3.0.0", 3, 100}, {"7.0.0.0", 3, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        UseHostDirectory(c.version);
        FakeLogSink sink;
        velmora::CTessarineDriver driver;
        ASSERT_TRUE(driver.Open(&sink, &allocator, &params));
        driver.DebugMessage(1, "failure %d", 1);
        driver.DebugMessage(2, "warning %d", 2);
        driver.DebugMessage(3, "information %d", 3);
        const auto records = sink.Records();
        ASSERT_EQ(records.size(), 4u);
        EXPECT_EQ(records[0].level, c.opened);
        EXPECT_EQ(records[1].level, 1);
        EXPECT_EQ(records[1].text, "failure 1");
        EXPECT_EQ(records[2].level, 2);
        EXPECT_EQ(records[3].level, c.info);
        EXPECT_EQ(records[3].text, "information 3");
    }
}

TEST_F(DriverObjectTest, TraceRecordsGoToTheDebuggerOutputOnly) {
    velmora::CTessarineDriver driver;
    ASSERT_TRUE(driver.Open(&log, &allocator, &params));
    log.Clear();
    ::testing::internal::CaptureStderr();
    driver.DebugMessage(4, "trace %s", "line");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("trace line\n"), std::string::npos) << err;
    EXPECT_EQ(err.find('\r'), std::string::npos) << err;
    EXPECT_TRUE(log.Records().empty());
}

TEST_F(DriverObjectTest, AnEmptyMessageReachesTheHostWithoutText) {
    velmora::CTessarineDriver driver;
    ASSERT_TRUE(driver.Open(&log, &allocator, &params));
    log.Clear();
    driver.DebugMessage(1, "%s", "");
    const auto records = log.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].nullText);
}

TEST_F(DriverObjectTest, AThrowingLogSinkDoesNotReachTheCaller) {
    class ThrowingSink : public ip::IHostLogSink {
      public:
        void Post(ip::CDebugInfoIf*) override { throw std::runtime_error("host failure"); }
    } sink;
    velmora::CTessarineDriver driver;
    ASSERT_TRUE(driver.Open(&sink, &allocator, &params));
    EXPECT_NO_THROW(driver.DebugMessage(1, "still fine"));
}

TEST_F(DriverObjectTest, WithoutALogSinkLoggingDoesNothing) {
    velmora::CTessarineDriver driver;
    ASSERT_TRUE(driver.Open(nullptr, &allocator, &params));
    driver.DebugMessage(1, "nobody listens");
}

TEST_F(DriverObjectTest, NoRecordCarriesThePassword) {
    velmora::CTessarineDriver driver;
    ASSERT_TRUE(driver.Open(&log, &allocator, &params));
    for (const auto& record : log.Records())
        EXPECT_EQ(record.text.find("secret"), std::string::npos);
}

TEST_F(DriverObjectTest, TheStreamTypeAndParameterSevenChooseTheChannelClass) {
    enum Kind { None, MjpegHttp, MjpegRtsp, Mpeg4, H264 };
    struct Case {
        uint32_t streamType;
        const char* parameter7;  // null: not given
        Kind kind;
    };
    const Case cases[] = {{1, "1", MjpegHttp},   {1, "-2", MjpegHttp},    {1, "0", MjpegRtsp},
                          {1, "yes", MjpegRtsp}, {1, nullptr, MjpegRtsp}, {2, "1", Mpeg4},
                          {3, "1", H264},        {0, "1", None},          {4, "0", None}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.streamType << " / " << (c.parameter7 ? c.parameter7 : "-"));
        FakeOpenParameters p;
        p.connection.streamType = c.streamType;
        for (uint32_t key = 1; key <= 6; ++key)
            p.SetParameter(key, "0");
        if (c.parameter7)
            p.SetParameter(7, c.parameter7);
        velmora::CTessarineDriver driver;
        ASSERT_TRUE(driver.Open(&log, &allocator, &p));
        FakeVideoSink sink;
        std::unique_ptr<velmora::ICameraChannel> channel(driver.CreateChannel(0, &sink));
        Kind kind = None;
        if (dynamic_cast<velmora::CMJPEGChannelHTTP*>(channel.get()))
            kind = MjpegHttp;
        if (dynamic_cast<velmora::CMJPEGChannelRTSP*>(channel.get()))
            kind = MjpegRtsp;
        if (dynamic_cast<velmora::CMPEGChannelRTSP*>(channel.get()))
            kind = Mpeg4;
        if (dynamic_cast<velmora::CH264ChannelRTSP*>(channel.get()))
            kind = H264;
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(channel == nullptr, c.kind == None);
    }
}

TEST_F(DriverObjectTest, ChannelParametersComeFromTheRunningChannel) {
    ChannelLog channels;
    DriverWithChannels driver(channels);
    ASSERT_TRUE(driver.Open(&log, &allocator, &params));
    FakeVideoSink sink;
    FakeStreamSettings settings(704, 480, 40, 80);
    ASSERT_TRUE(driver.GetVideoCapture()->StartChannel(1, &sink, &settings));
    EXPECT_EQ(driver.GetChannelParams(1).width, 704u);
    EXPECT_EQ(driver.GetChannelParams(1).quality, 80u);
    EXPECT_EQ(driver.GetChannelParams(0).width, 0u);
    EXPECT_EQ(driver.GetChannelParams(7).width, 0u);
}

TEST_F(DriverObjectTest, ASecondOpenStopsTheChannelsOfTheFirstVideoCapture) {
    ChannelLog channels;
    DriverWithChannels driver(channels);
    ASSERT_TRUE(driver.Open(&log, &allocator, &params));
    FakeVideoSink sink;
    FakeStreamSettings settings(640, 480, 40, 50);
    ASSERT_TRUE(driver.GetVideoCapture()->StartChannel(0, &sink, &settings));
    ASSERT_TRUE(driver.Open(&log, &allocator, &params));
    EXPECT_EQ(channels.stopped, 1);
    EXPECT_EQ(channels.destroyed, 1);
    ASSERT_NE(driver.GetVideoCapture(), nullptr);
}

TEST_F(DriverObjectTest, CloseStopsChannelsAndDestructionReleasesTheRest) {
    ChannelLog channels;
    {
        DriverWithChannels driver(channels);
        ASSERT_TRUE(driver.Open(&log, &allocator, &params));
        FakeVideoSink sink;
        FakeStreamSettings settings(640, 480, 40, 50);
        ASSERT_TRUE(driver.GetVideoCapture()->StartChannel(0, &sink, &settings));
        ASSERT_TRUE(driver.GetVideoCapture()->StartChannel(1, &sink, &settings));
        driver.Close();
        EXPECT_EQ(channels.destroyed, 2);
        ASSERT_TRUE(driver.Open(&log, &allocator, &params));
        ASSERT_TRUE(driver.GetVideoCapture()->StartChannel(0, &sink, &settings));
    }
    EXPECT_EQ(channels.destroyed, 3);
}

}  // namespace
}  // namespace tessarine::test
