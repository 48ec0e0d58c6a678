#include "container_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <optional>

#include "frame_writer.h"
#include "libav.h"
#include "tessarine/types.h"

namespace tessarine::tool {

namespace ip = velmora::ipcapture;

namespace {

constexpr int kIoBufferSize = 64 * 1024;
constexpr AVRational kMilliseconds{1, 1000};
// A cluster or fragment holds at most about this much, so a cut-off file loses at most that.
constexpr int64_t kChunkMs = 1000;
// The muxer holds packets back to interleave the tracks; never longer than this.
constexpr int64_t kMaxInterleaveUs = 1000000;

std::string AvError(const LibAv& av, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av.av_strerror(code, text, sizeof text);
    return text;
}

// The low five bits of an H.264 unit's first byte are its type: 1 to 5 slices, 7 and 8 parameter
// sets, 9 a delimiter. An empty unit gives 0, which matches none of these.
uint8_t NalType(const uint8_t* data, const NalUnit& unit) {
    return unit.payload < unit.end ? data[unit.payload] & 0x1F : 0;
}

// The NAL units of an access unit as the containers store them: each unit's bytes without its
// start code, for a four-byte length in front. Access unit delimiters are left out: in a container
// a packet is the access unit, and the driver's delimiter at its end only makes decoders look for a
// picture that does not follow. Bytes before the first start code belong to no unit.
void LengthPrefixedUnits(const uint8_t* data, size_t size, std::vector<std::pair<size_t, size_t>>& spans) {
    spans.clear();
    for (const NalUnit& unit : NalUnits(data, size))
        if (unit.payload < unit.end && NalType(data, unit) != 9)
            spans.emplace_back(unit.payload, unit.end);
}

// G.726 code words as the driver delivers them (first code word in the lowest bits of a byte) to
// the order in which each code word starts at the highest free bit.
void RepackG726(const uint8_t* data, size_t size, unsigned bits, uint8_t* out) {
    std::memset(out, 0, size);
    const size_t words = size * 8 / bits;
    size_t in = 0;
    size_t outBit = 0;
    for (size_t w = 0; w < words; ++w) {
        unsigned code = 0;
        for (unsigned b = 0; b < bits; ++b, ++in)
            code |= ((data[in / 8] >> (in % 8)) & 1u) << b;
        for (int b = static_cast<int>(bits) - 1; b >= 0; --b, ++outBit)
            if ((code >> b) & 1u)
                out[outBit / 8] |= static_cast<uint8_t>(0x80u >> (outBit % 8));
    }
}

// The fields of an SPS that an avcC record repeats: the profile, and for the profiles that carry
// them the chroma format and bit depths (4:2:0 at 8 bits otherwise).
struct SpsFormat {
    uint8_t profile = 0;
    uint32_t chromaFormat = 1;
    uint32_t lumaBitDepthMinus8 = 0;
    uint32_t chromaBitDepthMinus8 = 0;
};

bool ReadSpsFormat(const uint8_t* nal, size_t size, SpsFormat& format) {
    // Without the emulation prevention bytes; the fields read sit in the first few bytes.
    std::vector<uint8_t> rbsp;
    for (size_t i = 1; i < size && rbsp.size() < 64; ++i) {
        if (i >= 2 && nal[i] == 3 && nal[i - 1] == 0 && nal[i - 2] == 0)
            continue;
        rbsp.push_back(nal[i]);
    }
    size_t bit = 24;
    auto read = [&](unsigned count) -> std::optional<uint32_t> {
        uint32_t value = 0;
        for (unsigned i = 0; i < count; ++i, ++bit) {
            if (bit / 8 >= rbsp.size())
                return std::nullopt;
            value = value << 1 | ((rbsp[bit / 8] >> (7 - bit % 8)) & 1u);
        }
        return value;
    };
    auto golomb = [&]() -> std::optional<uint32_t> {
        unsigned zeros = 0;
        for (;;) {
            const std::optional<uint32_t> b = read(1);
            if (!b || zeros > 31)
                return std::nullopt;
            if (*b)
                break;
            ++zeros;
        }
        const std::optional<uint32_t> rest = read(zeros);
        if (!rest)
            return std::nullopt;
        return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + *rest);
    };
    if (rbsp.size() < 3)
        return false;
    format.profile = rbsp[0];
    if (!golomb().has_value())  // seq_parameter_set_id
        return false;
    // The profiles whose SPS says its chroma format and bit depths.
    constexpr uint8_t kWithChromaFields[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    if (std::find(std::begin(kWithChromaFields), std::end(kWithChromaFields), format.profile) ==
        std::end(kWithChromaFields))
        return true;
    const auto chroma = golomb();
    if (!chroma || *chroma > 3 || (*chroma == 3 && !read(1).has_value()))
        return false;
    const auto luma = golomb();
    const auto chromaDepth = golomb();
    if (!luma || !chromaDepth || *luma > 6 || *chromaDepth > 6)
        return false;
    format.chromaFormat = *chroma;
    format.lumaBitDepthMinus8 = *luma;
    format.chromaBitDepthMinus8 = *chromaDepth;
    return true;
}

// The avcC record (ISO/IEC 14496-15) of the SPS and PPS in Annex B form, with four-byte lengths;
// empty when they do not make one. Given this record, the muxers take the packets as they are
// instead of converting each from Annex B.
std::vector<uint8_t> AvcConfigurationRecord(const std::vector<uint8_t>& annexB) {
    std::vector<std::pair<const uint8_t*, size_t>> sps;
    std::vector<std::pair<const uint8_t*, size_t>> pps;
    std::vector<std::pair<const uint8_t*, size_t>> spsExt;
    for (const NalUnit& unit : NalUnits(annexB.data(), annexB.size())) {
        const size_t length = unit.end - unit.payload;
        if (length == 0 || length > 0xFFFF)
            continue;
        const uint8_t* nal = annexB.data() + unit.payload;
        const uint8_t type = nal[0] & 0x1F;
        auto& list = type == 7 ? sps : type == 8 ? pps : spsExt;
        if (type == 7 || type == 8 || type == 13)
            list.emplace_back(nal, length);
    }
    if (sps.empty() || pps.empty() || sps.size() > 31 || pps.size() > 255 || spsExt.size() > 255 ||
        sps.front().second < 4)
        return {};
    // Baseline, Main and Extended records end after the PPS; the others say the chroma format and
    // bit depths, read from the first SPS.
    SpsFormat format;
    format.profile = sps.front().first[1];
    const bool extended = format.profile != 66 && format.profile != 77 && format.profile != 88;
    if (extended && !ReadSpsFormat(sps.front().first, sps.front().second, format))
        return {};
    std::vector<uint8_t> record = {1,
                                   sps.front().first[1],
                                   sps.front().first[2],
                                   sps.front().first[3],
                                   0xFF,
                                   static_cast<uint8_t>(0xE0 | sps.size())};
    auto put = [&record](const std::pair<const uint8_t*, size_t>& nal) {
        record.push_back(static_cast<uint8_t>(nal.second >> 8));
        record.push_back(static_cast<uint8_t>(nal.second));
        record.insert(record.end(), nal.first, nal.first + nal.second);
    };
    std::for_each(sps.begin(), sps.end(), put);
    record.push_back(static_cast<uint8_t>(pps.size()));
    std::for_each(pps.begin(), pps.end(), put);
    if (extended) {
        record.push_back(static_cast<uint8_t>(0xFC | format.chromaFormat));
        record.push_back(static_cast<uint8_t>(0xF8 | format.lumaBitDepthMinus8));
        record.push_back(static_cast<uint8_t>(0xF8 | format.chromaBitDepthMinus8));
        record.push_back(static_cast<uint8_t>(spsExt.size()));
        std::for_each(spsExt.begin(), spsExt.end(), put);
    }
    return record;
}

unsigned G726Bits(const AudioTrack& track) {
    const uint32_t rate = track.sampleRate ? track.sampleRate : 8000;
    // 32000 bit/s at 8000 Hz gives 4 bits a sample, 16000 gives 2. The clamp keeps odd rates
    // within what G.726 has and keeps callers from dividing by 0.
    const unsigned bits = (track.bitRate ? track.bitRate : 32000) / rate;
    return std::clamp(bits, 2u, 5u);
}

}  // namespace

struct ContainerWriter::Muxer {
    explicit Muxer(const LibAv& functions) : av(functions) {}

