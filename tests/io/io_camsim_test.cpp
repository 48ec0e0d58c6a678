// Digital I/O through the driver's host interface against the simulated camera: inputs switched on
// the device reach the host, outputs the host sets are switched on the device, and a device that
// stops answering is reported and picked up again. Current firmware reads getdi.cgi; the older
// models (host parameter 9) report their inputs in the system parameter group.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "camsim/camera.h"
#include "io_host.h"

namespace tessarine::test {
namespace {

// Forwards to the host's callback and notes, at each input change, how many input reads the device
// had answered by then.
class ReadCountingCallback : public ip::IIOCallback {
  public:
    ReadCountingCallback(IoHost& host, camsim::Camera& cam, std::string readPath)
        : host_(host), cam_(cam), readPath_(std::move(readPath)) {}

    void OnInputChanged(uint32_t input, uint32_t state) override {
        {
            std::lock_guard lock(mutex_);
            readsAtChange_.push_back(Reads());
        }
        host_.callback.OnInputChanged(input, state);
    }
    void OnConnectionLost() override { host_.callback.OnConnectionLost(); }

    size_t Reads() const {
        const auto requests = cam_.Requests();
        return std::count_if(requests.begin(), requests.end(),
                             [&](const auto& r) { return r.target == readPath_; });
    }
    std::vector<size_t> ReadsAtChange() const {
        std::lock_guard lock(mutex_);
        return readsAtChange_;
    }

  private:
    IoHost& host_;
    camsim::Camera& cam_;
    std::string readPath_;
    mutable std::mutex mutex_;
    std::vector<size_t> readsAtChange_;
};

std::vector<std::string> TargetsStartingWith(const camsim::Camera& cam, const std::string& prefix) {
    std::vector<std::string> targets;
    for (const auto& r : cam.Requests())
        if (r.target.rfind(prefix, 0) == 0)
            targets.push_back(r.target);
    return targets;
}

bool WaitForTargets(const camsim::Camera& cam, const std::string& prefix, size_t count) {
    return cam.WaitForRequests(
        [&](const std::vector<camsim::CgiRequest>& log) {
            return std::count_if(log.begin(), log.end(), [&](const auto& r) {
                       return r.target.rfind(prefix, 0) == 0;
                   }) >= static_cast<std::ptrdiff_t>(count);
        },
        kDefaultWait);
}

constexpr const char* kSetOutput = "/cgi-bin/dido/setdo.cgi";

struct ProfileCase {
    const char* name;
    const char* profile;
    uint32_t inputs;
    uint32_t outputs;
    bool olderParameterSet;
    const char* readPath;
};

void PrintTo(const ProfileCase& c, std::ostream* out) {
    *out << c.name;
}

const ProfileCase kProfiles[] = {
    {"CurrentCamera", "camera", 2, 1, false, "/cgi-bin/dido/getdi.cgi"},
    {"CurrentVideoServer", "videoserver", 4, 4, false, "/cgi-bin/dido/getdi.cgi"},
    {"OlderCamera", "ip7135", 1, 1, true, "/cgi-bin/admin/getparam.cgi?system"},
    {"OlderVideoServer", "vs2403", 4, 4, true, "/cgi-bin/admin/getparam.cgi?system"},
};

class IoProfile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(IoProfile, InputsReachTheHostAndOutputsStartInactive) {
    const ProfileCase& c = GetParam();
    camsim::CameraOptions options;
    options.profile = c.profile;
    camsim::Camera cam(options);
    std::string error;
    ASSERT_TRUE(cam.Start(&error)) << error;
    for (uint32_t output = 0; output < c.outputs; ++output)
        cam.SetParam(c.olderParameterSet ? "system.do" + std::to_string(output + 1)
                                         : "status_do_i" + std::to_string(output),
                     "1");
    cam.SetInput(0, true);

    DriverLibrary library;
    ASSERT_TRUE(library.Loaded()) << library.Error();
    IoHost host(library);
    ASSERT_TRUE(
        host.Open(cam.HttpPort(), c.inputs, c.outputs, c.olderParameterSet, cam.User(), cam.Password()));
    EXPECT_EQ(host.io->GetInputCount(), c.inputs);
    EXPECT_EQ(host.io->GetOutputCount(), c.outputs);
    ReadCountingCallback counting(host, cam, c.readPath);
    ASSERT_TRUE(host.io->SetCallback(&counting));
    ASSERT_TRUE(host.io->StartIO());

    // The first read reports every input.
    ASSERT_TRUE(host.callback.WaitForInputChanges(c.inputs));
    std::vector<InputChange> expected{{0, ip::kIOStateActive}};
    for (uint32_t input = 1; input < c.inputs; ++input)
        expected.push_back({input, ip::kIOStateInactive});
    EXPECT_EQ(host.callback.InputChanges(), expected);

    // Every output is set inactive at start, in index order.
    ASSERT_TRUE(WaitForTargets(cam, kSetOutput, c.outputs));
    std::vector<std::string> resets;
    for (uint32_t output = 0; output < c.outputs; ++output)
        resets.push_back(std::string(kSetOutput) + "?do" + std::to_string(output) + "=0");
    EXPECT_EQ(TargetsStartingWith(cam, kSetOutput), resets);
    for (uint32_t output = 0; output < c.outputs; ++output)
        EXPECT_FALSE(cam.Output(output)) << output;

