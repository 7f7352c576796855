#!/usr/bin/env bash
# Installs every Debian package the build, the run and the tests need, the npm ONVIF client
# (scripts/npm-client.sh: the tests drive it, and the README's "Watch and talk to it" lines use it)
# and the armhf libraries of the cross build, into a sysroot of the tree's own
# (scripts/armhf-sysroot.sh). Idempotent, and quiet and quick (one dpkg-query) when everything is
# already there. --run: what scripts/run.sh and those lines need: no sysroot.
set -euo pipefail
. "$(dirname "$0")/apt.sh"
run_only=0
case "${1:-}" in
  "") ;;
  --run) run_only=1 ;;
  *) echo "usage: scripts/setup.sh [--run]" >&2; exit 2 ;;
esac

packages=(
  cmake ninja-build g++ pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libdrm-dev libfreetype-dev libpng-dev libcairo2-dev libpixman-1-dev
  libsdl2-dev libsdl2-image-dev libsdl2-ttf-dev
  libiniparser-dev libturbojpeg0-dev libjpeg62-turbo-dev
  libavformat-dev libavcodec-dev libavutil-dev libavdevice-dev libswscale-dev
  libusb-1.0-0-dev libuvc-dev libyuv-dev
  libopencv-dev zlib1g-dev
  fonts-roboto-unhinted fonts-wqy-microhei fonts-dejavu-core librsvg2-bin
  ffmpeg strace xvfb xauth procps dosfstools mtools
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-libav gstreamer1.0-rtsp
  python3 python3-gi gir1.2-gst-rtsp-server-1.0
  nodejs iproute2 curl libxml2-dev clang libclang-rt-14-dev cppcheck clang-tidy
  crossbuild-essential-armhf qemu-user file ccache lld
)

# What the run, the tests and the cross build need beyond the packages.
beyond_packages() {
  "$(dirname "$0")/npm-client.sh"
  [ "$run_only" = 1 ] && return 0
  "$(dirname "$0")/armhf-sysroot.sh"
}

# One query for the whole list: the packages installed, the rest missing.
declare -A installed=()
while read -r name status; do
  [ "$status" = "install ok installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  beyond_packages
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt_wait $SUDO apt-get update -qq
apt_wait $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
beyond_packages
