// The simulated device's CGI answers, without its servers: what the driver's channel, PTZ, I/O and
// capability tests will rely on.

#include "camsim/device.h"
#include "camsim/request_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessarine::camsim {
namespace {

// Builds a request's parameters from literal pairs, in the order given and without merging
// duplicates. Order matters to callers: CameraControlCommands compares the device's last command
// with the joined pairs. An empty value stands for a bare name, as getparam.cgi takes it.
ParamList Query(std::initializer_list<std::pair<const char*, const char*>> items) {
    ParamList out;
    for (const auto& [k, v] : items)
        out.emplace_back(k, v);
    return out;
}

// GoogleTest builds a new fixture object for each test, so every test starts from a freshly loaded
// "camera" profile with PAL video. Parameters, presets and PTZ state changed in one test do not
// reach the next.
class CamsimCamera : public ::testing::Test {
  protected:
    // A failed assertion here is fatal, so the test body does not run against a device without a
    // profile.
    void SetUp() override { ASSERT_TRUE(device.Load("camera", VideoStandard::Pal, nullptr)); }
    // Drops the status and keeps the body. Tests that care about the status call Handle directly.
    std::string Get(const std::string& path, const ParamList& query) {
        return device.Handle(path, query).body;
    }
    Device device;
};

TEST_F(CamsimCamera, GetparamOfOneNameAnswersNameQuoteValueQuote) {
    const auto reply = device.Handle("/cgi-bin/admin/getparam.cgi", Query({{"videoin_c0_s0_codectype", ""}}));
    EXPECT_EQ(reply.status, 200);
    // Comparing the whole body also pins the CRLF ending and that no other parameter comes along.
    EXPECT_EQ(reply.body, "videoin_c0_s0_codectype='h264'\r\n");
}

TEST_F(CamsimCamera, GetparamOfGroupsListsEveryMemberInDefinitionOrder) {
    const std::string body = Get("/cgi-bin/admin/getparam.cgi", Query({{"capability", ""}, {"status", ""}}));
    // Position 0 means the reply begins with this name, not merely that it contains it.
    EXPECT_EQ(body.find("capability_api_httpversion="), 0u);
    EXPECT_NE(body.find("capability_nvideoin='1'\r\n"), std::string::npos);
    EXPECT_NE(body.find("capability_videoin_codec='mjpeg,mpeg4,h264'\r\n"), std::string::npos);
    EXPECT_NE(body.find("capability_naudioin='1'\r\n"), std::string::npos);
    EXPECT_NE(body.find("status_videomode_c0='pal'\r\n"), std::string::npos);
    // This also fails when no capability_ndi name is listed, because npos is larger than any
    // position. The status name is known to be there from the check above.
    EXPECT_LT(body.find("capability_ndi"), body.find("status_videomode_c0"));
    // A group name is a prefix up to the separator: "video" does not select videoin_*.
    EXPECT_EQ(Get("/cgi-bin/admin/getparam.cgi", Query({{"video", ""}})), "");
}

TEST_F(CamsimCamera, GetparamOfSubgroupSelectsPresetNames) {
    // A longer prefix narrows the group. The names i0 and i19 are present and i20 is not, so there
    // are 20 preset slots, the number that the preset test fills up.
    const std::string body = Get("/cgi-bin/admin/getparam.cgi", Query({{"camctrl_c0_preset", ""}}));
    EXPECT_EQ(body.find("camctrl_c0_preset_i0_name=''\r\n"), 0u);
    EXPECT_NE(body.find("camctrl_c0_preset_i19_name=''\r\n"), std::string::npos);
    EXPECT_EQ(body.find("camctrl_c0_preset_i20_name"), std::string::npos);
}

TEST_F(CamsimCamera, UnknownNamesAreLeftOutOfGetparam) {
    EXPECT_EQ(Get("/cgi-bin/admin/getparam.cgi", Query({{"no_such_name", ""}})), "");
}

// All rows run against one device, so an accepted value stays in the store for the rows after it.
// Reordering the rows can therefore change what a later row starts from.
TEST_F(CamsimCamera, SetparamAnswersEachNameWithItsValueOrErrInvalid) {
    struct Case {
        const char* name;
        const char* value;
        bool accepted;
    };
    const Case cases[] = {
        {"network_rtsp_authmode", "disable", true},
        {"videoin_c0_s0_codectype", "mjpeg", true},
        {"videoin_c0_s0_resolution", "1280x720", true},
        {"videoin_c0_s1_resolution", "1280x720", false},  // stream 1 goes up to 640x480
        {"videoin_c0_s2_codectype", "h264", false},       // stream 2 is MJPEG only
        {"videoin_c0_s3_codectype", "h264", false},       // no stream 3
        {"videoin_c0_s0_mjpeg_maxframe", "31", false},
        {"videoin_c0_s0_h264_qvalue", "52", false},
        {"videoin_c0_s0_resolution", "", false},
        {"capability_nvideoin", "2", false},  // read-only
        {"audioin_c0_s0_codectype", "g726", true},
    };
    for (const auto& c : cases) {
        // Taken before the request so that a refused value can be shown to leave the store as it
        // was. For the missing stream 3 it is simply whatever Get returns for an unknown name,
        // compared with itself later.
        const auto before = device.Params().Get(c.name);
        const auto reply = device.Handle("/cgi-bin/admin/setparam.cgi", Query({{c.name, c.value}}));
        // A refused value is still a 200 reply; the refusal shows only in the body. For the second
        // stream's size that is videoin_c0_s1_resolution='ERR_INVALID' and a CRLF.
        EXPECT_EQ(reply.status, 200);
        const std::string expected =
            std::string(c.name) + "='" + (c.accepted ? c.value : "ERR_INVALID") + "'\r\n";
        EXPECT_EQ(reply.body, expected) << c.name << "=" << c.value;
        if (c.accepted) {
            EXPECT_EQ(device.Params().Get(c.name), c.value);
        } else {
            EXPECT_EQ(device.Params().Get(c.name), before) << c.name;
        }
    }
}

// A request is not all or nothing: the refused frame rate neither stops nor rolls back the codec
// change beside it. The update item gets no answer line of its own.
TEST_F(CamsimCamera, SetparamOfSeveralNamesAppliesTheAcceptedOnes) {
    const auto reply = device.Handle(
        "/cgi-bin/admin/setparam.cgi",
        Query(
            {{"videoin_c0_s0_codectype", "mpeg4"}, {"videoin_c0_s0_mpeg4_maxframe", "99"}, {"update", "1"}}));
    EXPECT_EQ(reply.body,
              "videoin_c0_s0_codectype='mpeg4'\r\nvideoin_c0_s0_mpeg4_maxframe='ERR_INVALID'\r\n");
    EXPECT_EQ(device.Params().Get("videoin_c0_s0_codectype"), "mpeg4");
}

TEST_F(CamsimCamera, SwitchingVideoOptionsRestartsStreamZeroAt800x600) {
    // Set writes to the store directly, without going through setparam.cgi. It puts a size other
    // than 800x600 in place so that the reset can be seen.
    device.Params().Set("videoin_c0_s0_resolution", "1280x720");
    // This relies on the profile starting with an option other than quality; otherwise the request
    // would change nothing and the size would stay.
    EXPECT_EQ(Get("/cgi-bin/admin/setparam.cgi", Query({{"videoin_c0_options", "quality"}})),
              "videoin_c0_options='quality'\r\n");
    EXPECT_EQ(device.Params().Get("videoin_c0_s0_resolution"), "800x600");
    // With quality already selected, the same request must leave this size alone: the reset
    // belongs to a change of the option, not to each write of it.
    device.Params().Set("videoin_c0_s0_resolution", "640x480");
    Get("/cgi-bin/admin/setparam.cgi", Query({{"videoin_c0_options", "quality"}}));  // no change
    EXPECT_EQ(device.Params().Get("videoin_c0_s0_resolution"), "640x480");
}

TEST_F(CamsimCamera, MediaFollowsTheStore) {
    // MediaFor is computed from stored parameters, and the codec is part of their names. The rate
    // and bitrate are therefore set under mpeg4, the codec selected in the same request.
    device.Handle("/cgi-bin/admin/setparam.cgi", Query({{"videoin_c0_s0_codectype", "mpeg4"},
                                                        {"videoin_c0_s0_resolution", "320x240"},
                                                        {"videoin_c0_s0_mpeg4_maxframe", "10"},
                                                        {"videoin_c0_s0_mpeg4_ratecontrolmode", "cbr"},
                                                        {"videoin_c0_s0_mpeg4_bitrate", "512000"},
                                                        {"audioin_c0_s0_codectype", "aac4"},
                                                        {"audioin_c0_s0_aac4_bitrate", "64000"}}));
    auto media = device.MediaFor(0, 0);
    // A fatal check, since the lines below dereference the result.
    ASSERT_TRUE(media);
    EXPECT_EQ(media->videoCodec, "mpeg4");
    EXPECT_EQ(media->width, 320u);
    EXPECT_EQ(media->height, 240u);
    EXPECT_EQ(media->fps, 10u);
    // The key interval is counted in frames: 10 frames per second over 1000 ms gives 10.
    EXPECT_EQ(media->keyInterval, 10u);  // intraperiod 1000 ms
    EXPECT_EQ(media->bitrate, 512000u);
    // The store's name aac4 comes out as aac, while its bitrate is read under the aac4 name.
    EXPECT_EQ(media->audioCodec, "aac");
    EXPECT_EQ(media->audioBitrate, 64000u);
    // Muting empties the audio codec in the media description but leaves the description itself
    // present. A stream that does not exist gives an empty result instead.
    device.Handle("/cgi-bin/admin/setparam.cgi", Query({{"audioin_c0_mute", "1"}}));
    EXPECT_EQ(device.MediaFor(0, 0)->audioCodec, "");
    EXPECT_FALSE(device.MediaFor(0, 3));
}

TEST_F(CamsimCamera, DigitalInputsAndOutputs) {
    device.SetInput(1, true);
    // Without parameters all inputs are listed; with a name, as in the next request, only that
    // input is. The number in di1 is the same zero-based index that SetInput takes.
    EXPECT_EQ(Get("/cgi-bin/dido/getdi.cgi", {}), "di0=0\r\ndi1=1\r\n");
    EXPECT_EQ(Get("/cgi-bin/dido/getdi.cgi", Query({{"di1", ""}})), "di1=1\r\n");
    EXPECT_EQ(device.Handle("/cgi-bin/dido/setdo.cgi", Query({{"do0", "1"}})).status, 200);
    EXPECT_TRUE(device.Output(0));
    // The output's state is also visible through the parameter store, so a getparam reader and
    // Output agree.
    EXPECT_EQ(device.Params().Get("status_do_i0"), "1");
    // Unlike setparam.cgi, a bad output number or value here is refused by the status, not by text
    // in the body.
    EXPECT_EQ(device.Handle("/cgi-bin/dido/setdo.cgi", Query({{"do1", "1"}})).status, 400);  // one output
    EXPECT_EQ(device.Handle("/cgi-bin/dido/setdo.cgi", Query({{"do0", "2"}})).status, 400);
}

TEST_F(CamsimCamera, CameraControlCommands) {
    const std::string path = "/cgi-bin/camctrl/camctrl.cgi";
    EXPECT_EQ(
        device.Handle(path, Query({{"channel", "0"}, {"camid", "1"}, {"vx", "-3"}, {"vy", "0"}, {"vs", "2"}}))
            .status,
        200);
    auto p = device.Ptz(0);
    EXPECT_EQ(p.vx, -3);
    EXPECT_EQ(p.vs, 2);
    // The last command is kept as the query's pairs joined in request order.
    EXPECT_EQ(p.lastCommand, "channel=0&camid=1&vx=-3&vy=0&vs=2");
    device.Handle(path, Query({{"channel", "0"}, {"camid", "1"}, {"auto", "stop"}}));
    EXPECT_EQ(device.Ptz(0).vx, 0);
    device.Handle(path, Query({{"channel", "0"}, {"camid", "1"}, {"zooming", "tele"}, {"zs", "4"}}));
    EXPECT_EQ(device.Ptz(0).zooming, "tele");
    // Continuous zoom begins with zooming but ends with zoom=stop, a different parameter name.
    device.Handle(path, Query({{"channel", "0"}, {"camid", "1"}, {"zoom", "stop"}}));
    EXPECT_EQ(device.Ptz(0).zooming, "");
    device.Handle(path, Query({{"channel", "0"}, {"camid", "1"}, {"focus", "far"}}));
    device.Handle(path, Query({{"channel", "0"}, {"camid", "1"}, {"iris", "close"}}));
    EXPECT_EQ(device.Ptz(0).focus, "far");
    EXPECT_EQ(device.Ptz(0).iris, "close");
    // Only the direction of the step is checked here, relative to the pan before it.
    const int pan = device.Ptz(0).pan;
    device.Handle(path, Query({{"channel", "0"}, {"camid", "1"}, {"move", "right"}}));
    EXPECT_GT(device.Ptz(0).pan, pan);
    // The form for a click in the picture names its input with video instead of channel, and it
    // counts as a command like the others.
    EXPECT_EQ(device
                  .Handle(path, Query({{"video", "0"},
                                       {"x", "600"},
                                       {"y", "240"},
                                       {"resolution", "640x480"},
                                       {"videosize", "640x480"},
                                       {"stretch", "0"}}))
                  .status,
              200);
    // Eight accepted requests so far: move by speed, auto stop, zoom tele, zoom stop, focus, iris,
    // move right and the click. The two refused ones below must leave the count at 8.
    EXPECT_EQ(device.Ptz(0).commands, 8u);
    EXPECT_EQ(device.Handle(path, Query({{"channel", "0"}, {"move", "sideways"}})).status, 400);
    EXPECT_EQ(device.Handle(path, Query({{"channel", "1"}, {"move", "left"}})).status, 400);
    EXPECT_EQ(device.Ptz(0).commands, 8u);
}

TEST_F(CamsimCamera, PresetsAreStoredInTheFirstFreeSlotAndRecalled) {
    const std::string preset = "/cgi-bin/operator/preset.cgi";
    // Occupies slot 0 through the store, so the preset added next has to land in slot 1.
    device.Params().Set("camctrl_c0_preset_i0_name", "Door");
    device.Handle("/cgi-bin/camctrl/camctrl.cgi", Query({{"channel", "0"}, {"move", "left"}}));
    EXPECT_EQ(device.Handle(preset, Query({{"channel", "0"}, {"addpos", "Gate"}})).status, 200);
    EXPECT_EQ(device.Params().Get("camctrl_c0_preset_i1_name"), "Gate");
    // Moves away from the stored position first; without this the recall would prove nothing, as
    // the pan would already be right.
    device.Handle("/cgi-bin/camctrl/camctrl.cgi", Query({{"channel", "0"}, {"move", "home"}}));
    EXPECT_EQ(
        device.Handle("/cgi-bin/camctrl/recall.cgi", Query({{"channel", "0"}, {"recall", "Gate"}})).status,
        200);
    // The pan that one left move had produced when Gate was added.
    EXPECT_EQ(device.Ptz(0).pan, -50);
    EXPECT_EQ(
        device.Handle("/cgi-bin/camctrl/recall.cgi", Query({{"channel", "0"}, {"recall", "Nowhere"}})).status,
        400);
    // An ampersand separates parameters in a query string, so a preset name holding one is
    // refused.
    EXPECT_EQ(device.Handle(preset, Query({{"channel", "0"}, {"addpos", "a&b"}})).status, 400);
    EXPECT_EQ(device.Handle(preset, Query({{"channel", "0"}, {"delpos", "Door"}})).status, 200);
    // Deleting blanks the name, which makes the slot free again. A second delete finds no such
    // preset and fails.
    EXPECT_EQ(device.Params().Get("camctrl_c0_preset_i0_name"), "");
    EXPECT_EQ(device.Handle(preset, Query({{"channel", "0"}, {"delpos", "Door"}})).status, 400);
    // Only Gate is left, so 20 - 1 = 19 slots are free. The same name is accepted each time, which
    // shows that equal names take a slot each.
    for (int i = 0; i < 19; ++i) {
        EXPECT_EQ(device.Handle(preset, Query({{"channel", "0"}, {"addpos", "P"}})).status, 200);
    }
    EXPECT_EQ(device.Handle(preset, Query({{"channel", "0"}, {"addpos", "Full"}})).status, 400);  // 20 slots
}

TEST_F(CamsimCamera, StreamAccessNames) {
    const auto streams = device.Streams();
    // Fatal, because the entries are indexed below.
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[0].rtspName, "live.sdp");
    EXPECT_EQ(streams[1].rtspName, "live2.sdp");
    EXPECT_EQ(streams[0].httpName, "video.mjpg");
    // The path is known but the stream's codec does not suit it, hence 503 and not the 404 of an
    // unknown path. After the switch to MJPEG the same path yields a picture stream.
    EXPECT_EQ(device.Handle("/video.mjpg", {}).status, 503);  // stream 0 is H.264
    device.Handle("/cgi-bin/admin/setparam.cgi", Query({{"videoin_c0_s0_codectype", "mjpeg"}}));
    EXPECT_EQ(device.Handle("/video.mjpg", {}).kind, CgiReply::Kind::PictureStream);
    EXPECT_EQ(device.Handle("/cgi-bin/viewer/video.jpg", {}).kind, CgiReply::Kind::Picture);
    EXPECT_EQ(device.Handle("/cgi-bin/nothing.cgi", {}).status, 404);
}

