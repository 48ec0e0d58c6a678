// Device replies of any content through the camera properties reader, as a capability query runs
// it: the input holds one reply per getparam.cgi query, in the order of kQueries, separated by zero
// bytes; a query without a piece gets an empty 200 reply. The record is then written into a result
// that keeps nothing.
#include <string>
#include <string_view>
#include <vector>

#include "device_reply_fuzz_support.h"
#include "discovery/vivotek_camera_properties.h"

namespace {

using namespace velmora::ipcapture;

const char* const kQueries[] = {"system_info_modelname",
                                "system.modelname",
                                "capability&status",
                                "system&video&network",
                                "capability",
                                "camctrl_c0_preset",
                                "videoin",
                                "network"};

class NullField : public IAddressField {
  public:
    void SetText(const char*) override {}
    const char* GetText() override { return ""; }
};

class NullParameter : public IResultParameter {
  public:
    void SetValue(const char*) override {}
    const char* GetValue() override { return ""; }
    uint32_t GetFlag() override { return 0; }
    void SetFlag(uint32_t) override {}
    void SetName(const char*) override {}
    void SetReadOnly(uint32_t) override {}
    const char* GetName() override { return ""; }
    uint32_t GetId() override { return 0; }
};

class NullResult : public ICapabilityResult, IResolutionList, IFrameIntervalList {
  public:
    void SetCapability(uint32_t, uint32_t) override {}
    void SetTypeName(const char*) override {}
    IAddressField* GetAddressField(uint32_t) override { return &m_field; }
    uint32_t GetCapability(uint32_t) override { return 0; }
    IResultParameter* AddParameter(uint32_t) override { return &m_parameter; }
    IResolutionList* GetResolutionList() override { return this; }
    IResultParameter* GetParameter(uint32_t) override { return nullptr; }
    IFrameIntervalList* GetFrameIntervalList(uint32_t) override { return this; }
    void AddResolution(const char* text, uint32_t width, uint32_t height, uint32_t) override {
        // A picture size is never wrapped into the record.
        if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF || text == nullptr)
            __builtin_trap();
    }
    uint32_t GetCount() override { return 0; }
    void SetDefaultInterval(uint32_t) override {}
    void AddInterval(uint32_t) override {}
    uint32_t GetDefaultInterval() override { return 0; }

  private:
    NullField m_field;
    NullParameter m_parameter;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    static tessarine::fuzz::QuietDriver driver;
    std::vector<std::string> pieces(std::size(kQueries));
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (size_t i = 0; i < pieces.size() && !rest.empty(); ++i) {
        const size_t end = rest.find('\0');
        pieces[i] = std::string(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    tessarine::fuzz::DeviceReplies::Get().SetAnswer([&pieces](const std::string& target) {
        const size_t mark = target.find('?');
        const std::string query = mark == std::string::npos ? "" : target.substr(mark + 1);
        for (size_t i = 0; i < pieces.size(); ++i)
            if (query == kQueries[i])
                return pieces[i];
        return std::string();
    });

    velmora::CVivotekCameraProperties reader(driver.GetDeviceInfo(), data[0] & 1);
    uint32_t errorClass = 0;
    NullResult result;
    if (reader.ReadProperties(errorClass))
        reader.WriteResults(&result);
    tessarine::fuzz::DeviceReplies::Get().SetAnswer(nullptr);
    return 0;
}
