// A "camctrl_c0_preset" reply of any content through the PTZ preset reader and the preset list
// built from it, as the host reads presets: count, every name by position, the current name.
// The first input byte sets the device's preset slot count (host parameter 4).
#include <string>

#include "device_reply_fuzz_support.h"
#include "ptz/preposition_list.h"
#include "ptz/vivotek_ptz_comm.h"

namespace {

velmora::CVivotekPTZComm& Comm(uint32_t slots) {
    // One opened device side per slot count: opening starts the command thread.
    static tessarine::fuzz::QuietDriver* drivers[4] = {};
    static velmora::CVivotekPTZComm* comms[4] = {};
    static const uint32_t kSlots[4] = {0, 1, 20, 256};
    const uint32_t i = slots % 4;
    if (comms[i] == nullptr) {
        drivers[i] = new tessarine::fuzz::QuietDriver;
        drivers[i]->parameters[velmora::ipcapture::kPresetCountParameter] = std::to_string(kSlots[i]);
        comms[i] = new velmora::CVivotekPTZComm(drivers[i], 0);
        comms[i]->Open();
    }
    return *comms[i];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
    tessarine::fuzz::DeviceReplies::Get().SetAnswer([&reply](const std::string& target) {
        return target.find("camctrl_c0_preset") != std::string::npos ? reply : std::string();
    });
    velmora::CVivotekPTZComm& comm = Comm(data[0]);
    velmora::CPrepositionList list(0);
    if (list.Attach(&comm, 256)) {
        const int32_t count = list.Count();
        if (count < 0 || count > 256)
            __builtin_trap();
        std::string name;
        for (int32_t position = -1; position <= count; ++position)
            if (list.GetName(position, name) != (position >= 0 && position < count) ||
                (position >= 0 && position < count && name.empty()))
                __builtin_trap();
        list.GetCurrentName(name);
        list.Detach();
    }
    tessarine::fuzz::DeviceReplies::Get().SetAnswer(nullptr);
    return 0;
}
