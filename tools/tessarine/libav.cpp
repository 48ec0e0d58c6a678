#include "libav.h"

#include <dlfcn.h>

namespace tessarine::tool {

namespace {

#define TESSARINE_STRING(x) #x
#define TESSARINE_SONAME(library, major) "lib" #library ".so." TESSARINE_STRING(major)

struct Loaded {
    LibAv functions;
    std::string error;  // empty once every function was found
};

// Opens a library by the name of the major version whose headers the tool was built with, as the
// linker would have recorded it.
void* Open(const char* soname, std::string& error) {
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        error = std::string("cannot load ") + soname + ": " + (reason ? reason : "dlopen failed");
    }
    return handle;
}

// libavformat needs the other two, so it comes last: a missing one is named, not a failed dependency.
Loaded Load() {
    Loaded loaded;
    void* avutil = Open(TESSARINE_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR), loaded.error);
    void* avcodec =
        avutil ? Open(TESSARINE_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR), loaded.error) : nullptr;
    void* avformat =
        avcodec ? Open(TESSARINE_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR), loaded.error) : nullptr;
    if (!avformat)
        return loaded;
#define TESSARINE_LIBAV_RESOLVE(library, name)                                          \
    loaded.functions.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
    if (!loaded.functions.name) {                                                       \
        loaded.error = "lib" #library " has no " #name;                                 \
        return loaded;                                                                  \
    }
    TESSARINE_LIBAV_FUNCTIONS(TESSARINE_LIBAV_RESOLVE)
#undef TESSARINE_LIBAV_RESOLVE
    return loaded;
}

}  // namespace

const LibAv* LoadLibAv(std::string& error) {
    // The handles are never closed: the functions stay valid for the process's life.
    static const Loaded loaded = Load();
    if (!loaded.error.empty()) {
        error = loaded.error;
        return nullptr;
    }
    return &loaded.functions;
}

}  // namespace tessarine::tool
