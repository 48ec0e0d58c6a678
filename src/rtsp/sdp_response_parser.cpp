#include "rtsp/sdp_response_parser.h"

#include <charconv>

#include "platform/crypto.h"
#include "platform/text_utils.h"
#include "rtsp/text_lines.h"

namespace velmora {

namespace {

// The first character sits in the lowest byte, 0x37 for '7' up to 0x4D for 'M', so the memory
// order holds on little-endian machines.
constexpr uint32_t kCodecMuLaw = 0x4D313137;  // "711M" in memory order
constexpr uint32_t kCodecALaw = 0x41313137;   // "711A"
constexpr uint32_t kCodecG726 = 0x31363237;   // "7261"
constexpr uint32_t kCodecAac = 0x31434141;    // "AAC1"
// Counted in bytes after Base64 decoding; a longer set is dropped, not shortened.
constexpr size_t kMaxParameterSet = 256;

using Utils::Contains;
using Utils::StartsWith;

// The leading decimal digits of a token; 0 when there are none, saturated at the type's limit.
template <typename T>
T LeadingNumber(const std::string& text) {
    // Parsing stops at the first non-digit, so "49170/2" gives 49170. For uint8_t, "300" becomes
    // 255 rather than wrapping to 44.
    unsigned long long value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec == std::errc::result_out_of_range)
        return static_cast<T>(-1);
    if (ec != std::errc())
        return 0;
    return value > static_cast<T>(-1) ? static_cast<T>(-1) : static_cast<T>(value);
}

std::vector<std::string> Tokens(const std::string& value) {
    return Utils::Split(value, ' ');
}

}  // namespace

// The pointer leads into this object and must not outlive it. A kind the reply never announced
// still gives a non-null pointer, to a description with default values.
const MEDIA_DESCRIPTION* SESSION_DESCRIPTION::GetMedia(uint32_t kind) const {
    switch (kind) {
        case kMediaKindVideo:
            return &video;
        case kMediaKindAudio:
            return &audio;
        case kMediaKindData:
            return &data;
        default:
            return nullptr;
    }
}

void CSDPResponseParser::Reset() {
    m_description = SESSION_DESCRIPTION();
    m_section = MEDIA_DESCRIPTION();
    m_kind = kMediaKindNone;
    m_audioFormat = AUDIO_STREAM_FORMAT();
    m_aac = AAC_PARAMETERS();
    m_sessionConnection.clear();
    m_inMedia = false;
}

// Starts from a clean state, so nothing of an earlier description survives. On false the result
// may be partly filled: sections before the failing line are stored, the current one is not.
bool CSDPResponseParser::Parse(const std::string& sdp) {
    Reset();
    if (sdp.empty())
        return true;

    size_t pos = 0;
    std::string line;
    bool more = true;
    while (more) {
        more = NextLine(sdp, pos, line);
        if (line.empty())
            continue;
        const std::string lower = Utils::ToLower(line);
        if (StartsWith(lower, "m=")) {
            // A section is complete only when the next one begins, so it must be filed before
            // m_section is cleared. At the first m= line m_kind is still none and nothing is
            // filed.
            StoreSection();
            m_section = MEDIA_DESCRIPTION();
            m_inMedia = true;
            ReadMediaLine(line);
        } else if (StartsWith(lower, "c=in")) {
            ReadConnectionLine(line);
        } else if (StartsWith(lower, "a=control")) {
            // The value is cut from the original line, not the lowered copy, because the case of a
            // URL path can matter: "a=control:trackID=1" gives "trackID=1" after the 10 characters
            // of the prefix.
            m_section.control = StartsWith(lower, "a=control:") ? line.substr(10) : std::string();
        } else if (StartsWith(lower, "a=fmtp")) {
            if (m_kind == kMediaKindVideo)
                ReadVideoFormat(line);
            else if (m_kind == kMediaKindAudio)
                ReadAudioFormat(line);
            else if (m_kind != kMediaKindData)
                return false;  // format parameters outside any section we keep
        } else if (StartsWith(lower, "a=rtpmap")) {
            ReadRtpMap(line);
        } else if (StartsWith(lower, "a=sendonly")) {
            // With the kind cleared, StoreSection passes over this section.
            m_kind = kMediaKindNone;
        }
    }
    // No m= line follows the last section, so it is filed here.
    StoreSection();
    return true;
}

