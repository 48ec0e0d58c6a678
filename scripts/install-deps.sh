#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the tools and the benchmarks need.
# Idempotent: packages already present are left alone. Needs root (or sudo).
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git
  # cpack -G DEB (dpkg-shlibdeps) and the package check (readelf)
  dpkg-dev binutils
  # libraries the driver links
  libcurl4-openssl-dev libssl-dev libpugixml-dev
  # the host tool's muxer (the driver library does not link it)
  libavformat-dev libavcodec-dev libavutil-dev
  # tests, benchmarks, fuzzers
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  # simulated camera: HTTP server library and GStreamer RTSP server
  libmicrohttpd-dev libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstrtspserver-1.0-dev
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly gstreamer1.0-libav python3-gi gir1.2-gst-rtsp-server-1.0 python3-numpy
  # real peers and media tools used by the tests
  ffmpeg lighttpd lighttpd-mod-openssl apache2-utils curl openssl iproute2 procps vlc-bin vlc-plugin-base
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
# lighttpd starts a system service on install; the tests start their own instances.
if command -v systemctl >/dev/null 2>&1; then $SUDO systemctl disable --now lighttpd >/dev/null 2>&1 || true; fi
$SUDO service lighttpd stop >/dev/null 2>&1 || true
echo "install-deps: installed ${missing[*]}"
