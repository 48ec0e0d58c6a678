/*
 * Keeps network tests apart from the machine's own network by running them in separate namespaces.
 * RunInPrivateNetwork forks, prepares loopback in the child, runs the body there and translates
 * the exit status into a result or a skip reason. ServerNamespace adds a second namespace, kept
 * alive by a sleeping child, and links it to the caller's with a veth pair. Both configure their
 * interfaces through RunCommand.
 */
#include "support/network_namespace.h"

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tessarine::test {

namespace {
// These two exit codes are reserved for setup failures: a body that returned 77 or 78 would be
// reported as skipped.
constexpr int kNoNamespace = 77;
constexpr int kNoSetup = 78;
}  // namespace

bool RunCommand(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

NamespaceRun RunInPrivateNetwork(const std::function<int()>& body) {
    NamespaceRun result;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        result.skipReason = "fork failed";
        return result;
    }
    if (child == 0) {
        if (unshare(CLONE_NEWNET) != 0)
            _exit(kNoNamespace);
        if (!RunCommand("ip link set lo up") || !RunCommand("ip link set lo multicast on") ||
            !RunCommand("ip route add 224.0.0.0/4 dev lo"))
            _exit(kNoSetup);
        int code = 1;
        try {
            code = body();
        } catch (...) {
            std::fprintf(stderr, "private network body threw\n");
        }
        // _exit does not flush stdio, so the body's buffered messages would be lost without this.
        std::fflush(nullptr);
        _exit(code);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    if (!WIFEXITED(status)) {
        result.ran = true;
        // Death by a signal counts as a run, so the test fails instead of being skipped; signal 11
        // gives 139.
        result.exitCode = 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        return result;
    }
    const int code = WEXITSTATUS(status);
    if (code == kNoNamespace) {
        result.skipReason =
            "cannot make a network namespace (needs root or CAP_SYS_ADMIN); multicast not tested";
    } else if (code == kNoSetup) {
        result.skipReason = "cannot set up loopback multicast in the namespace (iproute2 'ip' missing?)";
    } else {
        result.ran = true;
        result.exitCode = code;
    }
    return result;
}

ServerNamespace::ServerNamespace() {
    m_pid = fork();
    if (m_pid == 0) {
        if (unshare(CLONE_NEWNET) != 0)
            _exit(1);
        // A process has to stay inside the namespace to keep it in existence; this one lasts at
        // most ten minutes.
        execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
        _exit(127);
    }
    if (m_pid < 0)
        return;
    const std::string pid = std::to_string(m_pid);
    const std::string in = "nsenter -t " + pid + " -n ";
    // The holder needs a moment to unshare; retry the move instead of sleeping blindly.
    bool moved = false;
    RunCommand("ip link add vc type veth peer name vs");
    for (int i = 0; i < 100 && !moved; ++i) {
        moved = RunCommand("ip link set vs netns " + pid);
        if (!moved)
            usleep(20000);
    }
    m_ready = moved && RunCommand("ip addr add 10.231.0.2/24 dev vc") && RunCommand("ip link set vc up") &&
              RunCommand("ip route replace 224.0.0.0/4 dev vc") && RunCommand(in + "ip link set lo up") &&
              RunCommand(in + "ip addr add 10.231.0.1/24 dev vs") && RunCommand(in + "ip link set vs up") &&
              RunCommand(in + "ip route add 224.0.0.0/4 dev vs");
}

ServerNamespace::~ServerNamespace() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

}  // namespace tessarine::test
