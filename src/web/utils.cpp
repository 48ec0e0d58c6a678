/*
 * Sends a GET through either HTTP client and reduces the outcome to one bool, with both overloads
 * sharing one template; also turns a rate into a period.
 */
#include "web/utils.h"

#include "web/http_client.h"
#include "web/wininet_http_client.h"

namespace velmora::Utils {

namespace {

template <typename Client>
bool SendRequestWith(Client& client, const std::string& path, std::vector<char>& reply, bool readBody) {
    reply.clear();
    if (!client.SendRequest("GET", path))
        return false;
    const uint32_t status = client.GetStatusCode();
    if (status == 0 || status / 100 != 2)
        return false;
    if (!readBody)
        return true;
    const uint32_t read = client.ReadResponse(reply);
    // Added even when nothing was read, so the result rests on the count, not on reply.size().
    reply.push_back('\0');
    return read > 0;
}

}  // namespace

bool SendRequestEx(Web::CHttpClient& client, const std::string& path, std::vector<char>& reply,
                   bool readBody) {
    return SendRequestWith(client, path, reply, readBody);
}

bool SendRequestEx(Web::CWinINetHttpClient& client, const std::string& path, std::vector<char>& reply,
                   bool readBody) {
    return SendRequestWith(client, path, reply, readBody);
}

uint32_t RateToPeriodMs(uint32_t rate) {
    if (rate == 0)
        return 1;
    // Adding 0.5 before the cut rounds to nearest: 60 gives 17.17, so 17.
    return static_cast<uint32_t>(1000.0 / static_cast<double>(rate) + 0.5);
}

}  // namespace velmora::Utils
