#!/usr/bin/env bash
# The whole story on one machine: build the program, publish a sample release
# signed with the development key, serve it on 127.0.0.1, install it with the
# launcher into a fresh folder, change the build, publish again and update.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSAROY_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target TessaroyLauncher
launcher=$PWD/build/release/TessaroyLauncher

demo=$(mktemp -d /tmp/tessaroy-demo-XXXXXX)
server_pid=
trap '[[ -n $server_pid ]] && kill $server_pid 2>/dev/null; rm -rf "$demo"' EXIT
mkdir -p "$demo/server" "$demo/install"

publish() {
  echo "\$ TessaroyLauncher make-release --version $1 ..."
  "$launcher" make-release --input "$demo/build" --store "$demo/store" --version "$1" \
    --launcher "$demo/build/TessaroyLauncher.exe" --out "$demo/out/manifest" \
    --new-chunks "$demo/out/new-chunks.txt" --sign-key keys/dev-release-private.pem
  scripts/publish-to-server.sh "$demo/store" "$demo/out/manifest" "$demo/out/new-chunks.txt" \
    "$demo/build/TessaroyLauncher.exe" "$demo/server"
}

mkdir -p "$demo/out"
python3 scripts/make-sample-build.py "$demo/build"
publish 1.0.0

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$demo/server" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done

cp "$launcher" "$demo/install/TessaroyLauncher"
play() {
  echo
  echo "\$ TessaroyLauncher --server http://127.0.0.1:$port/ --no-launch"
  "$demo/install/TessaroyLauncher" --server "http://127.0.0.1:$port/" --no-launch </dev/null
}
play

echo
python3 scripts/make-sample-build.py "$demo/build" --change
publish 1.0.1
play
play
