#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

// One media section of a session description.
struct MEDIA_DESCRIPTION {
    uint32_t port = 0;              // second token of the m= line
    std::string profile;            // third token of the m= line, e.g. RTP/AVP
    std::string connectionAddress;  // IPv4 address of the section's c= line
    std::string control;            // a=control value
    uint8_t payloadType = 0;        // from a=rtpmap
    std::string encoding;           // from a=rtpmap, as written, e.g. H264/90000
};

// The audio format of a stream; codec is a four-character code ("711A", "711M", "7261",
// "AAC1") whose bytes in memory spell the code, 1 while no codec is known.
struct AUDIO_STREAM_FORMAT {
    uint32_t codec = 1;
    uint32_t sampleRate = 0;
    uint32_t bitRate = 0;
    uint8_t bitsPerSample = 0;
    uint8_t channels = 1;
};

// Parameters of an mpeg4-generic (AAC) audio stream.
struct AAC_PARAMETERS {
    std::string mode;
    std::string streamType;
    std::string profileLevelId;
    std::vector<uint8_t> config;
    uint32_t sizeLength = 13;
    uint32_t indexLength = 3;
    uint32_t indexDeltaLength = 3;
    uint32_t ctsDeltaLength = 0;
    uint32_t dtsDeltaLength = 0;
    uint32_t randomAccessIndication = 0;   // non-zero: each AU-header has a RAP-flag
    uint32_t streamStateIndication = 0;    // bits of each AU-header's Stream-state
    uint32_t auxiliaryDataSizeLength = 0;  // bits of the auxiliary section's size field
    std::string formatParameters;          // the a=fmtp parameter text, for log lines
};

// What a DESCRIBE reply announces: the first section of each kind of media and the codec data
// the depacketizers need.
struct SESSION_DESCRIPTION {
    MEDIA_DESCRIPTION video;  // media kind 1
    MEDIA_DESCRIPTION audio;  // media kind 2
    MEDIA_DESCRIPTION data;   // media kind 3: metadata, data or application
    AUDIO_STREAM_FORMAT audioFormat;
    AAC_PARAMETERS aac;
    std::vector<uint8_t> sps;  // H.264 parameter sets from sprop-parameter-sets
    std::vector<uint8_t> pps;
    std::vector<uint8_t> mpeg4Config;  // config of a video section

    // The media description of media kind 1, 2 or 3; null for any other kind.
    const MEDIA_DESCRIPTION* GetMedia(uint32_t kind) const;
};

enum : uint32_t {
    kMediaKindNone = 0,
    kMediaKindVideo = 1,
    kMediaKindAudio = 2,
    kMediaKindData = 3,
};

// Reads the session description (SDP) of a DESCRIBE reply.
class CSDPResponseParser {
  public:
    void Reset();
    // True when every line was accepted; an empty text is accepted and describes nothing.
    bool Parse(const std::string& sdp);
    const SESSION_DESCRIPTION& GetDescription() const { return m_description; }

  private:
    void StoreSection();
    bool ReadMediaLine(const std::string& line);
    void ReadConnectionLine(const std::string& line);
    void ReadRtpMap(const std::string& line);
    void ReadVideoFormat(const std::string& line);
    void ReadAudioFormat(const std::string& line);

    SESSION_DESCRIPTION m_description;
    MEDIA_DESCRIPTION m_section;
    uint32_t m_kind = kMediaKindNone;
    AUDIO_STREAM_FORMAT m_audioFormat;
    AAC_PARAMETERS m_aac;
    // The connection address of a c= line before the first m= line: it stands for every media
    // section that names none of its own.
    std::string m_sessionConnection;
    bool m_inMedia = false;
};

}  // namespace velmora
