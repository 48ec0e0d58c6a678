/*
 * Serves a simulated device over HTTP or HTTPS on the loopback address through libmicrohttpd.
 * LogUri creates a record for each request, Access passes it to OnRequest on its first call, and
 * Completed frees it. OnRequest applies the fault knobs, checks the login, logs the request and
 * turns the device's reply into a text, a picture or an endless multipart stream. Handlers may
 * block for long, so each connection has its own thread, and Stop must wake them before it can
 * join those threads.
 */
#include "camsim/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <random>

#include "camsim/jpeg_source.h"

namespace tessarine::camsim {

namespace {

constexpr const char* kBoundary = "camsim_boundary";

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Malformed escapes are copied as they stand: "%41" becomes "A", while "%4" at the end and "%zz"
// stay unchanged. A plus sign is not turned into a space.
std::string PercentDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = HexValue(text[i + 1]);
            int lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Splits "a=1&b&c=" into decoded items in order; empty items are dropped.
ParamList ParseQuery(const std::string& query) {
    // Splitting comes before decoding, so an encoded "%26" or "%3D" stays inside its name or
    // value. The first '=' divides an item: "a=b=c" gives name "a" and value "b=c", and both "b"
    // and "c=" give an empty value.
    ParamList out;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        std::string item = query.substr(start, end - start);
        if (!item.empty()) {
            size_t eq = item.find('=');
            if (eq == std::string::npos) {
                out.emplace_back(PercentDecode(item), "");
            } else {
                out.emplace_back(PercentDecode(item.substr(0, eq)), PercentDecode(item.substr(eq + 1)));
            }
        }
        start = end + 1;
    }
    return out;
}

std::string RandomBytes(size_t n) {
    std::random_device rd;
    std::string out(n, '\0');
    for (auto& c : out)
        c = static_cast<char>(rd() & 0xff);
    return out;
}

// One picture stream: pictures from a JpegSource, each framed as a part of a multipart reply.
struct PictureStream {
    HttpServer* server;
    JpegSource source;
    // The server's close generation when the stream was made; Ended() hands it back to ask whether
    // streams of that generation have been closed since.
    unsigned long generation;
    std::string part;
    size_t offset = 0;

    PictureStream(HttpServer* s, const StreamMedia& media)
        : server(s), source(media), generation(s->CloseGeneration()) {}

    bool Ended() const { return server->Stopping() || server->StreamsClosed(generation); }

    // Fills `part` with the next picture; false when the stream must end.
    bool NextPart() {
        std::string jpeg;
        while (true) {
            // Tested on each round, so a stream without pictures, or one muted by a knob, still
            // notices a stop.
            if (Ended())
                return false;
            if (!source.Next(jpeg, 200))
                continue;
            // The picture just taken is thrown away, so the connection stays open but silent, and
            // sending resumes with a newer picture instead of a backlog.
            if (server->FaultKnobs().mediaStopped.load())
                continue;
            break;
        }
        // The header needs at most 85 characters, even with a 20-digit length, so it is never cut
        // off.
        char header[160];
        std::snprintf(header, sizeof header,
                      "--%s\r\nContent-Type: image/jpeg\r\nContent-Length: %zu\r\n\r\n", kBoundary,
                      jpeg.size());
        part = header;
        part += jpeg;
        // This line break is not counted in Content-Length; it puts the next boundary at the start
        // of a line.
        part += "\r\n";
        offset = 0;
        return true;
    }
};

// Content callback of libmicrohttpd. Both offset and part size start at 0, so the first call
// fetches a picture. A part larger than the buffer is spread over calls: 150000 bytes with a `max`
// of 65536 go out as 65536, 65536 and 18928. Waiting for a picture here blocks just this
// connection's thread.
ssize_t ReadPictureStream(void* cls, uint64_t, char* buf, size_t max) {
    auto* stream = static_cast<PictureStream*>(cls);
    if (stream->offset >= stream->part.size() && !stream->NextPart())
        return MHD_CONTENT_READER_END_WITH_ERROR;
    size_t n = std::min(max, stream->part.size() - stream->offset);
    std::memcpy(buf, stream->part.data() + stream->offset, n);
    stream->offset += n;
    return static_cast<ssize_t>(n);
}

// Runs when the last reference to the response is gone, however the stream ended, and balances the
// StreamStarted() of OnRequest. The server is told first because its pointer lives in the stream.
void FreePictureStream(void* cls) {
    auto* stream = static_cast<PictureStream*>(cls);
    stream->server->StreamEnded();
    delete stream;
}

MHD_Result Queue(MHD_Connection* connection, int status, const std::string& body, const char* type) {
    // The body is copied because callers pass temporaries and locals that are gone before
    // libmicrohttpd has sent them.
    MHD_Response* response =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    MHD_Result r = MHD_queue_response(connection, static_cast<unsigned>(status), response);
    // Gives up this function's reference; a queued response lives on until the connection has
    // finished with it.
    MHD_destroy_response(response);
    return r;
}

}  // namespace

