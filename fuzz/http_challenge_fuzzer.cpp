// Challenge headers of any content: parsed, taken, and answered without breaking the header line.
#include <string>
#include <vector>

#include "web/http_authenticator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> headers;
    size_t start = 0;
    // The <= keeps the last piece even when it is empty: "a\n" gives "a" and "", and an empty
    // input gives one empty header. A '\r' before the newline stays in its piece.
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        headers.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    Web::ParseAuthChallenges(headers);
    Web::CHttpAuthenticator auth;
    uint32_t first = 0;
    const uint32_t offered = auth.TakeChallenges(headers, &first);
    // The scheme reported as first must be among those offered.
    if ((first & ~offered) != 0)
        __builtin_trap();
    // Both schemes are asked for, whether or not the input offered them.
    for (uint32_t scheme : {Web::kAuthSchemeBasic, Web::kAuthSchemeDigest}) {
        const std::string line = auth.Authorization(scheme, "admin", "pw", "GET", "/cgi-bin/a.cgi?x=1");
        if (line.find_first_of("\r\n") != std::string::npos)
            __builtin_trap();
    }
    return 0;
}
