#!/usr/bin/env bash
# Installs and packages the library from an existing build and uses it as a host developer would:
#   1. `DESTDIR=... cmake --install` and `cpack -G DEB` from BUILD_DIR (default build/, as
#      scripts/run-tests.sh leaves it); the packages land in BUILD_DIR/packages/.
#   2. The packages are unpacked into a scratch folder (dpkg-deb -x; nothing is installed on the
#      machine), and both that folder and the DESTDIR prefix are checked: the versioned library with
#      its SONAME, the headers, tessarine.pc, the CMake package, the tool finding its library.
#   3. examples/print_frames.cpp is built against each prefix through pkg-config and through
#      find_package(tessarine CONFIG), and each build records frames from the simulated camera
#      (the examples_test of BUILD_DIR, pointed at it with TESSARINE_EXAMPLE).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${BUILD_DIR:-build}")
version=$(sed -n 's/^#define TESSARINE_VERSION "\(.*\)"$/\1/p' include/tessarine/version.h)
major=${version%%.*}
cache_value() { sed -n "s|^$1:[A-Z]*=||p" "$build_dir/CMakeCache.txt"; }
install_prefix=$(cache_value CMAKE_INSTALL_PREFIX)
libdir=$(cache_value CMAKE_INSTALL_LIBDIR)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessarine-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() { echo "check-install: $*" >&2; exit 1; }

DESTDIR="$scratch/destdir" cmake --install "$build_dir" >/dev/null
rm -rf "$build_dir/packages"
(cd "$build_dir" && cpack -G DEB -B "$build_dir/packages" >/dev/null)
debs=("$build_dir"/packages/*.deb)
[ ${#debs[@]} -eq 3 ] || fail "expected 3 packages, got: ${debs[*]}"
for deb in "${debs[@]}"; do
  echo "== $(basename "$deb")"
  dpkg-deb -f "$deb" Package Version Depends
  dpkg-deb -c "$deb" | awk '{print "  " $6 $7 $8}'
  dpkg-deb -x "$deb" "$scratch/deb"
done
dpkg-deb -c "$build_dir"/packages/libtessarine${major}_*.deb | grep -q "/libtessarine.so.$version$" ||
  fail "the library package holds no libtessarine.so.$version"
dpkg-deb -c "$build_dir"/packages/libtessarine-dev_*.deb | grep -q "/include/tessarine/open_parameters.h$" ||
  fail "the development package holds no headers"

check_prefix() {
  local prefix=$1 name=$2
  local lib="$prefix/$libdir/libtessarine.so.$version"
  [ -f "$lib" ] || fail "$name: no $lib"
  [ "$(readlink "$prefix/$libdir/libtessarine.so.$major")" = "libtessarine.so.$version" ] || fail "$name: no SONAME link"
  [ "$(readlink "$prefix/$libdir/libtessarine.so")" = "libtessarine.so.$major" ] || fail "$name: no development link"
  readelf -d "$lib" | grep -q "SONAME.*\[libtessarine.so.$major\]" || fail "$name: SONAME is not libtessarine.so.$major"
  [ -f "$prefix/include/tessarine/tessarine.h" ] || fail "$name: no headers"
  [ -f "$prefix/$libdir/pkgconfig/tessarine.pc" ] || fail "$name: no tessarine.pc"
  [ -f "$prefix/$libdir/cmake/tessarine/tessarineConfig.cmake" ] || fail "$name: no CMake package"
  # The installed tool loads the library of its own prefix, not the build tree's.
  "$prefix/bin/tessarine" --version | grep -qF "libtessarine $version ($prefix/bin/../$libdir/libtessarine.so.$major)" ||
    fail "$name: the installed tool does not load the installed library"

  local out="$scratch/$name"
  mkdir -p "$out"
  # A host of the public headers alone, through pkg-config...
  local pc="env PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig pkg-config"
  # shellcheck disable=SC2046
  c++ -std=c++17 -Wall -Wextra -Werror $($pc --cflags tessarine) \
    -DTESSARINE_LIBRARY_FILE="\"$($pc --variable=library tessarine)\"" \
    examples/print_frames.cpp -o "$out/print_frames-pkgconfig" $($pc --libs tessarine) -pthread
  # ...and through find_package(tessarine CONFIG).
  cmake -S examples -B "$out/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$out/cmake" >/dev/null
  for example in "$out/print_frames-pkgconfig" "$out/cmake/print_frames"; do
    echo "== $name: $example"
    TESSARINE_EXAMPLE="$example" "$build_dir/tests/examples/examples_test" --gtest_brief=1
  done
}

check_prefix "$scratch/destdir$install_prefix" destdir
check_prefix "$scratch/deb/usr" deb
echo "check-install: the installed and the packaged library work for a host of the public headers"
