#include "driver_library.h"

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

namespace tessarine::tool {

std::string ExecutableDirectory() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    // readlink writes no terminating zero, so the length comes from its result. The link
    // /opt/t/tessarine gives "/opt/t/", with the slash kept so that a file name can be appended
    // directly.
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
    // Only for the tool of the build tree: an installed copy must not pick up a build folder.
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

DriverLibrary::~DriverLibrary() {
    // Not unloaded: a driver thread that outlived its object would otherwise run unmapped code.
}

bool DriverLibrary::Open(const std::string& path, std::string& error) {
    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
    // keeps the library's symbols from resolving those of libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        error = "cannot load the driver library " + path + ": " + (reason ? reason : "dlopen failed");
        return false;
    }
    auto create = reinterpret_cast<PFN_CreateIPCaptureEx4>(dlsym(handle, "CreateIPCaptureEx4"));
    auto remove = reinterpret_cast<PFN_DeleteIPCaptureEx4>(dlsym(handle, "DeleteIPCaptureEx4"));
    if (!create || !remove) {
        error = path + " is not the driver library: it lacks CreateIPCaptureEx4 or DeleteIPCaptureEx4";
        // The members have not been assigned yet, so they hold no pointer into the library being
        // closed.
        dlclose(handle);
        return false;
    }
    m_handle = handle;
    m_path = path;
    m_create = create;
    m_delete = remove;
    initCapabilityQuery = reinterpret_cast<PFN_InitCapabilityQuery>(dlsym(handle, "InitCapabilityQuery"));
    startCapabilityQuery = reinterpret_cast<PFN_StartCapabilityQuery>(dlsym(handle, "StartCapabilityQuery"));
    createCapabilityQueryModule =
        reinterpret_cast<PFN_CreateCapabilityQueryModule>(dlsym(handle, "CreateCapabilityQueryModule"));
    deleteCapabilityQueryModule =
        reinterpret_cast<PFN_DeleteCapabilityQueryModule>(dlsym(handle, "DeleteCapabilityQueryModule"));
    terminateCapabilityQuery =
        reinterpret_cast<PFN_TerminateCapabilityQuery>(dlsym(handle, "TerminateCapabilityQuery"));
    uninitCapabilityQuery =
        reinterpret_cast<PFN_UninitCapabilityQuery>(dlsym(handle, "UninitCapabilityQuery"));
    return true;
}

bool DriverLibrary::Load(const std::string& givenPath, std::string& error) {
    const std::vector<std::string> candidates = LibraryCandidates(givenPath);
    for (size_t i = 0; i < candidates.size(); ++i) {
        const std::string& path = candidates[i];
        // The last candidate is not tested for existence, so a lone path that is missing still
        // reaches dlopen and its reason ends up in `error`.
        const bool last = i + 1 == candidates.size();
        // A candidate path that does not exist is skipped; the bare name goes to the loader's search.
        if (!last && path.find('/') != std::string::npos && access(path.c_str(), F_OK) != 0)
            continue;
        // The first candidate not skipped settles the result: a library that exists beside the
        // executable but does not load is reported, not passed over for the next one.
        return Open(path, error);
    }
    error = "cannot find the driver library " + std::string(kLibraryName);
    return false;
}

DriverLibrary::DriverPtr DriverLibrary::CreateDriver() const {
    if (!m_create)
        return DriverPtr(nullptr, DriverDeleter{});
    // The deleter carries the delete export of the same library, so the object goes back to the
    // code that allocated it.
    return DriverPtr(m_create(), DriverDeleter{m_delete});
}

}  // namespace tessarine::tool
