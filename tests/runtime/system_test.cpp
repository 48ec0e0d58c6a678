/*
 * Checks the debug output, captured through a pipe, and the processor count.
 */
#include "platform/system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

// Runs `write` with standard error redirected into a pipe and returns what it wrote.
template <typename Write>
std::string CaptureStderr(Write write) {
    int fds[2];
    if (pipe(fds) != 0)
        return "<pipe failed>";
    const int saved = dup(STDERR_FILENO);
    dup2(fds[1], STDERR_FILENO);
    // Nothing reads the pipe yet, so the output has to fit into its buffer or this call would
    // block.
    write();
    // Both write ends must be gone before the loop below, or read would wait forever instead of
    // reporting the end.
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(fds[1]);
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0)
        out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    return out;
}

TEST(SystemTest, DebugOutputWritesOneLinePerRecord) {
    EXPECT_EQ(CaptureStderr([] { velmora::platform::OutputDebugString("trace 1\r\n"); }), "trace 1\r\n");
    // A missing line end is added, while an existing one is kept as it is.
    EXPECT_EQ(CaptureStderr([] { velmora::platform::OutputDebugString("trace 2"); }), "trace 2\n");
    EXPECT_EQ(CaptureStderr([] { velmora::platform::OutputDebugString(nullptr); }), "");
}

TEST(SystemTest, ProcessorCountIsAtLeastOne) {
    EXPECT_GE(velmora::platform::GetProcessorCount(), 1u);
}

}  // namespace
