#include "web/http_sender.h"

#include <algorithm>

#include "web/http_request_core.h"

namespace Web {

using velmora::platform::HttpTransport;
using velmora::platform::HttpTransportRequest;

namespace {

uint32_t SchemeOfSelector(uint32_t selector) {
    switch (selector) {
        case kAuthSelectBasic:
            return kAuthSchemeBasic;
        case kAuthSelectNTLM:
            return kAuthSchemeNTLM;
        case kAuthSelectPassport:
            return kAuthSchemePassport;
        case kAuthSelectDigest:
            return kAuthSchemeDigest;
        case kAuthSelectNegotiate:
            return kAuthSchemeNegotiate;
        default:
            return 0;
    }
}

std::string HeaderName(const std::string& line) {
    std::string name = line.substr(0, line.find(':'));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.pop_back();
    for (char& c : name)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return name;
}

}  // namespace

CHttpSender::CHttpSender(const velmora::DEVICE_INFO& device)
    : CBaseHttpSender(device), secure_(device.port == 443) {
    lastError_ = transport_.Open(kHttpSenderAgent, device_.connectionTimeout);
}

CHttpSender::~CHttpSender() {
    transport_.CloseRequest();
    transport_.Close();
}

bool CHttpSender::Send(const HTTP_REQUEST& request) {
    HTTP_REQUEST copy = request;
    cancelled_ = false;
    staleRetried_ = false;
    copy.secure = secure_ ? 1 : 0;
    return SendOver(std::move(copy));
}

bool CHttpSender::SendOver(HTTP_REQUEST request) {
    SendResult result = SendOnce(request);
    if (result == kRetry && !cancelled_) {
        request.secure = request.secure == 1 ? 0 : 1;
        result = SendOnce(request);
    }
    if (result != kDone)
        return false;
    secure_ = request.secure == 1;
    return true;
}

CHttpSender::SendResult CHttpSender::SendOnce(const HTTP_REQUEST& request) {
    statusCode_ = 0;
    contentLength_ = 0;
    lastError_ = 0;
    if (request.method.empty() || request.path.empty()) {
        transport_.CloseRequest();
        return kFailed;
    }
    const bool secure = request.secure == 1;
    HttpTransportRequest wire;
    wire.method = request.method;
    wire.host = device_.host;
    wire.port = device_.port;
    wire.secure = secure;
    wire.target = request.path;
    wire.escapeQuery = (request.flags & kRequestNoQueryEscaping) == 0;
    wire.ignoreCertificateErrors = secure && (request.flags & kRequestIgnoreCertificateErrors) != 0;
    wire.keepAlive = (request.flags & kRequestNoKeepAlive) == 0;
    wire.body = std::string_view(request.body.data(), request.body.size());
    wire.announcedLength = request.totalLength;
    wire.waitForReply = (request.flags & kRequestNoReply) == 0 && request.totalLength <= request.body.size();

    // Pragma and Cache-Control stand for the bypass-proxy-cache flag; the request's own lines replace
    // lines of the same name.
    std::vector<std::string> lines = {"Pragma: no-cache", "Cache-Control: no-cache"};
    const uint32_t scheme = authScheme_ != 0 ? authScheme_ : SchemeOfSelector(request.authSelector);
    if (!device_.user.empty() && scheme != 0) {
        const std::string target = HttpTransport::RequestTarget(request.path, true, wire.escapeQuery);
        const std::string body(request.body.begin(), request.body.end());
        const std::string credentials = authenticator_.Authorization(scheme, device_.user, device_.password,
                                                                     request.method, target, body);
        if (!credentials.empty())
            lines.push_back(std::string("Authorization: ") + credentials);
    }
    for (const std::string& line : request.headers) {
        if (line.find_first_of("\r\n") != std::string::npos) {
            transport_.CloseRequest();
            return kFailed;
        }
        const std::string name = HeaderName(line);
        std::erase_if(lines, [&](const std::string& l) { return HeaderName(l) == name; });
        lines.push_back(line);
    }
    wire.headers = std::move(lines);

    lastError_ = transport_.Send(wire, &reply_);
    if (lastError_ != 0) {
        if (!transport_.ReachedServer())
            return lastError_ == velmora::platform::kHttpErrorTimeout ? kFailed : kRetry;
        return lastError_ == velmora::platform::kHttpErrorInvalidServerResponse ? kFailed : kRetry;
    }
    if (!wire.waitForReply)
        return kDone;

    statusCode_ = reply_.statusCode;
    if (statusCode_ != 204)
        contentLength_ = detail::ContentLengthOf(reply_);
    if (statusCode_ != 401)
        return kDone;

    uint32_t first = 0;
    const bool known = authScheme_ != 0;
    const uint32_t offered = authenticator_.TakeChallenges(reply_.Values("WWW-Authenticate"), &first);
    if (known) {
        // Refused credentials stay refused; a nonce that ran out gets one fresh try.
        if (authScheme_ != kAuthSchemeDigest || (offered & kAuthSchemeDigest) == 0 ||
            !authenticator_.DigestStale() || device_.user.empty() || staleRetried_)
            return kDone;
        staleRetried_ = true;
        transport_.CloseRequest();
        return SendOnce(request);
    }
    authScheme_ = first;
    transport_.CloseRequest();
    if (first == 0)
        return kDone;
    return SendOver(request) ? kDone : kFailed;
}

uint32_t CHttpSender::QueryDataAvailable() {
    uint32_t error = 0;
    const uint32_t available = transport_.QueryDataAvailable(&error);
    if (error != 0)
        lastError_ = error;
    return available;
}

uint32_t CHttpSender::Read(std::vector<char>& buffer, uint32_t maxSize, bool clearFirst) {
    if (clearFirst)
        buffer.clear();
    if (maxSize == 0 || !transport_.HasRequest())
        return 0;
    const size_t before = buffer.size();
    buffer.resize(before + maxSize);
    uint32_t error = 0;
    const uint32_t got = transport_.Read(buffer.data() + before, maxSize, &error);
    buffer.resize(before + got);
    if (got == 0 && error != 0)
        lastError_ = error;
    return got;
}

uint32_t CHttpSender::ReadAll(std::vector<char>& buffer) {
    constexpr uint32_t kPiece = 8192;
    buffer.clear();
    const uint32_t limit = contentLength_ != 0 ? contentLength_ : (1u << 20);
    uint32_t total = 0;
    while (total < limit) {
        const uint32_t available = QueryDataAvailable();
        if (available == 0)
            break;
        const uint32_t got = Read(buffer, std::min({available, kPiece, limit - total}), false);
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

void CHttpSender::Cancel() {
    cancelled_ = true;
    transport_.CloseRequest();
}

}  // namespace Web
