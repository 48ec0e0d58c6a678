/*
 * Gets the password from the first source that applies and copies it into the caller's string.
 * ObtainPassword makes the choice and doesn't fall back: a password file that can't be read is an
 * error, not a reason to prompt. The prompt shares two globals with a signal handler, so that a
 * run stopped while echo is off still gives the terminal back as it was. Working buffers are
 * overwritten with explicit_bzero, which the compiler may not drop as it may a memset of memory no
 * longer used.
 */
#include "password_source.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace tessarine::tool {

namespace {

constexpr size_t kMaxPassword = 1024;

// The terminal state to restore when a signal ends the prompt.
volatile sig_atomic_t gPromptTerminal = -1;
termios gSavedTerminal{};

// Raising the signal again under its default action ends the process by that signal, so the parent
// sees the real cause rather than a normal exit.
void RestoreTerminalAndDie(int signal) {
    if (gPromptTerminal >= 0)
        tcsetattr(gPromptTerminal, TCSAFLUSH, &gSavedTerminal);
    std::signal(signal, SIG_DFL);
    raise(signal);
}

// unsetenv only drops the pointer from environ: the bytes stay in the process's initial stack,
// which /proc/PID/environ shows for the whole run. Wipe every copy of the value first.
void ConsumeEnvironmentPassword() {
    const size_t nameLength = strlen(kPasswordEnvironment);
    for (char** entry = environ; entry && *entry; ++entry) {
        char* text = *entry;
        if (strncmp(text, kPasswordEnvironment, nameLength) == 0 && text[nameLength] == '=')
            explicit_bzero(text + nameLength + 1, strlen(text + nameLength + 1));
    }
    unsetenv(kPasswordEnvironment);
}

}  // namespace

bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error,
                      std::string& warning) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read the password file " + path + ": " + strerror(errno);
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) == 0) {
        if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode)) {
            ::close(fd);
            error = "the password file " + path + " is not a file";
            return false;
        }
        if (S_ISREG(info.st_mode) && (info.st_mode & (S_IRGRP | S_IROTH)))
            warning = "the password file " + path + " is readable by other users";
    }
    std::string text;
    char buffer[256];
    // Stops at a line end, at end of input or once the limit is passed, so an endless source can't
    // grow the text beyond 1024 + 256 bytes.
    while (text.size() <= kMaxPassword) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // The message is built first because close may change errno.
            error = "cannot read the password file " + path + ": " + strerror(errno);
            ::close(fd);
            explicit_bzero(buffer, sizeof buffer);
            return false;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
        if (text.find('\n') != std::string::npos)
            break;
    }
    ::close(fd);
    explicit_bzero(buffer, sizeof buffer);
    const size_t end = text.find('\n');
    size_t length = end == std::string::npos ? text.size() : end;
    // Drops the carriage return of a CRLF line end before the length check, so it doesn't count
    // towards the limit.
    if (length > 0 && text[length - 1] == '\r')
        --length;
    if (length > kMaxPassword) {
        explicit_bzero(text.data(), text.size());
        error = "the password in " + path + " is longer than " + std::to_string(kMaxPassword) + " characters";
        return false;
    }
    password.assign(text, 0, length);
    explicit_bzero(text.data(), text.size());
    return true;
}

bool PromptPassword(const std::string& prompt, std::string& password, std::string& error) {
    // Opened directly, so the prompt works with stdin and stdout redirected.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "no password given and no terminal to ask for it (use --password-file FILE, " +
                std::string(kPasswordEnvironment) + " or --no-password)";
        return false;
    }
    termios saved{};
    const bool terminal = tcgetattr(fd, &saved) == 0;
    using Handler = void (*)(int);
    Handler oldInt = SIG_DFL, oldTerm = SIG_DFL, oldHup = SIG_DFL;
    if (terminal) {
        // Order matters: the saved state is stored before the descriptor that tells the handler to
        // use it, and the handlers are in place before echo goes off.
        gSavedTerminal = saved;
        gPromptTerminal = fd;
        oldInt = std::signal(SIGINT, RestoreTerminalAndDie);
        oldTerm = std::signal(SIGTERM, RestoreTerminalAndDie);
        oldHup = std::signal(SIGHUP, RestoreTerminalAndDie);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // Still shows the line break when Enter is pressed, so later output starts on a new line.
        quiet.c_lflag |= ECHONL;
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    (void)!::write(fd, prompt.data(), prompt.size());

    std::string typed;
    bool ended = false;
    bool failed = false;
    while (!ended) {
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failed = true;
            break;
        }
        // End of input counts as Enter and yields what was typed so far, possibly an empty
        // password.
        if (n == 0 || c == '\n' || c == '\r') {
            ended = true;
            break;
        }
        if (typed.size() < kMaxPassword)
            typed += c;
    }

    if (terminal) {
        // Echo comes back while the handlers are still installed, and the shared descriptor is
        // reset before the close, so the handler never uses a closed one.
        tcsetattr(fd, TCSAFLUSH, &saved);
        gPromptTerminal = -1;
        std::signal(SIGINT, oldInt);
        std::signal(SIGTERM, oldTerm);
        std::signal(SIGHUP, oldHup);
    }
    ::close(fd);
    if (failed) {
        explicit_bzero(typed.data(), typed.size());
        error = "cannot read the password from the terminal";
        return false;
    }
    password = typed;
    explicit_bzero(typed.data(), typed.size());
    return true;
}

bool ObtainPassword(const PasswordOptions& options, const std::string& prompt, std::string& password,
                    std::string& error, std::string& warning) {
    if (options.none) {
        password.clear();
        return true;
    }
    if (!options.file.empty())
        return ReadPasswordFile(options.file, password, error, warning);
    // A variable that is set but empty counts as an empty password. The value is copied before the
    // wipe because it points into the environment itself.
    if (const char* value = std::getenv(kPasswordEnvironment)) {
        password = value;
        ConsumeEnvironmentPassword();
        return true;
    }
    return PromptPassword(prompt, password, error);
}

}  // namespace tessarine::tool
