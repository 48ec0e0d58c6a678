/*
 * Feeds SDP texts to CSDPResponseParser and checks the SESSION_DESCRIPTION that comes out. A
 * helper gives each text a fresh parser, so no state passes from one text to the next. The cases
 * go from a whole server answer down to single lines: which media section is kept, where
 * connection addresses and controls end up, how format parameters are decoded, and which defaults
 * stay when nothing usable is given. In these cases a parse fails only when an a=fmtp line has no
 * section to take it; malformed values elsewhere still count as success.
 */
#include "rtsp/sdp_response_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

using Bytes = std::vector<uint8_t>;

// Returns the description even when the parse failed or the flag was not the expected one, so a
// caller can still look at it. The check is an EXPECT because gtest's ASSERT macros cannot be used
// in a function that returns a value.
SESSION_DESCRIPTION Parse(const std::string& sdp, bool expected = true) {
    CSDPResponseParser parser;
    EXPECT_EQ(parser.Parse(sdp), expected) << sdp;
    return parser.GetDescription();
}

// As a GStreamer RTSP server describes an H.264 + AAC file.
const char* kGStreamerSdp =
    "v=0\r\n"
    "o=- 1188340656180883 1 IN IP4 127.0.0.1\r\n"
    "s=Session streamed with GStreamer\r\n"
    "i=rtsp-server\r\n"
    "t=0 0\r\n"
    "a=tool:GStreamer\r\n"
    "a=type:broadcast\r\n"
    "a=control:*\r\n"
    "a=range:npt=0-10.000000\r\n"
    "m=video 0 RTP/AVP 96\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "b=AS:221\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=framerate:25\r\n"
    "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0LAFdoFB+wFqAgICgAAAwACAAADAGQeLFyw,aM48gA==;"
    "profile-level-id=42C015;level-asymmetry-allowed=1\r\n"
    "a=control:stream=0\r\n"
    "m=audio 0 RTP/AVP 97\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "b=AS:32\r\n"
    "a=rtpmap:97 MPEG4-GENERIC/16000/2\r\n"
    "a=fmtp:97 streamtype=5;profile-level-id=2;mode=AAC-hbr;config=1410;sizelength=13;indexlength=3;"
    "indexdeltalength=3\r\n"
    "a=control:stream=1\r\n";

TEST(SdpParser, ReadsAGStreamerDescription) {
    const SESSION_DESCRIPTION d = Parse(kGStreamerSdp);
    EXPECT_EQ(d.video.port, 0u);
    EXPECT_EQ(d.video.profile, "RTP/AVP");
    EXPECT_EQ(d.video.connectionAddress, "0.0.0.0");
    EXPECT_EQ(d.video.control, "stream=0");
    EXPECT_EQ(d.video.payloadType, 96);
    EXPECT_EQ(d.video.encoding, "H264/90000");
    // The first parameter set is 36 Base64 characters without padding, so 36 / 4 * 3 = 27 bytes.
    // The low five bits of an H.264 NAL header give its type: 0x67 is type 7, a sequence parameter
    // set, and 0x68 is type 8, a picture parameter set.
    EXPECT_EQ(d.sps.size(), 27u);
    EXPECT_EQ(d.sps[0], 0x67);
    EXPECT_EQ(d.pps, (Bytes{0x68, 0xCE, 0x3C, 0x80}));

    EXPECT_EQ(d.audio.control, "stream=1");
    EXPECT_EQ(d.audio.payloadType, 97);
    EXPECT_EQ(d.audio.encoding, "MPEG4-GENERIC/16000/2");
    // The first letter sits in the lowest byte: 0x41 'A', 0x41 'A', 0x43 'C', 0x31 '1'.
    EXPECT_EQ(d.audioFormat.codec, 0x31434141u);  // "AAC1"
    EXPECT_EQ(d.audioFormat.sampleRate, 16000u);
    EXPECT_EQ(d.audioFormat.channels, 2);
    EXPECT_EQ(d.aac.mode, "AAC-hbr");
    EXPECT_EQ(d.aac.streamType, "5");
    EXPECT_EQ(d.aac.profileLevelId, "2");
    // The config text is hex, two digits to a byte, so "1410" becomes 0x14, 0x10.
    EXPECT_EQ(d.aac.config, (Bytes{0x14, 0x10}));
    EXPECT_EQ(d.aac.sizeLength, 13u);
    EXPECT_EQ(d.aac.indexLength, 3u);
    EXPECT_EQ(d.aac.indexDeltaLength, 3u);
    // The a=fmtp line names neither of these two lengths, and they stay at 0.
    EXPECT_EQ(d.aac.ctsDeltaLength, 0u);
    EXPECT_EQ(d.aac.dtsDeltaLength, 0u);
    EXPECT_TRUE(d.data.control.empty());
}

