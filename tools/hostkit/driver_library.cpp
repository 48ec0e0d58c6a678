#include "hostkit/driver_library.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tessarine::hostkit {

std::string ExecutableDirectory() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    std::string text(path, static_cast<size_t>(n));
    const size_t slash = text.rfind('/');
    return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

std::vector<std::string> LibraryCandidates(const std::string& givenPath) {
    if (!givenPath.empty())
        return {givenPath};
    std::vector<std::string> candidates;
    if (const char* env = std::getenv(kLibraryEnvironment); env && *env)
        return {env};
    const std::string dir = ExecutableDirectory();
    if (!dir.empty()) {
        candidates.push_back(dir + kLibraryName);
#ifdef TESSARINE_INSTALL_LIBDIR
        candidates.push_back(dir + "../" TESSARINE_INSTALL_LIBDIR "/" + kLibraryName);
#endif
    }
#if defined(TESSARINE_BUILD_LIBRARY) && defined(TESSARINE_BUILD_TOOL_DIR)
    // Only for the host tool of the build tree: an installed copy must not pick up a build folder.
    std::error_code ec;
    if (!dir.empty() && std::filesystem::equivalent(dir, TESSARINE_BUILD_TOOL_DIR, ec))
        candidates.push_back(TESSARINE_BUILD_LIBRARY);
#endif
    candidates.push_back(kLibraryName);
    return candidates;
}

std::string LibraryVersion(void* handle) {
    link_map* map = nullptr;
    if (!handle || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return {};
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::canonical(map->l_name, ec);
    const std::string prefix = std::string("libtessarine.so.");
    const std::string name = ec ? std::string() : file.filename().string();
    // The full MAJOR.MINOR.PATCH only: a file named after the SONAME tells just the major.
    const std::string rest = name.compare(0, prefix.size(), prefix) == 0 ? name.substr(prefix.size()) : "";
    if (std::count(rest.begin(), rest.end(), '.') == 2 &&
        rest.find_first_not_of("0123456789.") == std::string::npos)
        return rest;
    // A copy under another name still carries its SONAME in the dynamic section, whose string
    // table address the loader has already relocated.
    const char* strings = nullptr;
    ElfW(Xword) soname = 0;
    bool hasSoname = false;
    for (const ElfW(Dyn)* d = map->l_ld; d && d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_STRTAB)
            strings = reinterpret_cast<const char*>(d->d_un.d_ptr);
        else if (d->d_tag == DT_SONAME) {
            soname = d->d_un.d_val;
            hasSoname = true;
        }
    }
    if (!strings || !hasSoname)
        return {};
    return std::string("SONAME ") + (strings + soname);
}

DriverLibrary::DriverLibrary(const std::string& path) {
    Open(path);
}

DriverLibrary::~DriverLibrary() {
    // Loaded with RTLD_NODELETE: a driver thread that outlived its object keeps its code, and
    // sanitizers still name the library in their reports.
    if (m_handle)
        dlclose(m_handle);
}

template <typename Fn>
void DriverLibrary::Resolve(Fn& target, const char* name) {
    target = reinterpret_cast<Fn>(dlsym(m_handle, name));
    if (!target)
        m_missing += std::string(" ") + name;
}

bool DriverLibrary::Open(const std::string& path) {
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!m_handle) {
        const char* reason = dlerror();
        m_error = reason ? reason : "dlopen failed";
        return false;
    }
    m_path = path;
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
    return true;
}

bool DriverLibrary::Load(const std::string& givenPath, std::string& error) {
    const std::vector<std::string> candidates = LibraryCandidates(givenPath);
    for (size_t i = 0; i < candidates.size(); ++i) {
        const std::string& path = candidates[i];
        const bool last = i + 1 == candidates.size();
        // A candidate path that does not exist is skipped; the bare name goes to the loader's search.
        if (!last && path.find('/') != std::string::npos && access(path.c_str(), F_OK) != 0)
            continue;
        if (!Open(path)) {
            error = "cannot load the driver library " + path + ": " + m_error;
            return false;
        }
        if (!CreateIPCaptureEx4 || !DeleteIPCaptureEx4) {
            error = path + " is not the driver library: it lacks CreateIPCaptureEx4 or DeleteIPCaptureEx4";
            return false;
        }
        return true;
    }
    error = "cannot find the driver library " + std::string(kLibraryName);
    return false;
}

DriverLibrary::DriverPtr DriverLibrary::CreateDriver() const {
    if (!CreateIPCaptureEx4 || !DeleteIPCaptureEx4)
        return DriverPtr(nullptr, DriverDeleter{});
    return DriverPtr(CreateIPCaptureEx4(), DriverDeleter{DeleteIPCaptureEx4});
}

}  // namespace tessarine::hostkit
