#!/usr/bin/env bash
# Installs a built tree into a fresh prefix as a user would, then builds a small C program
# against the install twice, through the CMake package and through pkg-config, and runs each
# against the installed kro-sim. Also checks what a packager and a user rely on: the SONAME
# and its links, the installed programs finding their libraries from wherever the prefix is,
# no path into the build or source tree in what was installed, and the package's version
# rule. Nothing from the build tree is on any search path.
#
# usage: run_install_test.sh CMAKE BUILD_DIR C_COMPILER C_FLAGS LINKER_FLAGS
# (the compiler and flags of the build, so that a sanitizer build links its consumers alike)
# shellcheck disable=SC2016  # the bash -c scripts and '$ORIGIN' are meant literally
set -u
cmake=$1 build=$(cd "$2" && pwd) cc=$3 cflags=$4 ldflags=$5
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
source "$source_dir/tools/tests/sim_fixture.sh"
unset LD_LIBRARY_PATH CMAKE_PREFIX_PATH PKG_CONFIG_PATH PKG_CONFIG_LIBDIR

# stop NAME: a check that later checks cannot do without has failed.
stop() {
  echo "cannot go on: $1" >&2
  finish
  exit 1
}
# session CONSUMER: the consumer connects to the simulator, prints the version and the answer
# to its command, and exits 0; shows what it printed when it did not.
session() {
  local got status=0
  got=$("$1" 127.0.0.1 "$port" 2>&1) || status=$?
  [ "$status" -eq 0 ] && [ "$got" == "$want_output" ] && return 0
  echo "  $1 exited $status and printed: ${got//$'\n'/$'\n'  }"
  return 1
}
# no_tree_paths FILE...: none of the files names the build or the source tree.
no_tree_paths() { ! grep -qF -e "$build" -e "$source_dir" "$@"; }
# runpath FILE: the RUNPATH (or RPATH) that the loader uses for FILE, empty when none.
runpath() { readelf -d "$1" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p'; }

command -v pkg-config >/dev/null || stop "pkg-config is not installed (scripts/setup installs it)"

# ---- The install ------------------------------------------------------------------------
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; stop "cmake --install $build --prefix $prefix failed"; }

check "the install tells how a program finds libkro in a prefix the loader does not know" \
  grep -q "through -Wl,-rpath,$prefix/lib.* or LD_LIBRARY_PATH" "$work/install.log"

header=$prefix/include/kro.h
[ -f "$header" ] || stop "no $header"
check "the installed kro.h is the source tree's" cmp -s "$header" "$source_dir/src/api/kro.h"
define() { sed -n "s/^#define $1 *\([0-9]*\).*/\1/p" "$header"; }
major=$(define KRO_VERSION_MAJOR) minor=$(define KRO_VERSION_MINOR) patch=$(define KRO_VERSION_PATCH)
version=$major.$minor.$patch

library=$(find "$prefix" -name "libkro.so.$version" -type f | head -n 1)
[ -n "$library" ] || stop "no libkro.so.$version under $prefix"
libdir=$(dirname "$library")
check "libkro.so.$major links to libkro.so.$version" \
  [ "$(readlink "$libdir/libkro.so.$major")" == "libkro.so.$version" ]
check "libkro.so links to libkro.so.$major" [ "$(readlink "$libdir/libkro.so")" == "libkro.so.$major" ]
check "libkro's SONAME is libkro.so.$major" \
  bash -c 'readelf -d "$1" | grep -q "(SONAME).*\[libkro\.so\.$2\]"' _ "$library" "$major"
for file in "$libdir/libQelEncryption.so" "$prefix/bin/kroctl" "$prefix/bin/kro-sim" \
            "$libdir/cmake/kro/kroConfig.cmake" "$libdir/cmake/kro/kroConfigVersion.cmake" \
            "$libdir/pkgconfig/kro.pc" "$prefix/share/doc/kro/README.md" \
            "$prefix/share/doc/kro/CHANGELOG.md" "$prefix/share/doc/kro/conventions.md" \
            "$prefix/share/doc/kro/examples/c_session.c" "$prefix/share/doc/kro/examples/demo.bas"; do
  check "installed: ${file#"$prefix"/}" [ -f "$file" ]
done
check "the examples' in-tree CMakeLists.txt is not installed" \
  [ ! -e "$prefix/share/doc/kro/examples/CMakeLists.txt" ]

