// Hostile model and preset names from a scripted camera, as the user sees them in query, query
// --json and ptz preset list: no byte of them may steer the terminal, the JSON stays valid UTF-8,
// and every preset is listed.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "camsim/camera.h"
#include "exit_codes.h"
#include "support/scripted_http_server.h"
#include "tool_runner.h"

namespace tessarine::tool {
namespace {

using tessarine::test::ScriptedHttpServer;
using test::RunTool;
using test::ToolRun;
using namespace std::chrono_literals;

// The simulated camera's parameters, with some values replaced, answered by a scripted server:
// getparam.cgi gives each asked item, exactly or as a group ("camctrl_c0_preset"); anything else "OK".
void ServeParameters(ScriptedHttpServer& server, const std::map<std::string, std::string>& overrides) {
    camsim::Camera cam;
    std::string error;
    ASSERT_TRUE(cam.Start(&error)) << error;
    camsim::ParamList params = cam.Params();
    cam.Stop();
    for (auto& [name, value] : params)
        if (const auto it = overrides.find(name); it != overrides.end())
            value = it->second;
    server.SetDefault([params](ScriptedHttpServer::Exchange& exchange) {
        const std::string& target = exchange.request.target;
        const std::string prefix = "/cgi-bin/admin/getparam.cgi?";
        if (target.rfind(prefix, 0) != 0) {
            exchange.Send(ScriptedHttpServer::Reply(200, "OK", {}, "OK\r\n"));
            return;
        }
        std::string body;
        std::istringstream items(target.substr(prefix.size()));
        for (std::string item; std::getline(items, item, '&');)
            for (const auto& [name, value] : params)
                if (name == item || name.rfind(item + "_", 0) == 0)
                    body += name + "='" + value + "'\r\n";
        exchange.Send(ScriptedHttpServer::Reply(200, "OK", {}, body));
    });
}

// Safe for a terminal: no C0 control but the line ends, no DEL, no encoded C1 control (raw bytes
// that are no UTF-8 are pinned by the expected lines).
bool TerminalSafe(const std::string& output) {
    for (size_t i = 0; i < output.size(); ++i) {
        const auto c = static_cast<unsigned char>(output[i]);
        const auto next = i + 1 < output.size() ? static_cast<unsigned char>(output[i + 1]) : 0;
        if ((c < 0x20 && c != '\n') || c == 0x7F || (c == 0xC2 && next >= 0x80 && next <= 0x9F))
            return false;
    }
    return true;
}

// The typeName of a JSON answer as a real parser reads it, with the file decoded as strict UTF-8;
// empty with `parsed` false when either refuses it.
std::string TypeNameFromJson(const std::string& json, const std::filesystem::path& folder, bool& parsed) {
    const auto file = folder / "answer.json";
    std::ofstream(file, std::ios::binary) << json;
    const std::string command =
        "python3 -c 'import json, sys; "
        "d = json.load(open(sys.argv[1], encoding=\"utf-8\", errors=\"strict\")); "
        "sys.stdout.buffer.write(d[\"typeName\"].encode(\"utf-8\"))' '" +
        file.string() + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    std::string text;
    char buffer[256];
    for (size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    parsed = pipe && pclose(pipe) == 0;
    return parsed ? text : std::string();
}

struct ModelCase {
    const char* name;
    std::string model;  // as the device sends it
    std::string shown;  // in query's first line
    std::string json;   // typeName as a JSON parser reads it, without "Vivotek "
};

const ModelCase kModels[] = {
    {"TitleAndClearScreen", "IP\x1B]0;owned\x07\x1B[2J8161", "IP\\x1b]0;owned\\x07\\x1b[2J8161",
     "IP\x1B]0;owned\x07\x1B[2J8161"},
    {"InvalidUtf8",
     "IP\xFF\xFE"
     "8161\xC3",
     "IP\\xff\\xfe8161\\xc3",
     "IP\xEF\xBF\xBD\xEF\xBF\xBD"
     "8161\xEF\xBF\xBD"},
    {"C1ControlSequenceIntroducer",
     "IP\xC2\x9B"
     "2J8161",
     "IP\\u009b2J8161",
     "IP\xC2\x9B"
     "2J8161"},
    {"WellBehavedUtf8", "Cam\xC3\xA9ra 8161", "Cam\xC3\xA9ra 8161", "Cam\xC3\xA9ra 8161"},
};

TEST(ToolDeviceText, AHostileModelNameIsEscapedInTextAndValidInJson) {
    for (const ModelCase& c : kModels) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server;
        ServeParameters(server, {{"system_info_modelname", c.model}});
        test::TestFolder folder;
        const std::vector<std::string> args = {"query",
                                               "--host",
                                               "127.0.0.1",
                                               "--port",
                                               std::to_string(server.Port()),
                                               "--host-dir",
                                               folder.Path().string()};
        const std::string device = "127.0.0.1:" + std::to_string(server.Port());

        const ToolRun text = RunTool(args, {"TESSARINE_PASSWORD=secret"}, 30s);
        ASSERT_EQ(text.code, kExitOk) << text.err;
        EXPECT_EQ(text.out.substr(0, text.out.find('\n')), "Vivotek " + c.shown + " at " + device);
        EXPECT_TRUE(TerminalSafe(text.out + text.err)) << text.out << text.err;

        std::vector<std::string> jsonArgs = args;
        jsonArgs.push_back("--json");
        const ToolRun json = RunTool(jsonArgs, {"TESSARINE_PASSWORD=secret"}, 30s);
        ASSERT_EQ(json.code, kExitOk) << json.err;
        EXPECT_TRUE(TerminalSafe(json.out)) << json.out;
        bool parsed = false;
        EXPECT_EQ(TypeNameFromJson(json.out, folder.Path(), parsed), "Vivotek " + c.json);
        EXPECT_TRUE(parsed) << json.out;
    }
}

TEST(ToolDeviceText, EveryPresetIsListedEscapedAndLongOnesShortenedWithAMark) {
    struct Preset {
        std::string name;   // as the device sends it; empty: a free slot, not a preset
        std::string shown;  // its line in the list, after the position
    };
    const std::vector<Preset> presets = {
        {"Gate\x1B]0;owned\x07\x1B[2J", "Gate\\x1b]0;owned\\x07\\x1b[2J"},
        {"", ""},
        {"Dock\xFF\xC3", "Dock\\xff\\xc3"},
        {std::string(255, 'a'), std::string(255, 'a')},
        {std::string(256, 'b'), std::string(240, 'b') + "... (256 bytes)"},
        {std::string(1000, 'c'), std::string(239, 'c') + "... (1000 bytes)"},
        {"Caf\xC3\xA9", "Caf\xC3\xA9"},
        {"x\xC2\x85y", "x\\u0085y"},
        {"Lobby", "Lobby"},
    };
    std::map<std::string, std::string> overrides;
    std::string expected;
    int position = 0;
    for (size_t slot = 0; slot < presets.size(); ++slot) {
        overrides["camctrl_c0_preset_i" + std::to_string(slot) + "_name"] = presets[slot].name;
        if (!presets[slot].name.empty())
            expected += std::to_string(position++) + " " + presets[slot].shown + "\n";
    }
    ScriptedHttpServer server;
    ServeParameters(server, overrides);
    test::TestFolder folder;
    const ToolRun run = RunTool({"ptz", "--host", "127.0.0.1", "--port", std::to_string(server.Port()),
                                 "--host-dir", folder.Path().string(), "preset", "list"},
                                {"TESSARINE_PASSWORD=secret"}, 30s);
    ASSERT_EQ(run.code, kExitOk) << run.err;
    EXPECT_EQ(run.out, "8 presets (the device keeps up to 20)\n" + expected);
    EXPECT_TRUE(TerminalSafe(run.out + run.err)) << run.err;
}

}  // namespace
}  // namespace tessarine::tool