void CSDPResponseParser::StoreSection() {
    // The section's own c= line wins; the session address only fills the gap.
    if (m_section.connectionAddress.empty())
        m_section.connectionAddress = m_sessionConnection;
    switch (m_kind) {
        case kMediaKindVideo:
            // The first section with a control value stays. One stored without a control value is
            // replaced by the next section of its kind.
            if (m_description.video.control.empty())
                m_description.video = m_section;
            break;
        case kMediaKindAudio:
            if (m_description.audio.control.empty()) {
                // The static payload types of RFC 3551 need no a=rtpmap line, and ffmpeg writes none.
                if (m_section.encoding.empty() && m_audioFormat.codec == 1 &&
                    (m_section.payloadType == 0 || m_section.payloadType == 8)) {
                    // With "m=audio 0 RTP/AVP 8" and no a=rtpmap, the payload type is 8, so the
                    // section becomes PCMA/8000 with the A-law codec. A codec other than 1 was
                    // already named and is left alone.
                    const bool muLaw = m_section.payloadType == 0;
                    m_section.encoding = muLaw ? "PCMU/8000" : "PCMA/8000";
                    m_audioFormat.codec = muLaw ? kCodecMuLaw : kCodecALaw;
                    m_audioFormat.sampleRate = 8000;
                }
                m_description.audio = m_section;
                m_description.audioFormat = m_audioFormat;
                m_description.aac = m_aac;
            }
            break;
        case kMediaKindData:
            if (m_description.data.control.empty())
                m_description.data = m_section;
            break;
        default:
            break;
    }
}

bool CSDPResponseParser::ReadMediaLine(const std::string& line) {
    const std::vector<std::string> tokens = Tokens(Utils::ExtractValue(line, "m", "=", "&\r\n"));
    // Cleared first, so that a section of an unknown kind does not inherit the kind of the one
    // before it.
    m_kind = kMediaKindNone;
    if (tokens.empty())
        return true;
    const std::string kind = Utils::ToLower(tokens[0]);
    if (kind == "video")
        m_kind = kMediaKindVideo;
    else if (kind == "audio")
        m_kind = kMediaKindAudio;
    else if (kind == "metadata" || kind == "data" || kind == "application")
        m_kind = kMediaKindData;
    // For "m=video 0 RTP/AVP 96" this gives port 0, profile "RTP/AVP" and payload type 96. Further
    // payload types on the line are ignored, and a later a=rtpmap replaces the one taken here.
    if (tokens.size() >= 3) {
        m_section.port = LeadingNumber<uint16_t>(tokens[1]);
        m_section.profile = tokens[2];
    }
    if (tokens.size() >= 4)
        m_section.payloadType = LeadingNumber<uint8_t>(tokens[3]);
    return true;
}

void CSDPResponseParser::ReadConnectionLine(const std::string& line) {
    const std::vector<std::string> tokens = Tokens(Utils::ExtractValue(line, "c", "=", "&\r\n"));
    if (tokens.size() < 2 || tokens[0] != "IN")
        return;
    // Cuts a multicast TTL such as "/127" off the address; without a slash, find returns npos and
    // substr keeps the whole token.
    if (tokens[1] == "IP4" && tokens.size() >= 3)
        (m_inMedia ? m_section.connectionAddress : m_sessionConnection) =
            tokens[2].substr(0, tokens[2].find('/'));
}

// For "a=rtpmap:97 mpeg4-generic/16000/2" the payload type is 97, the rate 16000 and the channel
// count 2. The encoding is kept for each kind of section, the format fields are set for audio
// only.
void CSDPResponseParser::ReadRtpMap(const std::string& line) {
    const std::vector<std::string> tokens = Tokens(Utils::ExtractValue(line, "a=rtpmap", ":", "&\r\n"));
    if (tokens.empty())
        return;
    m_section.payloadType = LeadingNumber<uint8_t>(tokens[0]);
    if (tokens.size() < 2)
        return;
    m_section.encoding = tokens[1];
    if (m_kind != kMediaKindAudio)
        return;

    const std::string encoding = Utils::ToLower(tokens[1]);
    const std::vector<std::string> parts = Utils::Split(encoding, '/');
    const uint32_t rate = parts.size() > 1 ? LeadingNumber<uint32_t>(parts[1]) : 0;
    // The codec stays unset here: ReadAudioFormat sets it once the mode parameter names AAC.
    if (Contains(encoding, "mpeg4-generic")) {
        m_audioFormat.sampleRate = rate;
        // A missing or zero channel count means mono.
        const uint8_t channels = parts.size() > 2 ? LeadingNumber<uint8_t>(parts[2]) : 0;
        m_audioFormat.channels = channels != 0 ? channels : 1;
    } else if (Contains(encoding, "pcmu")) {
        m_audioFormat.codec = kCodecMuLaw;
        m_audioFormat.sampleRate = rate;
    } else if (Contains(encoding, "pcma")) {
        m_audioFormat.codec = kCodecALaw;
        m_audioFormat.sampleRate = rate;
    } else if (StartsWith(encoding, "g726")) {
        m_audioFormat.codec = kCodecG726;
        m_audioFormat.sampleRate = rate;
        // "g726-32/8000" splits into "g726" and "32", which gives 32000 bits per second.
        const std::vector<std::string> name = Utils::Split(parts[0], '-');
        const uint32_t kbits = name.size() > 1 ? LeadingNumber<uint32_t>(name[1]) : 0;
        // The bound keeps the product within 32 bits: the largest accepted value, 4294966, gives
        // 4294966000.
        if (kbits != 0 && kbits < 4294967)
            m_audioFormat.bitRate = kbits * 1000;
    }
}

