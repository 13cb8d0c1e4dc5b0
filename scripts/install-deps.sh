#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need,
# only when one is missing. Runs apt-get as root, or through sudo.
set -euo pipefail
packages=(cmake ninja-build g++ clang pkg-config zlib1g-dev libssl-dev openssl libcurl4-openssl-dev
          libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev python3 curl nginx time "$@")
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  as_root=()
  [[ $(id -u) -eq 0 ]] || as_root=(sudo)
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq "${missing[@]}"
fi
