#include "platform/system.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/text_utils.h"

namespace velmora::platform {

namespace {

constexpr size_t kMaxPath = 511;
// A version file is one short line; anything longer is not one.
constexpr size_t kMaxVersionFile = 128;

using Utils::IsSpace;

}  // namespace

unsigned GetProcessorCount() {
    // sysconf returns -1 when the number is unknown, so that case falls back to one.
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

std::string GetExecutablePath() {
    char buffer[kMaxPath + 1];
    const ssize_t n = readlink("/proc/self/exe", buffer, kMaxPath);
    if (n <= 0)
        return std::string();
    // readlink adds no terminating zero, so the length must come from its result. A longer path is
    // cut at kMaxPath.
    return std::string(buffer, static_cast<size_t>(n));
}

std::string DirectoryOfPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(0, slash + 1);
}

std::string GetExecutableDirectory() {
    const char* hostDir = std::getenv(kHostDirEnvironment);
    if (hostDir != nullptr && hostDir[0] != '\0') {
        std::string dir(hostDir);
        if (dir.back() != '/')
            dir += '/';
        return dir;
    }
    return DirectoryOfPath(GetExecutablePath());
}

bool DebugOutputEnabled() {
    static const bool enabled = [] {
        const char* value = std::getenv(kTraceEnvironment);
        return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
    }();
    return enabled;
}

void OutputDebugString(const char* text) {
    if (text == nullptr || !DebugOutputEnabled())
        return;
    std::string line(text);
    if (line.empty() || line.back() != '\n')
        line += '\n';
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
}

bool ParseModuleVersion(const std::string& text, uint16_t parts[4]) {
    size_t pos = 0;
    const size_t size = text.size();
    while (pos < size && IsSpace(text[pos]))
        ++pos;
    uint16_t values[4];
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (pos >= size || text[pos] != '.')
                return false;
            ++pos;
        }
        const size_t start = pos;
        uint32_t value = 0;
        while (pos < size && text[pos] >= '0' && text[pos] <= '9') {
            value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
            // Checked after each digit, so value cannot overflow however many digits follow: 65535
            // passes and 65536 fails.
            if (value > 0xFFFF)
                return false;
            ++pos;
        }
        if (pos == start)
            return false;
        values[i] = static_cast<uint16_t>(value);
    }
    while (pos < size && IsSpace(text[pos]))
        ++pos;
    if (pos != size)
        return false;
    // Copied only after the whole text has passed, so a failed parse leaves the caller's array
    // untouched.
    for (int i = 0; i < 4; ++i)
        parts[i] = values[i];
    return true;
}

bool ReadModuleVersionFile(const std::string& moduleName, uint16_t parts[4]) {
    const std::string path = GetExecutableDirectory() + moduleName + ".version";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[kMaxVersionFile + 1];
    size_t size = 0;
    while (size <= kMaxVersionFile) {
        // Asks for one byte more than allowed: reaching 129 bytes shows that the file is too long
        // without reading all of it.
        const ssize_t n = read(fd, buffer + size, kMaxVersionFile + 1 - size);
        if (n <= 0)
            break;
        size += static_cast<size_t>(n);
    }
    close(fd);
    if (size > kMaxVersionFile)
        return false;
    return ParseModuleVersion(std::string(buffer, size), parts);
}

}  // namespace velmora::platform
