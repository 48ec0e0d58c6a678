/*
 * Feeds whole RTSP replies as text to CRTSPResponseParser and checks both the verdict of Parse and
 * the values the getters hold afterwards. Parse takes the request method along with the reply,
 * because the same text can be accepted for one method and refused for another. Results stay in
 * the parser between calls, so several tests read fields after a refused reply or reuse one parser
 * for a second reply. The table-driven tests build a new parser per row, so a value left by one
 * row cannot satisfy the next.
 */
#include "rtsp/rtsp_response_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

TEST(RtspResponseParser, StatusLineAndCSeq) {
    CRTSPResponseParser p;
    EXPECT_TRUE(p.Parse(kRtspOptions, "RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n"));
    EXPECT_EQ(p.GetProtocol(), "RTSP/1.0");
    EXPECT_EQ(p.GetStatusCode(), 200u);
    EXPECT_EQ(p.GetCSeq(), 3u);
    // The next number follows from the one in the reply: CSeq 3 was read, so 4 comes next.
    EXPECT_EQ(p.NextCSeq(), 4u);
}

TEST(RtspResponseParser, StatusOtherThan200Or401IsRefusedButKept) {
    CRTSPResponseParser p;
    EXPECT_FALSE(p.Parse(kRtspDescribe, "RTSP/1.0 404 Not Found\r\nCSeq: 2\r\n\r\n"));
    EXPECT_EQ(p.GetStatusCode(), 404u);
    // A 401 passes even without a WWW-Authenticate header, and the same parser takes it right
    // after a refused reply, so an earlier failure doesn't stick.
    EXPECT_TRUE(p.Parse(kRtspDescribe, "RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\n\r\n"));
    EXPECT_EQ(p.GetStatusCode(), 401u);
}

TEST(RtspResponseParser, SessionHeader) {
    // The timeout column separates two cases that are easy to mix up: with no timeout parameter
    // the value stays 0, while an explicit timeout=0 is replaced by 30. Parse succeeds for all
    // rows, even the one that yields no session id, so a caller has to check the id itself.
    struct {
        const char* line;
        const char* id;
        uint32_t timeout;
    } cases[] = {
        {"Session: 12345678;timeout=60", "12345678", 60},
        {"Session: 12345678", "12345678", 0},
        {"Session: 12345678;timeout=0", "12345678", 30},
        {"Session: 12345678;foo=bar", "", 0},  // parameters without a timeout leave no id
        {"session: abc;timeout=45", "abc", 45},
        {"SESSION:xyz", "xyz", 0},
    };
    for (const auto& c : cases) {
        CRTSPResponseParser p;
        EXPECT_TRUE(p.Parse(kRtspSetup, std::string("RTSP/1.0 200 OK\r\nCSeq: 1\r\n") + c.line + "\r\n\r\n"))
            << c.line;
        EXPECT_EQ(p.GetSessionId(), c.id) << c.line;
        EXPECT_EQ(p.GetSessionTimeout(), c.timeout) << c.line;
    }
}

TEST(RtspResponseParser, HeaderNamesInAnyCase) {
    CRTSPResponseParser p;
    EXPECT_TRUE(p.Parse(kRtspSetup,
                        "RTSP/1.0 200 OK\r\ncseq: 5\r\nTRANSPORT: RTP/AVP/TCP;unicast;interleaved=2-3\r\n"
                        "content-base: rtsp://10.0.0.5/live.sdp/\r\n\r\n"));
    EXPECT_EQ(p.GetCSeq(), 5u);
    EXPECT_EQ(p.GetInterleavedChannel(), 2);
    EXPECT_EQ(p.GetContentBase(), "rtsp://10.0.0.5/live.sdp/");
    // A second reply on the same parser replaces the stored number, 5 becoming 6.
    EXPECT_TRUE(p.Parse(kRtspSetup, "RTSP/1.0 200 OK\r\nCSEQ: 6\r\n\r\n"));
    EXPECT_EQ(p.GetCSeq(), 6u);
}