TEST(SdpParser, FirstSectionOfEachKindWins) {
    // Lines after a repeated section must not fall back onto the kept one: a=control:second leaves
    // "first" in place. The m=metadata section likewise leaves the values of the m=application
    // section alone.
    const SESSION_DESCRIPTION d = Parse(
        "m=video 5000 RTP/AVP 96\r\na=control:first\r\nm=video 6000 RTP/AVP 97\r\na=control:second\r\n"
        "m=application 7000 RTP/AVP 107\r\na=control:meta\r\nm=metadata 8000 RTP/AVP "
        "108\r\na=control:meta2\r\n");
    EXPECT_EQ(d.video.control, "first");
    EXPECT_EQ(d.video.port, 5000u);
    EXPECT_EQ(d.data.control, "meta");
    EXPECT_EQ(d.data.port, 7000u);
}

// Once a=sendonly has dropped the section, a later a=control has nowhere to go and is passed over,
// while a later a=fmtp makes Parse return false.
TEST(SdpParser, SendOnlySectionIsDroppedAndItsFormatLineFails) {
    Parse("m=video 0 RTP/AVP 96\r\na=sendonly\r\na=control:x\r\n");
    EXPECT_TRUE(Parse("m=video 0 RTP/AVP 96\r\na=sendonly\r\na=control:x\r\n").video.control.empty());
    Parse("m=video 0 RTP/AVP 96\r\na=sendonly\r\na=fmtp:96 x=1\r\n", false);
    Parse("a=fmtp:96 x=1\r\nm=video 0 RTP/AVP 96\r\n", false);       // before any section
    Parse("m=text 0 RTP/AVP 96\r\na=fmtp:96 x=1\r\n", false);        // unknown kind
    Parse("m=application 0 RTP/AVP 96\r\na=fmtp:96 x=1\r\n", true);  // data: accepted, ignored
}

TEST(SdpParser, MediaAndConnectionLineDetails) {
    // With the profile missing, the port is not taken either: 5000 is in the text but port stays
    // 0.
    SESSION_DESCRIPTION d = Parse("m=video 5000\r\na=control:a\r\n");
    EXPECT_EQ(d.video.port, 0u);
    EXPECT_EQ(d.video.profile, "");
    // The "/16" after a multicast address is its TTL and is cut off.
    d = Parse("m=video 5000 RTP/AVP 96\r\nc=IN IP4 239.0.0.5/16\r\na=control:a\r\n");
    EXPECT_EQ(d.video.connectionAddress, "239.0.0.5");
    // An IPv6 connection line is accepted but leaves the address empty, as does an IP4 line
    // without an address.
    d = Parse("m=video 5000 RTP/AVP 96\r\nc=IN IP6 ff15::1\r\na=control:a\r\n");
    EXPECT_EQ(d.video.connectionAddress, "");
    d = Parse("m=video 5000 RTP/AVP 96\r\nc=IN IP4\r\na=control:a\r\n");
    EXPECT_EQ(d.video.connectionAddress, "");
    // A session-level control is not kept; a session-level connection stands for every section
    // without one of its own (as VLC describes its multicast sessions).
    d = Parse(
        "c=IN IP4 239.1.1.1\r\na=control:rtsp://cam/all\r\nm=video 0 RTP/AVP 96\r\n"
        "m=audio 0 RTP/AVP 0\r\nc=IN IP4 239.1.1.2/1\r\na=control:b\r\n");
    // Video has no c= line and gets the session's address. Audio has its own, which wins over the
    // session's, again without the "/1".
    EXPECT_EQ(d.video.connectionAddress, "239.1.1.1");
    EXPECT_EQ(d.video.control, "");
    EXPECT_EQ(d.audio.connectionAddress, "239.1.1.2");
    // The control keeps its case; the attribute name may be in any case.
    d = Parse("m=video 0 RTP/AVP 96\r\nA=CONTROL:TrackID=1\r\n");
    EXPECT_EQ(d.video.control, "TrackID=1");
}