# Relative to themselves: the prefix could be moved, and nothing points back into the build.
check "libkro finds the encryption library beside itself" [ "$(runpath "$library")" == '$ORIGIN' ]
for program in kroctl kro-sim; do
  check "$program finds the libraries in ../${libdir#"$prefix"/}" \
    [ "$(runpath "$prefix/bin/$program")" == "\$ORIGIN/../${libdir#"$prefix"/}" ]
done
check "the CMake package and kro.pc name neither the build nor the source tree" \
  no_tree_paths "$libdir"/cmake/kro/*.cmake "$libdir/pkgconfig/kro.pc"

# The installed programs run by themselves: kroctl talks to the installed simulator.
start_sim "$prefix/bin/kro-sim"
kroctl=$prefix/bin/kroctl
expect 0 42 cmd '?6 * 7'

# ---- A consumer through the CMake package -----------------------------------------------
want_output="version $version
answer 42"
consumer_source=$here/consumer
cmake_build=$work/cmake-consumer
configure() {
  "$cmake" -S "$consumer_source" -B "$cmake_build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" "$@" >"$work/configure.log" 2>&1
}
configure -DKRO_REQUIRED_VERSION="$major.$minor" ||
  { cat "$work/configure.log"; stop "the consumer does not configure with find_package(kro $major.$minor)"; }
check "find_package(kro) found the installed package" \
  grep -qxF "kro_DIR:PATH=$libdir/cmake/kro" "$cmake_build/CMakeCache.txt"
check "kro::kro-sim is the installed simulator" \
  [ "$(cat "$cmake_build/kro-sim-path.txt")" == "$prefix/bin/kro-sim" ]
"$cmake" --build "$cmake_build" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; stop "the consumer does not build against kro::kro"; }
check "the CMake consumer loads the installed libkro" \
  bash -c 'ldd "$1" | grep -qF "libkro.so.$2 => $3/libkro.so.$2"' _ "$cmake_build/consumer" "$major" "$libdir"
check "the CMake consumer runs a session" session "$cmake_build/consumer"

# The version rule: any version of the installed major version up to the installed one is
# accepted, a newer minor or another major version is not.
for wanted in "$major.0" "$major.$((minor + 1))" "$((major + 1)).0"; do
  status=0
  configure -DKRO_REQUIRED_VERSION="$wanted" || status=$?
  err=$(cat "$work/configure.log")
  if [ "$wanted" == "$major.0" ]; then
    check "find_package(kro $wanted) accepts $version" [ "$status" -eq 0 ]
  else
    check "find_package(kro $wanted) refuses $version" \
      bash -c '[ "$1" -ne 0 ] && tr -s " \n" "  " <<<"$2" | grep -q "compatible with requested version"' \
      _ "$status" "$err"
  fi
done

# ---- A consumer through pkg-config ------------------------------------------------------
export PKG_CONFIG_PATH=$libdir/pkgconfig
check "pkg-config reports version $version" [ "$(pkg-config --modversion kro)" == "$version" ]
check "kro.pc names the prefix it was installed to" [ "$(pkg-config --variable=prefix kro)" == "$prefix" ]
check "kro.pc's libdir is the installed library's" [ "$(pkg-config --variable=libdir kro)" == "$libdir" ]
flags=$(pkg-config --cflags --libs kro) || stop "pkg-config --cflags --libs kro failed"
# The loader has no entry for the temporary prefix, so the program carries its directory.
# shellcheck disable=SC2086  # the flags are words
"$cc" $cflags -std=c99 -pedantic-errors -o "$work/pc-consumer" "$consumer_source/consumer.c" $flags \
  -Wl,-rpath,"$libdir" $ldflags >"$work/cc.log" 2>&1 ||
  { cat "$work/cc.log"; stop "the consumer does not build with pkg-config --cflags --libs kro"; }
check "the pkg-config consumer runs a session" session "$work/pc-consumer"

# ---- The prefix moved elsewhere ---------------------------------------------------------
# The installed programs and the CMake package find their files relative to themselves.
moved=$work/moved
mv "$prefix" "$moved"
kroctl=$moved/bin/kroctl
expect 0 42 cmd '?6 * 7'
cmake_build=$work/cmake-moved
configure -DCMAKE_PREFIX_PATH="$moved"
check "the moved CMake package is found and names its own files" \
  [ "$(cat "$cmake_build/kro-sim-path.txt" 2>/dev/null)" == "$moved/bin/kro-sim" ]

finish