TEST(RtspResponseParser, TransportHeader) {
    CRTSPResponseParser p;
    // The server_port pair is split at the dash: 6970 is the RTP port and 6971 the RTCP port. The
    // client_port pair in front must not be taken for it.
    EXPECT_TRUE(p.Parse(kRtspSetup,
                        "RTSP/1.0 200 OK\r\nCSeq: 2\r\nTransport: RTP/AVP;unicast;client_port=5000-5001;"
                        "server_port=6970-6971;ssrc=1234ABCD;mode=\"PLAY\"\r\n\r\n"));
    EXPECT_EQ(p.GetServerRtpPort(), 6970u);
    EXPECT_EQ(p.GetServerRtcpPort(), 6971u);
    // Only the first number of the interleaved pair is exposed, here 0 from 0-1. The reply has no
    // CSeq line and is still accepted.
    EXPECT_TRUE(
        p.Parse(kRtspSetup, "RTSP/1.0 200 OK\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n"));
    EXPECT_EQ(p.GetInterleavedChannel(), 0);
    // A server_port value has to be two numbers joined by a dash. A lone 6970 and the non-numeric
    // a-b each make the whole reply fail.
    EXPECT_FALSE(p.Parse(kRtspSetup, "RTSP/1.0 200 OK\r\nTransport: RTP/AVP;server_port=6970\r\n\r\n"));
    EXPECT_FALSE(p.Parse(kRtspSetup, "RTSP/1.0 200 OK\r\nTransport: RTP/AVP;server_port=a-b\r\n\r\n"));
}

TEST(RtspResponseParser, AuthenticationChallenges) {
    // Digest needs both realm and nonce, Basic only a realm. A scheme that isn't recognised
    // doesn't fail the reply; it reports kAuthNone and leaves realm and nonce empty. When Digest
    // is refused for a missing part, the scheme and whatever was read before remain available. The
    // Lobby row shows that a comma inside quotes doesn't end the value and that escaped quotes
    // lose their backslash.
    struct {
        const char* line;
        bool accepted;
        uint32_t scheme;
        const char* realm;
        const char* nonce;
    } cases[] = {
        {"WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\"", true, kAuthDigest, "cam", "abc"},
        {"WWW-Authenticate: Digest realm=cam, nonce=abc", true, kAuthDigest, "cam", "abc"},
        {"WWW-Authenticate: Digest realm=\"Lobby \\\"Cam\\\", Floor 2\", nonce=\"abc\"", true, kAuthDigest,
         "Lobby \"Cam\", Floor 2", "abc"},
        {"WWW-Authenticate: Basic realm=\"cam\"", true, kAuthBasic, "cam", ""},
        {"WWW-Authenticate: NTLM", true, kAuthNone, "", ""},
        {"WWW-Authenticate: digest realm=\"cam\", nonce=\"abc\"", true, kAuthNone, "", ""},  // exact token
        {"WWW-Authenticate: Digest realm=\"cam\"", false, kAuthDigest, "cam", ""},
        {"WWW-Authenticate: Digest", false, kAuthDigest, "", ""},
    };
    for (const auto& c : cases) {
        CRTSPResponseParser p;
        EXPECT_EQ(p.Parse(kRtspDescribe,
                          std::string("RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n") + c.line + "\r\n\r\n"),
                  c.accepted)
            << c.line;
        EXPECT_EQ(p.GetDemandedScheme(), c.scheme) << c.line;
        EXPECT_EQ(p.GetRealm(), c.realm) << c.line;
        EXPECT_EQ(p.GetNonce(), c.nonce) << c.line;
    }
}

