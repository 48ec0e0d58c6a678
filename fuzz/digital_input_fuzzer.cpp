// A digital input reply of any content ("di0=1" lines from getdi.cgi, or the "system" group of
// older firmware) through the Vivotek input reader. The first input byte chooses the firmware
// (bit 0) and the number of inputs read (the rest, up to 31).
#include <string>

#include "device_reply_fuzz_support.h"
#include "io/vivotek_io.h"

namespace {

class InputReader : public velmora::CVivotekIO {
  public:
    using CVivotekIO::CVivotekIO;
    using CVivotekIO::ReadInputs;
};

InputReader& Reader(bool older) {
    static tessarine::fuzz::QuietDriver* drivers[2] = {};
    static InputReader* readers[2] = {};
    if (readers[older] == nullptr) {
        drivers[older] = new tessarine::fuzz::QuietDriver;
        drivers[older]->parameters[velmora::ipcapture::kOlderParameterSetParameter] = older ? "1" : "0";
        readers[older] = new InputReader(drivers[older]);
    }
    return *readers[older];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
    tessarine::fuzz::DeviceReplies::Get().SetAnswer([&reply](const std::string&) { return reply; });
    Reader(data[0] & 1).ReadInputs((data[0] >> 1) & 31);
    tessarine::fuzz::DeviceReplies::Get().SetAnswer(nullptr);
    return 0;
}
