#pragma once

// A lighttpd instance for interoperability tests, on 127.0.0.1 only, with everything it needs made
// at start-up in a temporary directory: its configuration, a user file for Basic and Digest, a
// self-signed certificate (openssl), and the camera-like CGI script of tests/web/cgi. Paths:
//   /open/param.cgi       no authentication
//   /basic/param.cgi      Basic
//   /digest/param.cgi     Digest MD5
//   /digest256/param.cgi  Digest SHA-256
// and the scripts of Options::scripts.
// The plain port serves HTTP, or HTTPS when `tlsOnPlainPort` is set; a second port serves HTTPS.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tessarine::test {

class LighttpdServer {
  public:
    static constexpr const char* kUser = "admin";
    static constexpr const char* kPassword = "s3cret-P@ss";
    static constexpr const char* kRealm = "camera";

    struct Options {
        uint16_t port = 0;  // 0: a free port
        bool tlsOnPlainPort = false;
        // More CGI scripts: path below the document root ("cgi-bin/admin/getparam.cgi") and the
        // script file to serve there.
        std::vector<std::pair<std::string, std::string>> scripts;
        // Paths below this prefix ("/cgi-bin/") need a Digest MD5 login; empty: none.
        std::string digestPrefix;
    };

    explicit LighttpdServer(Options options);
    LighttpdServer() : LighttpdServer(Options{}) {}
    ~LighttpdServer();
    LighttpdServer(const LighttpdServer&) = delete;
    LighttpdServer& operator=(const LighttpdServer&) = delete;

    // Starts the server and waits until both ports take connections; false with the reason.
    bool Start(std::string* why);
    void Stop();

    uint16_t Port() const { return port_; }
    uint16_t TlsPort() const { return tlsPort_; }
    // The temporary directory that holds everything; the document root is its "htdocs".
    const std::string& Directory() const { return dir_; }
    std::string ErrorLog() const;
    // lighttpd writes the access log out in batches; it is whole once the server stopped.
    std::string AccessLog() const;
    // How often `text` occurs in the error log.
    size_t ErrorLogCount(const std::string& text) const;

  private:
    Options options_;
    std::string dir_;
    uint16_t port_ = 0;
    uint16_t tlsPort_ = 0;
    pid_t pid_ = -1;
};

// Whether a TCP port of 127.0.0.1 can be bound by this process now.
bool CanBindLoopbackPort(uint16_t port);

// How often `what` occurs in `text`.
size_t CountOf(const std::string& text, const std::string& what);

}  // namespace tessarine::test
