#pragma once

// Runs the tessarine tool as a user does, and the pieces of a device its tests need.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/scripted_http_server.h"

namespace tessarine::tool::test {

struct ToolRun {
    int code = -1;
    std::string out;
    std::string err;
    std::chrono::milliseconds took{0};
};

// Called with the process id and the output so far whenever the tool wrote something.
using OutputWatcher = std::function<void(pid_t pid, const ToolRun& sofar)>;

// Runs the tool without a controlling terminal and with stdin from /dev/null, so a password prompt
// cannot block; kills it after `limit`. `env` adds NAME=VALUE entries to a minimal environment.
ToolRun RunTool(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                std::chrono::milliseconds limit = std::chrono::seconds(30),
                const OutputWatcher& watcher = {});
// The same for another program.
ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env = {},
                   std::chrono::milliseconds limit = std::chrono::seconds(30),
                   const OutputWatcher& watcher = {});

// The frames ffprobe decodes from the file, and the picture size ("640x480") it finds; 0 when ffprobe
// failed or reported an error.
unsigned FramesFfprobeReads(const std::filesystem::path& file, std::string& size);

// Answers a device's CGI for user root, password secret: getparam with a model name and plausible
// values, setparam with "OK". With `mjpeg`, /video.mjpg streams the JPEG fixture's pictures as
// multipart parts, 25 a second, until the client goes.
void ServeVivotekCgi(tessarine::test::ScriptedHttpServer& server, bool mjpeg);

// A fresh folder for one test, removed with the object.
class TestFolder {
  public:
    TestFolder();
    ~TestFolder();
    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace tessarine::tool::test
