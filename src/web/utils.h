#pragma once

// The CGI request helper. The text helpers for its replies live in platform/text_utils.h and come
// with this header.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_utils.h"

namespace Web {
class CHttpClient;
class CWinINetHttpClient;
}  // namespace Web

namespace velmora::Utils {

// GET `path` and, with `readBody`, read the reply into `reply` followed by a zero byte. False when no
// reply came, the status is not 2xx, or the body was to be read and was empty. Logs nothing.
bool SendRequestEx(Web::CHttpClient& client, const std::string& path, std::vector<char>& reply,
                   bool readBody);
bool SendRequestEx(Web::CWinINetHttpClient& client, const std::string& path, std::vector<char>& reply,
                   bool readBody);

// round(1000 / rate) milliseconds; 1 for a rate of 0.
uint32_t RateToPeriodMs(uint32_t rate);

}  // namespace velmora::Utils
