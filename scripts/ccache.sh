# Sourced by the build scripts. With ccache on the machine, every tree is configured through it
# ("${launcher[@]}" on the cmake line), and paths are taken relative to the checkout, so that the
# trees of one checkout, and other clones of the project on the same machine, share their objects.
# -Werror (the trees' warnings fail their builds) changes no object: an object made without it
# serves a tree with it. Depend mode: an object the cache lacks is compiled once, its headers
# taken from the compiler's own list (-MD, which every tree's Ninja build passes), where ccache
# would otherwise run the preprocessor over it first to name it (a tenth of a cold build's work).
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
  [ -n "${CCACHE_NODEPEND:-}" ] || export CCACHE_DEPEND="${CCACHE_DEPEND:-1}"
  export CCACHE_IGNOREOPTIONS="${CCACHE_IGNOREOPTIONS:+$CCACHE_IGNOREOPTIONS }-Werror"
fi

# Every tree the scripts build fails on a warning: "${werror[@]}" goes on each of their cmake lines
# (a plain configure leaves VR_WERROR off), and tree_ready DIR [CACHE-LINE...] says whether DIR is
# configured with it (and with each cache line given), or must be configured again.
werror=(-DVR_WERROR=ON)
tree_ready() {
  local dir=$1 line
  shift
  [ -f "$dir/build.ninja" ] || return 1
  for line in VR_WERROR:BOOL=ON "$@"; do
    grep -qx "$line" "$dir/CMakeCache.txt" || return 1
  done
}

# The test tree build/: Debug, with AddressSanitizer and UBSan, and line tables only for debug
# information (-g1). The checkers' reports name function, file and line all the same, and its
# sources compile in a seventh less time than with -g. test_tree_ready says whether build/ is so.
test_tree=(-DCMAKE_BUILD_TYPE=Debug -DVR_SANITIZE=ON -DVR_BENCH=OFF -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)
test_tree_ready() {
  tree_ready build CMAKE_C_FLAGS_DEBUG:STRING=-g1 CMAKE_CXX_FLAGS_DEBUG:STRING=-g1
}

# no_warnings DIR LOG: whether the build of DIR whose ninja output is LOG gave no warning. An
# object that the cache holds from a tree without -Werror comes back with its warning replayed,
# not failed: a warning in the log fails the build too, and the objects that gave one are removed,
# so that the next build makes them again, and fails again until the warning is mended.
no_warnings() {
  local dir=$1 log=$2
  grep -q 'warning:' "$log" || return 0
  grep -B2 -A6 'warning:' "$log" | head -60 >&2
  awk '/^\[[0-9]+\/[0-9]+\] / { obj = ($2 == "Building" && $4 == "object") ? $5 : "" }
       /warning:/ && obj != "" { print obj; obj = "" }' "$log" | sort -u | (cd "$dir" && xargs -r rm -f)
  return 1
}
