#include "record_options.h"

#include <cmath>

namespace tessarine::tool {

namespace {

const char* const kRecordDescription =
    R"(Opens the device through the driver, starts its video inputs and records each input into
OUTPUT/inputN-YYYYMMDDTHHMMSSZ.mkv (UTC start; .mp4 with --format mp4), timed by the capture time of
each frame, a new file at every --segment and wherever the stream broke off. --format raw writes
OUTPUT/inputN.EXT instead: H.264 as an Annex B stream (.h264), MPEG-4 as an elementary stream (.m4v),
MJPEG as multipart (.mjpg) or concatenated JPEG (.mjpeg). Shows a status line per input and the
driver's log; stops on Ctrl-C or after --duration, then prints a summary.)";

COptionTable RecordTable(RecordOptions& options) {
    DeviceOptions& device = options.device;
    COptionTable table("record", "usage: tessarine record --host HOST [OPTIONS] [N=VALUE ...]",
                       kRecordDescription);
    AddDeviceOptions(table, device,
                     {FlagOption({"--discover"},
                                 "ask the device first (the capability query) and open it with what it\n"
                                 "answers: stream type, inputs, model and host parameters; --stream,\n"
                                 "--inputs and the parameter options still override it",
                                 options.discover)});
    AddHostParameterOptions(table, device);

    table.Group("Recording:");
    table.Add(OutputOption("folder for the files (default: the current folder; made if missing)",
                           options.outputDirectory));
    table.Add(CustomOption({"--input"}, "LIST", "inputs to record, counted from 0 (such as 0,2; default all)",
                           [&options](const std::string& name, const std::string& value, std::string& error) {
                               if (ParseInputList(value, options.selectedInputs))
                                   return true;
                               error = InvalidValue(name, value, "input numbers from 0, such as 0,2, or all");
                               return false;
                           }));
    table.Add(DurationOption({"-t", "--duration"}, "TIME",
                             "stop after TIME (10, 2.5, 90s, 2m; default: until Ctrl-C)", options.durationMs,
                             "seconds, such as 10, 2.5, 90s or 2m"));
    table.Add(PictureSizeOption("picture size to ask for (default 640x480)", options.width, options.height));
    table.Add(CustomOption({"--fps"}, "N", "frame rate to ask for (default 25)",
                           [&options](const std::string& name, const std::string& value, std::string& error) {
                               const auto fps = ParseUnsigned(value, 1, 120);
                               if (!fps) {
                                   error = InvalidValue(name, value, "1 to 120");
                                   return false;
                               }
                               options.frameIntervalMs = static_cast<uint32_t>(std::lround(1000.0 / *fps));
                               return true;
                           }));
    table.Add(UnsignedOption({"--quality"}, "Q", "picture quality to ask for, 0 to 100 (default 60)",
                             options.quality, 0, 100));
    table.Add(CustomOption({"--format"}, "KIND",
                           "mkv (Matroska, default), mp4 (fragmented MP4) or raw (elementary streams)",
                           [&options](const std::string& name, const std::string& value, std::string& error) {
                               if (value == "mkv" || value == "mp4") {
                                   options.raw = false;
                                   options.container = value == "mp4" ? ContainerFormat::FragmentedMp4
                                                                      : ContainerFormat::Matroska;
                                   return true;
                               }
                               if (value == "raw") {
                                   options.raw = true;
                                   return true;
                               }
                               error = InvalidValue(name, value, "mkv, mp4 or raw");
                               return false;
                           }));
    table.Add(DurationOption({"--segment"}, "TIME",
                             "start a new file at the first key frame after TIME (such as 10m, 1h;\n"
                             "default: one file until the stream breaks off)",
                             options.segmentMs, "a duration of at least 1s, such as 60s or 10m", 1000));
    table.Add(FlagOption({"--audio"},
                         "also record each input's audio (its audio input of the same number) as a\n"
                         "track of the input's file (G.711, G.726 or AAC; MP4 takes AAC only); with\n"
                         "--format raw to its own OUTPUT/inputN.EXT: G.711 as .ul or .al, G.726 as\n"
                         ".g726, AAC as ADTS (.aac)",
                         options.audio));
    table.Add(CustomOption({"--mjpeg-file"}, "KIND",
                           "with --format raw: multipart (default) or jpeg (concatenated JPEG pictures)",
                           [&options](const std::string& name, const std::string& value, std::string& error) {
                               if (value == "multipart" || value == "jpeg") {
                                   options.mjpegMultipart = value == "multipart";
                                   return true;
                               }
                               error = InvalidValue(name, value, "multipart or jpeg");
                               return false;
                           }));
    table.Add(FlagOption({"--overwrite"}, "replace existing files", options.overwrite));
    table.Add(CustomOption({"--audio-codec"}, "CODEC",
                           "--audio with the device switched to g711, g726 or aac (--audio alone\n"
                           "offers all three: the driver takes its settings file's\n"
                           "AudioInputChannel/Codec, AAC without a file, else the first, g711)",
                           [&options](const std::string& name, const std::string& value, std::string& error) {
                               if (value == "g711" || value == "g726" || value == "aac") {
                                   options.audioCodec = value == "aac" ? "aac4" : value;
                                   options.audio = true;
                                   return true;
                               }
                               error = InvalidValue(name, value, "g711, g726 or aac");
                               return false;
                           }));
    table.Add(CustomOption({"--audio-file"}, "KIND",
                           "with --format raw: G.711 audio as raw bytes (default) or wav",
                           [&options](const std::string& name, const std::string& value, std::string& error) {
                               if (value == "raw" || value == "wav") {
                                   options.audioWav = value == "wav";
                                   return true;
                               }
                               error = InvalidValue(name, value, "raw or wav");
                               return false;
                           }));
    table.Add(DurationOption({"--frame-timeout"}, "TIME",
                             "give up when no input delivered a frame by then (default 30s; 0 never)",
                             options.frameTimeoutMs, "seconds; 0 waits forever"));

    table.Group("Output:");
    AddLogOptions(table, device);
    table.Add(FlagOption({"--no-status"}, "no status lines", options.status, false));
    AddDriverOptions(table, device);
    table.Epilogue(R"(Example:
  TESSARINE_PASSWORD=secret tessarine record --host 192.168.0.90 --duration 30 -o clips
)");
    return table;
}

// Why the container cannot hold the audio codec asked for; empty when it can.
std::string ContainerRefusal(const RecordOptions& options) {
    if (options.raw || options.audioCodec.empty())
        return {};
    const AudioCodec codec = options.audioCodec == "aac4"   ? AudioCodec::Aac
                             : options.audioCodec == "g726" ? AudioCodec::G726
                                                            : AudioCodec::G711MuLaw;
    if (ContainerTakes(options.container, codec))
        return {};
    return "--audio-codec " + options.audioCodec + " does not fit --format " +
           ContainerExtension(options.container) + ": " + ContainerName(options.container) +
           " cannot hold that audio (use --format mkv or raw" +
           (ContainerTakes(options.container, AudioCodec::Aac) ? ", or --audio-codec aac" : "") + ")";
}

}  // namespace

ParseOutcome ParseRecordArguments(const std::vector<std::string>& args, RecordOptions& options) {
    const ParseOutcome outcome = ParseDeviceCommand(RecordTable(options), args, options.device, "record");
    if (outcome.kind != ParseOutcome::Kind::Run)
        return outcome;
    // With --discover the device says how many inputs it has.
    for (uint32_t input : options.selectedInputs) {
        if ((!options.discover || options.device.inputsGiven) && input >= options.device.inputs)
            return ParseOutcome::Fail("input " + std::to_string(input) + " does not exist: the device has " +
                                      std::to_string(options.device.inputs) + " input" +
                                      (options.device.inputs == 1 ? "" : "s") + " (0 to " +
                                      std::to_string(options.device.inputs - 1) + ")");
    }
    // Before anything connects: the camera would be switched to a codec the file cannot take.
    if (const std::string refusal = ContainerRefusal(options); !refusal.empty())
        return ParseOutcome::Fail(refusal);
    return ParseOutcome::Run();
}

std::string RecordHelp() {
    RecordOptions scratch;
    return RecordTable(scratch).Help();
}

}  // namespace tessarine::tool
