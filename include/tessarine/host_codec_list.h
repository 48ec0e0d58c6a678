#pragma once

// The audio codecs the host accepts, given with an audio channel start. Implemented by the host.

#include <cstdint>

namespace velmora::ipcapture {

class IHostCodecEntry {
  public:
    virtual ~IHostCodecEntry() = default;       // slot 0
    virtual const char* GetName() = 0;          // slot 1: name as the host shows it
    virtual uint32_t GetCodec() = 0;            // slot 2: four-character code ("711M", ...)
    virtual void SetEnabled(bool enabled) = 0;  // slot 3
    virtual bool IsEnabled() = 0;               // slot 4: the host accepts this codec
};

class IHostCodecList {
  public:
    virtual ~IHostCodecList() = default;                   // slot 0
    virtual uint32_t GetCount() = 0;                       // slot 1
    virtual IHostCodecEntry* GetItem(uint32_t index) = 0;  // slot 2: null outside 0 to count - 1
};

}  // namespace velmora::ipcapture
