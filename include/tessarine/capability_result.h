#pragma once

// Where a capability query writes what it found. Implemented by the host; the objects the
// result returns belong to it and stay valid while the result does. Texts are copied.

#include <cstdint>

namespace velmora::ipcapture {

class IAddressField {
  public:
    virtual ~IAddressField() = default;          // slot 0
    virtual void SetText(const char* text) = 0;  // slot 1
    virtual const char* GetText() = 0;           // slot 2
};

// One numbered parameter; the host hands it back to IIPCaptureDriver::Open under the same number.
class IResultParameter {
  public:
    virtual ~IResultParameter() = default;            // slot 0
    virtual void SetValue(const char* text) = 0;      // slot 1
    virtual const char* GetValue() = 0;               // slot 2
    virtual uint32_t GetFlag() = 0;                   // slot 3
    virtual void SetFlag(uint32_t flag) = 0;          // slot 4: 1 for parameters kept from the user
    virtual void SetName(const char* text) = 0;       // slot 5: name as the host shows it
    virtual void SetReadOnly(uint32_t readOnly) = 0;  // slot 6: 0 lets the user edit the value
    virtual const char* GetName() = 0;                // slot 7
    virtual uint32_t GetId() = 0;                     // slot 8: as given to AddParameter
};

class IResolutionList {
  public:
    virtual ~IResolutionList() = default;  // slot 0
    // slot 1: one picture size; text "%ux%u", frame interval in ms (0 when unknown)
    virtual void AddResolution(const char* text, uint32_t width, uint32_t height, uint32_t frameInterval) = 0;
    virtual uint32_t GetCount() = 0;  // slot 2
};

class IFrameIntervalList {
  public:
    virtual ~IFrameIntervalList() = default;           // slot 0
    virtual void SetDefaultInterval(uint32_t ms) = 0;  // slot 1
    virtual void AddInterval(uint32_t ms) = 0;         // slot 2
    virtual uint32_t GetDefaultInterval() = 0;         // slot 3: 0 when not set
    virtual uint32_t GetCount() = 0;                   // slot 4
};

// Capability keys of SetCapability.
enum : uint32_t {
    kCapabilityVideoInputs = 0,
    kCapabilityPTZ = 1,
    kCapabilityDigitalInputs = 2,
    kCapabilityDigitalOutputs = 3,
    kCapabilityAudio = 4,
    kCapabilityFlag5 = 5,
    kCapabilityMPEG4 = 6,
    kCapabilityMJPEG = 7,
    kCapabilityH264 = 8,
    kCapabilityFlag11 = 11,
    kCapabilityFlag12 = 12,
};

// Address fields of GetAddressField.
enum : uint32_t {
    kAddressHost = 1,
    kAddressPort = 2,
    kAddressUser = 3,
    kAddressPassword = 4,
};

class ICapabilityResult {
  public:
    virtual ~ICapabilityResult() = default;                        // slot 0
    virtual void SetCapability(uint32_t key, uint32_t value) = 0;  // slot 1
    virtual void SetTypeName(const char* text) = 0;                // slot 2: vendor and model
    virtual IAddressField* GetAddressField(uint32_t index) = 0;  // slot 3: kAddressHost ... kAddressPassword
    virtual uint32_t GetCapability(uint32_t key) = 0;            // slot 4: 0 when not set
    virtual IResultParameter* AddParameter(uint32_t id) = 0;     // slot 5: a new parameter with that number
    virtual IResolutionList* GetResolutionList() = 0;            // slot 6
    virtual IResultParameter* GetParameter(
        uint32_t id) = 0;  // slot 7: the last added with that number, or null
    virtual IFrameIntervalList* GetFrameIntervalList(uint32_t index) = 0;  // slot 8: this driver passes 1
};

}  // namespace velmora::ipcapture
