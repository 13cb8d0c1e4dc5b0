#!/usr/bin/env bash
# Cross-builds the Windows program, TessaroyLauncher.exe for 64-bit Windows,
# with MinGW-w64 and checks that it needs no DLL beyond Windows' own.
#   scripts/build-windows.sh [BUILD_FOLDER] [CMAKE_OPTION...]   (build/windows by default)
# CMake options go to the configure step, such as a real release key:
#   scripts/build-windows.sh build/windows-release -DTESSAROY_RELEASE_PUBLIC_KEY=/absolute/path/key.pem
# The build folder keeps them for later runs; paths are taken from the
# repository's top folder.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/windows
if (($#)) && [[ $1 != -* ]]; then
  dir=$1
  shift
fi
scripts/install-deps.sh g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DTESSAROY_WERROR=ON -DTESSAROY_BUILD_TESTS=OFF -DTESSAROY_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$dir" --target TessaroyLauncher
x86_64-w64-mingw32-strip "$dir/TessaroyLauncher.exe"
scripts/windows-imports.sh "$dir/TessaroyLauncher.exe"
echo "Built $dir/TessaroyLauncher.exe"
