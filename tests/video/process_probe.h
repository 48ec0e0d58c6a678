#pragma once

// What this test process holds, read from /proc: open descriptors, resident memory, and the UDP
// ports that its own sockets are bound to. Ports are matched by socket inode against
// /proc/self/fd, so sockets of other processes (tests running beside this one search the same
// client port range) never count.

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace tessarine::test {

inline size_t OpenDescriptorCount() {
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
        --count;  // the directory stream's own descriptor
    }
    return count;
}

// VmRSS of /proc/self/status in KiB.
inline size_t ResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtoul(line.c_str() + 6, nullptr, 10);
    return 0;
}

// Socket inodes of this process's descriptors.
inline std::set<unsigned long> OwnSocketInodes() {
    std::set<unsigned long> inodes;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(dir)) {
            char target[64] = {};
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target).rfind("socket:[", 0) == 0)
                inodes.insert(std::strtoul(target + 8, nullptr, 10));
        }
        closedir(dir);
    }
    return inodes;
}

// Local ports of the UDP sockets this process holds (in its network namespace).
inline std::set<uint16_t> OwnUdpPorts() {
    const std::set<unsigned long> own = OwnSocketInodes();
    std::set<uint16_t> ports;
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // heading
        while (std::getline(in, line)) {
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
            std::istringstream fields(line);
            std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout;
            unsigned long inode = 0;
            fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                inode;
            const size_t colon = local.rfind(':');
            if (colon != std::string::npos && own.count(inode))
                ports.insert(static_cast<uint16_t>(std::strtoul(local.c_str() + colon + 1, nullptr, 16)));
        }
    }
    return ports;
}

// The ports of the client range (3556..4555) that this process holds.
inline std::set<uint16_t> OwnClientPorts() {
    std::set<uint16_t> ports;
    for (uint16_t port : OwnUdpPorts())
        if (port >= 3556 && port <= 4555)
            ports.insert(port);
    return ports;
}

// Binds the UDP port on every address without address reuse, as a new session of any program
// would, and lets it go again.
inline bool CanBindUdp(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

// Polls `done` until it holds or `limit` passes; for states that no event announces (a socket
// bound or closed inside the driver).
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The descriptor count once it has not changed for a while: peers in this process (scripted
// servers) close their ends of a connection a moment after the driver closed its own.
inline size_t SettledDescriptorCount(std::chrono::milliseconds quiet = std::chrono::milliseconds(300),
                                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    size_t count = OpenDescriptorCount();
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const size_t now = OpenDescriptorCount();
        if (now != count) {
            count = now;
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since >= quiet) {
            break;
        }
    }
    return count;
}

}  // namespace tessarine::test