struct HttpServer::Request {
    std::string rawTarget;
    // Set on the first Access call, since libmicrohttpd calls the handler repeatedly for one
    // request.
    bool handled = false;
};

namespace {

// Runs before libmicrohttpd parses the target, so the text still has its escapes and query. The
// returned pointer becomes the request's context, which Access reads and Completed deletes.
void* LogUri(void* cls, const char* uri, MHD_Connection*) {
    (void)cls;
    auto* request = new HttpServer::Request;
    request->rawTarget = uri ? uri : "";
    return request;
}

void Completed(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
    delete static_cast<HttpServer::Request*>(*context);
    *context = nullptr;
}

void ConnectionNotice(void* cls, MHD_Connection* connection, void** socketContext,
                      MHD_ConnectionNotificationCode code) {
    static_cast<HttpServer*>(cls)->OnConnection(connection, code == MHD_CONNECTION_NOTIFY_STARTED,
                                                socketContext);
}

MHD_Result Access(void* cls, MHD_Connection* connection, const char*, const char* method, const char*,
                  const char*, size_t* uploadSize, void** context) {
    auto* request = static_cast<HttpServer::Request*>(*context);
    if (!request)
        return MHD_NO;
    if (request->handled) {
        *uploadSize = 0;  // request bodies are not used
        return MHD_YES;
    }
    request->handled = true;
    // A false result makes libmicrohttpd close the connection without an answer.
    return static_cast<HttpServer*>(cls)->OnRequest(connection, method, *request) ? MHD_YES : MHD_NO;
}

}  // namespace

HttpServer::HttpServer(Device& device, Faults& faults, EventLog<CgiRequest>& log)
    : device_(device), faults_(faults), log_(log) {}

// The daemon's threads call into this object, so they must have ended before its members are
// destroyed.
HttpServer::~HttpServer() {
    Stop();
}

