#pragma once

// Writes the audio of one input to a file that ffprobe opens and ffmpeg decodes:
//   G.711   raw µ-law (.ul) or A-law (.al) bytes, or a WAV file with µ-law/A-law samples (.wav)
//   G.726   raw code words as the driver delivers them, little-endian packing (.g726; ffmpeg reads
//           it with -f g726le -code_size N -ar 8000, N the bits per sample)
//   AAC     ADTS (.aac): a 7-byte header before every access unit, made from the frame's
//           AudioSpecificConfig
// The file is made with the first frame, since only the frame tells which of these it is; a later
// frame of another codec or format does not fit the file and is refused. Not thread-safe: the owner
// serialises calls.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "hostkit/audio_sink.h"

namespace tessarine::tool {

enum class AudioFileFormat { None, MuLaw, ALaw, G726, AacAdts, WavMuLaw, WavALaw };

// What a file of the frame's codec is, with G.711 as WAV when `wav`; None with the reason when no
// file takes it.
AudioFileFormat AudioFormatOf(const hostkit::AudioFrameCopy& frame, bool wav, std::string& error);
const char* AudioFileExtension(AudioFileFormat format);
// The ffmpeg/ffplay input options that read such a file ("-f mulaw -ar 8000", "" for ADTS and WAV).
std::string AudioDemuxerOptions(AudioFileFormat format, uint32_t sampleRate, uint32_t g726CodeSize);
// G.726 bits per sample from the frame's bit rate: 2 to 5, 0 when the rate is none of 16, 24, 32 or
// 40 kbit/s.
uint32_t G726CodeSize(uint32_t bitrate);
// The 7-byte ADTS header of an access unit of `unitSize` bytes; false when the configuration cannot
// be said in ADTS (an object type above 4, an explicit frequency, or less than two bytes).
bool MakeAdtsHeader(const std::vector<uint8_t>& config, size_t unitSize, uint8_t header[7]);

class AudioWriter {
  public:
    enum class Result { Written, Refused, Failed };

    // The file will be `base` + "." + its extension. Without `overwrite` an existing file is an
    // error when the file is made.
    AudioWriter(std::string base, bool wav, bool overwrite)
        : m_base(std::move(base)), m_wav(wav), m_overwrite(overwrite) {}
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // One frame. Refused (with the reason in `Error()`) when it does not fit the file; Failed when the
    // file could not be made or written: `Error()` says why, and every later call fails too.
    Result Write(const hostkit::AudioFrameCopy& frame);
    bool Flush();
    // Completes the file (a WAV file's sizes) and closes it. False with the reason in `Error()`.
    bool Close();

    // Empty until the first frame made the file.
    const std::string& Path() const { return m_path; }
    AudioFileFormat Format() const { return m_format; }
    uint32_t SampleRate() const { return m_sampleRate; }
    bool Stereo() const { return m_stereo; }
    uint32_t G726Bits() const { return m_codeSize; }
    uint64_t BytesWritten() const { return m_bytes; }
    const std::string& Error() const { return m_error; }

  private:
    bool Open(const hostkit::AudioFrameCopy& frame);
    bool Put(const void* data, size_t size);
    bool Fail(const std::string& what, int error);

    const std::string m_base;
    const bool m_wav;
    const bool m_overwrite;
    std::string m_path;
    FILE* m_file = nullptr;
    bool m_failed = false;
    AudioFileFormat m_format = AudioFileFormat::None;
    uint32_t m_codec = 0;
    uint32_t m_sampleRate = 0;
    bool m_stereo = false;
    uint32_t m_codeSize = 0;
    std::vector<uint8_t> m_config;
    uint64_t m_bytes = 0;  // audio bytes, headers not counted
    std::string m_error;
};

}  // namespace tessarine::tool