TEST(SdpParser, ParameterSetsAreTakenOnce) {
    SESSION_DESCRIPTION d =
        Parse("m=video 0 RTP/AVP 96\r\na=fmtp:96 sprop-parameter-sets=Z0IAH5WoFAFuQA==\r\n");
    EXPECT_FALSE(d.sps.empty());
    EXPECT_TRUE(d.pps.empty());
    // The second a=fmtp lists the same two sets in swapped order. If it replaced the stored ones
    // by position, sps would begin with 0x68.
    d = Parse(
        "m=video 0 RTP/AVP 96\r\na=fmtp:96 sprop-parameter-sets=Z0IAH5WoFAFuQA==,aM48gA==\r\n"
        "a=fmtp:96 sprop-parameter-sets=aM48gA==,Z0IAH5WoFAFuQA==\r\n");
    EXPECT_EQ(d.sps[0], 0x67);
    EXPECT_EQ(d.pps[0], 0x68);
    // Too large or not Base64: left empty.
    d = Parse("m=video 0 RTP/AVP 96\r\na=fmtp:96 sprop-parameter-sets=" + std::string(344, 'A') + ",!!!\r\n");
    EXPECT_TRUE(d.sps.empty());
    EXPECT_TRUE(d.pps.empty());
}

TEST(SdpParser, Mpeg4ConfigIsHexDecoded) {
    // The config of this video section goes to mpeg4Config, not to the AAC fields. Ten hex digits
    // give five bytes.
    const SESSION_DESCRIPTION d = Parse(
        "m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\na=fmtp:96 "
        "profile-level-id=1;config=000001B001\r\n");
    EXPECT_EQ(d.mpeg4Config, (Bytes{0x00, 0x00, 0x01, 0xB0, 0x01}));
}

TEST(SdpParser, AudioEncodingsGiveTheirFormats) {
    // Codec 1 is what an unrecognised format leaves. For mpeg4-generic the rtpmap gives rate and
    // channels but the mode in a=fmtp decides the codec, so the CELP row keeps 8000 with codec 1.
    // The G726 suffix is in kbit/s: 32 becomes a bitRate of 32000. A channel count that is missing
    // or 0 becomes 1.
    struct {
        const char* rtpmap;
        const char* fmtp;
        uint32_t codec, rate, bitRate;
        uint8_t channels;
    } cases[] = {
        {"0 PCMU/8000", "", 0x4D313137, 8000, 0, 1},
        {"8 PCMA/16000", "", 0x41313137, 16000, 0, 1},
        {"98 G726-32/8000", "", 0x31363237, 8000, 32000, 1},
        {"98 G726-24/8000", "", 0x31363237, 8000, 24000, 1},
        {"98 AAL2-G726-32/8000", "", 1, 0, 0, 1},  // not recognised
        {"97 mpeg4-generic/16000/2", "a=fmtp:97 mode=AAC-hbr\r\n", 0x31434141, 16000, 0, 2},
        {"97 mpeg4-generic/44100/0", "a=fmtp:97 mode=AAC-hbr\r\n", 0x31434141, 44100, 0, 1},
        {"97 mpeg4-generic/8000", "a=fmtp:97 mode=CELP-cbr\r\n", 1, 8000, 0, 1},
        {"97 L16/8000", "", 1, 0, 0, 1},
    };
    for (const auto& c : cases) {
        // The m= line lists payload type 0 in every row, which alone would give PCMU at 8000. An
        // a=rtpmap replaces that even under another number: the L16 row ends with codec 1 and rate
        // 0, with nothing left of PCMU.
        const SESSION_DESCRIPTION d =
            Parse(std::string("m=audio 0 RTP/AVP 0\r\na=rtpmap:") + c.rtpmap + "\r\n" + c.fmtp);
        EXPECT_EQ(d.audioFormat.codec, c.codec) << c.rtpmap;
        EXPECT_EQ(d.audioFormat.sampleRate, c.rate) << c.rtpmap;
        EXPECT_EQ(d.audioFormat.bitRate, c.bitRate) << c.rtpmap;
        EXPECT_EQ(d.audioFormat.channels, c.channels) << c.rtpmap;
        EXPECT_EQ(d.audioFormat.bitsPerSample, 0) << c.rtpmap;
    }
}