bool HttpServer::Start(const HttpConfig& config, std::string* error) {
    Stop();
    // Kept as a member because logins on the daemon's threads read the user and password from it
    // long after Start returns.
    config_ = config;
    stopping_ = false;
    realm_ = device_.Profile().model;
    // Stored in a member because the daemon is given a pointer to these bytes, not a copy made
    // here.
    digestRandom_ = RandomBytes(32);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(config.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // One thread per connection lets a delayed, silent or streaming request block without stalling
    // the others.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL;
    if (config.tls)
        flags |= MHD_USE_TLS;
    MHD_OptionItem tlsOptions[] = {
        {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(config_.keyPem.c_str())},
        {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(config_.certPem.c_str())},
        {MHD_OPTION_END, 0, nullptr},
    };
    MHD_OptionItem none[] = {{MHD_OPTION_END, 0, nullptr}};
    daemon_ =
        MHD_start_daemon(flags, config.port, nullptr, nullptr, &Access, this, MHD_OPTION_SOCK_ADDR, &addr,
                         MHD_OPTION_LISTENING_ADDRESS_REUSE, 1u, MHD_OPTION_URI_LOG_CALLBACK, &LogUri, this,
                         MHD_OPTION_NOTIFY_COMPLETED, &Completed, this, MHD_OPTION_NOTIFY_CONNECTION,
                         &ConnectionNotice, this, MHD_OPTION_DIGEST_AUTH_RANDOM, digestRandom_.size(),
                         digestRandom_.data(), MHD_OPTION_NONCE_NC_SIZE, 256u, MHD_OPTION_CONNECTION_TIMEOUT,
                         60u, MHD_OPTION_ARRAY, config.tls ? tlsOptions : none, MHD_OPTION_END);
    if (!daemon_) {
        if (error)
            *error = "cannot start the HTTP server on 127.0.0.1:" + std::to_string(config.port);
        return false;
    }
    // With a configured port of 0 the system picks a free one, so the port actually bound is read
    // back.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info ? info->port : config.port;
    return true;
}

void HttpServer::Stop() {
    if (!daemon_)
        return;
    // The order matters: the flag is set first, then Changed() wakes the sleeping requests so that
    // they see it. Otherwise MHD_stop_daemon, which joins the connection threads, would wait for
    // held requests to run out.
    stopping_ = true;
    faults_.Changed();
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    // Taken only after the daemon has stopped, because closing connections call OnConnection,
    // which needs the same mutex; holding it earlier would deadlock.
    std::lock_guard lock(socketsMutex_);
    sockets_.clear();
}

void HttpServer::CloseConnections() {
    // Raised before the sockets are shut down, so picture streams waiting for a picture can end
    // too. The daemon keeps listening, and clients may connect again.
    ++closeGeneration_;
    std::lock_guard lock(socketsMutex_);
    for (const auto& [connection, fd] : sockets_) {
        (void)connection;
        ::shutdown(fd, SHUT_RDWR);
    }
}

void HttpServer::OnConnection(MHD_Connection* connection, bool opened, void**) {
    std::lock_guard lock(socketsMutex_);
    if (!opened) {
        sockets_.erase(connection);
        return;
    }
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info)
        sockets_[connection] = info->connect_fd;
}

// On success nothing is queued and the caller must answer. On failure the 401 is already queued,
// `queued` holds its status and the caller must not queue another reply. With authentication
// disabled `user` stays untouched.
bool HttpServer::CheckLogin(MHD_Connection* connection, std::string& user, int& queued) {
    const std::string mode = device_.HttpAuthMode();
    const bool refuse = faults_.refuseLogins.load();
    if (mode == "disable" && !refuse)
        return true;
    static const char* kDenied = "<html><body>401 Unauthorized</body></html>";
    MHD_Response* denied = MHD_create_response_from_buffer(std::strlen(kDenied), const_cast<char*>(kDenied),
                                                           MHD_RESPMEM_PERSISTENT);
    bool ok = false;
    if (mode == "digest") {
        char* name = MHD_digest_auth_get_username(connection);
        bool stale = false;
        if (name && !refuse && config_.user == name) {
            int r = MHD_digest_auth_check2(connection, realm_.c_str(), config_.user.c_str(),
                                           config_.password.c_str(), 300, MHD_DIGEST_ALG_MD5);
            ok = r == MHD_YES;
            // A stale mark tells the client that just its nonce was outdated, so it can retry with
            // the same password instead of asking for a new one.
            stale = r == MHD_INVALID_NONCE;
        }
        if (name)
            MHD_free(name);
        if (!ok) {
            MHD_queue_auth_fail_response2(connection, realm_.c_str(), "camsim", denied,
                                          stale ? MHD_YES : MHD_NO, MHD_DIGEST_ALG_MD5);
        }
    } else {
        // Also reached in mode "disable" while logins are refused, so such a device then sends a
        // Basic challenge.
        char* password = nullptr;
        char* name = MHD_basic_auth_get_username_password(connection, &password);
        ok = name && password && !refuse && config_.user == name && config_.password == password;
        if (name)
            MHD_free(name);
        if (password)
            MHD_free(password);
        if (!ok)
            MHD_queue_basic_auth_fail_response(connection, realm_.c_str(), denied);
    }
    MHD_destroy_response(denied);
    if (ok) {
        user = config_.user;
    } else {
        queued = 401;
    }
    return ok;
}

