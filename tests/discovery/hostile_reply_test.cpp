// A capability query against a scripted camera whose replies are hostile: counts far beyond any
// device, negative counts, picture sizes beyond 16 bits, frame rates without a frame interval, and
// a host that terminates the query while the device is being read. Each case changes a few values
// of one well-formed device.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "query_host.h"
#include "support/host_dir.h"
#include "support/scripted_http_server.h"

namespace tessarine::test {
namespace {

using Replies = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;

// An IP8332 with one input (current firmware), keyed by the getparam.cgi query.
Replies CurrentCamera() {
    return {
        {"system_info_modelname", {{"system_info_modelname", "IP8332"}}},
        {"capability&status",
         {{"capability_ndi", "1"},
          {"capability_ndo", "1"},
          {"capability_nvideoin", "1"},
          {"capability_nmediastream", "2"},
          {"capability_videoin_codec", "h264,mjpeg"},
          {"capability_videoin_resolution", "1280x720,640x480"},
          {"capability_videoin_maxframerate", "30,30"},
          {"status_videomode_c0", "pal"}}},
        {"capability", {{"capability_npreset", "0"}, {"capability_ptzenabled", "0"}}},
        {"camctrl_c0_preset", {{"camctrl_c0_preset_i0_name", "door"}, {"camctrl_c0_preset_i1_name", "gate"}}},
        {"videoin", {{"videoin_c0_s0_field2frame", ""}}},
        {"network",
         {{"network_rtsp_port", "554"},
          {"network_http_s0_accessname", "video.mjpg"},
          {"network_rtsp_s0_accessname", "live.sdp"}}},
    };
}

// An IP7135 (older firmware): no capability group, one "system&video&network" reply.
Replies OlderCamera() {
    return {
        {"system_info_modelname", {{"system_info_modelname", "IP7135"}}},
        {"capability&status", {}},
        {"system&video&network",
         {{"video.maxframe", "25"},
          {"video.mode", "50"},
          {"network.rtspport", "554"},
          {"network.accessname", "live.sdp"}}},
        {"capability", {{"capability_npreset", "0"}, {"capability_ptzenabled", "0"}}},
        {"camctrl_c0_preset", {}},
    };
}

std::string ReplyText(const std::vector<std::pair<std::string, std::string>>& items) {
    std::string text;
    for (const auto& [key, value] : items)
        text += key + "='" + value + "'\r\n";
    return text;
}

struct HostileCase {
    const char* name;
    bool older;
    std::vector<std::pair<std::string, std::string>> values;  // changed, in whichever reply holds them
    std::vector<std::string> lines;        // lines the record holds; empty: the query fails with class 3
    std::vector<std::string> absent = {};  // texts the record must not hold
    const char* terminateAt = nullptr;     // the host terminates when this query arrives
    const char* lastQuery = nullptr;       // no request after this one
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

const HostileCase kCases[] = {
    // Counts beyond what the record holds are a bad reply, read no further than the reply itself.
    {"HugeInputAndStreamCounts",
     false,
     {{"capability_nvideoin", "4294967295"}, {"capability_nmediastream", "4294967295"}},
     {},
     {},
     nullptr,
     "capability&status"},
    {"StreamCountBeyond32Bits",
     false,
     {{"capability_nmediastream", "99999999999"}},
     {},
     {},
     nullptr,
     "capability&status"},
    {"SeventeenInputs", false, {{"capability_nvideoin", "17"}}, {}},
    {"HugeDigitalInputCount", false, {{"capability_ndi", "4294967295"}}, {}},
    {"HugePresetCount", false, {{"capability_npreset", "4294967295"}}, {}},
    {"CountsAtTheBound",
     false,
     {{"capability_nvideoin", "16"}, {"capability_nmediastream", "16"}},
     {"caps 0=16 ", "14 Vivotek streams | 1 0 | 16;!!!!!!!!!!!!!!!,"}},
    // Negative counts are left out, never wrapped.
    {"NegativeDigitalIOCounts",
     false,
     {{"capability_ndi", "-5"}, {"capability_ndo", "-1"}},
     {"caps 0=1 11=1 12=1 8=1 7=1\n"}},
    {"NegativePresetCountCountsTheNames",
     false,
     {{"capability_npreset", "-5"}},
     {"4 Preset count | 0 0 | 2\n"}},
    {"NegativePtzBits",
     false,
     {{"capability_ptzenabled", "-1"}},
     {"5 PTZ capability flags | 1 0 | 00000001\n"}},
    // Picture sizes that do not fit 16 bits are dropped; the others keep their own rates.
    {"OversizePictures",
     false,
     {{"capability_videoin_resolution", "99999x99999,65536x65536,1280x720,640x-480"},
      {"capability_videoin_maxframerate", "30,30,15,30"}},
     {"sizes 1280x720/1280/720@67\n", "6 Camera type | 0 0 | 1\n"},
     {"34463", "x0/"}},
    {"LargestPictureFits",
     false,
     {{"capability_videoin_resolution", "65535x65535"}, {"capability_videoin_maxframerate", "25"}},
     {"sizes 65535x65535/65535/65535@40\n"}},
    {"OnlyOversizePictures", false, {{"capability_videoin_resolution", "99999x99999"}}, {}},
    // A rate without a frame interval of at least 1 ms is dropped; the size gets the fill rate.
    {"FrameRateOfInt32Max",
     false,
     {{"capability_videoin_resolution", "1280x720"}, {"capability_videoin_maxframerate", "2147483647"}},
     {"sizes 1280x720/1280/720@40\n", "intervals [1] 1000 500 333 200 125 100 67 50 40 default 40\n"}},
    {"HighestFrameRateWithAnInterval",
     false,
     {{"capability_videoin_resolution", "1280x720"}, {"capability_videoin_maxframerate", "2000"}},
     {"sizes 1280x720/1280/720@1\n", " 33 1 default 40\n"}},
    {"OlderCameraFrameRateOfInt32Max",
     true,
     {{"video.maxframe", "2147483647"}},
     {"sizes 160x120/160/120@40 176x144/176/144@40 320x240/320/240@40 640x480/640/480@40\n"}},
    {"OlderCameraNegativeFrameRate", true, {{"video.maxframe", "-5"}}, {"sizes 160x120/160/120@40 "}},
    // The host terminates while the device is read: the query fails and asks nothing more.
    {"TerminatedAtTheNetworkRequest",
     false,
     {{"capability_nvideoin", "16"}, {"capability_nmediastream", "16"}},
     {},
     {},
     "network",
     "network"},
    {"TerminatedAtTheCapabilityRequest", false, {}, {}, {}, "capability&status", "capability&status"},
};

class HostileReplies : public ::testing::TestWithParam<HostileCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(library.Complete()) << library.Error();
        hostDir = UseHostDirectory("7.4.4.0");
    }
    void TearDown() override { std::filesystem::remove_all(hostDir); }

