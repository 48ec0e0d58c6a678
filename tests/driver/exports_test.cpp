// The driver as a host meets it: the library loaded with dlopen, objects reached through the
// exports and the public headers only.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "support/driver_library.h"
#include "support/fake_host.h"
#include "support/host_dir.h"

namespace tessarine::test {
namespace {

// The framework builds a new fixture for each test, so parameter changes, log records and
// allocator counts never carry over from one test to the next.
class ExportsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp makes the framework skip the test body, so the tests can call
        // through the library without checking again that it loaded.
        ASSERT_TRUE(library.Loaded()) << library.Error();
        UseHostDirectory();
        params.connection.host = "cam1";
        params.connection.port = 80;
        params.device.model = "M1";
        // Open refuses to run unless parameter 1 holds an integer, so it is set here for the tests
        // that expect Open to succeed.
        params.SetParameter(1, "0");
    }

    // Declared first and therefore destroyed last. Drivers held in a test body go even earlier,
    // before the parameters, log and allocator they were opened with.
    DriverLibrary library;
    FakeOpenParameters params;
    FakeLogSink log;
    FakeFrameAllocator allocator;
};

TEST_F(ExportsTest, TheLibraryExportsExactlyTheSixteenEntryPoints) {
    // The -D switch reads the dynamic symbol table and --defined-only drops the symbols the
    // library merely imports. The path is joined by literal concatenation, so the macro has to
    // expand to a string literal.
    FILE* pipe = popen("nm -D --defined-only " TESSARINE_LIBRARY_PATH, "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        char address[64], type[8], name[400];
        // Each width is one less than its buffer, which leaves room for the terminating null. A
        // row counts only if address, type and name are all there.
        if (std::sscanf(line, "%63s %7s %399s", address, type, name) == 3)
            names.insert(name);
    }
    // popen succeeds even when the shell cannot find nm. Only the exit status tells a failed
    // command from a library without exports.
    ASSERT_EQ(pclose(pipe), 0);
    const std::set<std::string> expected = {"CreateIPCapture",
                                            "CreateIPCaptureEx",
                                            "CreateIPCaptureEx2",
                                            "CreateIPCaptureEx3",
                                            "CreateIPCaptureEx4",
                                            "DeleteIPCapture",
                                            "DeleteIPCaptureEx",
                                            "DeleteIPCaptureEx2",
                                            "DeleteIPCaptureEx3",
                                            "DeleteIPCaptureEx4",
                                            "InitCapabilityQuery",
                                            "StartCapabilityQuery",
                                            "TerminateCapabilityQuery",
                                            "UninitCapabilityQuery",
                                            "CreateCapabilityQueryModule",
                                            "DeleteCapabilityQueryModule"};
    // Comparing whole sets fails on an extra export as well as on a missing one, so a new entry
    // point has to be added to the list above.
    EXPECT_EQ(names, expected);
}

