#include "platform/http_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/text_utils.h"

namespace velmora::platform {

namespace {

using Clock = std::chrono::steady_clock;

using Utils::EqualsNoCase;

// Trailing CR and LF go as well as blanks, so the bare line end that closes a reply head comes out
// empty, which HeaderLine relies on. The result points into the caller's text.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Percent-encodes what may not stand in a request target. Bytes that would break the request line
// or cut the target short are always encoded; the others only when `escape` is set.
void AppendEscaped(std::string& out, std::string_view part, bool escape) {
    static const char kHex[] = "0123456789ABCDEF";
    for (char ch : part) {
        // Unsigned, so that bytes from 0x80 up compare as large values and index kHex correctly.
        // 0xE9 gives digits 14 and 9 and is written as "%E9".
        const unsigned char c = static_cast<unsigned char>(ch);
        // "%" is in neither set, so sequences the caller has already encoded are not encoded
        // twice.
        bool encode = c <= 0x20 || c == 0x7F || c == '#';
        // strchr would also match the terminator for a NUL byte, but the test above has already
        // claimed that one.
        if (!encode && escape)
            encode = c >= 0x80 || std::strchr("\"<>\\^`{|}", ch) != nullptr;
        if (encode) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += ch;
        }
    }
}

// Turns a finished transfer's result into the error numbers callers see. Codes without a case of
// their own become the internal error, so a failure never maps to 0.
uint32_t MapCurlError(CURLcode code) {
    switch (code) {
        case CURLE_OK:
            return 0;
        case CURLE_OPERATION_TIMEDOUT:
            return kHttpErrorTimeout;
        case CURLE_COULDNT_RESOLVE_HOST:
            return kHttpErrorNameNotResolved;
        case CURLE_COULDNT_CONNECT:
            return kHttpErrorCannotConnect;
        case CURLE_URL_MALFORMAT:
            return kHttpErrorInvalidUrl;
        case CURLE_OUT_OF_MEMORY:
            return kErrorNotEnoughMemory;
        case CURLE_ABORTED_BY_CALLBACK:
            return kHttpErrorOperationCancelled;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
            return kHttpErrorSecureFailure;
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_UNSUPPORTED_PROTOCOL:  // also an HTTP/0.9 answer
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return kHttpErrorInvalidServerResponse;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
            return kHttpErrorConnectionError;
        default:
            return kHttpErrorInternal;
    }
}

// libcurl's global state has to be set up before its other calls. call_once makes transports
// opened at the same moment wait until the first one has done it.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// A reply may repeat a header, so the result holds every match in arrival order, and is empty when
// there is none.
std::vector<std::string> HttpReplyHead::Values(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers)
        if (EqualsNoCase(key, name))
            values.push_back(value);
    return values;
}

struct HttpTransport::Impl {
    // Owned by whichever thread drives the transport; `busy` says one does.
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    CURLU* url = nullptr;
    // curl keeps only a pointer to this list, so it must live as long as the easy handle may use
    // it.
    curl_slist* headerList = nullptr;
    std::string agent;
    // Longest silence allowed while driving, not a limit on the whole transfer. 0 means no such
    // limit, and leaves connecting to curl's default time-out.
    uint32_t timeoutMs = 0;

    // Reply state, touched by the curl callbacks on the driving thread.
    HttpReplyHead head;
    bool headDone = false;
    bool done = false;
    CURLcode result = CURLE_OK;
    bool connected = false;
    Clock::time_point lastProgress;
    bool hasDeadline = false;
    Clock::time_point deadline;
    std::vector<char> body;
    // Bytes before this position have been handed out already; it never passes body.size().
    size_t bodyPos = 0;

    // Shared with threads that close the request.
    mutable std::mutex mutex;
    bool busy = false;
    bool cancel = false;
    // True while the easy handle is in the multi handle, so that DetachLocked removes it exactly
    // once.
    bool attached = false;
    bool hasRequest = false;

    size_t Buffered() const { return body.size() - bodyPos; }

    // ---- curl callbacks ----

