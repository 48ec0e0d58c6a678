// The RTP receive path on loopback: datagrams through CUDPClient and CRTPReceiver to the user,
// beside a plain poll + recvfrom loop on a socket set up the same way, in the same run.
//
// The sender (the benchmark thread) sends a window of datagrams and waits until the receiving
// side has counted them all, so that neither side drops datagrams and both paths do the same work
// per packet. Items per second is packets delivered to the user per second.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <thread>
#include <vector>

#include "null_driver.h"
#include "platform/socket.h"
#include "rtp/rtp_receiver.h"
#include "runtime/driver_interface.h"

namespace {

using velmora::platform::CSocket;

constexpr size_t kWindow = 48;  // fits the 64 KiB receive buffer (doubled by the kernel) with room to spare
constexpr size_t kPayload = 1400 - 12;  // a typical video packet

using velmora::bench::NullDriver;

// Counts delivered packets; the sender waits for the count to reach its target.
struct Counter {
    std::atomic<uint64_t> delivered{0};
    std::atomic<uint64_t> target{0};
    uint64_t bytes = 0;

    void Deliver(size_t payload) {
        bytes += payload;
        const uint64_t n = delivered.fetch_add(1, std::memory_order_acq_rel) + 1;
        if (n >= target.load(std::memory_order_acquire))
            delivered.notify_one();
    }
    void WaitFor(uint64_t n) {
        target.store(n, std::memory_order_release);
        for (uint64_t seen = delivered.load(std::memory_order_acquire); seen < n;
             seen = delivered.load(std::memory_order_acquire))
            delivered.wait(seen, std::memory_order_acquire);
    }
};

class Sender {
  public:
    explicit Sender(uint16_t port) {
        m_socket.CreateUdp();
        m_to = velmora::platform::MakeSocketAddress(htonl(INADDR_LOOPBACK), port);
        m_datagram.assign(12 + kPayload, 0x5A);
        m_datagram[0] = 0x80;
        m_datagram[1] = 96;
    }
    void SendWindow() {
        for (size_t i = 0; i < kWindow; ++i) {
            m_datagram[2] = static_cast<uint8_t>(m_sequence >> 8);
            m_datagram[3] = static_cast<uint8_t>(m_sequence);
            ++m_sequence;
            m_socket.SendTo(m_to, m_datagram.data(), m_datagram.size());
        }
    }

  private:
    CSocket m_socket;
    sockaddr_in m_to{};
    std::vector<uint8_t> m_datagram;
    uint16_t m_sequence = 0;
};

void Run(benchmark::State& state, Counter& counter, uint16_t port) {
    Sender sender(port);
    uint64_t sent = 0;
    for (auto _ : state) {
        sender.SendWindow();
        sent += kWindow;
        counter.WaitFor(sent);
    }
    state.SetItemsProcessed(static_cast<int64_t>(sent));
    state.SetBytesProcessed(static_cast<int64_t>(counter.bytes));
}

// The baseline: one thread, poll for readability, recvfrom, count.
void BM_PlainReceiveLoop(benchmark::State& state) {
    CSocket socket;
    socket.CreateUdp();
    socket.SetReceiveBuffer(65535);
    socket.Bind(htonl(INADDR_ANY), 0);
    Counter counter;
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        std::vector<uint8_t> buffer(1536);
        while (!stop.load(std::memory_order_relaxed)) {
            pollfd entry{socket.Handle(), POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t n = ::recvfrom(socket.Handle(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &size);
            if (n > 12)
                counter.Deliver(static_cast<size_t>(n) - 12);
        }
    });
    Run(state, counter, socket.GetLocalPort());
    stop = true;
    receiver.join();
}

struct CountingUser : velmora::IRTPReceiverUser {
    Counter* counter;
    void OnRtpPacket(const sockaddr_in&, const velmora::CRTPPacket& packet) override {
        counter->Deliver(packet.GetPayloadLength());
    }
    void OnReceiveTimeout() override {}
    void OnReceiverClosed() override {}
};

// The driver's path: UDP client thread, parse into a packet, reorder window, user on the same thread.
void BM_RtpReceiverPath(benchmark::State& state) {
    NullDriver driver;
    Counter counter;
    CountingUser user;
    user.counter = &counter;
    velmora::CRTPReceiver receiver(&driver);
    receiver.SetUser(&user);
    if (!receiver.OpenUnicast(0)) {
        state.SkipWithError("cannot open the receiver");
        return;
    }
    Run(state, counter, receiver.GetPort());
    receiver.Close();
}

BENCHMARK(BM_PlainReceiveLoop)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RtpReceiverPath)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
