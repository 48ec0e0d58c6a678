#include <cstddef>
#include <cstdint>

#include "rtp/rtcp_handler.h"
#include "runtime/debug_message.h"

namespace {
struct NullLog : velmora::IDebugMessage {
    std::string GetDeviceName() override { return "fuzz"; }
    void DebugMessage(unsigned, const char*, ...) override {}
};
}  // namespace

// Walks RTCP compounds as they arrive on a closed handler's port (nothing is sent).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static NullLog log;
    static velmora::CRTCPHandler handler(&log);
    const sockaddr_in device{};  // the handler's device address is 0 while closed
    handler.OnData(nullptr, device, data, size);
    return 0;
}
