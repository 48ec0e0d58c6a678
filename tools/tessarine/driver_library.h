#pragma once

// The driver library, loaded as a recorder loads it: dlopen, then dlsym for each export.

#include <memory>
#include <string>
#include <vector>

#include "tessarine/exports.h"
#include "tessarine/version.h"

namespace tessarine::tool {

inline constexpr const char* kLibraryEnvironment = "TESSARINE_LIBRARY";
inline constexpr const char* kLibraryName = TESSARINE_SONAME;

// Where to look for the library, in order: the path given, $TESSARINE_LIBRARY, beside the tool's
// executable, the library folder of the prefix the tool is installed in (bin/../lib), the build
// tree's library when the tool runs from the build tree, then the dynamic loader's search path
// (the bare SONAME).
std::vector<std::string> LibraryCandidates(const std::string& givenPath);

// The version of the library loaded from `path`: from its file name (libtessarine.so.0.1.0, after
// links), else "SONAME " and the SONAME it was built with. Empty when neither tells.
std::string LibraryVersion(void* handle);

class DriverLibrary {
  public:
    DriverLibrary() = default;
    ~DriverLibrary();
    DriverLibrary(const DriverLibrary&) = delete;
    DriverLibrary& operator=(const DriverLibrary&) = delete;

    // Loads the first candidate that exists (or the given path, which must load). False with the
    // reason in `error`.
    bool Load(const std::string& givenPath, std::string& error);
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

    // A driver object, deleted through the matching Delete export; null when the library refused.
    DriverPtr CreateDriver() const;

    // The capability query exports; null when the library lacks them.
    PFN_InitCapabilityQuery initCapabilityQuery = nullptr;
    PFN_StartCapabilityQuery startCapabilityQuery = nullptr;
    PFN_TerminateCapabilityQuery terminateCapabilityQuery = nullptr;
    PFN_UninitCapabilityQuery uninitCapabilityQuery = nullptr;
    PFN_CreateCapabilityQueryModule createCapabilityQueryModule = nullptr;
    PFN_DeleteCapabilityQueryModule deleteCapabilityQueryModule = nullptr;

  private:
    bool Open(const std::string& path, std::string& error);

    void* m_handle = nullptr;
    std::string m_path;
    PFN_CreateIPCaptureEx4 m_create = nullptr;
    PFN_DeleteIPCaptureEx4 m_delete = nullptr;
};

// The directory of this process's executable, with a trailing '/'; empty when unknown.
std::string ExecutableDirectory();

}  // namespace tessarine::tool
