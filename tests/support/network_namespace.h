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

// Inside a private network: a second network namespace for a server, held by a child process and
// joined to the caller's namespace by a veth pair: 10.231.0.1 (server, "vs") and 10.231.0.2
// (caller, "vc"), the multicast range routed over it on both sides. For servers that bind the group
// port without address reuse, which keeps a receiver in the same namespace out.
class ServerNamespace {
  public:
    static constexpr const char* kServerAddress = "10.231.0.1";
    ServerNamespace();
    ~ServerNamespace();
    ServerNamespace(const ServerNamespace&) = delete;
    ServerNamespace& operator=(const ServerNamespace&) = delete;
    bool Ready() const { return m_ready; }
    // Put in front of a command to run it in the server's namespace.
    std::string Prefix() const { return "nsenter -t " + std::to_string(m_pid) + " -n"; }

  private:
    int m_pid = -1;
    bool m_ready = false;
};

}  // namespace tessarine::test

// Runs `body` (a lambda returning int) in a private network namespace, skipping the test when
// none can be made, and failing it when the body returns non-zero.
#define TESSARINE_IN_PRIVATE_NETWORK(body)                                                          \
    do {                                                                                            \
        const ::tessarine::test::NamespaceRun m_run = ::tessarine::test::RunInPrivateNetwork(body); \
        if (!m_run.ran)                                                                             \
            GTEST_SKIP() << m_run.skipReason;                                                       \
        EXPECT_EQ(m_run.exitCode, 0) << "the body in the private network namespace failed";         \
    } while (0)