    // A switch on the device is reported by the first read the device answers after it. The device
    // logs a read after it has answered it, so one read answered before the switch may be logged
    // after it.
    const uint32_t last = c.inputs - 1;
    const bool on = last != 0;
    const size_t readsBefore = counting.Reads();
    cam.SetInput(last, on);
    ASSERT_TRUE(host.callback.WaitForInputChanges(c.inputs + 1));
    expected.push_back({last, on ? ip::kIOStateActive : ip::kIOStateInactive});
    EXPECT_EQ(host.callback.InputChanges(), expected);
    EXPECT_LE(counting.ReadsAtChange().back(), readsBefore + 2);

    EXPECT_TRUE(host.io->StopIO());
    EXPECT_TRUE(DigitalIoThreadsGone());
    EXPECT_EQ(host.callback.ConnectionLostCount(), 0u);
    EXPECT_FALSE(host.log.Logged("was lost"));
    for (const auto& r : cam.Requests())
        EXPECT_EQ(r.status, 200) << r.target;
}

INSTANTIATE_TEST_SUITE_P(Profiles, IoProfile, ::testing::ValuesIn(kProfiles),
                         [](const auto& info) { return std::string(info.param.name); });

class IoCamsim : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(library.Loaded()) << library.Error();
        camsim::CameraOptions options;
        options.profile = "videoserver";
        cam = std::make_unique<camsim::Camera>(options);
        std::string error;
        ASSERT_TRUE(cam->Start(&error)) << error;
    }
    void TearDown() override {
        host.driver.reset();
        EXPECT_TRUE(DigitalIoThreadsGone());
        cam->Stop();
    }

    // The output requests since the first `skip`.
    std::vector<std::string> OutputTargets(size_t skip = 0) {
        auto targets = TargetsStartingWith(*cam, kSetOutput);
        targets.erase(targets.begin(),
                      targets.begin() + static_cast<std::ptrdiff_t>(std::min(skip, targets.size())));
        return targets;
    }
    static std::string Set(uint32_t output, int value) {
        return std::string(kSetOutput) + "?do" + std::to_string(output) + "=" + std::to_string(value);
    }

    DriverLibrary library;
    std::unique_ptr<camsim::Camera> cam;
    IoHost host{library};
};

// A lost connection is logged once per series and reported at every failed read; once the device
// answers again, that is logged and every input is reported afresh.
struct LossCase {
    const char* name;
    bool restart;  // the device goes down and comes back; otherwise it answers 503 for a while
};

void PrintTo(const LossCase& c, std::ostream* out) {
    *out << c.name;
}

class IoConnectionLoss : public IoCamsim, public ::testing::WithParamInterface<LossCase> {};