TEST_F(ExportsTest, EveryDeleteAcceptsWhatAnyCreateReturnedAndNull) {
    using Create = ip::IIPCaptureDriver* (*)(const DriverLibrary&);
    using Delete = void (*)(const DriverLibrary&, ip::IIPCaptureDriver*);
    // The explicit return type makes each lambda convert to Create, whichever version of the
    // interface its export returns.
    const Create creates[] = {
        [](const DriverLibrary& l) -> ip::IIPCaptureDriver* { return l.CreateIPCapture(); },
        [](const DriverLibrary& l) -> ip::IIPCaptureDriver* { return l.CreateIPCaptureEx(); },
        [](const DriverLibrary& l) -> ip::IIPCaptureDriver* { return l.CreateIPCaptureEx2(); },
        [](const DriverLibrary& l) -> ip::IIPCaptureDriver* { return l.CreateIPCaptureEx3(); },
        [](const DriverLibrary& l) -> ip::IIPCaptureDriver* { return l.CreateIPCaptureEx4(); },
    };
    // Every version of the chain is the same pointer, so the casts below change nothing.
    const Delete deletes[] = {
        [](const DriverLibrary& l, ip::IIPCaptureDriver* d) { l.DeleteIPCapture(d); },
        [](const DriverLibrary& l, ip::IIPCaptureDriver* d) {
            l.DeleteIPCaptureEx(static_cast<ip::IIPCaptureDriverEx*>(d));
        },
        [](const DriverLibrary& l, ip::IIPCaptureDriver* d) {
            l.DeleteIPCaptureEx2(static_cast<ip::IIPCaptureDriverEx2*>(d));
        },
        [](const DriverLibrary& l, ip::IIPCaptureDriver* d) {
            l.DeleteIPCaptureEx3(static_cast<ip::IIPCaptureDriverEx3*>(d));
        },
        [](const DriverLibrary& l, ip::IIPCaptureDriver* d) {
            l.DeleteIPCaptureEx4(static_cast<ip::IIPCaptureDriverEx4*>(d));
        },
    };
    for (Create create : creates) {
        for (Delete remove : deletes) {
            // Each of the 25 pairs needs a driver of its own, because the delete call ends the
            // life of the one it gets.
            ip::IIPCaptureDriver* driver = create(library);
            ASSERT_NE(driver, nullptr);
            EXPECT_EQ(driver->GetVideoCapture(), nullptr);  // nothing exists before Open
            remove(library, driver);
        }
    }
    for (Delete remove : deletes)
        remove(library, nullptr);
}

TEST_F(ExportsTest, OpenCreatesTheFunctionObjectsAndCloseReleasesThem) {
    auto driver = library.CreateDriver();
    ASSERT_TRUE(driver->Open(&log, &allocator, &params));

    ASSERT_NE(driver->GetVideoCapture(), nullptr);
    // The cast brings both results to one pointer type. Equality shows that the two getters hand
    // out the same object and not two captures.
    EXPECT_EQ(static_cast<ip::IIPVideoCapture*>(driver->GetVideoCaptureEx()), driver->GetVideoCapture());
    EXPECT_NE(driver->GetIO(), nullptr);
    ASSERT_NE(driver->GetPTZDriver(), nullptr);
    EXPECT_EQ(static_cast<ip::IIPPTZDriver*>(driver->GetPTZDriverEx()), driver->GetPTZDriver());
    EXPECT_EQ(driver->GetOptionalInterface1(), nullptr);
    EXPECT_EQ(driver->GetOptionalInterface2(), nullptr);
    EXPECT_EQ(driver->GetAudioCapture(), nullptr);  // no audio capabilities given
    EXPECT_EQ(driver->GetAudioSender(), nullptr);

    driver->Close();
    EXPECT_EQ(driver->GetVideoCapture(), nullptr);
    EXPECT_EQ(driver->GetIO(), nullptr);
    EXPECT_EQ(driver->GetPTZDriver(), nullptr);
    driver->Close();  // a second Close does nothing
}

TEST_F(ExportsTest, OpenWritesTheDriverOpenedRecord) {
    UseHostDirectory("6.3.0.0");
    auto driver = library.CreateDriver();
    ASSERT_TRUE(driver->Open(&log, &allocator, &params));
    auto records = log.Records();
    // Fatal on purpose: with no record, the accesses to records[0] below would read past the end
    // of the vector.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 100);
    // The model, host and port come from the parameters filled in by SetUp, so a change there has
    // to be repeated in this text.
    EXPECT_EQ(records[0].text, "DRIVER IS OPENED (name: Tessarine, device model: M1, address: cam1:80)");
}

