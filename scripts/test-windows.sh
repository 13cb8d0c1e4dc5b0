#!/usr/bin/env bash
# Cross-builds the Windows program and the portable tests with MinGW-w64 and
# runs them under Wine through CTest, OpenSSL cross-checks included.
#   scripts/test-windows.sh [BUILD_FOLDER [TEST_REGEX]]   (build/windows-tests by default)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/windows-tests}
filter=${2:-}
scripts/install-deps.sh g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

# The test server needs cpp-httplib, which Debian builds for Linux only: its
# single header comes from Debian's source package, checked by apt.
httplib=$dir/_deps/cpp-httplib
if [[ ! -f $httplib/httplib.h ]]; then
  apt_dir=$dir/_deps/apt
  rm -rf "$apt_dir" && mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/source"
  sources=$(ls /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1 || true)
  if [[ -n $sources ]]; then
    sed 's/^Types:.*$/Types: deb-src/' "$sources" >"$apt_dir/source.sources"
    list=$apt_dir/source.sources
  else
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$apt_dir/source.list"
    list=$apt_dir/source.list
  fi
  apt_options=(-o "Dir::Etc::SourceList=$list" -o Dir::Etc::SourceParts=/nonexistent
               -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
  apt-get "${apt_options[@]}" update -qq
  (cd "$apt_dir/source" && apt-get "${apt_options[@]}" source --download-only -qq cpp-httplib 2>/dev/null)
  mkdir -p "$httplib"
  tar -xJf "$apt_dir"/source/cpp-httplib_*.orig.tar.* --wildcards '*/httplib.h' -O >"$httplib/httplib.h"
  rm -rf "$apt_dir"
fi

wine=$(command -v wine)
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DTESSAROY_WERROR=ON -DTESSAROY_BUILD_BENCH=OFF -DTESSAROY_HTTPLIB_DIR="$httplib" \
      -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" >/dev/null
cmake --build "$dir"
scripts/windows-imports.sh "$dir/TessaroyLauncher.exe"

# One Wine prefix of the build's own, with its server kept running for the
# whole suite. Its streams must not be CTest's, or CTest waits for it.
export WINEPREFIX=$dir/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
(wineserver -k || true) >/dev/null 2>&1 </dev/null
(wineserver -p && "$wine" wineboot -i) >/dev/null 2>&1 </dev/null
trap '(wineserver -k || true) >/dev/null 2>&1 </dev/null' EXIT
# Every test here ends in seconds. Wine now and then hangs or fails while it
# starts a process ("Internal error" from CreateProcessW under load), so a
# test that fails or hangs gets one more try; a real fault fails both.
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 120 --repeat until-pass:2 \
      ${filter:+-R "$filter"}
