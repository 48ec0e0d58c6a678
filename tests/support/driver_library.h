#pragma once

// The host kit's loader, opening the library the tests were built with unless told another path.
// Tests reach the driver only through its exports and the public headers.

#include <string>

#include "hostkit/driver_library.h"

namespace tessarine::test {

class DriverLibrary : public hostkit::DriverLibrary {
  public:
#ifdef TESSARINE_LIBRARY_PATH
    DriverLibrary() : hostkit::DriverLibrary(TESSARINE_LIBRARY_PATH) {}
#endif
    explicit DriverLibrary(const std::string& path) : hostkit::DriverLibrary(path) {}
};

}  // namespace tessarine::test
