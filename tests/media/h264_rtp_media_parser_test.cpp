#include "media/h264_rtp_media_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "media/h264_sps_reader.h"
#include "media_test_util.h"

namespace tessarine::test {
namespace {

using velmora::CH264RTPMediaParser;
namespace ip = velmora::ipcapture;
using Harness = ParserHarness<CH264RTPMediaParser>;

// A three-byte start code and a two-byte unit of type 9 (0x09 & 0x1F). These five bytes are what
// takes a full frame over the limit in a test below.
const Bytes kAud = {0, 0, 1, 0x09, 0x30};

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The NAL units of a delivered frame, without the delimiter the parser appends.
std::vector<Bytes> DeliveredUnits(const DeliveredFrame& frame) {
    EXPECT_GE(frame.bytes.size(), kAud.size());
    EXPECT_TRUE(std::equal(kAud.begin(), kAud.end(), frame.bytes.end() - kAud.size())) << "no trailing AUD";
    return SplitNalUnits(Bytes(frame.bytes.begin(), frame.bytes.end() - kAud.size()));
}

bool HasUnit(const std::vector<Bytes>& units, uint8_t type) {
    return std::any_of(units.begin(), units.end(), [&](const Bytes& u) { return (u[0] & 0x1F) == type; });
}

std::vector<Bytes> WithoutParameterSets(std::vector<Bytes> units) {
    std::erase_if(units, [](const Bytes& u) { return (u[0] & 0x1F) == 7 || (u[0] & 0x1F) == 8; });
    return units;
}

// The parser gets the capture; the source file supplies the access units expected from it. A null
// codecData also selects the stricter comparison, in which the parameter sets have to match as
// well.
struct StreamCase {
    const char* capture;
    const char* source;
    uint32_t width;
    uint32_t height;
    uint32_t sizeClass;
    const char* codecData;  // NAME for NAME.sps and NAME.pps, or null for in-band parameter sets
};

class H264Streams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(H264Streams, EveryAccessUnitIsDeliveredWithItsBytesCodeAndSize) {
    const StreamCase& c = GetParam();
    auto source = SplitAccessUnits(ReadFixture(c.source));
    Bytes sps, pps;
    Harness h;
    if (c.codecData) {
        sps = ReadFixture(std::string(c.codecData) + ".sps");
        pps = ReadFixture(std::string(c.codecData) + ".pps");
        // The sets have to be in place before the first packet, because the capture does not bring
        // its own: the test after this suite feeds the same packets without this call and gets no
        // frame.
        h.parser->SetCodecData(sps, pps, {});
    }
    h.Feed(ReadCapture(c.capture));

