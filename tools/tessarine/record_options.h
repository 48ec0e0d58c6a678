#pragma once

// The record command's options and their parser.

#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"
#include "container_writer.h"

namespace tessarine::tool {

struct RecordOptions {
    DeviceOptions device;
    bool discover = false;  // ask the device what it is first, and open it with the answer
    std::string outputDirectory = ".";
    std::vector<uint32_t> selectedInputs;  // empty: every input
    uint32_t durationMs = 0;               // 0: until Ctrl-C
    uint32_t width = 640;
    uint32_t height = 480;
    uint32_t frameIntervalMs = 40;
    uint32_t quality = 60;
    bool mjpegMultipart = true;
    // Containers (Matroska by default), or the elementary streams with `raw`.
    bool raw = false;
    ContainerFormat container = ContainerFormat::Matroska;
    uint32_t segmentMs = 0;  // 0: one file until the time line breaks
    bool audio = false;      // also each input's audio: a track in its container, or with raw its own file
    bool overwrite = false;
    bool status = true;
    uint32_t frameTimeoutMs = 30000;  // 0: wait for frames forever
    std::string audioCodec;           // g711, g726 or aac4: switch the device to it; empty: any
    bool audioWav = false;            // with raw: G.711 in a WAV file instead of raw bytes
};

ParseOutcome ParseRecordArguments(const std::vector<std::string>& args, RecordOptions& options);
std::string RecordHelp();

}  // namespace tessarine::tool
