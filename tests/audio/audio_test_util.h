#pragma once

// Helpers of the audio tests: the audio fixtures, AAC access units in ADTS, and decoding with
// ffmpeg.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/media_test_util.h"
#include "support/fake_host.h"

namespace tessarine::test {

// One codec's fixture: the source track and ffmpeg's RTP capture with its session description.
struct AudioFixture {
    const char* name;    // audio/NAME.ffmpeg.rtp, audio/NAME.sdp
    const char* source;  // the source track under audio/
    uint32_t codec;      // what the frames must carry
    uint32_t sampleRate;
    uint32_t bitRate;  // 0 for AAC, whose bit rate the description does not give
    bool stereo;
    const char* ffmpegIn;  // ffmpeg's input options for the delivered bytes
};

inline const AudioFixture kAudioFixtures[] = {
    {"pcmu", "tone.ul", ip::kCodecG711MuLaw, 8000, 64000, false, "-f mulaw -ar 8000"},
    {"pcma", "tone.al", ip::kCodecG711ALaw, 8000, 64000, false, "-f alaw -ar 8000"},
    {"g726_16", "tone16.g726le", ip::kCodecG726, 8000, 16000, false, "-f g726le -code_size 2 -ar 8000"},
    {"g726_24", "tone24.g726le", ip::kCodecG726, 8000, 24000, false, "-f g726le -code_size 3 -ar 8000"},
    {"g726_32", "tone32.g726le", ip::kCodecG726, 8000, 32000, false, "-f g726le -code_size 4 -ar 8000"},
    {"g726_40", "tone40.g726le", ip::kCodecG726, 8000, 40000, false, "-f g726le -code_size 5 -ar 8000"},
    {"aac44s", "aac44s.adts", ip::kCodecAac, 44100, 0, true, "-f aac"},
    {"aac44s_fragments", "aac44s.adts", ip::kCodecAac, 44100, 0, true, "-f aac"},
};

inline std::string ReadText(const std::string& name) {
    const Bytes bytes = ReadFixture(name);
    return std::string(bytes.begin(), bytes.end());
}

// The raw access units of an ADTS stream.
inline std::vector<Bytes> SplitAdts(const Bytes& stream) {
    std::vector<Bytes> units;
    for (size_t i = 0; i + 7 <= stream.size();) {
        EXPECT_EQ(stream[i], 0xFF) << "no ADTS sync at " << i;
        const size_t header = (stream[i + 1] & 1) ? 7 : 9;  // protection_absent
        const size_t length =
            (size_t{stream[i + 3]} & 3) << 11 | size_t{stream[i + 4]} << 3 | stream[i + 5] >> 5;
        if (length < header || i + length > stream.size())
            break;
        units.emplace_back(stream.begin() + i + header, stream.begin() + i + length);
        i += length;
    }
    return units;
}

// The AAC units an RTP capture of mpeg4-generic with 16-bit AU headers carries: the headers of
// the packets that end a unit.
inline size_t CaptureAacUnits(const std::string& capture) {
    size_t units = 0;
    for (const Bytes& p : ReadCapture(capture))
        if (p.size() > 14 && (p[1] & 0x80))
            units += (size_t{p[12]} << 8 | p[13]) / 16;
    return units;
}

// Access units behind ADTS headers made from a two-byte AudioSpecificConfig.
inline Bytes WrapAdts(const std::vector<Bytes>& units, const Bytes& config) {
    Bytes out;
    if (config.size() < 2)
        return out;
    const unsigned objectType = config[0] >> 3;
    const unsigned frequency = (config[0] & 7) << 1 | config[1] >> 7;
    const unsigned channels = (config[1] >> 3) & 15;
    for (const Bytes& unit : units) {
        const size_t length = unit.size() + 7;
        const uint8_t header[7] = {
            0xFF,
            0xF1,
            static_cast<uint8_t>((objectType - 1) << 6 | frequency << 2 | channels >> 2),
            static_cast<uint8_t>((channels & 3) << 6 | length >> 11),
            static_cast<uint8_t>(length >> 3),
            static_cast<uint8_t>((length & 7) << 5 | 0x1F),
            0xFC};
        out.insert(out.end(), header, header + 7);
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

inline std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("tessarine-audio-" + std::to_string(getpid()) + "-" + name))
        .string();
}

inline bool WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// ffmpeg's decoding of a file to 16-bit PCM; `errors` gets what ffmpeg reported (nothing for a
// clean decode).
inline Bytes DecodeToPcm(const std::string& inputOptions, const std::string& path, std::string* errors,
                         const std::string& outputOptions = "") {
    // The output goes beside nothing shared: tests running at the same time decode the same
    // fixtures, and a name next to the input would let one remove what another still reads.
    static std::atomic<unsigned> decodes{0};
    const std::string out = TempPath("decode-" + std::to_string(decodes++) + ".s16");
    const std::string errFile = out + ".err";
    const std::string command = "ffmpeg -nostdin -hide_banner -v error -y " + inputOptions + " -i '" + path +
                                "' " + outputOptions + " -f s16le -acodec pcm_s16le '" + out + "' 2>'" +
                                errFile + "'";
    const int status = std::system(command.c_str());
    std::ifstream err(errFile);
    std::string text((std::istreambuf_iterator<char>(err)), {});
    if (errors)
        *errors = status == 0 ? text : "ffmpeg failed: " + text;
    std::ifstream in(out, std::ios::binary);
    Bytes pcm((std::istreambuf_iterator<char>(in)), {});
    std::remove(out.c_str());
    std::remove(errFile.c_str());
    return pcm;
}

inline bool FfmpegAvailable() {
    return std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0;
}

// Checks what the host received against the fixture's source track: G.711 and G.726 byte for
// byte (a prefix: the last part frame stays in the depacketizer), AAC unit for unit; then that
// ffmpeg decodes the delivered audio to the source's samples.
inline void ExpectSourceAudio(const AudioFixture& fixture, const std::vector<AudioFrameRecord>& frames) {
    ASSERT_FALSE(frames.empty()) << fixture.name;
    const Bytes source = ReadFixture(std::string("audio/") + fixture.source);
    Bytes delivered;
    std::vector<Bytes> units;
    for (const AudioFrameRecord& frame : frames) {
        delivered.insert(delivered.end(), frame.bytes.begin(), frame.bytes.end());
        units.push_back(frame.bytes);
    }
    if (fixture.codec == ip::kCodecAac) {
        const std::vector<Bytes> sourceUnits = SplitAdts(source);
        ASSERT_LE(units.size(), sourceUnits.size()) << fixture.name;
        for (size_t i = 0; i < units.size(); ++i)
            ASSERT_EQ(units[i], sourceUnits[i]) << fixture.name << " unit " << i;
        delivered = WrapAdts(units, frames.front().codecConfig);
    } else {
        ASSERT_LE(delivered.size(), source.size()) << fixture.name;
        ASSERT_TRUE(std::equal(delivered.begin(), delivered.end(), source.begin())) << fixture.name;
    }
    if (!FfmpegAvailable())
        return;
    const std::string path = TempPath(fixture.name);
    ASSERT_TRUE(WriteFile(path, delivered));
    std::string errors, sourceErrors;
    const Bytes pcm = DecodeToPcm(fixture.ffmpegIn, path, &errors);
    const Bytes expected = DecodeToPcm(
        fixture.ffmpegIn, std::string(TESSARINE_FIXTURES_DIR) + "/audio/" + fixture.source, &sourceErrors);
    std::remove(path.c_str());
    EXPECT_EQ(errors, "") << fixture.name;
    EXPECT_EQ(sourceErrors, "") << fixture.name;
    ASSERT_FALSE(pcm.empty()) << fixture.name;
    ASSERT_LE(pcm.size(), expected.size()) << fixture.name;
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), expected.begin()))
        << fixture.name << ": the delivered audio does not decode to the source's samples";
}

}  // namespace tessarine::test