// Returns non-zero once a reply is queued, and 0 to have the connection dropped. Delay and silence
// come before the login, so they also hold requests that will be denied.
int HttpServer::OnRequest(MHD_Connection* connection, const char* method, Request& request) {
    if (stopping_)
        return 0;
    auto stop = [this] { return stopping_.load(); };
    if (faults_.httpDelayMs.load() != 0 || faults_.httpSilent.load()) {
        Faults::HeldRequest held(faults_);
        if (unsigned delay = faults_.httpDelayMs.load()) {
            // Setting the knob to 0 ends the sleep early; changing 5000 to 1000 does not shorten a
            // sleep already begun.
            faults_.Sleep(delay, [&] { return stop() || faults_.httpDelayMs.load() == 0; });
        }
        faults_.HoldWhile([this] { return faults_.httpSilent.load(); }, stop);
    }
    if (stopping_)
        return 0;

    CgiRequest entry;
    entry.method = method ? method : "";
    entry.rawTarget = request.rawTarget;
    const size_t q = request.rawTarget.find('?');
    // The target is split at '?' before decoding, so an encoded "%3F" stays part of the path.
    // Without a query, `q` is npos and substr takes the whole target.
    entry.path = PercentDecode(request.rawTarget.substr(0, q));
    if (q != std::string::npos)
        entry.query = ParseQuery(request.rawTarget.substr(q + 1));
    entry.target = PercentDecode(request.rawTarget);

    int queued = 0;
    if (!CheckLogin(connection, entry.user, queued)) {
        entry.status = queued;
        entry.authorized = false;
        log_.Add(std::move(entry));
        return 1;
    }
    entry.authorized = true;

    // Comes after the login, so a forced 503 goes to clients that pass it, and the device is not
    // asked, leaving its state unchanged.
    if (int status = faults_.cgiStatus.load()) {
        entry.status = status;
        log_.Add(entry);
        return Queue(connection, status, "camsim: forced status\r\n", "text/plain") == MHD_YES;
    }

    CgiReply reply = device_.Handle(entry.path, entry.query);
    entry.status = reply.status;
    // Logged before the reply is queued, so the entry exists by the time a client sees its answer.
    log_.Add(entry);

    switch (reply.kind) {
        case CgiReply::Kind::Text:
            return Queue(connection, reply.status, reply.body, reply.contentType.c_str()) == MHD_YES;
        case CgiReply::Kind::Picture: {
            std::string jpeg = JpegSource::Snapshot(reply.media);
            if (jpeg.empty())
                return Queue(connection, 500, "Picture failed\r\n", "text/plain") == MHD_YES;
            return Queue(connection, 200, jpeg, "image/jpeg") == MHD_YES;
        }
        case CgiReply::Kind::PictureStream: {
            auto stream = std::make_unique<PictureStream>(this, reply.media);
            if (!stream->source.Start())
                return Queue(connection, 500, "Stream failed\r\n", "text/plain") == MHD_YES;
            // Counted only once the source runs, so a failed start leaves the count alone.
            StreamStarted();
            // The length is unknown because the stream has no natural end; the response takes over
            // the stream object and frees it through FreePictureStream.
            MHD_Response* response = MHD_create_response_from_callback(
                MHD_SIZE_UNKNOWN, 64 * 1024, &ReadPictureStream, stream.release(), &FreePictureStream);
            if (!response)
                return 0;
            const std::string type = std::string("multipart/x-mixed-replace;boundary=") + kBoundary;
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type.c_str());
            MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
            MHD_Result r = MHD_queue_response(connection, MHD_HTTP_OK, response);
            // If queueing failed, this drops the last reference and frees the stream at once;
            // otherwise the connection's own reference keeps it alive.
            MHD_destroy_response(response);
            return r == MHD_YES;
        }
    }
    return 0;
}

}  // namespace tessarine::camsim
