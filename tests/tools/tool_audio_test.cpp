// record --audio as a user runs it against the simulated camera: each input's audio goes to a file
// that ffprobe opens as the codec the camera sent and ffmpeg decodes without errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "audio_writer.h"
#include "camsim/camera.h"
#include "exit_codes.h"
#include "tessarine/types.h"
#include "tool_runner.h"

namespace tessarine::tool {
namespace {

namespace fs = std::filesystem;
using test::RunTool;
using test::ToolRun;
using namespace std::chrono_literals;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// What a shell command wrote to stdout, and its stderr apart; true when it exited with 0.
bool Shell(const std::string& command, const fs::path& dir, std::string& out, std::string& err) {
    const fs::path outFile = dir / "shell.out", errFile = dir / "shell.err";
    const int status =
        std::system((command + " >'" + outFile.string() + "' 2>'" + errFile.string() + "'").c_str());
    out = ReadAll(outFile);
    err = ReadAll(errFile);
    return status == 0;
}

struct Probe {
    std::string codec;
    unsigned sampleRate = 0;
    unsigned channels = 0;
};

// ffprobe's view of the file's one stream, read with the demuxer options a user gives.
Probe ProbeAudio(const std::string& demuxer, const fs::path& file, const fs::path& dir) {
    std::string out, err;
    Probe probe;
    EXPECT_TRUE(Shell("ffprobe -v error " + demuxer +
                          " -show_entries stream=codec_name,sample_rate,channels -of default=nw=1 '" +
                          file.string() + "'",
                      dir, out, err))
        << err;
    std::smatch m;
    if (std::regex_search(out, m, std::regex("codec_name=(\\S+)")))
        probe.codec = m[1];
    if (std::regex_search(out, m, std::regex("sample_rate=(\\d+)")))
        probe.sampleRate = static_cast<unsigned>(std::stoul(m[1]));
    if (std::regex_search(out, m, std::regex("channels=(\\d+)")))
        probe.channels = static_cast<unsigned>(std::stoul(m[1]));
    return probe;
}

// Decodes the whole file to 16-bit PCM; the number of samples per channel, with ffmpeg's complaints
// in `errors` (empty for a clean decode).
size_t DecodedSamples(const std::string& demuxer, const fs::path& file, unsigned channels,
                      const fs::path& dir, std::string& errors) {
    const fs::path pcm = dir / "decoded.s16";
    std::string out;
    if (!Shell("ffmpeg -nostdin -hide_banner -v error -y " + demuxer + " -i '" + file.string() +
                   "' -f s16le -acodec pcm_s16le '" + pcm.string() + "'",
               dir, out, errors))
        errors = "ffmpeg failed: " + errors;
    const size_t bytes = fs::exists(pcm) ? fs::file_size(pcm) : 0;
    fs::remove(pcm);
    return bytes / 2 / (channels ? channels : 1);
}

class ToolAudio : public ::testing::Test {
  protected:
    void StartCamera(const std::vector<std::pair<std::string, std::string>>& params) {
        cam = std::make_unique<camsim::Camera>(camsim::CameraOptions{});
        std::string error;
        ASSERT_TRUE(cam->Start(&error)) << error;
        for (const auto& [name, value] : params)
            cam->SetParam("audioin_c0_s0_" + name, value);
    }
    ToolRun Record(const fs::path& out, const std::vector<std::string>& more) {
        std::vector<std::string> args = {"record", "--host", "127.0.0.1", "--port",
                                         std::to_string(cam->HttpPort()), "--rtsp-port",
                                         std::to_string(cam->RtspPort()), "--user", cam->User(), "--host-dir",
                                         dir.string(), "-o", out.string(), "--duration", "3",
                                         // Each input's audio in a file of its own: the elementary form.
                                         "--format", "raw"};
        args.insert(args.end(), more.begin(), more.end());
        return RunTool(args, {"TESSARINE_PASSWORD=" + cam->Password()}, 60s);
    }