    ASSERT_EQ(h.client.frames.size(), source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const DeliveredFrame& f = h.client.frames[i];
        auto units = DeliveredUnits(f);
        bool key = HasUnit(source[i], 5);
        if (c.codecData) {
            // The parser may add the SDP's sets to a frame, so sets are left out on both sides and
            // the remaining units have to agree in content and order.
            EXPECT_EQ(WithoutParameterSets(units), WithoutParameterSets(source[i]));
            if (key) {  // the SDP's parameter sets lead the frame
                ASSERT_GE(units.size(), 2u);
                EXPECT_EQ(units[0], sps);
                EXPECT_EQ(units[1], pps);
            }
        } else {
            EXPECT_EQ(units, source[i]);
        }
        EXPECT_EQ(f.codec, key ? ip::kCodecH264Key : ip::kCodecH264);
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, c.height);
        EXPECT_EQ(f.sizeClass, c.sizeClass);
        EXPECT_TRUE(f.captureTimeSet);
        EXPECT_EQ(f.sourceName, "Tessarine");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, H264Streams,
    ::testing::Values(
        StreamCase{"h264/inband_baseline.ffmpeg.rtp", "h264/inband_baseline.h264", 176, 144, 1, nullptr},
        StreamCase{"h264/inband_baseline.gst.rtp", "h264/inband_baseline.h264", 176, 144, 1, nullptr},
        StreamCase{"h264/outband_main.ffmpeg.rtp", "h264/outband_main.h264", 320, 240, 2,
                   "h264/outband_main"},
        StreamCase{"h264/crop_1080p.ffmpeg.rtp", "h264/crop_1080p.h264", 1920, 1080, 4, nullptr},
        StreamCase{"h264/high_cqm.gst.rtp", "h264/high_cqm.h264", 320, 240, 2, nullptr},
        StreamCase{"h264/interlaced.gst.rtp", "h264/interlaced.h264", 320, 240, 2, nullptr},
        StreamCase{"h264/sei_first.gst.rtp", "h264/sei_first.h264", 320, 240, 2, nullptr}),
    [](const auto& info) {
        std::string name = info.param.capture;
        // Drops the five characters of the folder and the four of the extension:
        // h264/sei_first.gst.rtp has 22, which leaves the 13 of sei_first.gst. The dot is then
        // replaced because GoogleTest accepts only letters, digits and underscores here.
        name = name.substr(5, name.size() - 9);
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

TEST(H264RTPMediaParser, WithoutParameterSetsAnywhereNothingIsDelivered) {
    Harness h;
    h.Feed(ReadCapture("h264/outband_main.ffmpeg.rtp"));
    EXPECT_TRUE(h.client.frames.empty());
}

// Damage to a real capture: which source frames come out.
struct DamageCase {
    const char* name;
    const char* capture;  // NAME.SENDER: NAME.SENDER.rtp, sent from NAME.h264
    // Changes the packet list; returns the index of the first source frame it damaged.
    size_t (*damage)(std::vector<Bytes>& packets, const std::vector<size_t>& frameOf);
    bool damagedFrameDelivered;  // the damaged frame itself comes out (cut short)
    uint32_t packetsLost;        // as the parser counts them
    uint32_t framesRemoved = 0;  // whole frames the damage took away
};

// The packets of the first source frame at or after `from` that is a P frame of `packets`
// packets or more.
std::vector<size_t> PacketsOfPFrame(const std::vector<Bytes>& packets, const std::vector<size_t>& frameOf,
                                    size_t from, size_t count) {
    for (size_t frame = from; frame <= frameOf.back(); ++frame) {
        std::vector<size_t> found;
        bool key = false;
        for (size_t i = 0; i < packets.size(); ++i) {
            if (frameOf[i] != frame)
                continue;
            found.push_back(i);
            const uint8_t type = packets[i][12] & 0x1F;
            key |= type == 5 || type == 7 || (type == 28 && (packets[i][13] & 0x1F) == 5) || type == 24;
        }
        if (!key && found.size() >= count)
            return found;
    }
    ADD_FAILURE() << "no such P frame";
    return {0};
}

size_t EraseAll(std::vector<Bytes>& p, const std::vector<size_t>& f, const std::vector<size_t>& which) {
    for (size_t k = which.size(); k-- > 0;)
        p.erase(p.begin() + which[k]);
    return f[which.front()];
}

// The first FU-A start (or middle) fragment without the marker after the first frame.
size_t FindFragment(const std::vector<Bytes>& packets, const std::vector<size_t>& frameOf, bool start) {
    for (size_t i = 0; i < packets.size(); ++i) {
        // The offsets assume the fixed 12-byte RTP header: p[1] has the marker in its top bit,
        // p[12] is the FU indicator and p[13] the FU header. Packets have to be at least 14 bytes
        // long, as p[13] is read before the type is known.
        const Bytes& p = packets[i];
        bool isStart = p[13] & 0x80, isEnd = p[13] & 0x40;
        // Type 28 is FU-A. Leaving out frame 0 keeps one intact key frame ahead of the damage, and
        // leaving out packets with the marker keeps the frame's end where it was.
        if (frameOf[i] >= 1 && (p[12] & 0x1F) == 28 && !(p[1] & 0x80) &&
            (start ? isStart : !isStart && !isEnd))
            return i;
    }
    ADD_FAILURE() << "no such fragment";
    return 0;
}

Bytes AnnexB(const std::vector<Bytes>& units) {
    Bytes out;
    for (const auto& u : units) {
        out.insert(out.end(), {0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

const char* const kBaseline = "h264/inband_baseline.gst";

const DamageCase kDamageCases[] = {
    {"MissingMiddleFragment", kBaseline,
     [](std::vector<Bytes>& p, const std::vector<size_t>& f) {
         size_t i = FindFragment(p, f, false);
         size_t frame = f[i];
         p.erase(p.begin() + i);
         return frame;
     },
     false, 1},
    {"MissingFirstFragment", kBaseline,
     [](std::vector<Bytes>& p, const std::vector<size_t>& f) {
         size_t i = FindFragment(p, f, true);
         size_t frame = f[i];
         p.erase(p.begin() + i);
         return frame;
     },
     false, 1},
    {"RepeatedPacket", kBaseline,
     [](std::vector<Bytes>& p, const std::vector<size_t>& f) {
         size_t i = FindFragment(p, f, false);
         // The copy goes in front of the original with the same sequence number. Nothing is
         // missing, so the loss count stays 0, yet the frame is given up. vector::insert allows
         // its argument to be an element of the same vector.
         p.insert(p.begin() + i, p[i]);
         return f[i];
     },
     false, 0},
    {"MarkerOnAMiddleFragment", kBaseline,
     [](std::vector<Bytes>& p, const std::vector<size_t>& f) {
         size_t i = FindFragment(p, f, true);
         // The marker ends the frame at this start fragment. What has arrived by then is
         // delivered; the fragments that follow have no start, so delivery stops until a key
         // frame.
         SetMarker(p[i], true);
         return f[i];
     },
     true, 0},
    // Between two complete pictures, but a reference picture is gone with it.
    {"WholeReferencePictureLost", "h264/sei_first.gst",
     [](std::vector<Bytes>& p, const std::vector<size_t>& f) {
         return EraseAll(p, f, PacketsOfPFrame(p, f, 2, 1));
     },
     false, 1, 1},
    {"WholeMultiPacketPictureLost", kBaseline,
     [](std::vector<Bytes>& p, const std::vector<size_t>& f) {
         return EraseAll(p, f, PacketsOfPFrame(p, f, 1, 2));
     },
     false, 2, 1},
    {"MarkerPacketLost", kBaseline,
     [](std::vector<Bytes>& p, const std::vector<size_t>& f) {
         std::vector<size_t> frame = PacketsOfPFrame(p, f, 1, 2);
         return EraseAll(p, f, {frame.back()});
     },
     false, 1, 1},  // the capture has one time stamp: without its marker the frame runs into the next
    // A stream that may code fields: a lost second field shares frame_num with the first, so it
    // cannot be told apart from a lost SEI.
    {"SeiBeforeAFieldPictureLost", "h264/interlaced.gst",
     [](std::vector<Bytes>& p, const std::vector<size_t>& f) {
         for (size_t i = 1; i < p.size(); ++i)
             if ((p[i][12] & 0x1F) == 6 && f[i] >= 1 && (p[i + 1][12] & 0x1F) == 1)
                 return EraseAll(p, f, {i});
         ADD_FAILURE() << "no SEI before a P picture";
         return size_t{0};
     },
     false, 1},
};

class H264Damage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(H264Damage, DropsTheDamagedFramesAndResumesAtTheNextKeyFrame) {
    const std::string capture = GetParam().capture;
    auto source = SplitAccessUnits(ReadFixture(capture.substr(0, capture.rfind('.')) + ".h264"));
    auto packets = ReadCapture(capture + ".rtp");
    // Source frame of each packet: a marker ends each.
    std::vector<size_t> frameOf;
    size_t frame = 0;
    for (const auto& p : packets) {
        frameOf.push_back(frame);
        frame += p[1] >> 7;
    }
    ASSERT_EQ(frame, source.size());

    size_t damaged = GetParam().damage(packets, frameOf);
    ASSERT_LT(damaged, source.size());
    size_t nextKey = damaged + 1;
    while (nextKey < source.size() && !HasUnit(source[nextKey], 5))
        ++nextKey;
    ASSERT_LT(nextKey, source.size());

    Harness h;
    h.Feed(packets);

    std::vector<size_t> expected;
    for (size_t i = 0; i < source.size(); ++i)
        if (i < damaged || i >= nextKey || (i == damaged && GetParam().damagedFrameDelivered))
            expected.push_back(i);
    ASSERT_EQ(h.client.frames.size(), expected.size());
    // Every frame that arrived at least in part and did not come out counts as dropped; so
    // does the rest of one cut short by an early marker.
    EXPECT_EQ(h.parser->GetPacketsLost(), GetParam().packetsLost);
    EXPECT_EQ(h.parser->GetFramesDropped(), source.size() - expected.size() - GetParam().framesRemoved +
                                                (GetParam().damagedFrameDelivered ? 1 : 0));
    for (size_t j = 0; j < expected.size(); ++j) {
        SCOPED_TRACE("delivered frame " + std::to_string(j));
        auto units = DeliveredUnits(h.client.frames[j]);
        if (expected[j] == damaged) {  // the part before the early marker
            const Bytes& got = h.client.frames[j].bytes;
            Bytes whole = AnnexB(source[damaged]);
            ASSERT_LT(got.size() - kAud.size(), whole.size());
            EXPECT_TRUE(std::equal(got.begin(), got.end() - kAud.size(), whole.begin()));
        } else {
            EXPECT_EQ(units, source[expected[j]]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Capture, H264Damage, ::testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Gaps in a stream like the simulated camera's (x264 behind GStreamer's payloader): a delimiter in
// a packet of its own before every picture, SPS and PPS before each IDR picture, one slice per
// picture. Pictures: I (IDR), P (reference), p (non-reference), n (non-reference behind a PPS
// of its own), K (reference P picture behind an SPS and a PPS); each gets the frame_num a
// conforming encoder gives it. Lost packets are named by picture and part: 'a' its delimiter,
// 's' its slice (or the slice's first FU-A fragment), 't' the slice's second fragment, 'q' its
// SPS, 'r' its PPS.
struct GapCase {
    const char* name;
    const char* pictures;
    std::vector<std::pair<int, char>> lost;
    const char* delivered;  // the pictures that come out, by index
    bool sessionSets = false;
    bool delimiters = true;
    bool fragmented = false;  // every slice in two FU-A fragments
};

void PrintTo(const GapCase& c, std::ostream* os) {
    *os << c.name;
}

class BitWriter {
  public:
    void Bits(uint32_t value, unsigned count) {
        for (unsigned i = count; i-- > 0;)
            bits.push_back((value >> i) & 1);
    }
    void UE(uint32_t value) {
        unsigned n = 0;
        while ((value + 1) >> (n + 1))
            ++n;
        Bits(0, n);
        Bits(value + 1, n + 1);
    }
    // With the stop bit, filler and emulation prevention.
    Bytes Nal(uint8_t header) {
        Bits(1, 1);
        while (bits.size() % 8)
            bits.push_back(0);
        Bytes out = {header};
        for (size_t i = 0; i < bits.size(); i += 8) {
            uint8_t byte = 0;
            for (size_t j = 0; j < 8; ++j)
                byte = static_cast<uint8_t>(byte << 1 | bits[i + j]);
            if (out.size() >= 3 && out[out.size() - 1] == 0 && out[out.size() - 2] == 0 && byte <= 3)
                out.push_back(3);
            out.push_back(byte);
        }
        out.insert(out.end(), {0xAA, 0x55, 0xAA});
        return out;
    }
    std::vector<uint8_t> bits;
};

class H264Gaps : public ::testing::TestWithParam<GapCase> {};

TEST_P(H264Gaps, GoOnOnlyWhereNothingAPictureNeedsWasLost) {
    const GapCase& c = GetParam();
    const Bytes sps = ReadFixture("h264/outband_main.sps"), pps = ReadFixture("h264/outband_main.pps");
    velmora::CH264SPSReader reader;
    ASSERT_TRUE(reader.Parse(sps.data() + 1, sps.size() - 1));
    ASSERT_EQ(reader.GetLog2MaxFrameNum(), 4u);
    const uint32_t maxFrameNum = 1u << 4;
    Harness h;
    if (c.sessionSets)
        h.parser->SetCodecData(sps, pps, {});
    uint16_t seq = 100;
    uint32_t frameNum = 0;
    std::vector<Bytes> sent;  // the units of each picture, as delivered
    const std::string pictures = c.pictures;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const char kind = pictures[i];
        const uint32_t ts = static_cast<uint32_t>(i) * 3600;
        BitWriter slice;
        slice.UE(0);                    // first_mb_in_slice
        slice.UE(kind == 'I' ? 7 : 5);  // slice_type
        slice.UE(0);                    // pic_parameter_set_id
        slice.Bits(kind == 'I' ? 0 : frameNum, 4);
        if (kind == 'I') {
            slice.UE(static_cast<uint32_t>(i));  // idr_pic_id
            frameNum = 1;
        } else if (kind == 'P' || kind == 'K') {
            frameNum = (frameNum + 1) % maxFrameNum;
        }
        slice.Bits(static_cast<uint32_t>(i) + 1, 8);  // tells the pictures apart
        const uint8_t header = kind == 'I' ? 0x65 : kind == 'P' || kind == 'K' ? 0x41 : 0x01;
        std::vector<std::pair<char, Bytes>> parts;
        if (c.delimiters)
            parts.push_back({'a', {0x09, 0x10}});
        if (kind == 'I' || kind == 'K')
            parts.insert(parts.end(), {{'q', sps}, {'r', pps}});
        if (kind == 'n')
            parts.push_back({'r', pps});
        const Bytes nal = slice.Nal(header);
        if (c.fragmented) {
            const uint8_t indicator = static_cast<uint8_t>((header & 0xE0) | 28), type = header & 0x1F;
            const size_t half = nal.size() / 2;
            Bytes start = {indicator, static_cast<uint8_t>(0x80 | type)},
                  end = {indicator, static_cast<uint8_t>(0x40 | type)};
            start.insert(start.end(), nal.begin() + 1, nal.begin() + half);
            end.insert(end.end(), nal.begin() + half, nal.end());
            parts.insert(parts.end(), {{'s', start}, {'t', end}});
        } else {
            parts.push_back({'s', nal});
        }
        Bytes units;
        for (size_t k = 0; k < parts.size(); ++k) {
            const auto& [part, unit] = parts[k];
            const bool lost =
                std::find(c.lost.begin(), c.lost.end(), std::pair<int, char>(int(i), part)) != c.lost.end();
            Bytes datagram = MakeRtp(seq++, ts, k + 1 == parts.size(), unit);
            if (!lost) {
                h.Feed(datagram);
                if (part == 't') {  // what a wrongly delivered part of the picture would look like
                    units.insert(units.end(), unit.begin() + 2, unit.end());
                    continue;
                }
                units.insert(units.end(), {0, 0, 1});
                if (part == 's' && c.fragmented) {
                    units.push_back(header);
                    units.insert(units.end(), unit.begin() + 2, unit.end());
                } else {
                    units.insert(units.end(), unit.begin(), unit.end());
                }
            }
        }
        sent.push_back(units);
    }
    std::string delivered;
    for (const auto& f : h.client.frames) {
        Bytes body(f.bytes.begin(), f.bytes.end() - kAud.size());
        auto it = std::find_if(sent.begin(), sent.end(), [&](const Bytes& units) {
            return !units.empty() && body.size() >= units.size() &&
                   std::equal(units.rbegin(), units.rend(), body.rbegin());
        });
        delivered += it == sent.end() ? '?' : static_cast<char>('0' + (it - sent.begin()));
    }
    EXPECT_EQ(delivered, c.delivered);
    // Pictures of which something arrived and nothing came out count as dropped.
    size_t wholeLost = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        size_t gone = 0;
        for (const auto& l : c.lost)
            gone += l.first == static_cast<int>(i);
        wholeLost += gone == (pictures[i] == 'I' || pictures[i] == 'K' ? 3u
                              : pictures[i] == 'n'                     ? 2u
                                                                       : 1u) +
                                 (c.delimiters ? 1 : 0) + (c.fragmented ? 1 : 0);
    }
    EXPECT_EQ(h.parser->GetFramesDropped(), pictures.size() - std::string(c.delivered).size() - wholeLost);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, H264Gaps,
    ::testing::Values(
        GapCase{"NothingLost", "IPPpPIPP", {}, "01234567"},
        GapCase{"ALostDelimiterCostsNothing", "IPPPIPP", {{2, 'a'}, {6, 'a'}}, "0123456"},
        GapCase{"LostDelimitersOfEveryPictureCostNothing",
                "IPPPPP",
                {{2, 'a'}, {3, 'a'}, {4, 'a'}, {5, 'a'}},
                "012345"},
        GapCase{"ALostNonReferencePictureCostsOnlyItself", "IPPpPP", {{3, 'a'}, {3, 's'}}, "01245"},
        GapCase{"ALostReferencePictureWaitsForTheKeyFrame", "IPPPPIP", {{3, 'a'}, {3, 's'}}, "01256"},
        GapCase{"ALostSliceWaitsForTheKeyFrame", "IPPPPIP", {{3, 's'}}, "01256"},
        // A lost picture with memory_management_control_operation 5 would make the next one
        // frame_num 1 too: a gap that can hold a picture right after the key frame proves nothing.
        // One that cannot (a lost delimiter, when every picture has its own) costs nothing.
        GapCase{"APictureLostRightAfterTheKeyFrameWaits", "IpPIP", {{1, 'a'}, {1, 's'}}, "034"},
        GapCase{"ADelimiterLostRightAfterTheKeyFrameCostsNothing", "IPPIP", {{1, 'a'}}, "01234"},
        GapCase{"WithoutDelimitersAPacketLostRightAfterTheKeyFrameWaits",
                "IpPIP",
                {{1, 's'}},
                "034",
                false,
                false},
        GapCase{"WithoutDelimitersALostNonReferencePictureCostsOnlyItself",
                "IPPpPP",
                {{3, 's'}},
                "01245",
                false,
                false},
        GapCase{
            "ADelimiterLostAsFrameNumComesRound", "IPPPPPPPPPPPPPPPPP", {{16, 'a'}}, "0123456789:;<=>?@A"},
        GapCase{"AKeyFrameWithoutItsSpsTakesTheSessionSets", "IPPIPP", {{3, 'q'}}, "012345", true},
        GapCase{"AKeyFrameWithoutItsPpsTakesTheSessionSets", "IPPIPP", {{3, 'r'}}, "012345", true},
        GapCase{"AKeyFrameWithoutItsPpsAndNoSessionSetsIsDropped", "IPPIPPIP", {{3, 'r'}}, "01267"},
        GapCase{"AKeyFrameWithoutItsSpsAndNoSessionSetsIsDropped", "IPPIPPIP", {{3, 'q'}}, "01267"},
        // Parameter sets in front of a P picture make no key frame of it.
        GapCase{"NothingLostWithParameterSetsBeforePPictures", "IPKPK", {}, "01234"},
        GapCase{
            "APPictureWithParameterSetsAfterALostReferenceWaits", "IPPKPIP", {{2, 'a'}, {2, 's'}}, "0156"},
        GapCase{"APPictureWithParameterSetsEndsNoWait", "IPPKPIP", {{2, 's'}}, "0156"},
        GapCase{"APPictureWithParameterSetsAfterALostDelimiterGoesOn", "IPKP", {{2, 'a'}}, "0123"},
        // Inside a picture: a non-reference one is given up alone, a reference one is needed.
        GapCase{"ALostLastFragmentOfANonReferencePictureCostsOnlyItself",
                "IPPpPP",
                {{3, 't'}},
                "01245",
                false,
                true,
                true},
        GapCase{"ALostFirstFragmentOfANonReferencePictureCostsOnlyItself",
                "IPPpPP",
                {{3, 's'}},
                "01245",
                false,
                true,
                true},
        GapCase{"WithoutDelimitersALostFirstFragmentOfANonReferencePictureCostsOnlyItself",
                "IPPpPpP",
                {{3, 's'}, {5, 't'}},
                "01246",
                false,
                false,
                true},
        GapCase{"ALostFragmentOfAReferencePictureWaitsForTheKeyFrame",
                "IPPPPIP",
                {{3, 't'}},
                "01256",
                false,
                true,
                true},
        GapCase{"ANonReferencePictureCutWithTheStartOfTheNextWaitsForTheKeyFrame",
                "IPPpPPIP",
                {{3, 't'}, {4, 'a'}, {4, 's'}},
                "01267",
                false,
                true,
                true},
        GapCase{"ANonReferencePictureCutWithTheWholeNextWaitsForTheKeyFrame",
                "IPPpPPIP",
                {{3, 't'}, {4, 'a'}, {4, 's'}, {4, 't'}},
                "01267",
                false,
                true,
                true},
        // A picture parameter set may change with any picture, and the ones after it may use it.
        GapCase{"ANonReferencePictureWithAPpsOfItsOwnWaitsForTheKeyFrame",
                "IPPnPPIP",
                {{3, 't'}},
                "01267",
                false,
                true,
                true},
        GapCase{"ANonReferencePictureCutWithTheNextDelimiterCostsOnlyItself",
                "IPPpPP",
                {{3, 't'}, {4, 'a'}},
                "01245",
                false,
                true,
                true}),
    [](const auto& info) { return std::string(info.param.name); });

// Synthetic streams around the real parameter sets of a 320x240 stream.
class H264Synthetic : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so the sets are read again and seq starts at
    // 10 every time.
    void SetUp() override {
        sps = ReadFixture("h264/outband_main.sps");
        pps = ReadFixture("h264/outband_main.pps");
    }
    // SPS, PPS and an IDR slice as single NAL units; the slice has the marker.
    void KeyFrame(Harness& h, uint32_t ts) {
        h.Feed(MakeRtp(seq++, ts, false, sps));
        h.Feed(MakeRtp(seq++, ts, false, pps));
        h.Feed(MakeRtp(seq++, ts, true, idr));
    }
    void PFrame(Harness& h, uint32_t ts) { h.Feed(MakeRtp(seq++, ts, true, slice)); }

    Bytes sps, pps;
    Bytes idr = {0x65, 0x88, 0x84, 0x21, 0x43};
    Bytes slice = {0x41, 0x9a, 0x02, 0x03};
    uint16_t seq = 10;
};

TEST_F(H264Synthetic, KeyFrameThenPFramesCarryCodesAndTheSpsSize) {
    Harness h;
    KeyFrame(h, 0);
    PFrame(h, 3600);
    ASSERT_EQ(h.client.frames.size(), 2u);
    Bytes sc = {0, 0, 1};
    EXPECT_EQ(h.client.frames[0].bytes, Concat({sc, sps, sc, pps, sc, idr, kAud}));
    EXPECT_EQ(h.client.frames[0].codec, ip::kCodecH264Key);
    EXPECT_EQ(h.client.frames[1].bytes, Concat({sc, slice, kAud}));
    EXPECT_EQ(h.client.frames[1].codec, ip::kCodecH264);
    for (const auto& f : h.client.frames) {
        EXPECT_EQ(f.width, 320u);
        EXPECT_EQ(f.height, 240u);
        EXPECT_EQ(f.sizeClass, 2u);
    }
}

TEST_F(H264Synthetic, PFramesBeforeTheFirstKeyFrameAreDropped) {
    Harness h;
    PFrame(h, 0);
    PFrame(h, 3600);
    KeyFrame(h, 7200);
    ASSERT_EQ(h.client.frames.size(), 1u);
    EXPECT_EQ(h.client.frames[0].codec, ip::kCodecH264Key);
    EXPECT_EQ(h.parser->GetFramesDropped(), 0u) << "the stream's start is no loss";
    EXPECT_EQ(h.parser->GetPacketsLost(), 0u);
}

TEST_F(H264Synthetic, AStreamStartsAtAnIdrOrIPictureNotAtParameterSetsBeforeAPPicture) {
    const Bytes iSlice = {0x61, 0x88, 0x84, 0x21, 0x43};  // non-IDR, slice_type 7
    for (const bool intra : {false, true}) {
        SCOPED_TRACE(intra ? "I picture" : "P picture");
        Harness h;
        h.Feed(MakeRtp(seq++, 0, false, sps));
        h.Feed(MakeRtp(seq++, 0, false, pps));
        h.Feed(MakeRtp(seq++, 0, true, intra ? iSlice : slice));
        PFrame(h, 3600);
        ASSERT_EQ(h.client.frames.size(), intra ? 2u : 0u);
        KeyFrame(h, 7200);
        EXPECT_EQ(h.client.frames.size(), intra ? 3u : 1u);
        EXPECT_EQ(h.client.frames.front().codec, ip::kCodecH264Key);
    }
}

TEST_F(H264Synthetic, AShortParameterSetPacketWithTheMarkerDoesNotEndTheFrame) {
    Harness h;
    Bytes sps20 = sps;
    sps20.resize(20, 0);
    // Both parameter sets carry the marker and the slice's timestamp. If either ended a frame, the
    // sets would be separated from the IDR slice and the dropped count below would rise.
    h.Feed(MakeRtp(seq++, 0, true, sps20));
    h.Feed(MakeRtp(seq++, 0, true, pps));
    EXPECT_TRUE(h.client.frames.empty());
    h.Feed(MakeRtp(seq++, 0, true, idr));
    ASSERT_EQ(h.client.frames.size(), 1u);
    EXPECT_EQ(SplitNalUnits(h.client.frames[0].bytes).size(), 4u);  // SPS, PPS, IDR, AUD
    EXPECT_EQ(h.parser->GetFramesDropped(), 0u) << "the early markers end no frame";
}

TEST_F(H264Synthetic, AGapDropsTheFrameAndWaitsForTheNextKeyFrame) {
    Harness h;
    KeyFrame(h, 0);
    // Packets 10, 11, 13 of one frame.
    seq = 10;
    Bytes fuStart = {0x7c, 0x81, 1, 2, 3}, fuMiddle = {0x7c, 0x01, 4, 5}, fuEnd = {0x7c, 0x41, 6, 7};
    h.Feed(MakeRtp(10, 3600, false, fuStart));
    h.Feed(MakeRtp(11, 3600, false, fuMiddle));
    h.Feed(MakeRtp(13, 3600, true, fuEnd));
    EXPECT_EQ(h.client.frames.size(), 1u);
    seq = 14;
    PFrame(h, 7200);
    EXPECT_EQ(h.client.frames.size(), 1u);
    KeyFrame(h, 10800);
    EXPECT_EQ(h.client.frames.size(), 2u);
    EXPECT_EQ(h.parser->GetFramesDropped(), 2u) << "the frame with the gap and the P frame after it";
}

TEST_F(H264Synthetic, DamagedPayloadsResetTheParser) {
    struct Case {
        const char* name;
        Bytes payload;
    };
    // The third case traced: 0x18 is a STAP-A, size 0x0004 takes the bytes 41 9a 00 10, and the
    // next two bytes read as size 0x4101, or 16641, with nothing left behind them. A complete
    // first unit does not save the packet.
    const Case cases[] = {
        {"single NAL unit of 2 bytes", {0x41, 0x9a}},
        {"STAP-A of 3 bytes", {0x18, 0x00, 0x01}},
        {"STAP-A inner size beyond the packet", {0x18, 0x00, 0x04, 0x41, 0x9a, 0x00, 0x10, 0x41, 0x01}},
        {"FU-A of 2 bytes", {0x7c, 0x81}},
        {"FU-A without its start fragment", {0x7c, 0x01, 9, 9, 9}},
        {"STAP-B", {0x19, 0x00, 0x00, 0x02, 0x41, 0x01}},
        {"MTAP16", {0x1a, 0x00, 0x00, 0x02, 0x41, 0x01}},
        {"FU-B", {0x1d, 0x81, 0x00, 0x00, 1}},
        {"NAL type 0", {0x00, 1, 2, 3}},
        {"NAL type 30", {0x1e, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        KeyFrame(h, 0);
        // A P frame in progress, then the damaged packet with the marker.
        h.Feed(MakeRtp(seq++, 3600, false, slice));
        h.Feed(MakeRtp(seq++, 3600, true, c.payload));
        PFrame(h, 7200);  // still waiting for a key frame
        EXPECT_EQ(h.client.frames.size(), 1u);
        KeyFrame(h, 10800);
        EXPECT_EQ(h.client.frames.size(), 2u);
    }
}

TEST_F(H264Synthetic, ShortDelimiterUnitsAndStapAAreAccepted) {
    Harness h;
    Bytes stap = {0x18};
    for (const Bytes* unit : {&sps, &pps}) {
        stap.push_back(static_cast<uint8_t>(unit->size() >> 8));
        stap.push_back(static_cast<uint8_t>(unit->size()));
        stap.insert(stap.end(), unit->begin(), unit->end());
    }
    stap.push_back(0x00);                            // a trailing byte too short for a size is ignored
    // Two bytes are enough for a delimiter, whereas a slice of two bytes counts as damaged in the
    // test above.
    h.Feed(MakeRtp(seq++, 0, false, {0x09, 0x10}));  // access unit delimiter
    h.Feed(MakeRtp(seq++, 0, false, stap));
    h.Feed(MakeRtp(seq++, 0, true, idr));
    ASSERT_EQ(h.client.frames.size(), 1u);
    Bytes sc = {0, 0, 1};
    EXPECT_EQ(h.client.frames[0].bytes, Concat({sc, {0x09, 0x10}, sc, sps, sc, pps, sc, idr, kAud}));
}

TEST_F(H264Synthetic, FragmentedUnitsAreRebuiltWithTheirNalHeader) {
    Harness h;
    h.parser->SetCodecData(sps, pps, {});
    // SEI, then an IDR slice in three fragments: the SDP's sets go to the front.
    Bytes sei = {0x06, 0x05, 0x01, 0x80};
    h.Feed(MakeRtp(seq++, 0, false, sei));
    // The NAL header is rebuilt from the top three bits of the indicator and the low five of the
    // FU header: (0x7c & 0xE0) | (0x85 & 0x1F) is 0x65. In the same way 0x5c and 0x81 give 0x41
    // below.
    h.Feed(MakeRtp(seq++, 0, false, {0x7c, 0x85, 0x88, 0x84}));
    h.Feed(MakeRtp(seq++, 0, false, {0x7c, 0x05, 0x21}));
    h.Feed(MakeRtp(seq++, 0, true, {0x7c, 0x45, 0x43}));
    // A P picture in two slices, the second fragmented.
    h.Feed(MakeRtp(seq++, 3600, false, {0x41, 0x9a, 0x01}));
    h.Feed(MakeRtp(seq++, 3600, false, {0x5c, 0x81, 0x40, 0x02}));
    h.Feed(MakeRtp(seq++, 3600, true, {0x5c, 0x41, 0x03}));
    ASSERT_EQ(h.client.frames.size(), 2u);
    Bytes sc = {0, 0, 1};
    EXPECT_EQ(h.client.frames[0].bytes,
              Concat({sc, sps, sc, pps, sc, sei, sc, {0x65, 0x88, 0x84, 0x21, 0x43}, kAud}));
    EXPECT_EQ(h.client.frames[0].codec, ip::kCodecH264Key);
    EXPECT_EQ(h.client.frames[1].bytes, Concat({sc, {0x41, 0x9a, 0x01}, sc, {0x41, 0x40, 0x02, 0x03}, kAud}));
}

TEST_F(H264Synthetic, ANewPictureWithoutTheLastOnesMarkerDropsTheLastOne) {
    Harness h;
    KeyFrame(h, 0);
    h.Feed(MakeRtp(seq++, 3600, false, {0x41, 0x9a, 0x01}));  // marker lost
    h.Feed(MakeRtp(seq++, 7200, false, {0x5c, 0x81, 0x9b, 0x02}));
    h.Feed(MakeRtp(seq++, 7200, true, {0x5c, 0x41, 0x03}));
    // The picture at 7200 comes out straight after the key frame. Dropping the unfinished one does
    // not make the parser wait for another key frame, as a missing fragment does.
    ASSERT_EQ(h.client.frames.size(), 2u);
    EXPECT_EQ(h.client.frames[1].bytes, Concat({{0, 0, 1, 0x41, 0x9b, 0x02, 0x03}, kAud}));
}

TEST_F(H264Synthetic, AFrameAboveTenMebibytesIsLoggedAndDropped) {
    Harness h;
    KeyFrame(h, 0);
    // Two of the 60000 bytes are FU headers, so each fragment adds 59998. The limit is 10485760
    // bytes: 174 fragments make 10439652 and 175 make 10499650, so the 182 sent here are enough.
    Bytes fragment(60000, 0x11);
    fragment[0] = 0x7c;
    fragment[1] = 0x81;
    h.Feed(MakeRtp(seq++, 3600, false, fragment));
    fragment[1] = 0x01;
    for (int i = 0; i < 180; ++i)
        h.Feed(MakeRtp(seq++, 3600, false, fragment));
    h.Feed(MakeRtp(seq++, 3600, true, fragment));
    EXPECT_EQ(h.client.frames.size(), 1u);
    EXPECT_TRUE(h.driver.Logged(
        "velmora::CRTPMediaParser::CheckBufferSize: Frame buffer overflow detected, device 192.0.2.7:8080",
        1));
    KeyFrame(h, 7200);
    EXPECT_EQ(h.client.frames.size(), 2u);
}

// Frames that pass the 10 MiB limit, each followed by a good key frame: nothing of the
// oversized frame reaches the host, not even a tail that looks like a frame of its own.
struct OverflowCase {
    const char* name;
    uint8_t fuHeader;     // FU header of the fragments after the first (start bit and NAL type)
    bool markerAtTheEnd;  // the frame's last packet has the marker bit
};

void PrintTo(const OverflowCase& c, std::ostream* os) {
    *os << c.name;
}

// H264Synthetic already derives from ::testing::Test, so just the parameter interface is added;
// TestWithParam would bring in a second Test base.
class H264Overflow : public H264Synthetic, public ::testing::WithParamInterface<OverflowCase> {};

TEST_P(H264Overflow, AFrameThatReachesTheLimitIsNeverDelivered) {
    const OverflowCase& c = GetParam();
    Harness h;
    h.parser->SetCodecData(sps, pps, {});  // the sets a camera announces put in front of each IDR start
    KeyFrame(h, 0);
    Bytes fragment(60000, 0x11);
    fragment[0] = 0x7c;
    // The first fragment has the start bit in each case, so 0x05 becomes 0x85 here; from the
    // second on the header is the case's own. The limit is passed at about the 175th fragment, and
    // repeated start bits after it look like new units that the parser has to ignore.
    fragment[1] = static_cast<uint8_t>(0x80 | (c.fuHeader & 0x1F));
    for (int i = 0; i < 300; ++i) {  // 18 MB, the end bit never set
        h.Feed(MakeRtp(seq++, 3600, false, fragment));
        fragment[1] = c.fuHeader;
    }
    if (c.markerAtTheEnd)
        h.Feed(MakeRtp(seq++, 3600, true, fragment));
    KeyFrame(h, 7200);
    ASSERT_EQ(h.client.frames.size(), c.markerAtTheEnd ? 2u : 1u);
    // A single junk fragment is already 60000 bytes, so a bound of 1000 tells the small key frames
    // from anything left of the oversized one.
    for (const auto& frame : h.client.frames)
        EXPECT_LT(frame.bytes.size(), 1000u);
    EXPECT_TRUE(h.driver.Logged(
        "velmora::CRTPMediaParser::CheckBufferSize: Frame buffer overflow detected, device 192.0.2.7:8080",
        1));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, H264Overflow,
    ::testing::Values(OverflowCase{"IdrStartFragmentsThatRepeat", 0x85, true},
                      OverflowCase{"OneIdrUnitThatNeverEnds", 0x05, true},
                      OverflowCase{"SliceStartFragmentsThatRepeat", 0x81, true},
                      // Without a marker the next key frame's marker ends the junk and that frame.
                      OverflowCase{"IdrStartFragmentsWithoutAMarker", 0x85, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(H264Synthetic, AFrameOneAccessUnitDelimiterShortOfTheLimitIsDropped) {
    Harness h;
    KeyFrame(h, 0);
    // Single NAL units summing to exactly 10 MiB: the delimiter put behind them passes the limit.
    const size_t unit = 65536;
    size_t left = 10485760;
    while (left > 0) {
        // 10485760 is 160 times 65536, so each round sends a body of 65533 bytes, to which the
        // parser adds 3 for the start code.
        const size_t body = std::min(unit, left) - 3;  // after the start code
        Bytes nal(body, 0x22);
        nal[0] = 0x41;
        left -= body + 3;
        // left is reduced first so that the marker falls on the last packet. The frame then holds
        // exactly 10485760 bytes, and the five-byte delimiter would bring it to 10485765.
        h.Feed(MakeRtp(seq++, 3600, left == 0, nal));
    }
    EXPECT_EQ(h.client.frames.size(), 1u);
    EXPECT_TRUE(h.driver.Logged(
        "velmora::CRTPMediaParser::CheckBufferSize: Frame buffer overflow detected, device 192.0.2.7:8080",
        1));
}

TEST_F(H264Synthetic, ARefusedFrameMakesTheParserWaitForAKeyFrame) {
    Harness h;
    KeyFrame(h, 0);
    h.client.accept = false;
    PFrame(h, 3600);
    h.client.accept = true;
    PFrame(h, 7200);
    EXPECT_EQ(h.client.frames.size(), 2u);
    KeyFrame(h, 10800);
    EXPECT_EQ(h.client.frames.size(), 3u);
}

TEST_F(H264Synthetic, AHostThatGivesNoFrameLosesOnlyThatFrame) {
    Harness h;
    KeyFrame(h, 0);
    h.allocator.SetRefuseFrames(true);
    PFrame(h, 3600);
    h.allocator.SetRefuseFrames(false);
    PFrame(h, 7200);
    // These are the first key frame and the P frame at 7200. Unlike a refusal by the client, a
    // missing output frame does not make the parser wait for a key frame.
    EXPECT_EQ(h.client.frames.size(), 2u);
    h.driver.allocator = nullptr;  // nor without an allocator
    PFrame(h, 10800);
    h.driver.allocator = &h.allocator;
    PFrame(h, 14400);
    EXPECT_EQ(h.client.frames.size(), 3u);
}

TEST(H264SPSReader, ReadsSizesAndRejectsTruncatedSets) {
    Bytes sps = ReadFixture("h264/outband_main.sps");
    velmora::CH264SPSReader reader;
    ASSERT_TRUE(reader.Parse(sps.data() + 1, sps.size() - 1));
    EXPECT_EQ(reader.GetWidth(), 320u);
    EXPECT_EQ(reader.GetHeight(), 240u);
    // The fields up to the cropping window take the first 7 bytes after the header here.
    for (size_t cut = 0; cut < 7; ++cut)
        EXPECT_FALSE(reader.Parse(sps.data() + 1, cut)) << cut;
    // Uses the reader that has just failed seven times, so a failed Parse must leave nothing
    // behind that spoils the next.
    EXPECT_TRUE(reader.Parse(sps.data() + 1, 7));
}

TEST(SizeClass, FollowsWidthAndAspect) {
    EXPECT_EQ(velmora::CRTPMediaParser::GetSizeClass(1280, 720), 4u);
    // 704x240 is wider than 640x480 but gets the lower class, so width alone does not decide.
    EXPECT_EQ(velmora::CRTPMediaParser::GetSizeClass(704, 240), 3u);
    EXPECT_EQ(velmora::CRTPMediaParser::GetSizeClass(640, 480), 4u);
    EXPECT_EQ(velmora::CRTPMediaParser::GetSizeClass(352, 288), 2u);
    EXPECT_EQ(velmora::CRTPMediaParser::GetSizeClass(176, 144), 1u);
    EXPECT_EQ(velmora::CRTPMediaParser::GetSizeClass(2048, 256), 4u);
}

}  // namespace
}  // namespace tessarine::test
