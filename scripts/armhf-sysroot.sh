#!/usr/bin/env bash
# Lays out build-armhf-sysroot/: the armhf (32-bit ARM) builds of every library the tree links,
# with their dependencies, unpacked from Debian's packages. The cross build compiles and links
# against it, and qemu-arm runs the test programs with it as their root (-L). The packages are
# not installed: libuvc-dev cannot be installed for two architectures at once.
# Idempotent, and quiet when the sysroot matches the package list.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/apt.sh
root=build-armhf-sysroot
packages=(
  libgtest-dev libgmock-dev libdrm-dev libfreetype-dev libpng-dev libcairo2-dev libpixman-1-dev
  libsdl2-dev libsdl2-image-dev libsdl2-ttf-dev libiniparser-dev libturbojpeg0-dev libjpeg62-turbo-dev
  libavformat-dev libavcodec-dev libavutil-dev libavdevice-dev libswscale-dev
  libusb-1.0-0-dev libuvc-dev libyuv-dev zlib1g-dev libxml2-dev
  libc6-dev libstdc++-12-dev libubsan1
)
stamp="${packages[*]}"
if [ -f "$root/.packages" ] && [ "$(cat "$root/.packages")" = "$stamp" ]; then
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  $SUDO dpkg --add-architecture armhf
  apt_wait $SUDO apt-get update -qq
fi
echo "armhf-sysroot: laying out $root"
# The closure of the packages as apt resolves it on an empty armhf system, without recommends;
# the files go to apt's own cache, so a second clone downloads nothing.
work=$(mktemp -d "${TMPDIR:-/tmp}/vr_sysroot.XXXXXX")
trap 'rm -rf "$work"' EXIT
: >"$work/status"
apt_opts=(-o Dir::State::status="$work/status" -o APT::Install-Recommends=false
          -o APT::Architecture=armhf -o APT::Architectures=armhf)
args=()
for p in "${packages[@]}"; do args+=("$p:armhf"); done
apt-get install -s -qq "${apt_opts[@]}" "${args[@]}" >"$work/plan"
if ! grep -q '^Inst' "$work/plan"; then
  apt_wait $SUDO apt-get update -qq
  apt-get install -s -qq "${apt_opts[@]}" "${args[@]}" >"$work/plan"
fi
apt_wait $SUDO apt-get install -y -qq --download-only "${apt_opts[@]}" "${args[@]}" >/dev/null
rm -rf "$root"
mkdir -p "$root"
archives=$(apt-config shell d Dir::Cache::archives/d | sed -n "s/^d='\(.*\)'$/\1/p")
[ -n "$archives" ] || archives=/var/cache/apt/archives/
# Lines read: Inst NAME (VERSION SUITE [ARCH]) ...
sed -n 's/^Inst \([^ ]*\) (\([^ ]*\) [^[]*\[\([a-z0-9]*\)\]).*/\1 \2 \3/p' "$work/plan" |
while read -r name version arch; do
  deb="$archives/${name}_${version//:/%3a}_${arch}.deb"
  [ -f "$deb" ] || { echo "armhf-sysroot: missing $deb" >&2; exit 1; }
  printf '%s\0' "$deb"
done >"$work/debs"
xargs -0 -P "$(nproc)" -I{} dpkg-deb -x {} "$root" <"$work/debs"
# Absolute links point into the host's root: make them point inside the sysroot.
python3 - "$root" <<'PY'
import os, sys
root = os.path.abspath(sys.argv[1])
for top, dirs, files in os.walk(root):
    for name in dirs + files:
        path = os.path.join(top, name)
        if os.path.islink(path):
            target = os.readlink(path)
            if target.startswith('/'):
                os.unlink(path)
                os.symlink(os.path.relpath(root + target, top), path)
PY
# The BLAS and LAPACK libraries are chosen by update-alternatives when installed; here the
# reference ones are linked in place.
for alt in blas lapack; do
  for lib in "$root/usr/lib/arm-linux-gnueabihf/$alt"/lib*.so.*; do
    [ -e "$lib" ] || continue
    link="$root/usr/lib/arm-linux-gnueabihf/$(basename "$lib")"
    [ -e "$link" ] || ln -s "$alt/$(basename "$lib")" "$link"
  done
done
echo "$stamp" >"$root/.packages"