    static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        const size_t n = size * count;
        self->lastProgress = Clock::now();
        if (!self->headDone)
            self->HeaderLine(std::string_view(data, n));
        return n;
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        const size_t n = size * count;
        self->lastProgress = Clock::now();
        // Once everything has been read the buffer restarts at the front, so it does not grow with
        // the length of the body. Unread bytes stay and the new ones are appended.
        if (self->bodyPos == self->body.size()) {
            self->body.clear();
            self->bodyPos = 0;
        }
        self->body.insert(self->body.end(), data, data + n);
        // curl takes any count other than the one it passed as a write error and ends the
        // transfer.
        return n;
    }

    // curl calls this when the connection is ready but the request has not been sent, also on a
    // reused connection. ReachedServer can thus tell a failure to connect from one that came
    // later.
    static int OnConnected(void* user, char*, char*, int, int) {
        auto* self = static_cast<Impl*>(user);
        self->connected = true;
        self->lastProgress = Clock::now();
        return CURL_PREREQFUNC_OK;
    }

    void HeaderLine(std::string_view line) {
        const std::string_view text = TrimBlanks(line);
        if (line.starts_with("HTTP/")) {
            // A new reply head (an interim 1xx reply comes before the final one).
            head.headers.clear();
            head.statusCode = 0;
            const size_t space = line.find(' ');
            // Makes sure that three characters follow the space. In "HTTP/1.1 200 OK" the space is
            // at 8, so the digits at 9 to 11 build 2, 20 and 200.
            if (space != std::string_view::npos && space + 3 < line.size()) {
                uint32_t code = 0;
                bool digits = true;
                for (size_t i = space + 1; i < space + 4; ++i) {
                    if (line[i] < '0' || line[i] > '9')
                        digits = false;
                    code = code * 10 + static_cast<uint32_t>(line[i] - '0');
                }
                // With anything but three digits the status stays 0, and the blank line below then
                // does not complete the head.
                if (digits)
                    head.statusCode = code;
            }
            return;
        }
        // The blank line after an interim reply such as 100 leaves headDone false, so the next
        // status line starts the head afresh.
        if (text.empty()) {
            if (head.statusCode >= 200)
                headDone = true;
            return;
        }
        // A line that begins with a blank continues the previous value, joined with one space:
        // "X-A: one" followed by a line holding a tab and "two" gives "one two".
        if ((line.front() == ' ' || line.front() == '\t') && !head.headers.empty()) {
            head.headers.back().second += ' ';
            head.headers.back().second += text;
            return;
        }
        // Only the first colon splits, so a value may contain more of them, as a URL does. Lines
        // without a colon are dropped.
        const size_t colon = text.find(':');
        if (colon == std::string_view::npos)
            return;
        head.headers.emplace_back(std::string(TrimBlanks(text.substr(0, colon))),
                                  std::string(TrimBlanks(text.substr(colon + 1))));
    }

    // ---- driving ----

    void CollectMessages() {
        int left = 0;
        // The message belongs to curl and is gone after later calls on the handle, so the result
        // is copied out here.
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                done = true;
                result = msg->data.result;
            }
        }
    }

    // Runs the transfer until `ready()` holds or it ends. 0 when ready() holds or the transfer ended
    // well; otherwise an error number.
    template <typename Ready>
    uint32_t Drive(Ready ready) {
        lastProgress = Clock::now();
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (cancel)
                    return kHttpErrorOperationCancelled;
            }
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK)
                return kHttpErrorInternal;
            CollectMessages();
            if (ready())
                return 0;
            if (done)
                return MapCurlError(result);
            int waitMs = 1000;
            const Clock::time_point now = Clock::now();
            if (timeoutMs != 0) {
                const auto idle =
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - lastProgress).count();
                if (idle >= static_cast<int64_t>(timeoutMs))
                    return kHttpErrorTimeout;
                waitMs = static_cast<int>(std::min<int64_t>(timeoutMs - idle, waitMs));
            }
            if (hasDeadline) {
                // A reply that keeps trickling resets the idle time-out forever; this does not.
                if (now >= deadline)
                    return kHttpErrorTimeout;
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
                waitMs = static_cast<int>(std::min<int64_t>(left, waitMs));
            }
            if (curl_multi_poll(multi, nullptr, 0, waitMs, nullptr) != CURLM_OK)
                return kHttpErrorInternal;
        }
    }

    // Starts an operation on the driving thread; false when there is no request to work on.
    bool BeginOp(bool needRequest) {
        std::lock_guard lock(mutex);
        if (needRequest && !hasRequest)
            return false;
        busy = true;
        // A cancellation applies only to the operation it interrupted, so a leftover one must not
        // end this one.
        cancel = false;
        return true;
    }

    // Ends an operation; true when another thread closed the request meanwhile.
    bool EndOp() {
        std::lock_guard lock(mutex);
        busy = false;
        if (!cancel)
            return false;
        // CloseRequest only left a mark while this thread was driving, so the detaching is done
        // here. It drops the buffer, which is why Read copies its bytes out before calling EndOp.
        cancel = false;
        DetachLocked();
        return true;
    }

    // Drives the transfer until body bytes are buffered or the body has ended. 0, or with nothing
    // buffered the failure that ended the transfer.
    uint32_t AwaitBody() {
        uint32_t failure = 0;
        if (Buffered() == 0 && !done)
            failure = Drive([&] { return Buffered() > 0; });
        // An empty buffer after a transfer that ended well gives 0, which callers see as the end
        // of the body. A failed one keeps giving its error on later calls, since `result` stays
        // until the next Send.
        if (Buffered() == 0 && done && failure == 0)
            failure = MapCurlError(result);
        return failure;
    }

    // With the lock held, or on the driving thread.
    void DetachLocked() {
        // Removing a handle in mid-transfer stops that transfer. The handle itself remains and can
        // be configured again.
        if (attached) {
            curl_multi_remove_handle(multi, easy);
            attached = false;
        }
        hasRequest = false;
        body.clear();
        bodyPos = 0;
    }

    // Sets up the easy handle for one request; 0 on success. It must be detached beforehand, since
    // the options and the header list of the previous request are thrown away here.
    uint32_t Configure(const HttpTransportRequest& request) {
        // The reset comes before the list is freed, so that the handle never holds a pointer to a
        // freed list. Open connections survive it.
        curl_easy_reset(easy);
        curl_slist_free_all(headerList);
        headerList = nullptr;

        if (request.method.empty() || request.host.empty())
            return kHttpErrorInvalidUrl;
        std::string host(request.host);
        // An IPv6 literal needs brackets, or its colons would read as the start of a port:
        // "fe80::1" becomes "[fe80::1]".
        if (host.find(':') != std::string::npos && host.front() != '[')
            host = "[" + host + "]";
        // The host is checked on its own so that its text cannot change what the URL names; the
        // target goes on the wire exactly as escaped here.
        if (curl_url_set(url, CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK)
            return kHttpErrorInvalidUrl;
        const std::string fullUrl = std::string(request.secure ? "https://" : "http://") + host + ":" +
                                    std::to_string(request.port) +
                                    RequestTarget(request.target, request.escapePath, request.escapeQuery);

        bool hasAccept = false;
        for (const std::string& line : request.headers) {
            // A line break inside a line would begin another header or end the head early, so the
            // request is refused.
            if (line.find_first_of("\r\n") != std::string::npos)
                return kHttpErrorInternal;
            const size_t colon = line.find(':');
            if (colon != std::string::npos && EqualsNoCase(TrimBlanks(line.substr(0, colon)), "Accept"))
                hasAccept = true;
        }
        std::vector<std::string> lines = request.headers;
        if (!hasAccept)
            lines.emplace_back("Accept:");  // no Accept line unless asked for
        // A name with nothing after the colon makes curl leave that header out. Without this one
        // curl may announce larger bodies and hold them back until the server answers.
        lines.emplace_back("Expect:");
        if (!request.keepAlive)
            lines.emplace_back("Connection: close");
        // Takes the place of the length curl would work out from the body. With 500 announced and
        // a body of 120 bytes, the head says 500.
        if (request.announcedLength > request.body.size())
            lines.push_back("Content-Length: " + std::to_string(request.announcedLength));
        for (const std::string& line : lines) {
            // A failed append returns null and leaves the list as it was, so headerList still owns
            // the earlier lines and they are freed later.
            curl_slist* next = curl_slist_append(headerList, line.c_str());
            if (next == nullptr)
                return kErrorNotEnoughMemory;
            headerList = next;
        }

        const long connectMs = static_cast<long>(timeoutMs);
        // The chain stops at the first option that fails. PATH_AS_IS keeps "/../" in the target
        // from being folded away, the empty proxy also overrides proxy environment variables, and
        // NOSIGNAL keeps curl from using signals in a process with several threads.
        bool ok = curl_easy_setopt(easy, CURLOPT_URL, fullUrl.c_str()) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_PROXY, "") == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1}) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connectMs) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, request.keepAlive ? 0L : 1L) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::OnHeader) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::OnBody) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Impl::OnConnected) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_PREREQDATA, this) == CURLE_OK;
        if (ok && request.secure) {
            // For the host check curl expects 2, meaning that the certificate must carry the
            // host's name, hence the doubling; 0 turns both checks off.
            const long verify = request.ignoreCertificateErrors ? 0L : 1L;
            ok = curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, verify) == CURLE_OK &&
                 curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, verify * 2) == CURLE_OK;
        }
        if (ok) {
            const std::string method(request.method);
            if (!request.body.empty()) {
                // The size has to be set before the copy: without it curl would measure the body
                // as a C string and cut it at the first NUL byte. Post fields imply POST, so the
                // method's name is set afterwards.
                ok = curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                                      static_cast<curl_off_t>(request.body.size())) == CURLE_OK &&
                     curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body.data()) == CURLE_OK &&
                     curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str()) == CURLE_OK;
            } else if (method == "GET") {
                ok = curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK;
            } else if (method == "HEAD") {
                // Setting only the name to HEAD would leave curl waiting for the body that the
                // reply's Content-Length describes.
                ok = curl_easy_setopt(easy, CURLOPT_NOBODY, 1L) == CURLE_OK;
            } else {
                ok = curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str()) == CURLE_OK;
            }
        }
        return ok ? 0 : kHttpErrorInternal;
    }

    // Tells whether head and body have been sent in full, for a Send that does not wait for the
    // reply. With a body of 120 bytes it holds from 120 uploaded bytes on; without a body a sent
    // head is enough.
    bool RequestOnWire() const {
        long requestSize = 0;
        curl_off_t uploaded = 0;
        curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &requestSize);
        curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
        return requestSize > 0 && static_cast<uint64_t>(uploaded) >= uploadSize;
    }
    uint64_t uploadSize = 0;

    // Also copes with a half-finished Open and with a second call, as null handles are skipped and
    // the pointers are cleared. The easy handle leaves the multi handle before either is freed, as
    // libcurl requires.
    void Cleanup() {
        DetachLocked();
        if (easy != nullptr)
            curl_easy_cleanup(easy);
        if (multi != nullptr)
            curl_multi_cleanup(multi);
        if (url != nullptr)
            curl_url_cleanup(url);
        curl_slist_free_all(headerList);
        easy = nullptr;
        multi = nullptr;
        url = nullptr;
        headerList = nullptr;
    }
};