    DriverLibrary library;
    std::string hostDir;
};

TEST_P(HostileReplies, NeitherWrapNorRunAway) {
    const HostileCase& c = GetParam();
    Replies replies = c.older ? OlderCamera() : CurrentCamera();
    for (const auto& [key, value] : c.values) {
        bool changed = false;
        for (auto& [query, items] : replies)
            for (auto& item : items)
                if (item.first == key) {
                    item.second = value;
                    changed = true;
                }
        ASSERT_TRUE(changed) << key;
    }

    QueryRun run;
    std::atomic<ip::IIPCapabilityQuery*> module{nullptr};
    ScriptedHttpServer cam;
    cam.SetDefault([&](ScriptedHttpServer::Exchange& exchange) {
        const std::string& target = exchange.request.target;
        const size_t mark = target.find('?');
        const std::string query = mark == std::string::npos ? "" : target.substr(mark + 1);
        if (c.terminateAt && query == c.terminateAt)
            module.load()->TerminateQuery();
        const auto reply = replies.find(query);
        exchange.Send(ScriptedHttpServer::Reply(200, "OK", {"Content-Type: text/plain"},
                                                reply == replies.end() ? "" : ReplyText(reply->second)));
    });

    module = library.CreateCapabilityQueryModule(&run.callback, 0);
    ASSERT_NE(module.load(), nullptr);
    ASSERT_EQ(module.load()->StartQuery("127.0.0.1", cam.Port(), "root", "secret", &run.result), 1u);
    // Generous: the query ends at once; the bound only keeps a regression from hanging the suite.
    const bool reported = run.callback.WaitForOutcome(std::chrono::seconds(20));
    cam.Stop();  // a step that terminates has returned before the module goes
    library.DeleteCapabilityQueryModule(module.load());
    ASSERT_TRUE(reported);
    EXPECT_EQ(run.callback.ReportCount(), 1u);

    if (c.lastQuery) {
        const std::vector<HttpRequestRecord> requests = cam.Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().target, std::string("/cgi-bin/admin/getparam.cgi?") + c.lastQuery);
    }
    if (c.lines.empty()) {
        EXPECT_EQ(run.callback.FailedCount(), 1u);
        EXPECT_EQ(run.callback.LastErrorClass(), ip::kQueryOtherFailure);
        EXPECT_EQ(run.callback.LastErrorText(), "Failed to get camera properties");
        EXPECT_TRUE(run.result.parameters.empty());
        return;
    }
    ASSERT_EQ(run.callback.SucceededCount(), 1u) << run.callback.LastErrorText();
    const std::string record = RecordText(run.result);
    for (const std::string& line : c.lines)
        EXPECT_NE(record.find(line), std::string::npos) << line << " not in\n" << record;
    for (const std::string& text : c.absent)
        EXPECT_EQ(record.find(text), std::string::npos) << text << " in\n" << record;
    for (const auto& s : run.result.resolutionList.resolutions)
        EXPECT_NE(s.frameInterval, 0u) << s.text;
    for (const auto& [index, list] : run.result.frameIntervalLists)
        for (uint32_t ms : list.intervals)
            EXPECT_NE(ms, 0u);
}

INSTANTIATE_TEST_SUITE_P(Each, HostileReplies, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessarine::test
