# What `cmake --install` puts under the prefix, in three components that are also the Debian
# packages (cmake/packaging.cmake):
#   library      lib/libtessarine.so.0.1.0 and its SONAME link lib/libtessarine.so.0
#   development  include/tessarine/*.h, lib/libtessarine.so, lib/pkgconfig/tessarine.pc,
#                lib/cmake/tessarine/ (find_package(tessarine CONFIG): tessarine::tessarine)
#   tools        bin/tessarine and bin/camsim
# Hosts load the library with dlopen and never link it; the .pc file and the CMake package give
# the headers and the path of the library to load.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# version.h states the version once: its other lines must agree with TESSARINE_VERSION.
foreach(part MAJOR MINOR PATCH)
  file(STRINGS ${PROJECT_SOURCE_DIR}/include/tessarine/version.h line REGEX "^#define TESSARINE_VERSION_${part} ")
  if(NOT line STREQUAL "#define TESSARINE_VERSION_${part} ${PROJECT_VERSION_${part}}")
    message(FATAL_ERROR "include/tessarine/version.h: TESSARINE_VERSION_${part} does not match ${PROJECT_VERSION}")
  endif()
endforeach()
set(TESSARINE_SONAME libtessarine.so.${PROJECT_VERSION_MAJOR})
file(STRINGS ${PROJECT_SOURCE_DIR}/include/tessarine/version.h line REGEX "^#define TESSARINE_SONAME ")
if(NOT line STREQUAL "#define TESSARINE_SONAME \"${TESSARINE_SONAME}\"")
  message(FATAL_ERROR "include/tessarine/version.h: TESSARINE_SONAME is not \"${TESSARINE_SONAME}\"")
endif()

install(TARGETS tessarine
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tessarine DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development FILES_MATCHING PATTERN "*.h")
install(TARGETS tessarine_tool camsim_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)

# pkg-config: paths relative to the .pc file, so that an unpacked package works where it lies.
file(RELATIVE_PATH pc_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" pc_prefix "${pc_prefix}")
file(RELATIVE_PATH pc_includedir ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
file(RELATIVE_PATH pc_libdir ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
configure_file(${PROJECT_SOURCE_DIR}/cmake/tessarine.pc.in ${PROJECT_BINARY_DIR}/tessarine.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tessarine.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)

set(TESSARINE_INSTALL_LIBRARY ${CMAKE_INSTALL_LIBDIR}/${TESSARINE_SONAME})
set(cmake_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/tessarine)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tessarineConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tessarineConfig.cmake
  INSTALL_DESTINATION ${cmake_package_dir}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR TESSARINE_INSTALL_LIBRARY)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tessarineConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tessarineConfig.cmake ${PROJECT_BINARY_DIR}/tessarineConfigVersion.cmake
  DESTINATION ${cmake_package_dir} COMPONENT development)

if(PROJECT_IS_TOP_LEVEL)
  include(${PROJECT_SOURCE_DIR}/cmake/packaging.cmake)
endif()