void CSDPResponseParser::ReadVideoFormat(const std::string& line) {
    const std::string sets = Utils::ExtractValue(line, "sprop-parameter-sets", "=", " ;\r\n");
    // Only the first parameter sets are kept; later a=fmtp lines cannot replace either one.
    if (!sets.empty() && m_description.sps.empty() && m_description.pps.empty()) {
        const std::vector<std::string> pieces = Utils::Split(sets, ',');
        std::vector<uint8_t>* targets[] = {&m_description.sps, &m_description.pps};
        // The first piece is the SPS and the second the PPS; further pieces are ignored. A piece
        // that fails to decode leaves its target empty without failing the parse.
        for (size_t i = 0; i < pieces.size() && i < 2; ++i) {
            std::vector<uint8_t> bytes;
            if (platform::Base64Decode(pieces[i], bytes) && bytes.size() <= kMaxParameterSet)
                *targets[i] = std::move(bytes);
        }
    }
    const std::string config = Utils::ExtractValue(line, "config", "=", " ;\r\n");
    if (!config.empty() && m_description.mpeg4Config.empty())
        Utils::HexToBytes(config, m_description.mpeg4Config);
}

void CSDPResponseParser::ReadAudioFormat(const std::string& line) {
    if (!Contains(Utils::ToLower(m_section.encoding), "mpeg4-generic"))
        return;
    // The parameter text follows the payload type: "a=fmtp:96 streamtype=5; mode=AAC-hbr; ..."
    const size_t blank = line.find(' ');
    const std::string parameters = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    m_aac.formatParameters = parameters;

    const std::string mode = Utils::ExtractValue(parameters, "mode", "=", " ;");
    if (!mode.empty()) {
        m_aac.mode = mode;
        if (Contains(Utils::ToLower(mode), "aac"))
            m_audioFormat.codec = kCodecAac;
    }
    const std::string streamType = Utils::ExtractValue(parameters, "streamtype", "=", " ;");
    if (!streamType.empty())
        m_aac.streamType = streamType;
    const std::string profile = Utils::ExtractValue(parameters, "profile-level-id", "=", " ;");
    if (!profile.empty())
        m_aac.profileLevelId = profile;
    const std::string config = Utils::ExtractValue(parameters, "config", "=", " ;");
    if (!config.empty())
        Utils::HexToBytes(config, m_aac.config);

    const std::string compact = Utils::ToLower(Utils::RemoveChars(parameters, " "));
    struct {
        const char* key;
        uint32_t* value;
    } lengths[] = {{"sizelength", &m_aac.sizeLength},
                   {"indexlength", &m_aac.indexLength},
                   {"indexdeltalength", &m_aac.indexDeltaLength},
                   {"ctsdeltalength", &m_aac.ctsDeltaLength},
                   {"dtsdeltalength", &m_aac.dtsDeltaLength},
                   {"randomaccessindication", &m_aac.randomAccessIndication},
                   {"streamstateindication", &m_aac.streamStateIndication},
                   {"auxiliarydatasizelength", &m_aac.auxiliaryDataSizeLength}};
    for (const auto& length : lengths) {
        const std::string value = Utils::ExtractValue(compact, length.key, "=", ";");
        if (!value.empty())
            *length.value = LeadingNumber<uint32_t>(value);
    }
}

}  // namespace velmora