TEST(RtspResponseParser, DescribeBodyIsTheSessionDescription) {
    const std::string sdp =
        "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=1\r\n";
    CRTSPResponseParser p;
    // Content-Length is computed from the body, so the length stays right if the SDP text is
    // edited.
    EXPECT_TRUE(p.Parse(kRtspDescribe,
                        "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Type: application/sdp\r\n"
                        "Content-Length: " +
                            std::to_string(sdp.size()) + "\r\n\r\n" + sdp));
    EXPECT_EQ(p.GetContentType(), "application/sdp");
    // The description keeps the values without their prefixes: the control line gives trackID=1,
    // and the rtpmap line gives H264/90000 without payload type 96.
    EXPECT_EQ(p.GetDescription().video.control, "trackID=1");
    EXPECT_EQ(p.GetDescription().video.encoding, "H264/90000");
    // Content-Length 0: accepted, no media.
    CRTSPResponseParser q;
    EXPECT_TRUE(q.Parse(kRtspDescribe, "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_TRUE(q.GetDescription().video.control.empty());
    // A body that is not acceptable SDP fails DESCRIBE but not another method.
    const std::string bad = "a=fmtp:96 x\r\n";
    // The announced length, 13 bytes, matches the body exactly, so the DESCRIBE failure below
    // comes from the SDP content and not from a short body. The fmtp line has no media line before
    // it.
    const std::string reply =
        "RTSP/1.0 200 OK\r\nContent-Length: " + std::to_string(bad.size()) + "\r\n\r\n" + bad;
    EXPECT_FALSE(q.Parse(kRtspDescribe, reply));
    EXPECT_TRUE(q.Parse(kRtspOptions, reply));
}

TEST(RtspResponseParser, ResetClearsEverything) {
    CRTSPResponseParser p;
    // The reply sets the checked fields to non-default values first; otherwise the checks after
    // Reset would pass without anything being cleared. Parse's own result doesn't matter here.
    p.Parse(kRtspDescribe,
            "RTSP/1.0 401 Unauthorized\r\nCSeq: 9\r\nSession: s;timeout=10\r\nContent-Base: rtsp://x/\r\n"
            "WWW-Authenticate: Digest realm=r, nonce=n\r\n\r\n");
    p.Reset();
    EXPECT_EQ(p.GetCSeq(), 0u);
    EXPECT_EQ(p.GetStatusCode(), 0u);
    EXPECT_EQ(p.GetSessionId(), "");
    EXPECT_EQ(p.GetSessionTimeout(), 0u);
    EXPECT_EQ(p.GetContentBase(), "");
    EXPECT_EQ(p.GetDemandedScheme(), kAuthNone);
    EXPECT_EQ(p.GetRealm(), "");
    EXPECT_EQ(p.GetNonce(), "");
}

// Replies that must be refused without reading past their text.
TEST(RtspResponseParser, MalformedRepliesAreRefused) {
    const std::string longToken(200, 'R');
    // Each reply breaks one stage of parsing: status line, header value, end of headers, or body.
    // The length 11 in the last row equals the size of its body, so that row reaches the SDP check
    // instead of failing on length. The row whose headers never end is refused because it
    // announces a body.
    struct {
        const char* name;
        std::string reply;
        uint32_t method;
    } cases[] = {
        {"empty", "", kRtspOptions},
        {"no status code", "RTSP/1.0 OK\r\n\r\n", kRtspOptions},
        {"status line only, no line end", "RTSP/1.0 200", kRtspOptions},
        {"token too long", longToken + " 200 OK\r\n\r\n", kRtspOptions},
        {"bad CSeq", "RTSP/1.0 200 OK\r\nCSeq: x\r\n\r\n", kRtspOptions},
        {"CSeq with blank before colon", "RTSP/1.0 200 OK\r\nCSeq : 1\r\n\r\n", kRtspOptions},
        {"bad Content-Length", "RTSP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n", kRtspOptions},
        {"body announced, headers never end", "RTSP/1.0 200 OK\r\nContent-Length: 10\r\n", kRtspDescribe},
        {"huge Content-Length, short body",
         "RTSP/1.0 200 OK\r\nContent-Length: 99999999999\r\n\r\nv=0\r\na=fmtp:1\r\n", kRtspDescribe},
        {"fmtp before media", "RTSP/1.0 200 OK\r\nContent-Length: 11\r\n\r\na=fmtp:96\r\n", kRtspDescribe},
    };
    for (const auto& c : cases) {
        CRTSPResponseParser p;
        EXPECT_FALSE(p.Parse(c.method, c.reply)) << c.name;
    }
}

TEST(RtspResponseParser, OddButHarmlessLinesAreAccepted) {
    // These cover a line without a colon, an empty header name, empty values and unknown headers.
    // An unreadable interleaved value is tolerated, unlike an unreadable server_port, which fails
    // the reply. Without a Content-Length, a missing blank line at the end is tolerated too.
    const char* replies[] = {
        "RTSP/1.0 200 OK\r\nX\r\n:\r\nA:\r\nDate: Tue, 01 Jan 2030 00:00:00 GMT\r\nServer: cam\r\n\r\n",
        "RTSP/1.0 200 OK\r\nContent-Base: none\r\nContent-Type:\r\nSession:\r\n\r\n",
        "RTSP/1.0 200 OK\r\nRTP-Info: url=rtsp://x/t;seq=1;rtptime=2\r\nRange: npt=0-\r\n\r\n",
        "RTSP/1.0 200 OK\r\nTransport: RTP/AVP;interleaved=x\r\n\r\n",
        "RTSP/1.0 200 OK\r\nCSeq: 1",  // the header block never ends: no body, accepted
    };
    for (const char* reply : replies) {
        CRTSPResponseParser p;
        EXPECT_TRUE(p.Parse(kRtspSetup, reply)) << reply;
    }
}

}  // namespace
}  // namespace velmora
