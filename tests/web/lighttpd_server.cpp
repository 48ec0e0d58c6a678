/*
 * Runs a real lighttpd as a child process for tests and takes it down again. Start fills a
 * temporary directory with scripts, user files, a certificate and the configuration, forks the
 * server on two loopback ports and polls until both accept or the process ends. The directory path
 * and the process id tie the methods together: the log readers need the path, Stop signals and
 * reaps the process, and the destructor calls Stop before it deletes the directory. The logs go
 * with the directory, so they have to be read while the object lives.
 */
#include "web/lighttpd_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/scripted_http_server.h"
#include "web/web_test_util.h"

namespace tessarine::test {

namespace fs = std::filesystem;

namespace {

// A file that can't be opened gives an empty string, so error messages can be put together from
// logs that may not exist yet.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a program without a shell and waits for it; true when it exits with 0.
bool Run(const std::vector<std::string>& argv, const std::string& logPath) {
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // Appending keeps earlier output in the log. Descriptors 1 and 2 both go there, so error
        // text ends up in the file that the caller quotes.
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        // execvp needs a null pointer at the end of the list. The pointers refer to the strings in
        // argv, which stay alive until the program is replaced.
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached when execvp fails. _exit leaves without running the exit handlers and stream
        // flushes copied from the parent, and 127 makes Run return false.
        _exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR starts it again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The exit status means something just for a normal exit; a child killed by a signal counts as
    // failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Probes with a bare TCP connect and closes at once; no HTTP request or TLS handshake is sent, so
// it works for both ports.
bool Accepts(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

std::string FindLighttpd() {
    for (const char* candidate : {"/usr/sbin/lighttpd", "/usr/local/sbin/lighttpd"})
        if (access(candidate, X_OK) == 0)
            return candidate;
    return "lighttpd";
}

}  // namespace

// Binds without listening and closes at once, which leaves the port free for the caller. The
// answer holds for that moment: another process can take the port right after. SO_REUSEADDR keeps
// old connections in TIME_WAIT from making the port look taken.
bool CanBindLoopbackPort(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

LighttpdServer::LighttpdServer(Options options) : options_(options) {}

LighttpdServer::~LighttpdServer() {
    // The server has to be gone first, or it could still write to the directory while it is
    // removed. The error_code overload below keeps remove_all from throwing file system errors out
    // of the destructor.
    Stop();
    if (!dir_.empty()) {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
}

// When a step fails, dir_ and, after a time-out, pid_ stay set, so the logs can still be read and
// the destructor cleans up. File system errors from the copying come as exceptions, not as false.
bool LighttpdServer::Start(std::string* why) {
    std::string pattern = (fs::temp_directory_path() / "tessarine-lighttpd-XXXXXX").string();
    // mkdtemp replaces the six X in place, so the pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        *why = "mkdtemp failed";
        return false;
    }
    dir_ = pattern;
    const std::string docs = dir_ + "/htdocs";
    const std::string script = std::string(TESSARINE_SOURCE_DIR) + "/tests/web/cgi/param.cgi";
    // The areas serve the same script; what differs is the login that the configuration demands
    // for the URL prefix.
    for (const char* area : {"open", "basic", "digest", "digest256"}) {
        fs::create_directories(docs + "/" + area);
        fs::copy_file(script, docs + "/" + area + "/param.cgi");
    }
    for (const auto& [path, source] : options_.scripts) {
        const fs::path target = fs::path(docs) / path;
        fs::create_directories(target.parent_path());
        // Overwriting lets an entry such as "open/param.cgi" replace the script copied above.
        fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    }

    // One user file serves Basic and Digest; the hash length tells lighttpd the algorithm.
    const std::string pair = std::string(kUser) + ":" + kRealm + ":";
    // An htdigest line is user:realm:hash, where the hash covers user:realm:password, here
    // "admin:camera:" and the password. The temporary stream closes at the end of the statement,
    // so the file is complete before lighttpd reads it.
    std::ofstream(dir_ + "/users.htdigest") << pair << HexDigest("MD5", pair + kPassword) << "\n";
    std::ofstream(dir_ + "/users256.htdigest") << pair << HexDigest("SHA256", pair + kPassword) << "\n";

    // -nodes leaves the key without a passphrase, so lighttpd can load it without asking.
    if (!Run(
            {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", dir_ + "/key.pem", "-out", dir_ + "/cert.pem", "-days", "2", "-subj", "/CN=camera"},
            dir_ + "/openssl.log")) {
        *why = "openssl could not make a certificate: " + ReadFile(dir_ + "/openssl.log");
        return false;
    }

    port_ = options_.port != 0 ? options_.port : ScriptedHttpServer::UnusedPort();
    // Nothing holds the first port yet, so UnusedPort could return it again; the loop draws until
    // the two differ.
    do {
        tlsPort_ = ScriptedHttpServer::UnusedPort();
    } while (tlsPort_ == port_);
    const std::string tls = "ssl.engine = \"enable\"\n  ssl.pemfile = \"" + dir_ +
                            "/cert.pem\"\n  ssl.privkey = \"" + dir_ + "/key.pem\"\n";
    std::ofstream conf(dir_ + "/lighttpd.conf");
    // CGI scripts run through /bin/sh and need no execute permission. The auth.require list is
    // left open after "/digest/" so that the optional prefix can join it, and is closed further
    // down. "/digest256/" has its own block because it needs another user file.
    conf << "server.document-root = \"" << docs << "\"\n"
         << "server.bind = \"127.0.0.1\"\n"
         << "server.port = " << port_ << "\n"
         << "server.errorlog = \"" << dir_ << "/error.log\"\n"
         << "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_cgi\", \"mod_openssl\", "
            "\"mod_accesslog\")\n"
         << "accesslog.filename = \"" << dir_ << "/access.log\"\n"
         << "cgi.assign = (\".cgi\" => \"/bin/sh\")\n"
         << "auth.backend = \"htdigest\"\n"
         << "auth.backend.htdigest.userfile = \"" << dir_ << "/users.htdigest\"\n"
         << "auth.require = (\n"
         << "  \"/basic/\" => (\"method\" => \"basic\", \"realm\" => \"" << kRealm
         << "\", \"require\" => \"valid-user\"),\n"
         << "  \"/digest/\" => (\"method\" => \"digest\", \"realm\" => \"" << kRealm
         << "\", \"require\" => \"valid-user\")";
    // The entry begins with the comma because the list before it ends without one.
    if (!options_.digestPrefix.empty())
        conf << ",\n  \"" << options_.digestPrefix << "\" => (\"method\" => \"digest\", \"realm\" => \""
             << kRealm << "\", \"require\" => \"valid-user\")";
    conf << "\n)\n"
         << "$HTTP[\"url\"] =^ \"/digest256/\" {\n"
         << "  auth.backend.htdigest.userfile = \"" << dir_ << "/users256.htdigest\"\n"
         << "  auth.require = (\"/digest256/\" => (\"method\" => \"digest\", \"algorithm\" => \"SHA-256\", "
            "\"realm\" => \""
         << kRealm << "\", \"require\" => \"valid-user\"))\n"
         << "}\n";
    if (options_.tlsOnPlainPort)
        conf << tls;
    conf << "$SERVER[\"socket\"] == \"127.0.0.1:" << tlsPort_ << "\" {\n  " << tls << "}\n";
    // Closing writes out the buffered text before the child reads the file.
    conf.close();

    const std::string binary = FindLighttpd();
    const std::string confPath = dir_ + "/lighttpd.conf";
    const std::string outPath = dir_ + "/lighttpd.out";
    pid_ = fork();
    if (pid_ < 0) {
        *why = "fork failed";
        return false;
    }
    if (pid_ == 0) {
        const int log = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        // -D keeps lighttpd in the foreground, so pid_ stays the id of the server itself and
        // waitpid and kill reach it.
        execl(binary.c_str(), binary.c_str(), "-D", "-f", confPath.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // Checking for an early exit first reports a bad configuration at once instead of after 20
        // seconds. The process is reaped by this call, so pid_ is reset to keep Stop from
        // signalling an id that may be in use again.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            *why = "lighttpd exited: " + ReadFile(outPath) + ReadFile(dir_ + "/error.log");
            return false;
        }
        if (Accepts(port_) && Accepts(tlsPort_))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *why = "lighttpd did not take connections: " + ReadFile(outPath);
    return false;
}

void LighttpdServer::Stop() {
    // Makes a second call harmless and guards kill, for which -1 means all processes that may be
    // signalled and 0 the whole process group.
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

std::string LighttpdServer::ErrorLog() const {
    return ReadFile(dir_ + "/error.log");
}

std::string LighttpdServer::AccessLog() const {
    return ReadFile(dir_ + "/access.log");
}

size_t LighttpdServer::ErrorLogCount(const std::string& text) const {
    return CountOf(ErrorLog(), text);
}

// Counts without overlap, since the search goes on behind each hit: "aa" occurs once in "aaa".
// `what` must hold at least one character, or the search would not move on.
size_t CountOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

}  // namespace tessarine::test
