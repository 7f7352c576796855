# Sourced by the build scripts. With ccache on the machine, every tree is configured through it
# ("${launcher[@]}" on the cmake line), and paths are taken relative to the checkout, so that the
# trees of one checkout, and other clones of the project on the same machine, share their objects.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
fi