    const LibAv& av;
    AVFormatContext* context = nullptr;
    AVIOContext* io = nullptr;
    int fd = -1;
    int writeError = 0;  // errno of the first failed write
    bool headerWritten = false;
    // Reused for every packet: the video frame held until the next one gives its duration, and
    // the audio frame being written.
    AVPacket* held = nullptr;
    AVPacket* audio = nullptr;

    ~Muxer() {
        av.av_packet_free(&held);
        av.av_packet_free(&audio);
        if (context)
            av.avformat_free_context(context);
        if (io) {
            av.av_freep(&io->buffer);
            av.avio_context_free(&io);
        }
        if (fd >= 0)
            ::close(fd);
    }

    static int Write(void* opaque, uint8_t* data, int size) {
        auto* self = static_cast<Muxer*>(opaque);
        int done = 0;
        // write() may take only part of the data or be interrupted by a signal, so it is repeated
        // until all is out.
        while (done < size) {
            const ssize_t n = ::write(self->fd, data + done, static_cast<size_t>(size - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // Remembered because avio_flush() returns nothing: callers learn of a failed write
                // by looking at writeError after it.
                if (!self->writeError)
                    self->writeError = n < 0 ? errno : ENOSPC;
                return AVERROR(self->writeError);
            }
            done += static_cast<int>(n);
        }
        return size;
    }

    static int64_t Seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<Muxer*>(opaque);
        // libav uses this flag to ask for the file's size, and the position must not move.
        if (whence & AVSEEK_SIZE) {
            struct stat st {};
            return ::fstat(self->fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
        }
        // AVSEEK_FORCE is libav's own flag and means nothing to lseek(), so it is masked out.
        const off_t at = ::lseek(self->fd, offset, whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
    }
};

const char* ContainerExtension(ContainerFormat format) {
    return format == ContainerFormat::FragmentedMp4 ? "mp4" : "mkv";
}

const char* ContainerName(ContainerFormat format) {
    return format == ContainerFormat::FragmentedMp4 ? "fragmented MP4" : "Matroska";
}

// Key and other frames carry different codes but belong to one codec, so both map to the same
// value. An unknown code gives nothing, and the recorder passes such a frame over.
std::optional<VideoCodec> VideoCodecOf(uint32_t fourcc) {
    if (fourcc == ip::kCodecH264Key || fourcc == ip::kCodecH264)
        return VideoCodec::H264;
    if (fourcc == ip::kCodecMpeg4Key || fourcc == ip::kCodecMpeg4)
        return VideoCodec::Mpeg4;
    if (fourcc == ip::kCodecJpeg)
        return VideoCodec::Jpeg;
    return std::nullopt;
}

std::optional<AudioCodec> AudioCodecOf(uint32_t fourcc) {
    if (fourcc == ip::kCodecG711ALaw)
        return AudioCodec::G711ALaw;
    if (fourcc == ip::kCodecG711MuLaw)
        return AudioCodec::G711MuLaw;
    if (fourcc == ip::kCodecG726)
        return AudioCodec::G726;
    if (fourcc == ip::kCodecAac)
        return AudioCodec::Aac;
    return std::nullopt;
}

// Collects what a decoder needs before the first picture. For H.264 that is the parameter sets in
// front of the first slice, and the result is empty unless both kinds (7 and 8) are there. For
// MPEG-4 it is everything before the first picture's start code 0 0 1 B6: 45 bytes if that code is
// at offset 45. JPEG needs none and gives an empty result.
std::vector<uint8_t> DecoderConfig(VideoCodec codec, const uint8_t* data, size_t size) {
    std::vector<uint8_t> config;
    if (codec == VideoCodec::H264) {
        for (const NalUnit& unit : LeadingNalUnits(data, size)) {
            const uint8_t type = NalType(data, unit);
            if (type >= 1 && type <= 5)
                break;
            if (type == 7 || type == 8) {
                // Each unit with a four-byte start code, as libavformat expects.
                const uint8_t startCode[] = {0, 0, 0, 1};
                config.insert(config.end(), startCode, startCode + 4);
                config.insert(config.end(), data + unit.payload, data + unit.end);
            }
        }
        bool sps = false;
        bool pps = false;
        // The collected bytes are scanned again to see that both kinds are present; one without
        // the other is no use to a decoder.
        for (const NalUnit& unit : NalUnits(config.data(), config.size())) {
            sps = sps || NalType(config.data(), unit) == 7;
            pps = pps || NalType(config.data(), unit) == 8;
        }
        if (!sps || !pps)
            config.clear();
    } else if (codec == VideoCodec::Mpeg4) {
        for (size_t i = 0; i + 4 <= size; ++i)
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6) {
                config.assign(data, data + i);
                break;
            }
    }
    return config;
}

// Counts samples per channel, with 0 channels taken as 1. 160 bytes of mono G.711 are 160 samples,
// 80 bytes of G.726 at 4 bits are also 160, and an AAC frame counts as 1024 whatever its size.
// Data shorter than one sample gives 0, which callers skip.
uint32_t AudioSamples(const AudioTrack& track, size_t size) {
    const uint32_t channels = std::max(track.channels, 1u);
    switch (track.codec) {
        case AudioCodec::G711ALaw:
        case AudioCodec::G711MuLaw:
            return static_cast<uint32_t>(size / channels);
        case AudioCodec::G726:
            return static_cast<uint32_t>(size * 8 / G726Bits(track) / channels);
        case AudioCodec::Aac:
            return 1024;
    }
    return 0;
}

bool ContainerTakes(ContainerFormat format, AudioCodec codec) {
    return format == ContainerFormat::Matroska || codec == AudioCodec::Aac;
}

std::string AudioTrackProblem(const AudioTrack& track) {
    if (track.sampleRate > kMaxAudioRate)
        return "audio at " + std::to_string(track.sampleRate) + " Hz cannot be timed";
    if (track.channels > 8)
        return "audio with " + std::to_string(track.channels) + " channels cannot be recorded";
    if (track.codec == AudioCodec::Aac) {
        // AudioSpecificConfig: object type (5 bits), frequency index (4), [frequency (24) when the
        // index is 15], channel configuration (4).
        const std::vector<uint8_t>& c = track.config;
        auto bits = [&c](size_t at, unsigned count) {
            unsigned value = 0;
            for (unsigned i = 0; i < count; ++i, ++at)
                value = value << 1 | (at / 8 < c.size() ? (c[at / 8] >> (7 - at % 8)) & 1u : 0u);
            return value;
        };
        const size_t channelsAt = bits(5, 4) == 15 ? 33 : 9;
        if (c.size() * 8 < channelsAt + 4)
            return "AAC without an AudioSpecificConfig cannot be recorded";
        // The channels are then only in a program config element, which decoders do not take here.
        if (bits(channelsAt, 4) == 0)
            return "AAC with channel configuration 0 cannot be decoded from the file";
    }
    return {};
}

std::unique_ptr<ContainerWriter> ContainerWriter::Create(const std::string& path, ContainerFormat format,
                                                         const VideoTrack& video, const AudioTrack* audio,
                                                         bool overwrite, std::string& error) {
    std::unique_ptr<ContainerWriter> writer(new ContainerWriter());
    writer->m_path = path;
    writer->m_format = format;
    writer->m_videoCodec = video.codec;
    std::string missing;
    const LibAv* functions = LoadLibAv(missing);
    if (!functions) {
        error = "cannot create " + path + ": " + missing;
        return nullptr;
    }
    writer->m_muxer = std::make_unique<Muxer>(*functions);
    Muxer& m = *writer->m_muxer;
    const LibAv& av = m.av;
    m.held = av.av_packet_alloc();
    m.audio = av.av_packet_alloc();
    if (!m.held || !m.audio) {
        error = "cannot create " + path + ": out of memory";
        return nullptr;
    }

    if (audio && !ContainerTakes(format, audio->codec)) {
        error = std::string("cannot create ") + path + ": " + ContainerName(format) +
                " does not hold this audio codec";
        return nullptr;
    }
    if (video.codec != VideoCodec::Jpeg && video.config.empty()) {
        error = "cannot create " + path + ": the key frame holds no decoder configuration";
        return nullptr;
    }
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
    m.fd = ::open(path.c_str(), flags, 0644);
    if (m.fd < 0) {
        const int code = errno;
        error = code == EEXIST ? "cannot create " + path + ": the file exists (use --overwrite)"
                               : "cannot create " + path + ": " + std::strerror(code);
        return nullptr;
    }
    auto fail = [&](const std::string& what, int code) {
        error = "cannot create " + path + ": " + what + (code ? ": " + AvError(av, code) : std::string());
        ::unlink(path.c_str());
        return nullptr;
    };

    const char* muxerName = format == ContainerFormat::FragmentedMp4 ? "mp4" : "matroska";
    int rc = av.avformat_alloc_output_context2(&m.context, nullptr, muxerName, nullptr);
    if (rc < 0 || !m.context)
        return fail("no muxer", rc);
    auto* buffer = static_cast<unsigned char*>(av.av_malloc(kIoBufferSize));
    m.io = av.avio_alloc_context(buffer, kIoBufferSize, 1, &m, nullptr, &Muxer::Write, &Muxer::Seek);
    if (!m.io) {
        av.av_free(buffer);
        return fail("out of memory", 0);
    }
    m.context->pb = m.io;
    m.context->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    m.context->max_interleave_delta = kMaxInterleaveUs;

    auto setConfig = [&av](AVCodecParameters* par, const std::vector<uint8_t>& config) {
        if (config.empty())
            return true;
        par->extradata = static_cast<uint8_t*>(av.av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!par->extradata)
            return false;
        std::memcpy(par->extradata, config.data(), config.size());
        par->extradata_size = static_cast<int>(config.size());
        return true;
    };

    AVStream* vs = av.avformat_new_stream(m.context, nullptr);
    if (!vs)
        return fail("out of memory", 0);
    vs->time_base = kMilliseconds;
    AVCodecParameters* vp = vs->codecpar;
    vp->codec_type = AVMEDIA_TYPE_VIDEO;
    vp->codec_id = video.codec == VideoCodec::H264    ? AV_CODEC_ID_H264
                   : video.codec == VideoCodec::Mpeg4 ? AV_CODEC_ID_MPEG4
                                                      : AV_CODEC_ID_MJPEG;
    vp->width = static_cast<int>(video.width);
    vp->height = static_cast<int>(video.height);
    if (video.codec == VideoCodec::H264) {
        const std::vector<uint8_t> record = AvcConfigurationRecord(video.config);
        if (record.empty())
            return fail("the SPS and PPS of the key frame make no decoder configuration", 0);
        if (!setConfig(vp, record))
            return fail("out of memory", 0);
    } else if (!setConfig(vp, video.config)) {
        return fail("out of memory", 0);
    }
    if (video.frameRateNum && video.frameRateDen)
        vs->avg_frame_rate = vs->r_frame_rate =
            AVRational{static_cast<int>(video.frameRateNum), static_cast<int>(video.frameRateDen)};

    if (audio) {
        writer->m_audio = *audio;
        AVStream* as = av.avformat_new_stream(m.context, nullptr);
        if (!as)
            return fail("out of memory", 0);
        const int rate = static_cast<int>(audio->sampleRate ? audio->sampleRate : 8000);
        as->time_base = AVRational{1, rate};
        AVCodecParameters* ap = as->codecpar;
        ap->codec_type = AVMEDIA_TYPE_AUDIO;
        ap->sample_rate = rate;
        av.av_channel_layout_default(&ap->ch_layout, static_cast<int>(std::max(audio->channels, 1u)));
        switch (audio->codec) {
            case AudioCodec::G711ALaw:
            case AudioCodec::G711MuLaw:
                ap->codec_id =
                    audio->codec == AudioCodec::G711ALaw ? AV_CODEC_ID_PCM_ALAW : AV_CODEC_ID_PCM_MULAW;
                ap->bits_per_coded_sample = 8;
                ap->block_align = ap->ch_layout.nb_channels;
                ap->bit_rate = int64_t{8} * rate * ap->ch_layout.nb_channels;
                break;
            case AudioCodec::G726:
                ap->codec_id = AV_CODEC_ID_ADPCM_G726;
                ap->bits_per_coded_sample = static_cast<int>(G726Bits(*audio));
                ap->block_align = 1;
                ap->bit_rate = int64_t{ap->bits_per_coded_sample} * rate;
                break;
            case AudioCodec::Aac:
                ap->codec_id = AV_CODEC_ID_AAC;
                ap->frame_size = 1024;
                ap->bit_rate = audio->bitRate;
                if (audio->config.empty())
                    return fail("the AAC stream has no AudioSpecificConfig", 0);
                if (!setConfig(ap, audio->config))
                    return fail("out of memory", 0);
                break;
        }
        writer->m_audioIndex = as->index;
    }

    AVDictionary* options = nullptr;
    if (format == ContainerFormat::FragmentedMp4) {
        av.av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+delay_moov+default_base_moof", 0);
        av.av_dict_set_int(&options, "frag_duration", kChunkMs * 1000, 0);
    } else {
        av.av_dict_set_int(&options, "cluster_time_limit", kChunkMs, 0);
        // No CRC-32 element in each cluster (mkvmerge writes none either): summing every byte of the
        // recording was a tenth of its CPU, and players and the demuxers do not check it.
        av.av_dict_set_int(&options, "write_crc32", 0, 0);
    }
    rc = av.avformat_write_header(m.context, &options);
    av.av_dict_free(&options);
    if (rc < 0)
        return fail("the muxer refused the tracks", rc);
    m.headerWritten = true;
    av.avio_flush(m.io);
    if (m.writeError)
        return fail(std::strerror(m.writeError), 0);
    return writer;
}

ContainerWriter::~ContainerWriter() {
    Close();
}

// Only called while the muxer is open.
bool ContainerWriter::Fail(const std::string& what, int code) {
    if (m_error.empty()) {
        // The errno of a failed write names the cause, such as a full disk, so it is preferred to
        // libav's code.
        const int io = m_muxer->writeError;
        m_error =
            "cannot " + what + " " + m_path + ": " + (io ? std::strerror(io) : AvError(m_muxer->av, code));
    }
    return false;
}

bool ContainerWriter::WriteHeldVideo(int64_t durationMs) {
    AVPacket* packet = m_muxer->held;
    if (!packet->data)
        return true;
    const LibAv& av = m_muxer->av;
    packet->stream_index = 0;
    packet->pts = packet->dts = m_heldMs;
    packet->duration = std::max<int64_t>(durationMs, 1);
    if (m_heldKey)
        packet->flags |= AV_PKT_FLAG_KEY;
    av.av_packet_rescale_ts(packet, kMilliseconds, m_muxer->context->streams[0]->time_base);
    // The muxer takes the packet's buffer; the packet is left empty for the next frame.
    const int rc = av.av_interleaved_write_frame(m_muxer->context, packet);
    av.av_packet_unref(packet);
    if (rc < 0)
        return Fail("write", rc);
    ++m_videoFrames;
    if (m_heldKey)
        ++m_keyFrames;
    return true;
}

bool ContainerWriter::WriteVideo(const uint8_t* data, size_t size, bool key, int64_t timeMs) {
    if (!m_muxer || !m_error.empty())
        return false;
    if (m_videoCodec == VideoCodec::H264) {
        if (RemoveRepeatedParameterSets(data, size, m_scratch)) {
            data = m_scratch.data();
            size = m_scratch.size();
        }
        LengthPrefixedUnits(data, size, m_spans);
    } else {
        m_spans.assign(1, {0, size});
    }
    if (m_lastVideoMs >= 0 && timeMs <= m_lastVideoMs)
        timeMs = m_lastVideoMs + 1;
    if (m_muxer->held->data) {
        m_lastInterval = timeMs - m_heldMs;
        if (!WriteHeldVideo(m_lastInterval))
            return false;
    }
    // The frame is copied once, into the packet that the muxer takes when the next one comes. An
    // H.264 unit gets its length in front of it, in place of its start code.
    const bool prefixed = m_videoCodec == VideoCodec::H264;
    size_t kept = 0;
    for (const auto& [begin, end] : m_spans)
        kept += end - begin + (prefixed ? 4 : 0);
    AVPacket* packet = m_muxer->held;
    if (kept > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) ||
        m_muxer->av.av_new_packet(packet, static_cast<int>(kept)) < 0)
        return Fail("write", AVERROR(ENOMEM));
    uint8_t* out = packet->data;
    for (const auto& [begin, end] : m_spans) {
        const size_t length = end - begin;
        if (prefixed) {
            out[0] = static_cast<uint8_t>(length >> 24);
            out[1] = static_cast<uint8_t>(length >> 16);
            out[2] = static_cast<uint8_t>(length >> 8);
            out[3] = static_cast<uint8_t>(length);
            out += 4;
        }
        std::memcpy(out, data + begin, length);
        out += length;
    }
    m_heldKey = key;
    m_heldMs = timeMs;
    m_lastVideoMs = timeMs;
    return true;
}

bool ContainerWriter::WriteAudio(const uint8_t* data, size_t size, int64_t firstSample) {
    if (!m_muxer || !m_error.empty())
        return false;
    const LibAv& av = m_muxer->av;
    if (m_audioIndex < 0)
        return true;
    uint32_t samples = AudioSamples(m_audio, size);
    if (samples == 0 || size == 0)
        return true;
    // A frame that would overlap the one before loses its first samples (G.711, G.726 at whole
    // bytes), or, for AAC, is left out when more than half of it overlaps; so the track keeps to its
    // clock when that moves back.
    const int64_t overlap = m_nextAudioSample - firstSample;
    if (overlap > 0) {
        const uint32_t channels = std::max(m_audio.channels, 1u);
        uint64_t cut = 0;  // samples
        size_t cutBytes = 0;
        switch (m_audio.codec) {
            case AudioCodec::G711ALaw:
            case AudioCodec::G711MuLaw:
                cut = static_cast<uint64_t>(overlap);
                cutBytes = static_cast<size_t>(cut) * channels;
                break;
            case AudioCodec::G726: {
                const unsigned bits = G726Bits(m_audio);
                const unsigned group = 8 / std::gcd(bits, 8u);  // samples that fill whole bytes
                cut = (static_cast<uint64_t>(overlap) + group - 1) / group * group;
                cutBytes = static_cast<size_t>(cut * bits / 8) * channels;
                break;
            }
            case AudioCodec::Aac:
                if (overlap * 2 > samples)
                    return true;
                break;
        }
        if (cutBytes >= size)
            return true;
        data += cutBytes;
        size -= cutBytes;
        firstSample += static_cast<int64_t>(cut);
        samples = AudioSamples(m_audio, size);
    }
    firstSample = std::max(firstSample, m_nextAudioSample);
    AVPacket* packet = m_muxer->audio;
    if (av.av_new_packet(packet, static_cast<int>(size)) < 0)
        return Fail("write", AVERROR(ENOMEM));
    if (m_audio.codec == AudioCodec::G726)
        RepackG726(data, size, G726Bits(m_audio), packet->data);
    else
        std::memcpy(packet->data, data, size);
    packet->stream_index = m_audioIndex;
    packet->pts = packet->dts = firstSample;
    packet->duration = samples;
    packet->flags |= AV_PKT_FLAG_KEY;
    const AVRational rate{1, static_cast<int>(m_audio.sampleRate ? m_audio.sampleRate : 8000)};
    av.av_packet_rescale_ts(packet, rate, m_muxer->context->streams[m_audioIndex]->time_base);
    // In the track's own units (Matroska's are milliseconds) two frames must not share a time.
    if (m_lastAudioPts != INT64_MIN && packet->pts <= m_lastAudioPts)
        packet->pts = packet->dts = m_lastAudioPts + 1;
    m_lastAudioPts = packet->pts;
    const int rc = av.av_interleaved_write_frame(m_muxer->context, packet);
    av.av_packet_unref(packet);
    if (rc < 0)
        return Fail("write", rc);
    m_nextAudioSample = firstSample + samples;
    ++m_audioFrames;
    m_audioBytes += size;
    return true;
}

bool ContainerWriter::Flush() {
    if (!m_muxer || !m_error.empty())
        return false;
    const LibAv& av = m_muxer->av;
    // Ends the open cluster or fragment; the next frame starts a new one.
    const int rc = av.av_write_frame(m_muxer->context, nullptr);
    // Data moves from libav's buffer to the system and from there to the disk, so this has to come
    // before fdatasync(). The frame in m_held is not included, as its duration is not known yet.
    av.avio_flush(m_muxer->io);
    if (rc < 0 || m_muxer->writeError)
        return Fail("write", rc);
    ::fdatasync(m_muxer->fd);
    return true;
}

// Finishes the file and reports whether all of it was written. A second call returns the same
// outcome without touching the file. After an earlier error no frame or trailer is written, and
// the file is only closed.
bool ContainerWriter::Close() {
    if (!m_muxer)
        return m_error.empty();
    const LibAv& av = m_muxer->av;
    if (m_error.empty() && m_muxer->headerWritten) {
        // The result is not needed here: a failure is already in m_error, which decides the return
        // value.
        WriteHeldVideo(m_lastInterval);
        const int rc = av.av_write_trailer(m_muxer->context);
        av.avio_flush(m_muxer->io);
        if (rc < 0 || m_muxer->writeError)
            Fail("write", rc);
        // Makes sure the data is on the disk before success is reported.
        if (m_error.empty() && ::fsync(m_muxer->fd) != 0)
            Fail("write", AVERROR(errno));
    }
    const int fd = m_muxer->fd;
    // Taken from the Muxer so that its destructor does not close the descriptor a second time; a
    // failing close() can then be reported below.
    m_muxer->fd = -1;
    m_muxer.reset();
    if (fd >= 0 && ::close(fd) != 0 && m_error.empty())
        m_error = "cannot close " + m_path + ": " + std::strerror(errno);
    return m_error.empty();
}

}  // namespace tessarine::tool