TEST_F(ExportsTest, OpenFailsSilentlyWhenParameterOneIsNotAnInteger) {
    // The whole text has to be a number. A parser in the manner of strtol would skip the space in
    // " 1" and take the 1 from "1x", and both must be refused here.
    for (const char* value : {"", "abc", "+", "1x", " 1"}) {
        SCOPED_TRACE(value);
        params.SetParameter(1, value);
        auto driver = library.CreateDriver();
        EXPECT_FALSE(driver->Open(&log, &allocator, &params));
    }
    // A missing parameter is a case apart from the empty one above: the fake then answers null
    // instead of an empty string.
    params.RemoveParameter(1);
    auto driver = library.CreateDriver();
    EXPECT_FALSE(driver->Open(&log, &allocator, &params));
    // All six attempts shared this log, so one check at the end covers every one of them.
    EXPECT_TRUE(log.Records().empty());
}

TEST_F(ExportsTest, AudioObjectsFollowTheAudioCapabilities) {
    struct Case {
        const char* inputs;   // parameter 101, null for none
        const char* outputs;  // parameter 102
        bool capture;
        bool sender;
    };
    // An audio object needs a count above zero and a complete text: "Count=1" without IsStereo
    // creates nothing, just like "Count=0; IsStereo=0". Input and output are judged independently.
    const Case cases[] = {
        {"Count=2; IsStereo=0", nullptr, true, false},
        {nullptr, "Count=1; IsStereo=1", false, true},
        {"Count=1; IsStereo=1", "Count=1; IsStereo=0", true, true},
        {"Count=0; IsStereo=0", "Count=0; IsStereo=0", false, false},
        {"Count=1", nullptr, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.inputs ? c.inputs : "-") + " / " + (c.outputs ? c.outputs : "-"));
        // New parameters for each case, since a 101 or 102 left from the case before would create
        // objects the current case does not expect.
        FakeOpenParameters p;
        p.SetParameter(1, "0");
        if (c.inputs)
            p.SetParameter(101, c.inputs);
        if (c.outputs)
            p.SetParameter(102, c.outputs);
        auto driver = library.CreateDriver();
        ASSERT_TRUE(driver->Open(&log, &allocator, &p));  // the audio step's result does not count
        EXPECT_EQ(driver->GetAudioCapture() != nullptr, c.capture);
        EXPECT_EQ(driver->GetAudioSender() != nullptr, c.sender);
    }
}

TEST_F(ExportsTest, VideoCaptureOfAStreamTypeWithoutChannelClass) {
    params.device.channelCount = 2;
    params.connection.streamType = 4;
    auto driver = library.CreateDriver();
    ASSERT_TRUE(driver->Open(&log, &allocator, &params));
    ip::IIPVideoCapture* capture = driver->GetVideoCapture();
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(capture->GetChannelCount(), 2u);

    FakeVideoSink sink;
    FakeStreamSettings settings(640, 480, 40, 50);
    EXPECT_FALSE(capture->StartChannel(2, &sink, &settings));  // index equal to the count
    // The call reports success although no channel comes into being. The calls on index 0 further
    // down all fail for that reason.
    EXPECT_TRUE(capture->StartChannel(0, &sink, &settings));   // served by no channel class

    // Start values that the driver would not write, so that the checks can tell an overwritten
    // output from an untouched one.
    uint32_t state = 99, value = 99;
    char text[16] = "untouched";
    // The result is false, yet the outputs are still filled in: state 3, value 0 and an empty
    // text. A caller therefore never reads leftovers from its own variables.
    EXPECT_FALSE(capture->GetChannelState(0, &state, &value, text, sizeof text));
    EXPECT_EQ(state, 3u);
    EXPECT_EQ(value, 0u);
    EXPECT_STREQ(text, "");
    // The length claims 64 bytes while the pointer is null, so the pointer has to be checked and
    // not the length alone.
    EXPECT_FALSE(capture->GetChannelState(1, &state, &value, nullptr, 64));  // no text, nothing written
    EXPECT_FALSE(capture->StopChannel(0));
    FakePictureSize size(320, 240);
    EXPECT_FALSE(capture->SetChannelVideoParams(0, &size, 40));
    EXPECT_EQ(capture->GetVideoFeatures(), 0u);
}

}  // namespace
}  // namespace tessarine::test
