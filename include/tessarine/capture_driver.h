#pragma once

// The driver object a host creates per device (CreateIPCapture... in tessarine/exports.h).
// Each version adds slots to the one before; one object serves every version.

#include "tessarine/audio_capture.h"
#include "tessarine/capture_io.h"
#include "tessarine/host_frames.h"
#include "tessarine/host_log.h"
#include "tessarine/open_parameters.h"
#include "tessarine/ptz.h"
#include "tessarine/video_capture.h"

namespace velmora::ipcapture {

class IIPCaptureDriver {
  public:
    virtual ~IIPCaptureDriver() = default;  // slot 0: use the matching Delete export
    // slot 1: once per object. The sink (may be null) and the allocator must outlive the object;
    // the open parameters need to stay valid only during the call.
    virtual bool Open(IHostLogSink* hostLogSink, IFrameAllocator* hostFrameAllocator,
                      IOpenParameters* openParameters) = 0;
    virtual void Close() = 0;                        // slot 2: stops everything; may be repeated
    virtual IIPVideoCapture* GetVideoCapture() = 0;  // slot 3: null before Open
    virtual ICaptureIOApi* GetIO() = 0;              // slot 4: null before Open
};

class IIPCaptureDriverEx : public IIPCaptureDriver {
  public:
    virtual void* GetOptionalInterface1() = 0;  // slot 5: null from this driver
    virtual IIPPTZDriver* GetPTZDriver() = 0;   // slot 6
};

class IIPCaptureDriverEx2 : public IIPCaptureDriverEx {
  public:
    virtual void* GetOptionalInterface2() = 0;           // slot 7: null from this driver
    virtual IIPVideoCaptureEx* GetVideoCaptureEx() = 0;  // slot 8
};

class IIPCaptureDriverEx3 : public IIPCaptureDriverEx2 {
  public:
    virtual IIPPTZDriverEx* GetPTZDriverEx() = 0;  // slot 9
};

class IIPCaptureDriverEx4 : public IIPCaptureDriverEx3 {
  public:
    virtual IIPAudioCapture2* GetAudioCapture() = 0;  // slot 10: null when the device has no audio in
    virtual IIPAudioSender* GetAudioSender() = 0;     // slot 11: null when it has no audio out
};

}  // namespace velmora::ipcapture
