#include "camsim/camera.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <thread>

#include "camsim/http_server.h"
#include "camsim/rtsp_server.h"

namespace tessarine::camsim {

namespace {

// Gives the words the authmode parameters hold. None leaves the switch and shares the last return;
// without a default case the compiler can warn when an enumerator is added.
std::string ModeText(AuthMode mode) {
    switch (mode) {
        case AuthMode::Basic:
            return "basic";
        case AuthMode::Digest:
            return "digest";
        case AuthMode::None:
            break;
    }
    return "disable";
}

// compare() cuts the length down to what the text has, so a text shorter than the prefix is
// unequal and nothing is read past its end.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// The device, the faults and the logs are declared before the servers, so they are built first and
// destroyed last. Both HTTP servers get the same log, which puts plain and TLS requests in one
// sequence.
Camera::Camera(CameraOptions options) : options_(std::move(options)), faults_(std::make_shared<Faults>()) {
    http_ = std::make_unique<HttpServer>(device_, *faults_, requests_);
    https_ = std::make_unique<HttpServer>(device_, *faults_, requests_);
    rtsp_ = std::make_unique<RtspServer>(device_, faults_, rtspRequests_);
}

// The listener holds `this`, so it is taken off the device here, after the servers have stopped.
Camera::~Camera() {
    Stop();
    device_.SetChangeListener(nullptr);
}

// A running camera reports success and is left alone. After Stop() the device is not loaded again,
// so changed parameters keep their values and the earlier ports are asked for again.
bool Camera::Start(std::string* error) {
    std::lock_guard lock(lifecycle_);
    if (running_)
        return true;
    if (!loaded_) {
        if (!device_.Load(options_.profile, options_.standard, error))
            return false;
        // SetAuthModes chooses where to write by the profile's firmware, so it has to follow Load.
        device_.SetAuthModes(ModeText(options_.httpAuth), ModeText(options_.rtspAuth));
        device_.SetAudioFile(options_.audioFile);
        device_.SetChangeListener([this](const std::vector<std::string>& names) { OnParamsChanged(names); });
        loaded_ = true;
        httpPort_ = options_.httpPort;
        httpsPort_ = options_.httpsPort;
        rtspPort_ = options_.rtspPort;
    }
    // StartServers does not undo a partial start, so the servers that did come up are stopped
    // here. StopServers therefore also reaches servers that were not started.
    if (!StartServers(error)) {
        StopServers();
        return false;
    }
    running_ = true;
    return true;
}

// Expects lifecycle_ to be held. Each port is read back after its server starts: 0 asks for an
// ephemeral port, and if that turns out as 41234, httpPort_ keeps 41234 and the next start asks
// for it by number.
bool Camera::StartServers(std::string* error) {
    HttpConfig http;
    http.port = httpPort_;
    http.user = options_.user;
    http.password = options_.password;
    if (!http_->Start(http, error))
        return false;
    httpPort_ = http_->Port();
    if (options_.https) {
        HttpConfig tls = http;
        tls.port = httpsPort_;
        tls.tls = true;
        tls.certPem = options_.certPem;
        tls.keyPem = options_.keyPem;
        if (!https_->Start(tls, error))
            return false;
        httpsPort_ = https_->Port();
    }
    if (device_.Profile().rtsp) {
        if (!rtsp_->Start(rtspPort_, options_.user, options_.password, error))
            return false;
        rtspPort_ = rtsp_->Port();
    }
    // Comes last so that the port parameters show the real numbers and not the 0 that was asked
    // for. Without RTSP in the profile, SetPorts drops the second value.
    device_.SetPorts(httpPort_, rtspPort_);
    return true;
}

void Camera::StopServers() {
    http_->Stop();
    https_->Stop();
    rtsp_->Stop();
}

void Camera::Stop() {
    std::lock_guard lock(lifecycle_);
    if (!running_)
        return;
    StopServers();
    running_ = false;
}

bool Camera::Running() const {
    std::lock_guard lock(lifecycle_);
    return running_;
}

// A condition that is never true makes the other overload wait out the full time.
bool Camera::Restart(unsigned downMs, std::string* error) {
    return Restart([] { return false; }, std::chrono::milliseconds(downMs), error);
}

// Holds lifecycle_ through the whole downtime, so Start(), Stop() and Running() on other threads
// wait for it to end. comeBack must not call them, because the mutex is not recursive.
bool Camera::Restart(const std::function<bool()>& comeBack, std::chrono::milliseconds limit,
                     std::string* error) {
    std::lock_guard lock(lifecycle_);
    if (!running_)
        return false;
    StopServers();
    const auto end = std::chrono::steady_clock::now() + limit;
    // comeBack is asked before the clock, so it runs at least once even with a limit of 0.
    while (!comeBack() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!StartServers(error)) {
        StopServers();
        running_ = false;
        return false;
    }
    return true;
}

uint16_t Camera::HttpPort() const {
    return httpPort_;
}
uint16_t Camera::HttpsPort() const {
    return httpsPort_;
}
uint16_t Camera::RtspPort() const {
    return rtspPort_;
}

// The path must bring its own leading slash; RtspUrl adds one itself.
std::string Camera::HttpUrl(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(httpPort_) + path;
}

std::string Camera::RtspUrl(const std::string& accessName) const {
    return "rtsp://127.0.0.1:" + std::to_string(rtspPort_) + "/" + accessName;
}

std::string Camera::RtspLoginUrl(const std::string& accessName) const {
    return "rtsp://" + options_.user + ":" + options_.password + "@127.0.0.1:" + std::to_string(rtspPort_) +
           "/" + accessName;
}

std::optional<std::string> Camera::Param(const std::string& name) const {
    return device_.Params().Get(name);
}

// The value is stored before the listener runs, because the refresh has to find the new one. An
// unchanged value is notified too.
void Camera::SetParam(const std::string& name, const std::string& value) {
    device_.Params().Set(name, value);
    device_.NotifyChanged({name});
}

ParamList Camera::Params() const {
    return device_.Params().All();
}

// Runs on the thread that made the change. The flags are gathered over all names first, so a write
// of many parameters causes at most one refresh of each kind. network_rtsp_authmode sets both
// flags.
void Camera::OnParamsChanged(const std::vector<std::string>& names) {
    bool mounts = false, auth = false;
    for (const auto& name : names) {
        if (name.find("authmode") != std::string::npos)
            auth = true;
        // Current firmware keeps its RTSP access names and multicast settings under network_rtsp;
        // network.accessname is the older firmware's single stream.
        if (StartsWith(name, "network_rtsp") || name == "network.accessname")
            mounts = true;
    }
    if (auth)
        rtsp_->RefreshAuth();
    if (mounts)
        rtsp_->RefreshMounts();
}

// Works on a snapshot of its own, which is why the entries may be moved out of it.
std::vector<CgiRequest> Camera::Requests(bool includeRefused) const {
    auto all = requests_.Snapshot();
    if (includeRefused)
        return all;
    std::vector<CgiRequest> out;
    for (auto& r : all) {
        if (r.authorized)
            out.push_back(std::move(r));
    }
    return out;
}

std::vector<std::string> Camera::RequestTargets() const {
    std::vector<std::string> out;
    for (const auto& r : Requests())
        out.push_back(r.target);
    return out;
}

void Camera::ClearRequests() {
    requests_.Clear();
}

bool Camera::WaitForRequests(const std::function<bool(const std::vector<CgiRequest>&)>& done,
                             std::chrono::milliseconds timeout) const {
    // The log also holds refused logins, so the list is rebuilt without them for each check: a 401
    // and its successful retry count as one request for `done`.
    return requests_.WaitFor(
        [&](const std::vector<CgiRequest>& all) {
            std::vector<CgiRequest> acted;
            for (const auto& r : all) {
                if (r.authorized)
                    acted.push_back(r);
            }
            return done(acted);
        },
        timeout);
}

std::vector<RtspRequest> Camera::RtspRequests(bool includeRefused) const {
    auto all = rtspRequests_.Snapshot();
    if (includeRefused)
        return all;
    std::vector<RtspRequest> out;
    for (auto& r : all) {
        if (r.authorized)
            out.push_back(std::move(r));
    }
    return out;
}
void Camera::ClearRtspRequests() {
    rtspRequests_.Clear();
}

bool Camera::WaitForRtspRequests(const std::function<bool(const std::vector<RtspRequest>&)>& done,
                                 std::chrono::milliseconds timeout) const {
    return rtspRequests_.WaitFor(
        [&](const std::vector<RtspRequest>& all) {
            std::vector<RtspRequest> acted;
            for (const auto& r : all) {
                if (r.authorized)
                    acted.push_back(r);
            }
            return done(acted);
        },
        timeout);
}

void Camera::StopMedia(bool stopped) {
    faults_->mediaStopped = stopped;
    faults_->Changed();
}

void Camera::SetDropShare(double share, int nalType) {
    faults_->dropNalType = nalType;
    faults_->dropShare = std::clamp(share, 0.0, 1.0);
}
void Camera::SetReorderShare(double share) {
    faults_->reorderShare = std::clamp(share, 0.0, 1.0);
}
void Camera::SendBye() {
    rtsp_->SendBye();
}

void Camera::RefuseLogins(bool refuse) {
    faults_->refuseLogins = refuse;
    faults_->Changed();
    rtsp_->RefreshAuth();
}

void Camera::SetHttpDelay(unsigned ms) {
    faults_->httpDelayMs = ms;
    faults_->Changed();
}

void Camera::SetRtspDelay(unsigned ms) {
    faults_->rtspDelayMs = ms;
    faults_->Changed();
}

void Camera::SetHttpSilent(bool silent) {
    faults_->httpSilent = silent;
    faults_->Changed();
}

void Camera::SetRtspSilent(bool silent) {
    faults_->rtspSilent = silent;
    faults_->Changed();
}

void Camera::SetCgiStatus(int status) {
    faults_->cgiStatus = status;
}

void Camera::CloseConnections() {
    http_->CloseConnections();
    https_->CloseConnections();
    rtsp_->CloseConnections();
}

bool Camera::SendStray(uint16_t port, unsigned count, unsigned size, const std::string& source) {
    in_addr from{};
    if (inet_pton(AF_INET, source.c_str(), &from) != 1 || (ntohl(from.s_addr) >> 24) != 127)
        return false;
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = from;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    std::mt19937 random{std::random_device{}()};
    // An RTP header has 12 bytes and the lines below write up to index 11, so smaller sizes are
    // raised to 12.
    std::string packet(std::max(size, 12u), '\0');
    // A failed bind or send ends the loop through `ok`, and the socket is still closed below.
    for (unsigned i = 0; ok && i < count; ++i) {
        for (auto& c : packet)
            c = static_cast<char>(random() & 0xff);
        packet[0] = static_cast<char>(0x80);  // RTP version 2
        // Marker bit clear and payload type 96, the first dynamic one. The sequence number,
        // timestamp and payload stay random.
        packet[1] = 96;
        packet[8] = 'S', packet[9] = 'T', packet[10] = 'R', packet[11] = 'Y';  // SSRC of no real stream
        ok = ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
             static_cast<ssize_t>(packet.size());
    }
    ::close(fd);
    return ok;
}

CameraStats Camera::Stats() const {
    CameraStats s;
    s.rtspClients = rtsp_->Clients();
    s.mediaAlive = rtsp_->MediaAlive();
    s.httpStreams = http_->ActiveStreams() + https_->ActiveStreams();
    s.rtpPackets = rtsp_->RtpPackets();
    const struct mallinfo2 heap = mallinfo2();
    // glibc counts mmapped blocks apart from those in the arenas, so large buffers show up only in
    // the sum. mallinfo2 has size_t fields, which do not wrap at 2 GiB as mallinfo's do.
    s.heapInUse = heap.uordblks + heap.hblkhd;
    return s;
}

}  // namespace tessarine::camsim

namespace {

// The libraries of the servers' own threads. Their internal synchronisation is invisible to the
// sanitizers (the libraries are not instrumented), so what they allocate at process level or hand
// between their threads is reported falsely; every program that embeds the simulator gets these
// suppressions.
#define CAMSIM_SERVER_LIBRARIES(kind)                                                                      \
    kind ":libglib-2.0.so\n" kind ":libgobject-2.0.so\n" kind ":libgio-2.0.so\n" kind                      \
         ":libgstreamer-1.0.so\n" kind ":libgstbase-1.0.so\n" kind ":libgstrtspserver-1.0.so\n" kind       \
         ":libgstrtsp-1.0.so\n" kind ":libgstsdp-1.0.so\n" kind ":libgstrtp-1.0.so\n" kind                 \
         ":libgstvideo-1.0.so\n" kind ":libgstaudio-1.0.so\n" kind ":libgstapp-1.0.so\n" kind              \
         ":libgstnet-1.0.so\n" kind ":/gstreamer-1.0/\n" kind ":libx264.so\n" kind ":libavcodec.so\n" kind \
         ":libavutil.so\n" kind ":libmicrohttpd.so\n" kind ":libgnutls.so\n"

}  // namespace

// LeakSanitizer's runtime looks this function up by name. C linkage, default visibility and `used`
// keep it findable although nothing in the program calls it. The macro pastes the kind before each
// library, as in "leak:libglib-2.0.so".
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return CAMSIM_SERVER_LIBRARIES("leak");
}

// ThreadSanitizer matches suppressions by kind of report, so the library list is repeated for
// races, deadlocks and mutex misuse.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
    // The loader's thread-local blocks of the plugins GStreamer loads are freed as a false race too.
    return CAMSIM_SERVER_LIBRARIES("race") CAMSIM_SERVER_LIBRARIES("deadlock")
        CAMSIM_SERVER_LIBRARIES("mutex") "race:ld-linux-x86-64.so.2\n";
}