TEST(CamsimVideoServer, FourInputsWithNamedSizesAndPerInputAccessNames) {
    Device device;
    ASSERT_TRUE(device.Load("videoserver", VideoStandard::Ntsc, nullptr));
    const std::string body = device.Handle("/cgi-bin/admin/getparam.cgi", Query({{"capability", ""}})).body;
    EXPECT_NE(body.find("capability_nvideoin='4'\r\n"), std::string::npos);
    EXPECT_NE(body.find("capability_videoin_resolution='QCIF,CIF,4CIF,D1'\r\n"), std::string::npos);
    // Parameter names count from zero and access names from one: input c3 and stream s1 become
    // live4s2.
    EXPECT_EQ(device.Params().Get("network_rtsp_c3_s1_accessname"), "live4s2.sdp");
    EXPECT_TRUE(device.Params().Has("videoin_c2_s0_field2frame"));
    // A named size depends on the video standard: 4CIF is 704x480 here with NTSC, and 704x576 in
    // the PAL test of the older server.
    device.Handle("/cgi-bin/admin/setparam.cgi", Query({{"videoin_c2_s0_resolution", "4CIF"}}));
    auto media = device.MediaFor(2, 0);
    ASSERT_TRUE(media);
    EXPECT_EQ(media->width, 704u);
    EXPECT_EQ(media->height, 480u);  // NTSC
    // This profile takes only its named sizes, so a pixel size that the camera profile accepts is
    // refused.
    EXPECT_EQ(
        device.Handle("/cgi-bin/admin/setparam.cgi", Query({{"videoin_c0_s0_resolution", "640x480"}})).body,
        "videoin_c0_s0_resolution='ERR_INVALID'\r\n");
}

