#pragma once

// The driver library, loaded the way a recorder loads it: dlopen, then dlsym for each export. The
// host tool finds it along a search path; the tests name its file.

#include <memory>
#include <string>
#include <vector>

#include "tessarine/exports.h"
#include "tessarine/version.h"

namespace tessarine::hostkit {

inline constexpr const char* kLibraryEnvironment = "TESSARINE_LIBRARY";
inline constexpr const char* kLibraryName = TESSARINE_SONAME;

// Where to look for the library, in order: the path given, $TESSARINE_LIBRARY, beside the
// executable, the library folder of the prefix it is installed in (bin/../lib), the build tree's
// library when the host tool runs from the build tree, then the dynamic loader's search path (the
// bare SONAME).
std::vector<std::string> LibraryCandidates(const std::string& givenPath);

// The version of the loaded library: from its file name (libtessarine.so.0.1.0, after links),
// else "SONAME " and the SONAME it was built with. Empty when neither tells.
std::string LibraryVersion(void* handle);

// The directory of this process's executable, with a trailing '/'; empty when unknown.
std::string ExecutableDirectory();

class DriverLibrary {
  public:
    DriverLibrary() = default;
    // Loads `path` at once; Loaded(), Complete() and Error() tell how it went.
    explicit DriverLibrary(const std::string& path);
    ~DriverLibrary();
    DriverLibrary(const DriverLibrary&) = delete;
    DriverLibrary& operator=(const DriverLibrary&) = delete;

    // Loads the first candidate that exists (or the given path, which must load) and requires the
    // Ex4 Create and Delete exports. False with the reason in `error`.
    bool Load(const std::string& givenPath, std::string& error);

    // The library was loaded (some exports may still be missing, see Missing()).
    bool Loaded() const { return m_handle != nullptr; }
    // The library was loaded and every export resolved.
    bool Complete() const { return m_handle && m_missing.empty(); }
    // Why loading failed, or the names of the missing exports.
    std::string Error() const { return m_handle ? "missing exports:" + m_missing : m_error; }
    const std::string& Missing() const { return m_missing; }
    const std::string& Path() const { return m_path; }
    // The loaded library's version (LibraryVersion).
    std::string Version() const { return m_handle ? LibraryVersion(m_handle) : std::string(); }

    struct DriverDeleter {
        PFN_DeleteIPCaptureEx4 remove = nullptr;
        void operator()(velmora::ipcapture::IIPCaptureDriverEx4* driver) const {
            if (remove)
                remove(driver);
        }
    };
    using DriverPtr = std::unique_ptr<velmora::ipcapture::IIPCaptureDriverEx4, DriverDeleter>;

    // A driver object from CreateIPCaptureEx4, deleted through DeleteIPCaptureEx4; null when the
    // library lacks them or refused.
    DriverPtr CreateDriver() const;

    // The exports; null when the library lacks them.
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
    bool Open(const std::string& path);
    template <typename Fn>
    void Resolve(Fn& target, const char* name);

    void* m_handle = nullptr;
    std::string m_path;
    std::string m_error;
    std::string m_missing;
};

}  // namespace tessarine::hostkit
