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
((${#missing[@]})) || exit 0

as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)
# How long to wait for another program that holds apt's locks, as the
# automatic updates do right after boot.
lock_seconds=600

# apt-get, waiting for its locks. apt waits for dpkg's own locks when asked
# (DPkg::Lock::Timeout), but not for those of the package lists and the
# download cache: a call that failed on one of those is made again.
apt_get() {
  local deadline=$((SECONDS + lock_seconds)) errors status told=""
  errors=$(mktemp)
  for (( ; ; )); do
    status=0
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive LC_ALL=C \
      apt-get -o DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 0)) "$@" 2>"$errors" ||
      status=$?
    if ((status == 0)) || ! grep -q "^E: Could not get lock" "$errors" || ((SECONDS >= deadline)); then
      cat "$errors" >&2
      rm -f "$errors"
      return "$status"
    fi
    [[ -n $told ]] || echo "Waiting while another program uses apt ($(grep -m1 -o "Could not get lock.*" "$errors"))" >&2
    told=yes
    sleep 2
  done
}

apt_get update -qq
apt_get install -y -qq "${missing[@]}"