TEST(CamsimOlderDevice, Vs2403AnswersDottedNamesWithoutQuotesAndNoCurrentGroups) {
    Device device;
    ASSERT_TRUE(device.Load("vs2403", VideoStandard::Pal, nullptr));
    const std::string get = "/cgi-bin/admin/getparam.cgi";
    // Groups this profile does not have give an empty body, as unknown names do.
    EXPECT_EQ(device.Handle(get, Query({{"capability", ""}, {"status", ""}})).body, "");
    EXPECT_EQ(device.Handle(get, Query({{"system_info_modelname", ""}})).body, "");
    EXPECT_EQ(device.Handle(get, Query({{"system.modelname", ""}})).body, "system.modelname=VS2403\r\n");
    const std::string system = device.Handle(get, Query({{"system", ""}})).body;
    // Inputs are numbered from 1 in this profile's names, while SetInput counts from 0:
    // SetInput(0, true) below shows up as system.di1=1.
    EXPECT_NE(system.find("system.di1=0\r\nsystem.di2=0\r\nsystem.di3=0\r\nsystem.di4=0\r\n"),
              std::string::npos);
    const std::string video = device.Handle(get, Query({{"video", ""}})).body;
    EXPECT_NE(video.find("video.enable.3=1\r\n"), std::string::npos);
    EXPECT_NE(video.find("video.actualmodulation=1\r\n"), std::string::npos);
    // Refusals follow the same unquoted form, and each name is judged separately.
    EXPECT_EQ(
        device.Handle("/cgi-bin/admin/setparam.cgi", Query({{"video.size.1", "6"}, {"video.size.2", "4"}}))
            .body,
        "video.size.1=6\r\nvideo.size.2=ERR_INVALID\r\n");
    // The picture address answers with a stream here, whereas the camera profile's
    // viewer/video.jpg gives a single picture. Size 3 comes out as 704x576 with PAL.
    auto stream = device.Handle("/cgi-bin/video.jpg", Query({{"cam", "2"}, {"quality", "4"}, {"size", "3"}}));
    EXPECT_EQ(stream.kind, CgiReply::Kind::PictureStream);
    EXPECT_EQ(stream.media.width, 704u);
    EXPECT_EQ(stream.media.height, 576u);
    EXPECT_EQ(device.Handle("/cgi-bin/video.jpg", Query({{"cam", "5"}})).status, 400);
    device.SetInput(0, true);
    EXPECT_NE(device.Handle(get, Query({{"system", ""}})).body.find("system.di1=1\r\n"), std::string::npos);
    EXPECT_EQ(device.Handle("/cgi-bin/dido/getdi.cgi", {}).status, 404);
    // The list is empty although video.jpg streams pictures, so it does not tell whether a device
    // can deliver video at all.
    EXPECT_TRUE(device.Streams().empty());
}

