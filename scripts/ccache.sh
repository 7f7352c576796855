# Sourced by the build scripts. With ccache on the machine, every tree is configured through it
# ("${launcher[@]}" on the cmake line), and paths are taken relative to the checkout, so that the
# trees of one checkout, and other clones of the project on the same machine, share their objects.
# -Werror (the trees' warnings fail their builds) changes no object: an object made without it
# serves a tree with it.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
  export CCACHE_IGNOREOPTIONS="${CCACHE_IGNOREOPTIONS:+$CCACHE_IGNOREOPTIONS }-Werror"
fi