// Payload types 0 and 8 have a fixed meaning in the RTP/AVP profile, so the encoding and format
// can be filled in from the number. An a=rtpmap still wins, as the row with 16000 in place of 8000
// shows.
TEST(SdpParser, StaticAudioPayloadTypesNeedNoRtpmap) {
    // As ffmpeg's RTP muxer describes PCMU and PCMA: the m= line alone.
    struct {
        const char* section;
        uint32_t codec, rate;
        const char* encoding;
    } cases[] = {
        {"m=audio 5004 RTP/AVP 0\r\n", 0x4D313137, 8000, "PCMU/8000"},
        {"m=audio 5004 RTP/AVP 8\r\nb=AS:64\r\n", 0x41313137, 8000, "PCMA/8000"},
        {"m=audio 5004 RTP/AVP 8\r\na=rtpmap:8 PCMA/16000\r\n", 0x41313137, 16000, "PCMA/16000"},
        {"m=audio 5004 RTP/AVP 97\r\n", 1, 0, ""},  // dynamic types need their a=rtpmap
        {"m=audio 5004 RTP/AVP 3\r\n", 1, 0, ""},   // GSM: not one of ours
    };
    for (const auto& c : cases) {
        const SESSION_DESCRIPTION d = Parse(std::string("v=0\r\nc=IN IP4 127.0.0.1\r\n") + c.section);
        EXPECT_EQ(d.audioFormat.codec, c.codec) << c.section;
        EXPECT_EQ(d.audioFormat.sampleRate, c.rate) << c.section;
        EXPECT_EQ(d.audio.encoding, c.encoding) << c.section;
        // The section is kept even when its format is unknown, so the port is there in every row.
        EXPECT_EQ(d.audio.port, 5004u) << c.section;
    }
}

TEST(SdpParser, AacLengthsComeFromTheParameterText) {
    // Parameter names match in any case and the space after each semicolon is skipped. The values
    // differ from the default sizeLength of 13, so a parser that ignored the text would be
    // noticed.
    const SESSION_DESCRIPTION d = Parse(
        "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 mpeg4-generic/48000/2\r\n"
        "a=fmtp:97 SizeLength=6; IndexLength=2; IndexDeltaLength=2; CTSDeltaLength=4; mode=AAC-lbr; "
        "config=1190\r\n");
    EXPECT_EQ(d.aac.sizeLength, 6u);
    EXPECT_EQ(d.aac.indexLength, 2u);
    EXPECT_EQ(d.aac.indexDeltaLength, 2u);
    EXPECT_EQ(d.aac.ctsDeltaLength, 4u);
    EXPECT_EQ(d.aac.dtsDeltaLength, 0u);
    EXPECT_EQ(d.aac.config, (Bytes{0x11, 0x90}));
    // The raw parameter text is kept as well, without the payload number and with its spaces and
    // case unchanged.
    EXPECT_EQ(d.aac.formatParameters,
              "SizeLength=6; IndexLength=2; IndexDeltaLength=2; CTSDeltaLength=4; mode=AAC-lbr; config=1190");
}

TEST(SdpParser, EmptyTextAndLineEndings) {
    const SESSION_DESCRIPTION empty = Parse("");
    // An empty text is a successful parse. What is left are the defaults: codec 1 for no known
    // format, and the 13-bit size length that AAC-hbr uses.
    EXPECT_EQ(empty.audioFormat.codec, 1u);
    EXPECT_EQ(empty.aac.sizeLength, 13u);
    // Bare LF line ends read the same as CR LF.
    const SESSION_DESCRIPTION lf = Parse("m=video 0 RTP/AVP 96\na=rtpmap:96 H264/90000\na=control:v\n");
    EXPECT_EQ(lf.video.encoding, "H264/90000");
    EXPECT_EQ(lf.video.control, "v");
}

// Parse is called with its default expectation, so each of these texts must not only be survived
// but also return true. They cover missing fields, numbers too large for an integer type, empty
// parameter values and texts that end without a line break.
TEST(SdpParser, MalformedValuesAreIgnored) {
    const char* inputs[] = {
        "m=\r\n",
        "m=video\r\n",
        "m=video 99999999999999999999 RTP/AVP\r\na=control:x\r\n",
        "m=audio 0 RTP/AVP 0\r\na=rtpmap:\r\n",
        "m=audio 0 RTP/AVP 0\r\na=rtpmap:999 \r\n",
        "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 G726-/\r\n",
        "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 G726-99999999999/8000\r\n",
        "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 mpeg4-generic\r\na=fmtp:0\r\n",
        "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 mpeg4-generic/1/2\r\na=fmtp:0 config=;sizelength=\r\n",
        "m=video 0 RTP/AVP 96\r\na=fmtp:96 sprop-parameter-sets=,\r\n",
        "m=video 0 RTP/AVP 96\r\na=fmtp:96 config=X\r\n",
        "c=\r\nc=IN\r\nc=in ip4 1.2.3.4\r\n",
        "\r\n\r\n\r\r\n\n",
        "a=control",
        "m=video 0 RTP/AVP 96",  // no line end at all
    };
    for (const char* input : inputs)
        Parse(input);
}

}  // namespace
}  // namespace velmora
