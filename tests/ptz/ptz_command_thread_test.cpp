// The command thread and the control of one PTZ channel in-process, against the simulated camera:
// what they do once the command thread is gone, which the host cannot reach through the exports
// (the driver's Close deletes the controls with their threads).

#include <gtest/gtest.h>

#include <string>

#include "camsim/camera.h"
#include "ptz/vivotek_ptz_comm.h"
#include "ptz/vivotek_ptz_control.h"
#include "support/fake_driver.h"

namespace tessarine::test {
namespace {

namespace ip = velmora::ipcapture;

class PtzCommandThread : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(cam.Start(&error)) << error;
        // Gives the control one preset to read when it opens.
        cam.SetParam("camctrl_c0_preset_i0_name", "A");
        driver.device.host = "127.0.0.1";
        driver.device.port = cam.HttpPort();
        driver.device.user = cam.User();
        driver.device.password = cam.Password();
        // Host parameters by number: 4 is the preset slot limit, 5 the capability text, 10 and 11
        // the pan and tilt range.
        driver.parameters = {{4, "20"}, {5, "11111110"}, {10, "1"}, {11, "64"}, {15, "0"}, {16, "XYS"}};
    }

    camsim::Camera cam;
    FakeDriver driver;
};

TEST_F(PtzCommandThread, OpensOneNamedThreadAndRefusesCommandsOnceClosed) {
    velmora::CVivotekPTZComm comm(&driver, 0);
    ASSERT_TRUE(comm.Open());
    const uint32_t thread = comm.GetThreadId();
    // A second Open succeeds without starting another thread, which the unchanged thread id shows.
    EXPECT_TRUE(comm.Open());
    EXPECT_EQ(comm.GetThreadId(), thread);
    // Channels count from 0 in the code but from 1 in the thread name, so channel 0 becomes Ch1.
    EXPECT_EQ(comm.GetThreadName(), "BaseIPPTZThread_Ch1");
    EXPECT_EQ(comm.GetPresetSlotLimit(), 20u);

    comm.Close();
    // After Close a command fails at once instead of waiting in a queue nobody reads. The calls
    // that return a status give kPTZNotQueued, StopZooming gives false, and each logs its own
    // message number.
    EXPECT_EQ(comm.StartMove(nullptr, ip::kPTZLeft, 5), ip::kPTZNotQueued);
    EXPECT_TRUE(driver.Logged("velmora::CBasePTZComm::StartMove: cannot send message (1) to thread", 1));
    EXPECT_FALSE(comm.StopZooming(nullptr));
    EXPECT_TRUE(driver.Logged("velmora::CBasePTZComm::StopZooming: cannot send message (4) to thread", 1));
    EXPECT_EQ(comm.Center(nullptr, 1, 2, 3), ip::kPTZNotQueued);
    EXPECT_TRUE(driver.Logged("velmora::CBasePTZComm::Center: cannot send message (6) to thread", 1));
}

TEST_F(PtzCommandThread, AControlWithoutCommandThreadHandsNothingOn) {
    velmora::CVivotekPTZControl control(&driver, 0);
    ASSERT_TRUE(control.Open());
    EXPECT_EQ(control.GetPresetCount(), 1);
    EXPECT_EQ(control.GetChannel(), 0u);
    // Setting option 2 must leave option 1 as it was.
    EXPECT_TRUE(control.SetOption2(true));
    EXPECT_TRUE(control.GetOption2());
    EXPECT_FALSE(control.GetOption1());

    // Ends the command thread but keeps the control object, so the calls below run on a control
    // that has nobody to pass its commands to.
    control.CloseComm();
    // Drops the requests made while opening, so the empty log at the end speaks for the calls
    // below alone.
    cam.ClearRequests();
    ip::PTZ_CAPABILITIES record{};
    EXPECT_EQ(control.IsPTZAvailable(), ip::kPTZNotQueued);
    EXPECT_EQ(control.Move(ip::kPTZLeft, 5), ip::kPTZNotQueued);
    EXPECT_EQ(control.Stop(), ip::kPTZNotQueued);
    EXPECT_EQ(control.ZoomIn(5), ip::kPTZNotQueued);
    EXPECT_EQ(control.FocusNear(5), ip::kPTZNotQueued);
    EXPECT_EQ(control.IrisOpen(5), ip::kPTZNotQueued);
    EXPECT_EQ(control.Center(1, 2, 0), ip::kPTZNotQueued);
    EXPECT_EQ(control.GetCapabilities(&record), ip::kPTZNotQueued);
    // The preset list no longer has the thread's device side to ask.
    EXPECT_EQ(control.AddPreset("B"), ip::kPTZNotQueued);
    // Recall and deletion report an unknown preset although A was in the list before: without the
    // device side the list counts as empty, as the count of 0 confirms.
    EXPECT_EQ(control.GotoPreset(0, "A"), ip::kPTZPresetNotFound);
    EXPECT_EQ(control.DeletePreset("A"), ip::kPTZPresetNotFound);
    EXPECT_EQ(control.GetPresetCount(), 0);
    EXPECT_TRUE(cam.Requests(true).empty());
}

}  // namespace
}  // namespace tessarine::test