TEST_P(IoConnectionLoss, IsLoggedOnceAndReportedAtEveryFailedRead) {
    cam->SetInput(1, true);
    ASSERT_TRUE(host.Open(cam->HttpPort(), 2, 0, false, cam->User(), cam->Password()));
    ASSERT_TRUE(host.io->StartIO());
    EXPECT_EQ(DigitalIoThreads(), 1u);  // no outputs: no output thread
    const std::vector<InputChange> report{{0, ip::kIOStateInactive}, {1, ip::kIOStateActive}};
    ASSERT_TRUE(host.callback.WaitForInputChanges(2));
    EXPECT_EQ(host.callback.InputChanges(), report);

    if (GetParam().restart) {
        // Down until two reads have failed.
        ASSERT_TRUE(cam->Restart([&] { return host.callback.ConnectionLostCount() >= 2; }, kDefaultWait));
        EXPECT_GE(host.callback.ConnectionLostCount(), 2u);
    } else {
        cam->SetCgiStatus(503);
        ASSERT_TRUE(host.callback.WaitForConnectionLost(3));
        cam->SetCgiStatus(0);
    }
    ASSERT_TRUE(host.log.WaitFor("Digital input connection (Tessarine / 127.0.0.1:" +
                                     std::to_string(cam->HttpPort()) + ") is established",
                                 kLogInfoLevel));
    ASSERT_TRUE(host.callback.WaitForInputChanges(4));
    const size_t lost = host.callback.ConnectionLostCount();
    EXPECT_TRUE(host.io->StopIO());

    EXPECT_EQ(
        host.log.Count("velmora::CIOBase::SetInputsConnectionState: Digital input connection (Tessarine / "
                       "127.0.0.1:" +
                           std::to_string(cam->HttpPort()) + ") was lost",
                       kLogFailureLevel),
        1u);
    EXPECT_EQ(host.log.Count("is established"), 1u);
    std::vector<InputChange> twice = report;
    twice.insert(twice.end(), report.begin(), report.end());
    EXPECT_EQ(host.callback.InputChanges(), twice);
    if (!GetParam().restart) {
        const auto requests = cam->Requests();
        const auto failed =
            std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.status == 503; });
        EXPECT_EQ(static_cast<size_t>(failed), lost);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, IoConnectionLoss,
                         ::testing::Values(LossCase{"ErrorStatus", false}, LossCase{"Restart", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IoCamsim, OutputsAreSentOnlyWhenTheyChangeAndAgainAfterAFailure) {
    ASSERT_TRUE(host.Open(cam->HttpPort(), 0, 4, false, cam->User(), cam->Password()));
    ASSERT_TRUE(host.io->StartIO());
    ASSERT_TRUE(WaitForTargets(*cam, kSetOutput, 4));
    EXPECT_EQ(DigitalIoThreads(), 1u);  // no inputs: no input thread

    // The same state twice is sent once; an index beyond the outputs is queued and never sent.
    ASSERT_TRUE(host.io->SetOutput(0, ip::kIOStateActive));
    ASSERT_TRUE(WaitForTargets(*cam, kSetOutput, 5));
    EXPECT_TRUE(host.io->SetOutput(0, ip::kIOStateActive));
    EXPECT_TRUE(host.io->SetOutput(5, ip::kIOStateActive));
    EXPECT_TRUE(host.io->SetOutput(1, ip::kIOStateActive));
    ASSERT_TRUE(WaitForTargets(*cam, kSetOutput, 6));
    EXPECT_EQ(OutputTargets(4), (std::vector<std::string>{Set(0, 1), Set(1, 1)}));
    EXPECT_TRUE(cam->Output(0));
    EXPECT_TRUE(cam->Output(1));

    // A failed switch forgets every state, so each request goes to the device again; the failure
    // is logged once per series and reported each time.
    cam->SetCgiStatus(500);
    EXPECT_TRUE(host.io->SetOutput(1, ip::kIOStateInactive));
    ASSERT_TRUE(host.callback.WaitForConnectionLost(1));
    EXPECT_TRUE(host.io->SetOutput(1, ip::kIOStateInactive));
    ASSERT_TRUE(host.callback.WaitForConnectionLost(2));
    cam->SetCgiStatus(0);
    EXPECT_TRUE(host.io->SetOutput(1, ip::kIOStateInactive));
    EXPECT_TRUE(host.io->SetOutput(0, ip::kIOStateActive));  // as the device has it, but no longer known
    ASSERT_TRUE(WaitForTargets(*cam, kSetOutput, 10));
    EXPECT_EQ(OutputTargets(6), (std::vector<std::string>{Set(1, 0), Set(1, 0), Set(1, 0), Set(0, 1)}));
    EXPECT_FALSE(cam->Output(1));
    EXPECT_TRUE(cam->Output(0));
    EXPECT_EQ(
        host.log.Count("velmora::CIOBase::SetOutputStateWrapper: Unable to switch state of digital output "
                       "#1 (Tessarine / 127.0.0.1:" +
                           std::to_string(cam->HttpPort()) + ")",
                       kLogFailureLevel),
        1u);
    EXPECT_EQ(host.callback.ConnectionLostCount(), 2u);

    // After StopIO nothing is queued any more.
    EXPECT_TRUE(host.io->StopIO());
    EXPECT_FALSE(host.io->SetOutput(2, ip::kIOStateActive));
    EXPECT_TRUE(
        host.log.Logged("velmora::CIOBase::SetOutput: Set output #2 failed by Tessarine / 127.0.0.1:" +
                            std::to_string(cam->HttpPort()),
                        kLogFailureLevel));
    EXPECT_EQ(OutputTargets(10), std::vector<std::string>{});
}

TEST_F(IoCamsim, ChangesWaitingForASlowCameraAreSentInOrder) {
    ASSERT_TRUE(host.Open(cam->HttpPort(), 0, 4, false, cam->User(), cam->Password()));
    ASSERT_TRUE(host.io->StartIO());
    ASSERT_TRUE(WaitForTargets(*cam, kSetOutput, 4));

    // While the device takes its time over output 2, the host pulses 0 and 1.
    cam->SetHttpDelay(1000);
    EXPECT_TRUE(host.io->SetOutput(2, ip::kIOStateActive));
    for (auto [output, state] : {std::pair{0u, ip::kIOStateActive},
                                 {1u, ip::kIOStateActive},
                                 {0u, ip::kIOStateInactive},
                                 {1u, ip::kIOStateInactive},
                                 {0u, ip::kIOStateActive}})
        EXPECT_TRUE(host.io->SetOutput(output, state));
    ASSERT_TRUE(WaitForTargets(*cam, kSetOutput, 6));
    cam->SetHttpDelay(0);
    EXPECT_TRUE(host.io->SetOutput(3, ip::kIOStateActive));
    ASSERT_TRUE(WaitForTargets(*cam, kSetOutput, 11));
    EXPECT_TRUE(host.io->StopIO());
    EXPECT_EQ(OutputTargets(4), (std::vector<std::string>{Set(2, 1), Set(0, 1), Set(1, 1), Set(0, 0),
                                                          Set(1, 0), Set(0, 1), Set(3, 1)}));
    EXPECT_TRUE(cam->Output(0));
    EXPECT_FALSE(cam->Output(1));
}

}  // namespace
}  // namespace tessarine::test
