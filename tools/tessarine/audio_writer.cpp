#include "audio_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tessarine/types.h"

namespace tessarine::tool {

namespace ip = velmora::ipcapture;

namespace {

// 12 bytes of RIFF and WAVE, 8 + 18 for the fmt chunk and 8 for the data chunk's header make 46.
constexpr size_t kWavHeaderSize = 46;  // RIFF, an 18-byte fmt chunk, the data chunk's header
constexpr uint16_t kWavALaw = 6;
constexpr uint16_t kWavMuLaw = 7;

// Little-endian whatever the host's byte order: 8000 (0x1F40) in 4 bytes is 40 1F 00 00.
void PutLe(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void MakeWavHeader(uint16_t formatTag, uint32_t sampleRate, uint16_t channels, uint32_t dataBytes,
                   uint8_t header[kWavHeaderSize]) {
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out its own 8-byte chunk header, so it is 38 plus the data.
    PutLe(header + 4, static_cast<uint32_t>(kWavHeaderSize - 8 + dataBytes), 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLe(header + 16, 18, 4);
    PutLe(header + 20, formatTag, 2);
    PutLe(header + 22, channels, 2);
    PutLe(header + 24, sampleRate, 4);
    PutLe(header + 28, sampleRate * channels, 4);  // one byte per sample
    // The block size equals the channel count because a G.711 sample is one byte: 1 for mono, 2
    // for stereo.
    PutLe(header + 32, channels, 2);
    PutLe(header + 34, 8, 2);
    PutLe(header + 36, 0, 2);  // no extra format bytes
    std::memcpy(header + 38, "data", 4);
    PutLe(header + 42, dataBytes, 4);
}

bool IsWav(AudioFileFormat format) {
    return format == AudioFileFormat::WavMuLaw || format == AudioFileFormat::WavALaw;
}

}  // namespace

uint32_t G726CodeSize(uint32_t bitrate) {
    switch (bitrate) {
        case 16000:
        case 24000:
        case 32000:
        case 40000:
            // Bits per code at 8000 samples a second: 32000 gives 4. The 0 for other rates marks
            // them as unsupported.
            return bitrate / 8000;
        default:
            return 0;
    }
}

bool MakeAdtsHeader(const std::vector<uint8_t>& config, size_t unitSize, uint8_t header[7]) {
    if (config.size() < 2)
        return false;
    const unsigned objectType = config[0] >> 3;
    const unsigned frequency = (config[0] & 7) << 1 | config[1] >> 7;
    const unsigned channels = (config[1] >> 3) & 15;
    // ADTS has two bits for the profile (object type - 1) and no room for an explicit frequency.
    const size_t length = unitSize + 7;
    // Channel configuration 0 leaves the channels to a program config element that ADTS readers
    // (ffmpeg among them) do not take from the stream.
    if (objectType < 1 || objectType > 4 || frequency > 12 || channels < 1 || channels > 7 || length > 0x1FFF)
        return false;
    header[0] = 0xFF;
    header[1] = 0xF1;  // MPEG-4, layer 0, no CRC
    header[2] = static_cast<uint8_t>((objectType - 1) << 6 | frequency << 2 | channels >> 2);
    header[3] = static_cast<uint8_t>((channels & 3) << 6 | length >> 11);
    header[4] = static_cast<uint8_t>(length >> 3);
    header[5] = static_cast<uint8_t>((length & 7) << 5 | 0x1F);  // buffer fullness 0x7FF: variable rate
    header[6] = 0xFC;                                            // one raw data block
    return true;
}

AudioFileFormat AudioFormatOf(const hostkit::AudioFrameCopy& frame, bool wav, std::string& error) {
    const bool g711 = frame.codec == ip::kCodecG711MuLaw || frame.codec == ip::kCodecG711ALaw;
    // The header holds the rate and the byte rate (rate x channels) in 32 bits each.
    if (g711 && wav && (frame.sampleRate == 0 || frame.sampleRate > 0xFFFFFFFFu / (frame.stereo ? 2 : 1))) {
        error = "a WAV header cannot hold a rate of " + std::to_string(frame.sampleRate) + " Hz";
        return AudioFileFormat::None;
    }
    switch (frame.codec) {
        case ip::kCodecG711MuLaw:
            return wav ? AudioFileFormat::WavMuLaw : AudioFileFormat::MuLaw;
        case ip::kCodecG711ALaw:
            return wav ? AudioFileFormat::WavALaw : AudioFileFormat::ALaw;
        case ip::kCodecG726:
            if (G726CodeSize(frame.bitrate) != 0)
                return AudioFileFormat::G726;
            error = "G.726 at " + std::to_string(frame.bitrate) + " bit/s is none of 16, 24, 32 or 40 kbit/s";
            return AudioFileFormat::None;
        case ip::kCodecAac: {
            uint8_t header[7];
            if (MakeAdtsHeader(frame.codecConfig, 0, header))
                return AudioFileFormat::AacAdts;
            const std::vector<uint8_t>& c = frame.codecConfig;
            if (c.size() >= 2 && ((c[0] & 7) << 1 | c[1] >> 7) != 15 && (c[1] >> 3 & 15) == 0)
                error = "AAC with channel configuration 0 cannot be written as ADTS";
            else
                error = "the AAC configuration (" + std::to_string(frame.codecConfig.size()) +
                        " bytes) cannot be written as ADTS";
            return AudioFileFormat::None;
        }
        default:
            error = "no audio file takes codec " + std::to_string(frame.codec);
            return AudioFileFormat::None;
    }
}

const char* AudioFileExtension(AudioFileFormat format) {
    switch (format) {
        case AudioFileFormat::MuLaw:
            return "ul";
        case AudioFileFormat::ALaw:
            return "al";
        case AudioFileFormat::G726:
            return "g726";
        case AudioFileFormat::AacAdts:
            return "aac";
        case AudioFileFormat::WavMuLaw:
        case AudioFileFormat::WavALaw:
            return "wav";
        case AudioFileFormat::None:
            break;
    }
    return "";
}

std::string AudioDemuxerOptions(AudioFileFormat format, uint32_t sampleRate, uint32_t g726CodeSize) {
    // A frame that reports no sample rate is taken as 8000 Hz.
    const std::string rate = std::to_string(sampleRate ? sampleRate : 8000);
    switch (format) {
        case AudioFileFormat::MuLaw:
            return "-f mulaw -ar " + rate;
        case AudioFileFormat::ALaw:
            return "-f alaw -ar " + rate;
        case AudioFileFormat::G726:
            return "-f g726le -code_size " + std::to_string(g726CodeSize) + " -ar " + rate;
        // WAV and ADTS carry their format in the file, so a demuxer needs no options for them.
        default:
            return "";
    }
}

AudioWriter::~AudioWriter() {
    // The result is lost here; a caller who must know whether the file is complete calls Close
    // itself.
    Close();
}

bool AudioWriter::Fail(const std::string& what, int error) {
    m_failed = true;
    m_error = what + (error ? std::string(": ") + std::strerror(error) : std::string());
    return false;
}

bool AudioWriter::Open(const hostkit::AudioFrameCopy& frame) {
    std::string error;
    const AudioFileFormat format = AudioFormatOf(frame, m_wav, error);
    // m_failed stays false, so Write reports a refusal and the next frame may still open the file.
    if (format == AudioFileFormat::None) {
        m_error = error;
        return false;
    }
    m_path = m_base + "." + AudioFileExtension(format);
    // Without overwrite, O_EXCL makes an existing file an error instead of replacing it.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (m_overwrite ? O_TRUNC : O_EXCL);
    const int fd = ::open(m_path.c_str(), flags, 0644);
    if (fd < 0)
        return Fail("cannot create " + m_path + (errno == EEXIST ? " (use --overwrite)" : ""), errno);
    m_file = fdopen(fd, "wb");
    if (!m_file) {
        // Saved first, because close may change errno.
        const int saved = errno;
        ::close(fd);
        return Fail("cannot create " + m_path, saved);
    }
    m_format = format;
    m_codec = frame.codec;
    m_sampleRate = frame.sampleRate;
    m_stereo = frame.stereo;
    m_codeSize = format == AudioFileFormat::G726 ? G726CodeSize(frame.bitrate) : 0;
    m_config = frame.codecConfig;
    if (IsWav(format)) {
        // Sizes are filled in by Close; a file cut short still opens with its sizes at 0.
        uint8_t header[kWavHeaderSize];
        MakeWavHeader(format == AudioFileFormat::WavMuLaw ? kWavMuLaw : kWavALaw, m_sampleRate,
                      m_stereo ? 2 : 1, 0, header);
        return Put(header, sizeof header);
    }
    return true;
}

bool AudioWriter::Put(const void* data, size_t size) {
    // A size of 0 succeeds without touching the file.
    if (size && std::fwrite(data, 1, size, m_file) != size)
        return Fail("cannot write " + m_path, errno);
    return true;
}

AudioWriter::Result AudioWriter::Write(const hostkit::AudioFrameCopy& frame) {
    if (m_failed)
        return Result::Failed;
    if (frame.data.empty()) {
        m_error = "an empty audio frame";
        return Result::Refused;
    }
    if (!m_file) {
        if (!Open(frame))
            return m_failed ? Result::Failed : Result::Refused;
    } else if (frame.codec != m_codec || frame.sampleRate != m_sampleRate || frame.stereo != m_stereo ||
               (m_format == AudioFileFormat::G726 && G726CodeSize(frame.bitrate) != m_codeSize) ||
               (m_format == AudioFileFormat::AacAdts && frame.codecConfig != m_config)) {
        // Nothing has been written at this point, so the file stays intact and a later matching
        // frame is still taken.
        m_error = "an audio frame of another format than the file's";
        return Result::Refused;
    }
    if (m_format == AudioFileFormat::AacAdts) {
        uint8_t header[7];
        // Built before any output, so an oversized unit leaves no stray header in the file.
        if (!MakeAdtsHeader(m_config, frame.data.size(), header)) {
            m_error = "an AAC unit too large for ADTS";
            return Result::Refused;
        }
        if (!Put(header, sizeof header))
            return Result::Failed;
    }
    if (!Put(frame.data.data(), frame.data.size()))
        return Result::Failed;
    // Counts audio data only, without ADTS headers; Close takes the WAV data size from it.
    m_bytes += frame.data.size();
    return Result::Written;
}

bool AudioWriter::Flush() {
    // Before the first frame there is nothing to flush, which counts as success.
    if (!m_file || m_failed)
        return !m_failed;
    if (std::fflush(m_file) != 0)
        return Fail("cannot write " + m_path, errno);
    return true;
}

bool AudioWriter::Close() {
    if (!m_file)
        return !m_failed;
    // After a failure the header is left as it is, but the file is still closed.
    bool ok = !m_failed;
    if (ok && IsWav(m_format)) {
        // The WAV size fields have 32 bits; capping the data at 4294967249 bytes keeps the RIFF
        // size, which is 38 larger, from wrapping round.
        const uint32_t dataBytes = m_bytes > 0xFFFFFFFFu - kWavHeaderSize ? 0xFFFFFFFFu - kWavHeaderSize
                                                                          : static_cast<uint32_t>(m_bytes);
        uint8_t header[kWavHeaderSize];
        MakeWavHeader(m_format == AudioFileFormat::WavMuLaw ? kWavMuLaw : kWavALaw, m_sampleRate,
                      m_stereo ? 2 : 1, dataBytes, header);
        // The new header has the same 46 bytes as the one Open wrote, so it replaces that exactly
        // and leaves the audio data alone.
        ok = std::fseek(m_file, 0, SEEK_SET) == 0 ? Put(header, sizeof header)
                                                  : Fail("cannot write " + m_path, errno);
    }
    // fclose writes out what is still buffered, so a full disk may show only here. An earlier
    // error keeps its message.
    if (std::fclose(m_file) != 0 && ok)
        ok = Fail("cannot write " + m_path, errno);
    // Makes a second Close, such as the destructor's, return early instead of closing the file
    // twice.
    m_file = nullptr;
    return ok;
}

}  // namespace tessarine::tool
