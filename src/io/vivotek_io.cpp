#include "io/vivotek_io.h"

#include <string>
#include <string_view>
#include <vector>

#include "platform/text_utils.h"
#include "runtime/driver_interface.h"
#include "web/utils.h"

namespace velmora {

namespace {

// The device's value of an input: 1/0, or H/L on some models, blanks and case ignored. Anything
// else, an absent input included, is an unknown state.
uint32_t InputState(std::string_view text, const std::string& key) {
    // A reply holding "di0= H" is reduced to "h" for the key "di0" and so reads as active.
    const std::string value =
        Utils::ToLower(Utils::RemoveChars(Utils::ExtractValue(text, key, "=", "&\r\n"), " "));
    if (value == "1" || value == "h")
        return ipcapture::kIOStateActive;
    if (value == "0" || value == "l")
        return ipcapture::kIOStateInactive;
    return ipcapture::kIOStateUnknown;
}

}  // namespace

CVivotekIO::CVivotekIO(IDriver* driver)
    : CIOBase(driver),
      m_olderParameterSet(driver->GetParameter(ipcapture::kOlderParameterSetParameter) == "1"),
      m_outputClient(driver->GetDeviceInfo(), Web::kHttpClientAgent, driver),
      m_inputClient(driver->GetDeviceInfo(), Web::kHttpClientAgent, driver) {}

// StopIO has to run here, while AbortRequests still reaches this class and both clients still
// exist.
CVivotekIO::~CVivotekIO() {
    if (HasThreads())
        StopIO();
}

// Any state other than active, unknown included, is sent as 0. Output 2 set to active ends the
// path with "do2=1".
bool CVivotekIO::SetOutputState(uint32_t output, uint32_t state) {
    const std::string path = Utils::Format("/cgi-bin/dido/setdo.cgi?do%u=%u", output,
                                           state == ipcapture::kIOStateActive ? 1u : 0u);
    std::vector<char> reply;
    return Utils::SendRequestEx(m_outputClient, path, reply, false);
}

bool CVivotekIO::ReadInputs(uint32_t inputCount) {
    const std::string path =
        m_olderParameterSet ? "/cgi-bin/admin/getparam.cgi?system" : "/cgi-bin/dido/getdi.cgi";
    std::vector<char> reply;
    // A reply of one byte holds only the terminator and counts as a failed read. The check also
    // keeps the size from wrapping below zero in the subtraction that follows.
    if (!Utils::SendRequestEx(m_inputClient, path, reply, true) || reply.size() < 2)
        return false;
    // The reply ends with the zero byte that SendRequestEx adds.
    const std::string_view text(reply.data(), reply.size() - 1);
    for (uint32_t input = 0; input < inputCount; ++input) {
        // The older keys count from 1 and the newer ones from 0, so input 0 is "system.di1" or
        // "di0". A key missing from the reply makes that input unknown but does not fail the read.
        const std::string key =
            m_olderParameterSet ? Utils::Format("system.di%u", input + 1) : Utils::Format("di%u", input);
        UpdateInputState(input, InputState(text, key));
    }
    return true;
}

// StopIO calls this from its own thread while a request may be running on another, so CloseRequest
// has to work across threads.
void CVivotekIO::AbortRequests() {
    m_inputClient.CloseRequest();
    m_outputClient.CloseRequest();
}

}  // namespace velmora