TEST(CamsimOlderDevice, Ip7135StreamsMpeg4FromItsDottedVideoParameters) {
    // Both profiles must behave alike; each pass loads its own device, so no setting carries over.
    for (const char* profile : {"ip7135", "ip7131"}) {
        Device device;
        ASSERT_TRUE(device.Load(profile, VideoStandard::Pal, nullptr));
        const std::string network =
            device.Handle("/cgi-bin/admin/getparam.cgi", Query({{"network", ""}})).body;
        EXPECT_NE(network.find("network.accessname=live.sdp\r\n"), std::string::npos);
        // Only the name is checked; the port's value is left open.
        EXPECT_NE(network.find("network.rtspport="), std::string::npos);
        device.Handle("/cgi-bin/admin/setparam.cgi",
                      Query({{"video.resolution", "640x480"}, {"video.maxframe", "15"}}));
        auto media = device.MediaFor(0, 0);
        ASSERT_TRUE(media) << profile;
        EXPECT_EQ(media->videoCodec, "mpeg4");
        EXPECT_EQ(media->width, 640u);
        EXPECT_EQ(media->fps, 15u);
        ASSERT_EQ(device.Streams().size(), 1u);
        EXPECT_EQ(device.Streams()[0].rtspName, "live.sdp");
    }
}

TEST(CamsimRequestLog, KeepsItsLastEntriesInOrder) {
    EventLog<int> log;
    // Adds 0 up to kCapacity, one entry more than fits, so at least the oldest must go.
    for (int i = 0; i < static_cast<int>(EventLog<int>::kCapacity) + 1; ++i)
        log.Add(i);
    const auto items = log.Snapshot();
    ASSERT_FALSE(items.empty());
    // An upper bound only: the log may discard more than one entry at a time, provided that the
    // newest is kept and the rest follow on without gaps.
    EXPECT_LE(items.size(), EventLog<int>::kCapacity);
    EXPECT_EQ(items.back(), static_cast<int>(EventLog<int>::kCapacity));
    for (size_t i = 1; i < items.size(); ++i)
        EXPECT_EQ(items[i], items[i - 1] + 1);
}

TEST(CamsimProfiles, UnknownProfileIsRefused) {
    Device device;
    std::string error;
    // A failed load returns false and explains itself through the pointer; the other tests pass
    // null because they only need the result.
    EXPECT_FALSE(device.Load("nonesuch", VideoStandard::Pal, &error));
    EXPECT_NE(error.find("unknown profile"), std::string::npos);
}

}  // namespace
}  // namespace tessarine::camsim
