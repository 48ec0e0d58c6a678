#pragma once

// Multicast tests must not send to a group in the machine's own network namespace (its default
// route leads outside). This runs a test body in a child process inside a network namespace of
// its own that holds only the loopback interface, up, with multicast on and the multicast range
// routed to it.

#include <functional>
#include <string>

namespace tessarine::test {

struct NamespaceRun {
    bool ran = false;        // false: no namespace could be made (see skipReason)
    std::string skipReason;  // why the body did not run
    int exitCode = -1;       // the body's result when it ran; 0 means success
};

// `body` runs in the child and returns its exit code; failures should also be printed to
// standard error, which the child shares with the test.
NamespaceRun RunInPrivateNetwork(const std::function<int()>& body);

// Runs a shell command in the calling process's network namespace; true when it exited with 0.
bool RunCommand(const std::string& command);

}  // namespace tessarine::test

// Runs `body` (a lambda returning int) in a private network namespace, skipping the test when
// none can be made, and failing it when the body returns non-zero.
#define TESSARINE_IN_PRIVATE_NETWORK(body)                                                         \
    do {                                                                                           \
        const ::tessarine::test::NamespaceRun run_ = ::tessarine::test::RunInPrivateNetwork(body); \
        if (!run_.ran)                                                                             \
            GTEST_SKIP() << run_.skipReason;                                                       \
        EXPECT_EQ(run_.exitCode, 0) << "the body in the private network namespace failed";         \
    } while (0)