// Builds the path and query as they go on the wire, beginning with a slash. "a b?x=1 2" becomes
// "/a%20b?x=1%202" and an empty target "/". Only the first question mark separates the two; later
// ones belong to the query.
std::string HttpTransport::RequestTarget(std::string_view target, bool escapePath, bool escapeQuery) {
    std::string out;
    out.reserve(target.size() + 1);
    if (target.empty() || target.front() != '/')
        out += '/';
    const size_t question = target.find('?');
    AppendEscaped(out, target.substr(0, question), escapePath);
    if (question != std::string_view::npos) {
        out += '?';
        AppendEscaped(out, target.substr(question + 1), escapeQuery);
    }
    return out;
}

HttpTransport::HttpTransport() : m_impl(std::make_unique<Impl>()) {}

HttpTransport::~HttpTransport() {
    Close();
}

// Returns 0 or an error number. An open transport has to be closed before it can be opened again,
// and a failure part-way frees what was made, so that Open can be retried.
uint32_t HttpTransport::Open(const std::string& agent, uint32_t timeoutMs) {
    Impl& s = *m_impl;
    if (s.multi != nullptr)
        return kErrorAlreadyInitialized;
    GlobalInit();
    s.multi = curl_multi_init();
    s.easy = curl_easy_init();
    s.url = curl_url();
    if (s.multi == nullptr || s.easy == nullptr || s.url == nullptr) {
        s.Cleanup();
        return kHttpErrorOutOfHandles;
    }
    // One connection at a time is all a client uses; a few spare ones in the cache let a closed
    // request's connection wait for the next request.
    curl_multi_setopt(s.multi, CURLMOPT_MAXCONNECTS, 4L);
    s.agent = agent;
    s.timeoutMs = timeoutMs;
    return 0;
}

