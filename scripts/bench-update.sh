#!/usr/bin/env bash
# Times the launcher over loopback on a generated build: (a) a fresh install
# and (b) an update after 10% of the files changed in place, each against the
# time to hash the same bytes and to fetch the same objects with six curls.
# Also checks that no object is fetched twice and reports peak memory.
#
#   scripts/bench-update.sh [total MiB, default 1024] [file count, default 300]
#
# Needs nginx, curl, python3 and GNU time. BUILD_DIR picks the build folder
# (default build-bench, configured as Release); LAUNCHER overrides the
# executable under test.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/bench-common.sh"
total_mib=${1:-1024}
file_count=${2:-300}
build_dir=${BUILD_DIR:-$root/build-bench}
work=$(mktemp -d /tmp/tessaroy-bench-XXXXXX)
chmod 755 "$work"  # nginx workers run as another user
nginx_pid=""

cleanup() {
  if [[ -n $nginx_pid ]]; then kill "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

build_launcher "$build_dir"
key=$root/keys/dev-release-private.pem

# A deterministic build: blocks of random bytes mixed with blocks that
# compress about half, so the objects are neither all stored nor all tiny.
generate() {
  python3 - "$1" "$total_mib" "$file_count" <<'EOF'
import os, random, sys
folder, total_mib, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(20240601)
half = bytes(b"abcdefghijklmnop"[i % 16] for i in range(256))  # four bits a byte
weights = [rng.uniform(0.3, 1.7) for _ in range(count)]
scale = total_mib * 1048576 / sum(weights)
for i, weight in enumerate(weights):
    path = os.path.join(folder, "Tessaroy.exe" if i == 0 else f"data/pack{i // 50:02d}/file{i:04d}.bin")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    size = int(weight * scale)
    with open(path, "wb") as out:
        while size > 0:
            n = min(size, 65536)
            block = rng.randbytes(n)
            out.write(block if rng.random() < 0.5 else block.translate(half))
            size -= n
EOF
}

# Every tenth file changes in place: bytes overwritten at one spot and
# inserted at another. Lists the changed files, NUL-separated.
change_tenth() {
  python3 - "$1" "$2" <<'EOF'
import os, random, sys
rng = random.Random(7)
files = sorted(os.path.join(d, f) for d, _, fs in os.walk(sys.argv[1]) for f in fs)
open(sys.argv[2], "w").write("".join(path + "\0" for path in files[::10]))
for path in files[::10]:
    data = bytearray(open(path, "rb").read())
    at = rng.randrange(len(data))
    data[at:at + 4096] = rng.randbytes(min(4096, len(data) - at))
    at = rng.randrange(len(data))
    data[at:at] = rng.randbytes(4096)
    open(path, "wb").write(data)
EOF
}

publish() {  # build folder, version
  local out=$work/out-$2
  mkdir -p "$out"
  "$LAUNCHER" make-release --input "$1" --store "$work/store" --version "$2" \
    --launcher "$work/no-launcher" --out "$out/manifest" --new-chunks "$out/new-chunks.txt" \
    --sign-key "$key" >/dev/null
  mkdir -p "$work/server/client"
  cp "$out/manifest" "$out/manifest.sig" "$work/server/client/"
  tr -d '\r' <"$out/new-chunks.txt" | while read -r object; do
    mkdir -p "$work/server/client/$(dirname "$object")"
    cp "$work/store/$object" "$work/server/client/$object"
  done
}

start_server() {
  local port
  port=$(free_port)
  write_nginx_conf "$work" "127.0.0.1:$port" 6 '$uri $body_bytes_sent'
  nginx -c "$work/nginx.conf" -p "$work" &
  nginx_pid=$!
  server=http://127.0.0.1:$port/
  for _ in $(seq 100); do curl -s -o /dev/null "$server" && return; sleep 0.05; done
  echo "nginx did not start" >&2
  exit 1
}

# Runs the launcher from the install folder; prints "seconds peak-KiB".
run_launcher() {
  : >"$work/access.log"
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$work/install/TessaroyLauncher" \
    --server "$server" --no-launch </dev/null >"$work/launcher-output.txt" || true
  cp "$work/access.log" "$work/run.log"
  tail -n 1 "$work/time.txt"
}

seconds() {  # command...
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  python3 -c "print(f'{$end - $start:.2f}')"
}

# OpenSSL's SHA-256, as the launcher uses.
hash_bytes() { find "$1" -type f -print0 | sort -z | xargs -0 cat | openssl dgst -sha256; }
hash_listed() { xargs -0 cat <"$1" | openssl dgst -sha256; }

# Fetches what the last launcher run requested, split over six curl processes.
fetch_same() {
  awk '$1 ~ /^\/client\/chunks\// {print $1}' "$work/run.log" >"$work/urls.txt"
  split -n r/6 "$work/urls.txt" "$work/urls-part-"
  for part in "$work"/urls-part-*; do
    [[ -s $part ]] || continue
    sed "s|^/\(.*\)|url = \"${server}\1\"\noutput = \"/dev/null\"|" "$part" >"$part.curl"
    curl -s -K "$part.curl" &
  done
  wait
  rm -f "$work"/urls-part-*
}

# Bytes and requests of the last run against the Stored sum of the chunks
# that release needs from the server: every chunk of a stale file that no
# stale file's old copy holds, counted once.
account() {  # old manifest or "", new manifest
  python3 - "$work/run.log" "$@" <<'EOF'
import collections, json, sys
log, old_manifest, new_manifest = sys.argv[1:4]
new = json.load(open(new_manifest))
old = json.load(open(old_manifest)) if old_manifest else {"files": []}
old_files = {f["path"].lower(): f for f in old["files"]}
local, wanted, stored = set(), [], 0
stale = []
for f in new["files"]:
    o = old_files.get(f["path"].lower())
    if o is None or o["hash"] != f["hash"]:
        stale.append(f)
        if o is not None:
            local.update(c["hash"] for c in o["chunks"])
seen = set()
for f in stale:
    for c in f["chunks"]:
        if c["hash"] not in local and c["hash"] not in seen:
            seen.add(c["hash"])
            stored += c["stored"]
requests = collections.Counter()
sent = 0
for line in open(log):
    uri, size = line.split()
    if uri.startswith("/client/chunks/"):
        requests[uri] += 1
        sent += int(size)
repeated = sum(1 for n in requests.values() if n > 1)
print(f"stale files {len(stale)}, chunks needed {len(seen)}, objects requested {sum(requests.values())} "
      f"({repeated} more than once)")
print(f"bytes received {sent:,} against {stored:,} stored bytes of the missing chunks "
      f"({'equal' if sent == stored else 'DIFFERENT'})")
EOF
}

echo "generating ${total_mib} MiB in ${file_count} files..."
generate "$work/build1"
publish "$work/build1" 1.0
start_server
mkdir -p "$work/install"
cp "$LAUNCHER" "$work/install/TessaroyLauncher"

echo "(a) fresh install"
read -r install_s install_kib < <(run_launcher)
tail -n 1 "$work/launcher-output.txt"
tr '\r' '\n' <"$work/launcher-output.txt" | grep '^Downloading' | tail -n 1 | sed 's/ *$//; s/^/  last progress: /'
install_hash=$(seconds hash_bytes "$work/build1")
install_fetch=$(seconds fetch_same)
echo "  launcher ${install_s} s, peak ${install_kib} KiB; hashing the same bytes ${install_hash} s;" \
  "six curls fetching the same objects ${install_fetch} s"
account "" "$work/out-1.0/manifest" | sed 's/^/  /'

echo "(b) update after changing every tenth file"
cp -r "$work/build1" "$work/build2"
change_tenth "$work/build2" "$work/changed.txt"
publish "$work/build2" 2.0
read -r update_s update_kib < <(run_launcher)
tail -n 1 "$work/launcher-output.txt"
tr '\r' '\n' <"$work/launcher-output.txt" | grep '^Downloading' | tail -n 1 | sed 's/ *$//; s/^/  last progress: /'
changed_hash=$(seconds hash_listed "$work/changed.txt")
update_fetch=$(seconds fetch_same)
echo "  launcher ${update_s} s, peak ${update_kib} KiB; hashing the changed files ${changed_hash} s;" \
  "six curls fetching the same objects ${update_fetch} s"
account "$work/out-1.0/manifest" "$work/out-2.0/manifest" | sed 's/^/  /'
installed=$(cd "$work/install" && find . -path ./.tessaroy -prune -o -name TessaroyLauncher -prune -o -type f -print0 |
  sort -z | xargs -0 cat | openssl dgst -sha256)
if [[ $installed == "$(hash_bytes "$work/build2")" ]]; then
  echo "  install matches the build"
else
  echo "  INSTALL DIFFERS FROM THE BUILD"
  exit 1
fi
