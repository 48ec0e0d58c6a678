/*
 * Checks CRTPReorderWindow without sockets or a real clock: each step passes its own time in
 * milliseconds, so deadlines are exact and repeatable. The table cases push packets and let time
 * pass, then compare everything released, everything dropped and the number still held. A separate
 * test follows the remaining time to the deadline as gaps open and close.
 */
#include "rtp/rtp_reorder_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "udp_test_util.h"

namespace velmora {
namespace {

// One step of a case: a packet arriving at a time, or only time passing (sequence < 0).
struct Step {
    // Wider than a sequence number so that -1 can stand for a step without a packet.
    int sequence;
    uint64_t atMs;
    uint32_t ssrc = 0x12345678;
};

struct WindowCase {
    std::string name;
    std::vector<Step> steps;
    std::vector<uint16_t> delivered;  // in the order the user gets them
    std::vector<uint16_t> dropped = {};
    size_t stillHeld = 0;
};

// Starts from a valid datagram and overwrites bytes 8 to 11, the big-endian SSRC, so that a case
// can switch to another stream. Parsing the result fills the entry as a received packet would.
RTPQueueEntryPtr Entry(uint16_t sequence, uint32_t ssrc) {
    std::vector<uint8_t> datagram = test::RtpDatagram(sequence);
    datagram[8] = static_cast<uint8_t>(ssrc >> 24);
    datagram[9] = static_cast<uint8_t>(ssrc >> 16);
    datagram[10] = static_cast<uint8_t>(ssrc >> 8);
    datagram[11] = static_cast<uint8_t>(ssrc);
    auto entry = std::make_unique<RTP_QUEUE_ENTRY>();
    EXPECT_TRUE(entry->packet.Parse(datagram.data(), datagram.size()));
    return entry;
}

constexpr uint32_t kOther = 0x0BADCAFE;

// `first`, then `from` to `to`, all at time 0.
std::vector<Step> Run(int first, int from, int to) {
    // Leaving out the number after `first` opens a gap: Run(0, 2, 17) lacks 1, so the sixteen
    // packets 2 to 17 have to wait, and 18 is one too many.
    std::vector<Step> steps{{first, 0}};
    for (int s = from; s <= to; ++s)
        steps.push_back({s, 0});
    return steps;
}

// The receiver's use: every arrival is pushed, then the deadline is checked at that time.
const WindowCase kCases[] = {
    {"InOrder", {{1, 0}, {2, 0}, {3, 1}}, {1, 2, 3}},
    {"LateOneIsPutBack", {{5, 0}, {7, 0}, {6, 5}}, {5, 6, 7}},
    {"SeveralLateOnes", {{1, 0}, {4, 0}, {3, 1}, {5, 2}, {2, 3}}, {1, 2, 3, 4, 5}},
    {"LossIsDeclaredAtTheDeadline", {{5, 0}, {7, 0}, {8, 10}, {-1, 29}, {-1, 30}}, {5, 7, 8}},
    {"HeldUntilTheDeadline", {{5, 0}, {7, 0}, {-1, 29}}, {5}, {}, 1},
    {"LateAfterTheGapWasDeclaredIsDropped", {{5, 0}, {7, 0}, {-1, 40}, {6, 41}, {8, 42}}, {5, 7, 8}, {6}},
    {"ARunOfOlderPacketsRestarts", Run(100, 50, 58), {100, 57, 58}, {50, 51, 52, 53, 54, 55, 56}},
    {"LateOnesApartDoNotRestart",
     {{20, 0}, {30, 1}, {-1, 40}, {21, 41}, {31, 42}, {23, 43}, {32, 44}, {25, 45}, {33, 46}, {27, 47}},
     {20, 30, 31, 32, 33},
     {21, 23, 25, 27}},
    {"SixteenAreHeld", Run(0, 2, 17), {0}, {}, 16},
    {"SeventeenthReleasesInOrder",
     Run(0, 2, 18),
     {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
    {"DuplicateOfAReleasedOneIsDropped", {{1, 0}, {2, 0}, {1, 1}, {3, 2}, {2, 3}}, {1, 2, 3}, {1, 2}},
    {"DuplicateOfAHeldOneIsDropped", {{1, 0}, {3, 0}, {3, 1}, {2, 2}}, {1, 2, 3}, {3}},
    {"DuplicateOfALateOneIsDropped", {{5, 0}, {7, 0}, {-1, 30}, {6, 31}, {6, 32}}, {5, 7}, {6, 6}},
    {"WrapsAround", {{65534, 0}, {0, 0}, {65535, 1}, {1, 2}}, {65534, 65535, 0, 1}},
    {"NewSsrcReleasesTheHeldAndRestarts",
     {{10, 0}, {12, 0}, {500, 1, kOther}, {501, 2, kOther}},
     {10, 12, 500, 501}},
    {"JumpRestarts", {{10, 0}, {12, 0}, {3000, 1}, {3001, 2}}, {10, 12, 3000, 3001}},
    {"FarOlderPacketRestarts", {{3000, 0}, {10, 1}, {11, 2}}, {3000, 10, 11}},
};

class ReorderWindow : public ::testing::TestWithParam<WindowCase> {};

// In LossIsDeclaredAtTheDeadline, 7 waits for 6 from time 0 and 8 joins it at 10; at 29 both are
// still held, at 30 both come out and 6 is given up. In ARunOfOlderPacketsRestarts, 50 to 56 are
// dropped after 100, and the eighth older packet in a row, 57, becomes the new start.
TEST_P(ReorderWindow, DeliversInSequenceOrderWithinItsLimits) {
    const WindowCase& c = GetParam();
    CRTPReorderWindow window;
    // Shared by all steps, so it gathers the whole history of the case in order.
    CRTPReorderWindow::OUTPUT out;
    for (const Step& step : c.steps) {
        if (step.sequence >= 0)
            window.Push(Entry(static_cast<uint16_t>(step.sequence), step.ssrc), step.atMs, out);
        // Runs on every step, with or without a packet, as a deadline can pass either way.
        window.Expire(step.atMs, out);
    }
    std::vector<uint16_t> delivered, dropped;
    for (const auto& e : out.ready)
        delivered.push_back(e->packet.GetSequenceNumber());
    for (const auto& e : out.dropped)
        dropped.push_back(e->packet.GetSequenceNumber());
    EXPECT_EQ(delivered, c.delivered);
    EXPECT_EQ(dropped, c.dropped);
    EXPECT_EQ(window.HeldCount(), c.stillHeld);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReorderWindow, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(ReorderWindowDeadline, CountsFromTheFirstHeldPacket) {
    CRTPReorderWindow window;
    CRTPReorderWindow::OUTPUT out;
    // -1 means that nothing is held and there is no deadline.
    EXPECT_EQ(window.TimeToDeadline(0), -1);
    window.Push(Entry(1, 1), 100, out);
    window.Push(Entry(3, 1), 100, out);
    window.Push(Entry(5, 1), 120, out);
    // Packet 3 began waiting at 100, so the deadline is 130, and 5 arriving at 120 does not move
    // it: 130 - 120 = 10. Once it has passed, the result stays at 0 instead of going negative.
    EXPECT_EQ(window.TimeToDeadline(120), 10);
    EXPECT_EQ(window.TimeToDeadline(200), 0);
    window.Push(Entry(2, 1), 125, out);  // releases 2 and 3; 5 keeps the first hold's deadline
    EXPECT_EQ(window.TimeToDeadline(125), 5);
    window.Push(Entry(4, 1), 126, out);
    // 4 closes the last gap and takes 5 along, so nothing is left to wait for.
    EXPECT_EQ(window.TimeToDeadline(126), -1);
    EXPECT_EQ(out.ready.size(), 5u);
}

}  // namespace
}  // namespace velmora
