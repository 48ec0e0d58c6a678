// A user that blocks in its packet call while a video-rate stream keeps arriving, beside a second
// receiver whose user does not block and gets the same stream: prints the process's resident
// memory before, at the end of the block, and its peak, the most the blocked receiver held
// queued, the second receiver's longest delay from send to delivery, and whether packets reach
// the blocked user again afterwards. Run by hand: rtp_stall_probe [block seconds, default 60].

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "null_driver.h"
#include "platform/socket.h"
#include "rtp/rtp_receiver.h"
#include "runtime/driver_interface.h"

namespace {

using velmora::bench::NullDriver;

// Kilobytes of a /proc/self/status field.
long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field) + 1);
    return -1;
}

struct BlockingUser : velmora::IRTPReceiverUser {
    int blockSeconds = 60;
    std::atomic<bool> blocked{false};
    std::atomic<uint64_t> delivered{0};
    std::atomic<uint64_t> afterBlock{0};
    void OnRtpPacket(const sockaddr_in&, const velmora::CRTPPacket&) override {
        if (!blocked.exchange(true)) {
            std::this_thread::sleep_for(std::chrono::seconds(blockSeconds));
            std::printf("end of block: VmRSS %ld kB, VmHWM %ld kB\n", StatusKb("VmRSS"), StatusKb("VmHWM"));
        } else {
            afterBlock.fetch_add(1);
        }
        delivered.fetch_add(1);
    }
    void OnReceiveTimeout() override {}
    void OnReceiverClosed() override {}
};

// Measures how late each packet comes: the payload carries its send time.
struct TimingUser : velmora::IRTPReceiverUser {
    std::atomic<int64_t> worstUs{0};
    std::atomic<uint64_t> delivered{0};
    void OnRtpPacket(const sockaddr_in&, const velmora::CRTPPacket& packet) override {
        int64_t sent = 0;
        if (packet.GetPayloadLength() < sizeof sent)
            return;
        std::memcpy(&sent, packet.GetPayload(), sizeof sent);
        const int64_t late = NowUs() - sent;
        if (late > worstUs.load())
            worstUs.store(late);
        delivered.fetch_add(1);
    }
    void OnReceiveTimeout() override {}
    void OnReceiverClosed() override {}
    static int64_t NowUs() {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

}  // namespace

int main(int argc, char** argv) {
    NullDriver driver;
    BlockingUser user;
    if (argc > 1)
        user.blockSeconds = std::atoi(argv[1]);
    velmora::CRTPReceiver receiver(&driver);
    receiver.SetUser(&user);
    if (!receiver.OpenUnicast(0))
        return 1;
    TimingUser timing;
    velmora::CRTPReceiver other(&driver);
    other.SetUser(&timing);
    if (!other.OpenUnicast(0))
        return 1;
    const sockaddr_in toOther = velmora::platform::MakeSocketAddress(htonl(INADDR_LOOPBACK), other.GetPort());
    std::printf("before: VmRSS %ld kB\n", StatusKb("VmRSS"));

    velmora::platform::CSocket sender;
    sender.CreateUdp();
    const sockaddr_in to = velmora::platform::MakeSocketAddress(htonl(INADDR_LOOPBACK), receiver.GetPort());
    std::vector<uint8_t> datagram(1400, 0x5A);
    datagram[0] = 0x80;
    datagram[1] = 96;
    // 500 packets a second of 1400 bytes: about 5.6 Mbit/s, a busy camera stream.
    const auto start = std::chrono::steady_clock::now();
    const int totalMs = (user.blockSeconds + 2) * 1000;
    uint16_t sequence = 0;
    for (int ms = 0; ms < totalMs; ms += 2) {
        datagram[2] = static_cast<uint8_t>(sequence >> 8);
        datagram[3] = static_cast<uint8_t>(sequence);
        ++sequence;
        const int64_t now = TimingUser::NowUs();
        std::memcpy(datagram.data() + 12, &now, sizeof now);
        sender.SendTo(to, datagram.data(), datagram.size());
        sender.SendTo(toOther, datagram.data(), datagram.size());
        std::this_thread::sleep_until(start + std::chrono::milliseconds(ms + 2));
    }
    std::printf("sent %u, delivered %llu (%llu after the block), dropped at the queue %llu\n",
                static_cast<unsigned>(sequence), static_cast<unsigned long long>(user.delivered.load()),
                static_cast<unsigned long long>(user.afterBlock.load()),
                static_cast<unsigned long long>(receiver.GetDroppedCount()));
    std::printf("peak: VmHWM %ld kB; most queued for the blocked user %zu bytes\n", StatusKb("VmHWM"),
                receiver.GetPeakQueuedBytes());
    std::printf("unblocked receiver: delivered %llu, longest delay %.1f ms\n",
                static_cast<unsigned long long>(timing.delivered.load()), timing.worstUs.load() / 1000.0);
    receiver.Close();
    other.Close();
    return user.afterBlock.load() > 0 ? 0 : 2;
}
