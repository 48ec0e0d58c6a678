#pragma once

// The version of these headers and of the library built with them. The library's file is
// libtessarine.so.MAJOR.MINOR.PATCH with the SONAME libtessarine.so.MAJOR: a host built against
// these headers loads "libtessarine.so." followed by TESSARINE_VERSION_MAJOR, and a library
// of another major version is not one these headers describe.

#define TESSARINE_VERSION_MAJOR 0
#define TESSARINE_VERSION_MINOR 1
#define TESSARINE_VERSION_PATCH 0
#define TESSARINE_VERSION "0.1.0"

// The file name a host hands to dlopen.
#define TESSARINE_SONAME "libtessarine.so.0"
