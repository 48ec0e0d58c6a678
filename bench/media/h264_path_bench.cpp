// The H.264 path: 1400-byte FU-A packets into frames of about 200 KiB, through finishing the host
// frame, beside memcpy of the same bytes. Compare the two bytes-per-second figures of one run.

#include <benchmark/benchmark.h>

#include <cstring>
#include <span>
#include <vector>

#include "media/h264_rtp_media_parser.h"
#include "media_fuzz_support.h"
#include "support/rtp_datagram.h"

namespace {

constexpr size_t kPayload = 1400;
constexpr size_t kPacketsPerFrame = 147;  // 147 * 1398 bytes of slice data: about 200 KiB

// One key frame: SPS and PPS, then an IDR slice in FU-A fragments.
std::vector<velmora::CRTPPacket> MakeFrame(uint16_t& seq) {
    static const uint8_t kSps[] = {0x67, 0x4d, 0x40, 0x1e, 0xec, 0x05, 0x07, 0xec, 0x04, 0x40, 0x00,
                                   0x00, 0x03, 0x00, 0x40, 0x00, 0x00, 0x0c, 0x83, 0xc5, 0x8b, 0x67};
    static const uint8_t kPps[] = {0x68, 0xef, 0xbc, 0x80};
    std::vector<velmora::CRTPPacket> packets;
    auto add = [&](const uint8_t* payload, size_t size, bool marker) {
        auto d = tessarine::test::MakeRtpDatagram(seq++, 0, marker, std::span(payload, size));
        packets.emplace_back();
        packets.back().Parse(d.data(), d.size());
    };
    add(kSps, sizeof kSps, false);
    add(kPps, sizeof kPps, false);
    std::vector<uint8_t> fu(kPayload, 0x5a);
    fu[0] = 0x7c;
    for (size_t i = 0; i < kPacketsPerFrame; ++i) {
        fu[1] = static_cast<uint8_t>((i == 0 ? 0x80 : 0) | (i + 1 == kPacketsPerFrame ? 0x40 : 0) | 5);
        add(fu.data(), fu.size(), i + 1 == kPacketsPerFrame);
    }
    return packets;
}

size_t PayloadBytes(const std::vector<velmora::CRTPPacket>& packets) {
    size_t n = 0;
    for (const auto& p : packets)
        n += p.GetPayloadLength();
    return n;
}

void BM_H264FuAToHostFrame(benchmark::State& state) {
    fuzz::Driver driver;
    fuzz::Client client;
    velmora::CH264RTPMediaParser parser(&driver, "bench");
    parser.SetClient(&client);
    uint16_t seq = 0;
    auto frame = MakeFrame(seq);
    size_t bytes = PayloadBytes(frame);
    for (auto _ : state) {
        for (auto& p : frame)
            parser.ProcessPacket(p);
        state.PauseTiming();
        // The next frame continues the sequence.
        seq = static_cast<uint16_t>(seq);
        frame = MakeFrame(seq);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_H264FuAToHostFrame);

void BM_MemcpySameBytes(benchmark::State& state) {
    uint16_t seq = 0;
    auto frame = MakeFrame(seq);
    size_t bytes = PayloadBytes(frame);
    std::vector<uint8_t> destination(bytes);
    for (auto _ : state) {
        size_t at = 0;
        for (auto& p : frame) {
            std::memcpy(destination.data() + at, p.GetPayload(), p.GetPayloadLength());
            at += p.GetPayloadLength();
        }
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_MemcpySameBytes);

}  // namespace

BENCHMARK_MAIN();
