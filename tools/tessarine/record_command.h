#pragma once

// The record command: opens a device through the driver, records its video inputs to files, and
// reports what it wrote. The demo records through the same code.

#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"
#include "console.h"
#include "frame_writer.h"
#include "host_video_sink.h"
#include "stop_signal.h"

namespace tessarine::tool {

struct InputReport {
    uint32_t input = 0;
    std::string path;  // the file; empty when none was kept
    FileFormat format = FileFormat::H264AnnexB;
    bool started = false;     // StartChannel reported true
    bool hasChannel = false;  // the driver made a channel for it
    InputCounters counters;
    std::string lastError;
    std::string lastState;  // the channel's state when recording stopped, as the status line names it
};

struct RecordReport {
    std::string device;  // host:port
    std::string stream;  // "H.264", ...
    double seconds = 0;  // from the start of the inputs to the stop
    bool interrupted = false;
    std::vector<InputReport> inputs;
    int exitCode = 0;
    std::string failure;  // one line when exitCode is not 0
    uint64_t framesNotReleased = 0;
};

// Records as the options say, with the password already obtained. Writes the log and the status
// lines to the console; the caller prints the report (FormatSummary) and the failure.
int Record(const RecordOptions& options, const std::string& password, Console& console, StopSignal& stop,
           RecordReport& report);

// The summary after a recording, several lines.
std::string FormatSummary(const RecordReport& report);

// Makes the folder and its parents; false with the reason.
bool MakeDirectories(const std::string& path, std::string& error);

// The record command from its arguments; returns the exit code.
int RunRecordCommand(const std::vector<std::string>& args);

}  // namespace tessarine::tool
