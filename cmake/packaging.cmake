# Debian packages, one per install component: `cpack -G DEB` in the build folder.
#   libtessarine0     the library
#   libtessarine-dev  headers, tessarine.pc, the CMake package, the libtessarine.so link
#   tessarine-tools   the host tool and the simulated camera
# dpkg-shlibdeps works out what each links; what the programs load at run time is named here.
set(TESSARINE_PACKAGE_CONTACT "Tessarine developers" CACHE STRING "Maintainer of the Debian packages")

set(CPACK_PACKAGE_NAME tessarine)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TESSARINE_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Capture driver for Vivotek network cameras and video servers")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library development tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION video)

set(library_package libtessarine${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${library_package})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION
  "Capture driver library for Vivotek network cameras and video servers\nA video recorder host loads libtessarine.so.${PROJECT_VERSION_MAJOR} with dlopen and gets live video and audio,\nPTZ control, digital I/O and a capability query from it.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtessarine-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${library_package} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "Host headers of the Tessarine capture driver\nThe public headers, a pkg-config file and a CMake package for hosts that load the driver.")

# The tool loads FFmpeg's libraries when a container recording starts; camsim's pipelines need
# these GStreamer plugins.
pkg_check_modules(TESSARINE_PACKAGE_LIBAV QUIET libavformat libavcodec libavutil)
set(tools_recommends)
foreach(lib avformat avcodec avutil)
  string(REGEX MATCH "^[0-9]+" major "${TESSARINE_PACKAGE_LIBAV_lib${lib}_VERSION}")
  if(major)
    list(APPEND tools_recommends lib${lib}${major})
  endif()
endforeach()
list(APPEND tools_recommends gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly
  gstreamer1.0-libav)
list(JOIN tools_recommends ", " tools_recommends)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME tessarine-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${library_package} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "${tools_recommends}")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "Host tool and simulated camera of the Tessarine capture driver\ntessarine records, queries and controls a device through the driver; camsim simulates a Vivotek camera.")

include(CPack)