bool HttpTransport::IsOpen() const {
    return m_impl->multi != nullptr;
}

// Leaves the transport as it was before Open, which may then be called again.
void HttpTransport::Close() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->Cleanup();
}

uint32_t HttpTransport::Send(const HttpTransportRequest& request, HttpReplyHead* head) {
    Impl& s = *m_impl;
    s.connected = false;
    if (s.multi == nullptr)
        return kHttpErrorIncorrectHandleState;
    s.BeginOp(false);
    {
        std::lock_guard lock(s.mutex);
        s.DetachLocked();
    }
    s.head = HttpReplyHead();
    s.headDone = false;
    s.done = false;
    s.result = CURLE_OK;
    s.connected = false;
    s.uploadSize = request.body.size();
    s.hasDeadline = request.replyDeadlineMs != 0;
    s.deadline = Clock::now() + std::chrono::milliseconds(request.replyDeadlineMs);

    uint32_t error = s.Configure(request);
    if (error == 0) {
        if (curl_multi_add_handle(s.multi, s.easy) != CURLM_OK) {
            error = kHttpErrorInternal;
        } else {
            std::lock_guard lock(s.mutex);
            s.attached = true;
            s.hasRequest = true;
        }
    }
    if (error == 0) {
        const bool wait = request.waitForReply;
        error = s.Drive([&] { return s.headDone || (!wait && s.RequestOnWire()); });
        // A reply that ended before its head was complete is no reply.
        if (error == 0 && !s.headDone && wait)
            error = kHttpErrorInvalidServerResponse;
    }
    if (error != 0) {
        std::lock_guard lock(s.mutex);
        s.DetachLocked();
    }
    if (s.EndOp() && error == 0)
        error = kHttpErrorOperationCancelled;
    if (error != 0)
        return error;

    curl_off_t length = -1;
    if (s.headDone && curl_easy_getinfo(s.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0) {
        s.head.hasContentLength = true;
        s.head.contentLength = static_cast<uint64_t>(length);
    }
    if (head != nullptr)
        *head = s.head;
    return 0;
}

bool HttpTransport::ReachedServer() const {
    return m_impl->connected;
}

bool HttpTransport::HasRequest() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->hasRequest;
}