    test::TestFolder folder;
    const fs::path& dir = folder.Path();
    std::unique_ptr<camsim::Camera> cam;
};

TEST_F(ToolAudio, EachCodecOfTheCameraGoesToAFileFfmpegDecodes) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> camera;  // audioin_c0_s0_* before the start
        std::vector<std::string> args;
        const char* file;
        const char* shown;    // the format as the summary names it
        const char* demuxer;  // what ffprobe and ffmpeg need to read the file
        const char* codec;    // as ffprobe names it
        unsigned rate, channels;
    } cases[] = {
        // The camera starts on AAC: the codec asked for is switched to.
        {"G.711 mu-law",
         {{"g711_mode", "pcmu"}},
         {"--audio-codec", "g711"},
         "input0.ul",
         "G.711 µ-law 8000 Hz mono",
         "-f mulaw -ar 8000",
         "pcm_mulaw",
         8000,
         1},
        {"G.711 A-law as WAV",
         {{"g711_mode", "pcma"}},
         {"--audio-codec", "g711", "--audio-file", "wav"},
         "input0.wav",
         "G.711 A-law 8000 Hz mono",
         "",
         "pcm_alaw",
         8000,
         1},
        {"G.726 16",
         {{"g726_bitrate", "16000"}},
         {"--audio-codec", "g726"},
         "input0.g726",
         "G.726-16 8000 Hz mono",
         "-f g726le -code_size 2 -ar 8000",
         "adpcm_g726le",
         8000,
         1},
        {"G.726 32",
         {{"g726_bitrate", "32000"}},
         {"--audio-codec", "g726"},
         "input0.g726",
         "G.726-32 8000 Hz mono",
         "-f g726le -code_size 4 -ar 8000",
         "adpcm_g726le",
         8000,
         1},
        // --audio alone offers every codec, and the driver takes AAC.
        {"AAC 16 kHz mono",
         {{"aac4_samplerate", "16000"}},
         {"--audio"},
         "input0.aac",
         "AAC 16000 Hz mono",
         "",
         "aac",
         16000,
         1},
        {"AAC 44.1 kHz stereo",
         {{"aac4_samplerate", "44100"}, {"aac4_channels", "2"}, {"aac4_bitrate", "128000"}},
         {"--audio-codec", "aac"},
         "input0.aac",
         "AAC 44100 Hz stereo",
         "",
         "aac",
         44100,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartCamera(c.camera);
        const fs::path out = dir / (std::string("out-") + std::to_string(&c - cases));
        const ToolRun run = Record(out, c.args);
        ASSERT_EQ(run.code, kExitOk) << run.err;
        const fs::path file = out / c.file;
        EXPECT_NE(run.out.find(std::string(c.shown) + ", "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("-> " + file.string() + "\n"), std::string::npos) << run.out;
        // The last status line shows the audio running with the frames it wrote.
        std::smatch m;
        ASSERT_TRUE(std::regex_search(run.out, m, std::regex("input 0 audio: (\\d+) frames"))) << run.out;
        EXPECT_NE(run.err.find("input 0 audio  running     " + std::string(6 - m[1].length(), ' ') +
                               m[1].str() + " frames  " + c.shown),
                  std::string::npos)
            << run.err;
        EXPECT_TRUE(fs::exists(out / "input0.h264"));

        const Probe probe = ProbeAudio(c.demuxer, file, dir);
        EXPECT_EQ(probe.codec, c.codec);
        EXPECT_EQ(probe.sampleRate, c.rate);
        EXPECT_EQ(probe.channels, c.channels);
        std::string errors;
        const size_t samples = DecodedSamples(c.demuxer, file, c.channels, dir, errors);
        EXPECT_EQ(errors, "");
        // A few seconds were recorded; at least one of them is in the file.
        EXPECT_GE(samples, c.rate) << samples << " samples";
        cam->Stop();
    }
}

TEST_F(ToolAudio, TheG711FileHoldsTheSourceSamples) {
    // The camera plays the 1 s tone once from its start; what the file holds lines up with the
    // tone's own µ-law encoding, sample for sample. The two encoders round a few samples apart, so
    // the decoded samples are compared by their signal-to-noise ratio, not byte for byte.
    const std::string source = std::string(TESSARINE_FIXTURES_DIR) + "/audio/tone.ul";
    camsim::CameraOptions options;
    options.audioFile = std::string(TESSARINE_FIXTURES_DIR) + "/audio/tone.wav";
    cam = std::make_unique<camsim::Camera>(options);
    std::string error;
    ASSERT_TRUE(cam->Start(&error)) << error;
    cam->SetParam("audioin_c0_s0_g711_mode", "pcmu");
    const fs::path out = dir / "out";
    const ToolRun run = Record(out, {"--audio-codec", "g711"});
    ASSERT_EQ(run.code, kExitOk) << run.err;

    auto decode = [&](const std::string& file) {
        const fs::path pcm = dir / "pcm.s16";
        std::string text, errors;
        EXPECT_TRUE(Shell(
            "ffmpeg -nostdin -v error -y -f mulaw -ar 8000 -i '" + file + "' -f s16le '" + pcm.string() + "'",
            dir, text, errors))
            << errors;
        const std::string bytes = ReadAll(pcm);
        std::vector<int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    };
    const std::vector<int16_t> recorded = decode((out / "input0.ul").string());
    const std::vector<int16_t> tone = decode(source);
    // Frames of about 2000 bytes: the tool wrote every one that came, at least half the tone.
    ASSERT_GE(recorded.size(), tone.size() / 2);
    double signal = 0, noise = 0;
    for (size_t i = 0; i < std::min(recorded.size(), tone.size()); ++i) {
        const double s = tone[i], d = recorded[i];
        signal += s * s;
        noise += (s - d) * (s - d);
    }
    EXPECT_GE(10 * std::log10(signal / std::max(noise, 1.0)), 30.0);
}

TEST_F(ToolAudio, AFileThereAlreadyIsKeptAndTheRecordingFails) {
    StartCamera({{"g711_mode", "pcmu"}});
    const fs::path out = dir / "out";
    fs::create_directories(out);
    std::ofstream(out / "input0.ul") << "earlier";
    const ToolRun run = Record(out, {"--audio-codec", "g711"});
    EXPECT_EQ(run.code, kExitOutput) << run.err;
    EXPECT_NE(run.err.find("cannot create " + (out / "input0.ul").string() + " (use --overwrite)"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ReadAll(out / "input0.ul"), "earlier");
}

// Audio a file cannot describe is refused with the reason and makes no file: ADTS has no way to
// say channel configuration 0 (ffmpeg cannot decode such a file), a WAV header no rate of 0 or one
// whose byte rate needs more than 32 bits.
TEST(AudioFile, AFormatTheFileCannotHoldIsRefusedWithTheReason) {
    namespace ip = velmora::ipcapture;
    struct Case {
        const char* what;
        hostkit::AudioFrameCopy frame;
        bool wav;
        const char* error;
    } cases[] = {
        {"AAC channel configuration 0",
         {ip::kCodecAac, 16000, 16, false, 0, 0, {0x14, 0x00}, {1, 2}},
         false,
         "AAC with channel configuration 0 cannot be written as ADTS"},
        {"a WAV rate of 0",
         {ip::kCodecG711MuLaw, 0, 16, false, 64000, 0, {}, {1, 2}},
         true,
         "a WAV header cannot hold a rate of 0 Hz"},
        {"a WAV byte rate past 32 bits",
         {ip::kCodecG711ALaw, 4294967295u, 16, true, 64000, 0, {}, {1, 2}},
         true,
         "a WAV header cannot hold a rate of 4294967295 Hz"},
    };
    test::TestFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AudioWriter writer((folder.Path() / "input0").string(), c.wav, false);
        EXPECT_EQ(writer.Write(c.frame), AudioWriter::Result::Refused);
        EXPECT_EQ(writer.Error(), c.error);
        EXPECT_EQ(writer.Path(), "");
        EXPECT_TRUE(fs::is_empty(folder.Path()));
    }
}

}  // namespace
}  // namespace tessarine::tool
