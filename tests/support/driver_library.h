#pragma once

// Loads the driver library the way a host does: dlopen, then dlsym for each export. Tests reach
// the driver only through these exports and the public headers.

#include <dlfcn.h>

#include <memory>
#include <string>

#include "tessarine/exports.h"

namespace tessarine::test {

class DriverLibrary {
  public:
#ifdef TESSARINE_LIBRARY_PATH
    DriverLibrary() : DriverLibrary(TESSARINE_LIBRARY_PATH) {}
#endif
    explicit DriverLibrary(const std::string& path) {
        // Never unloaded: sanitizers then still name the library in their reports, and driver
        // threads that a faulty test leaves behind keep their code.
        m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!m_handle) {
            const char* error = dlerror();
            m_error = error ? error : "dlopen failed";
            return;
        }
        Resolve(CreateIPCapture, "CreateIPCapture");
        Resolve(CreateIPCaptureEx, "CreateIPCaptureEx");
        Resolve(CreateIPCaptureEx2, "CreateIPCaptureEx2");
        Resolve(CreateIPCaptureEx3, "CreateIPCaptureEx3");
        Resolve(CreateIPCaptureEx4, "CreateIPCaptureEx4");
        Resolve(DeleteIPCapture, "DeleteIPCapture");
        Resolve(DeleteIPCaptureEx, "DeleteIPCaptureEx");
        Resolve(DeleteIPCaptureEx2, "DeleteIPCaptureEx2");
        Resolve(DeleteIPCaptureEx3, "DeleteIPCaptureEx3");
        Resolve(DeleteIPCaptureEx4, "DeleteIPCaptureEx4");
        Resolve(InitCapabilityQuery, "InitCapabilityQuery");
        Resolve(StartCapabilityQuery, "StartCapabilityQuery");
        Resolve(TerminateCapabilityQuery, "TerminateCapabilityQuery");
        Resolve(UninitCapabilityQuery, "UninitCapabilityQuery");
        Resolve(CreateCapabilityQueryModule, "CreateCapabilityQueryModule");
        Resolve(DeleteCapabilityQueryModule, "DeleteCapabilityQueryModule");
    }
    ~DriverLibrary() {
        if (m_handle)
            dlclose(m_handle);
    }
    DriverLibrary(const DriverLibrary&) = delete;
    DriverLibrary& operator=(const DriverLibrary&) = delete;

    // The library was loaded (some exports may still be missing, see Missing()).
    bool Loaded() const {
        return m_handle != nullptr;
    }
    // The library was loaded and every export resolved.
    bool Complete() const {
        return m_handle && m_missing.empty();
    }
    // Why loading failed, or the names of the missing exports.
    std::string Error() const {
        return m_handle ? "missing exports:" + m_missing : m_error;
    }
    const std::string& Missing() const {
        return m_missing;
    }

    struct DriverDeleter {
        PFN_DeleteIPCaptureEx4 remove;
        void operator()(velmora::ipcapture::IIPCaptureDriverEx4* driver) const { remove(driver); }
    };
    using DriverPtr = std::unique_ptr<velmora::ipcapture::IIPCaptureDriverEx4, DriverDeleter>;

    // A driver object from CreateIPCaptureEx4, deleted through DeleteIPCaptureEx4.
    DriverPtr CreateDriver() const {
        if (!CreateIPCaptureEx4 || !DeleteIPCaptureEx4)
            return DriverPtr(nullptr, DriverDeleter{nullptr});
        return DriverPtr(CreateIPCaptureEx4(), DriverDeleter{DeleteIPCaptureEx4});
    }

    PFN_CreateIPCapture CreateIPCapture = nullptr;
    PFN_CreateIPCaptureEx CreateIPCaptureEx = nullptr;
    PFN_CreateIPCaptureEx2 CreateIPCaptureEx2 = nullptr;
    PFN_CreateIPCaptureEx3 CreateIPCaptureEx3 = nullptr;
    PFN_CreateIPCaptureEx4 CreateIPCaptureEx4 = nullptr;
    PFN_DeleteIPCapture DeleteIPCapture = nullptr;
    PFN_DeleteIPCaptureEx DeleteIPCaptureEx = nullptr;
    PFN_DeleteIPCaptureEx2 DeleteIPCaptureEx2 = nullptr;
    PFN_DeleteIPCaptureEx3 DeleteIPCaptureEx3 = nullptr;
    PFN_DeleteIPCaptureEx4 DeleteIPCaptureEx4 = nullptr;
    PFN_InitCapabilityQuery InitCapabilityQuery = nullptr;
    PFN_StartCapabilityQuery StartCapabilityQuery = nullptr;
    PFN_TerminateCapabilityQuery TerminateCapabilityQuery = nullptr;
    PFN_UninitCapabilityQuery UninitCapabilityQuery = nullptr;
    PFN_CreateCapabilityQueryModule CreateCapabilityQueryModule = nullptr;
    PFN_DeleteCapabilityQueryModule DeleteCapabilityQueryModule = nullptr;

  private:
    template <typename Fn>
    void Resolve(Fn& target, const char* name) {
        target = reinterpret_cast<Fn>(dlsym(m_handle, name));
        if (!target)
            m_missing += std::string(" ") + name;
    }

    void* m_handle = nullptr;
    std::string m_error;
    std::string m_missing;
};

}  // namespace tessarine::test