void HttpTransport::LiftReplyDeadline() {
    m_impl->hasDeadline = false;
}

// Blocks until body bytes are buffered and returns how many there are, without consuming them. 0
// with error 0 means the body has ended.
uint32_t HttpTransport::QueryDataAvailable(uint32_t* error) {
    Impl& s = *m_impl;
    if (!s.BeginOp(true)) {
        if (error != nullptr)
            *error = kHttpErrorIncorrectHandleState;
        return 0;
    }
    uint32_t failure = s.AwaitBody();
    const size_t available = s.Buffered();
    if (s.EndOp() && available == 0 && failure == 0)
        failure = kHttpErrorOperationCancelled;
    if (error != nullptr)
        *error = available > 0 ? 0 : failure;
    return static_cast<uint32_t>(std::min<size_t>(available, UINT32_MAX));
}

// Returns as soon as there is something to copy, so the count may be below `size`: with 1000 bytes
// buffered, a read of 4096 returns 1000 and the next one drives the transfer on. 0 with error 0 is
// the end of the body, or an empty request for bytes.
uint32_t HttpTransport::Read(void* destination, uint32_t size, uint32_t* error) {
    Impl& s = *m_impl;
    if (destination == nullptr || size == 0) {
        if (error != nullptr)
            *error = 0;
        return 0;
    }
    if (!s.BeginOp(true)) {
        if (error != nullptr)
            *error = kHttpErrorIncorrectHandleState;
        return 0;
    }
    uint32_t failure = s.AwaitBody();
    const size_t n = std::min<size_t>(size, s.Buffered());
    if (n > 0) {
        std::memcpy(destination, s.body.data() + s.bodyPos, n);
        s.bodyPos += n;
    }
    if (s.EndOp() && n == 0 && failure == 0)
        failure = kHttpErrorOperationCancelled;
    // Bytes already copied count as success even if the request was closed meanwhile; the next
    // call then finds no request.
    if (error != nullptr)
        *error = n > 0 ? 0 : failure;
    return static_cast<uint32_t>(n);
}

// May be called from any thread and does not wait for a running operation to end.
void HttpTransport::CloseRequest() {
    Impl& s = *m_impl;
    std::lock_guard lock(s.mutex);
    // The driving thread may be inside curl, whose handles must not be used by two threads at
    // once. The wakeup is the exception: it ends the poll in Drive, which then sees the flag, and
    // EndOp does the detaching.
    if (s.busy) {
        s.cancel = true;
        if (s.multi != nullptr)
            curl_multi_wakeup(s.multi);
        return;
    }
    s.DetachLocked();
}

}  // namespace velmora::platform
