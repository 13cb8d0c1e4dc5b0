#!/usr/bin/env bash
# Installs and publishes a build of many small files (20,000 of 0.2-3 KB by
# default) and prints, each as a ratio to a reference measured in the same
# round:
#   fresh install / curl --parallel --parallel-max 6 fetching the same objects
#                   over kept-alive connections                     (target <= 2.0)
#   fresh install / the same install with every flush made a no-op
#                   (eatmydata)                                     (target <= 1.3)
#   publish       / the same publish under eatmydata               (target <= 1.3)
# and the up-to-date run's time (target < 0.5 s) and every run's peak memory
# (target <= 100 MiB). Each round runs all of them in turn; the figures are
# the medians of the rounds' ratios. The load average is shown: on a machine
# that others share only such ratios hold.
#
#   scripts/bench-small-files.sh [FILES, default 20000 [ROUNDS, default 3]]
#
# LAUNCHER overrides the executable under test (else it is built in Release in
# BUILD_DIR, default build-bench).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/bench-common.sh"
file_count=${1:-20000}
rounds=${2:-3}
build_dir=${BUILD_DIR:-$root/build-bench}
"$root/scripts/install-deps.sh" eatmydata >/dev/null

build_launcher "$build_dir"
key=$root/keys/dev-release-private.pem

work=$(mktemp -d /tmp/tessaroy-small-XXXXXX)
chmod 755 "$work"  # nginx workers run as another user
nginx_pid=""
cleanup() {
  [[ -z $nginx_pid ]] || kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
say() { echo "[$(date +%T)] $*" >&2; }

# 200 folders of text-like and random files, reproducibly.
python3 - "$work/build" "$file_count" <<'PY'
import os, random, sys
folder, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(26)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randrange(2, 10))) for _ in range(2000)]
for i in range(count):
    size = rng.randrange(200, 3001)
    if i % 2:
        data = rng.randbytes(size)
    else:
        data = b" ".join(rng.choices(words, k=size // 4 + 1))[:size]
    path = os.path.join(folder, f"data{i % 200:03d}", f"item{i:05d}.txt")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)
PY
printf '#!/bin/sh\nexit 0\n' >"$work/build/Tessaroy.exe"
cat "$work"/build/*/* >/dev/null  # into the page cache

# /usr/bin/time's "seconds peak-KiB" of a command, after a sync so that no
# write-back of an earlier step falls on it.
timed() {
  sync
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" </dev/null >"$work/output.txt" 2>&1 ||
    { echo "failed: $*" >&2; tail -n 3 "$work/output.txt" >&2; exit 1; }
  tail -n 1 "$work/time.txt"
}
publish() {  # store, wrapper...
  local store=$1
  shift
  rm -rf "$store"
  timed "$@" "$LAUNCHER" make-release --input "$work/build" --store "$store" --version 1 \
    --launcher none --out "$work/out/manifest" --new-chunks "$work/out/new.txt" --sign-key "$key"
}

say "publishing $file_count files for the server"
mkdir -p "$work/out" "$work/server/client"
publish "$work/store" >/dev/null
cp -a "$work/store/chunks" "$work/server/client/"
cp "$work/out/manifest" "$work/out/manifest.sig" "$work/server/client/"
port=$(free_port)
write_nginx_conf "$work" "127.0.0.1:$port" 4 '$uri $status'
nginx -p "$work" -c "$work/nginx.conf" -e "$work/nginx-error.log" &
nginx_pid=$!
server=http://127.0.0.1:$port/
for _ in $(seq 100); do curl -s -o /dev/null "$server" && break; sleep 0.05; done

# One curl, six transfers at a time over connections it keeps, each object
# written to a file as the launcher writes its chunk files.
tr -d '\r' <"$work/out/new.txt" | awk -v s="$server" -v d="$work/curl" \
  '{ n = split($0, p, "/"); printf "url = \"%sclient/%s\"\noutput = \"%s/%s\"\n", s, $0, d, p[n] }' >"$work/curl.cfg"

install() {  # wrapper...: a fresh install; prints "seconds peak-KiB"
  rm -rf "$work/install"
  mkdir -p "$work/install"
  cp "$LAUNCHER" "$work/install/TessaroyLauncher"
  timed "$@" "$work/install/TessaroyLauncher" --server "$server" --no-launch
  tr '\r' '\n' <"$work/output.txt" | grep -qx "Updated to 1\." || { echo "install failed" >&2; exit 1; }
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
results=()
for round in $(seq "$rounds"); do
  say "round $round"
  rm -rf "$work/curl" && mkdir -p "$work/curl"
  read -r curl_s _ < <(timed curl -s --fail --parallel --parallel-max 6 -K "$work/curl.cfg")
  read -r quick_s quick_kib < <(install eatmydata)
  read -r install_s install_kib < <(install)
  read -r current_s current_kib < <(timed "$work/install/TessaroyLauncher" --server "$server" --no-launch)
  grep -q "^Up to date (1)\.$" "$work/output.txt" || { echo "no up-to-date run" >&2; exit 1; }
  read -r pub_quick_s pub_quick_kib < <(publish "$work/store-bench" eatmydata)
  read -r pub_s pub_kib < <(publish "$work/store-bench")
  results+=("$curl_s" "$quick_s" "$install_s" "$current_s" "$pub_quick_s" "$pub_s"
            "$(printf '%s\n' "$quick_kib" "$install_kib" "$current_kib" "$pub_quick_kib" "$pub_kib" | sort -n | tail -n 1)")
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
diff -rq -x .tessaroy -x TessaroyLauncher "$work/build" "$work/install" >/dev/null ||
  { echo "THE INSTALL DIFFERS FROM THE BUILD" >&2; exit 1; }

python3 - "$file_count" "$(du -sb --exclude=Tessaroy.exe "$work/build" | cut -f1)" "$load_before" "$load_after" \
  "${results[@]}" <<'PY'
import os, statistics, sys
files, size, before, after = sys.argv[1:5]
rows = [list(map(float, sys.argv[i:i + 7])) for i in range(5, len(sys.argv), 7)]
print(f"load average ({os.cpu_count()} cores): {before} before, {after} after")
print(f"build: {files} files, {int(size) / 1e6:.0f} MB; {len(rows)} rounds, medians")
def line(name, values, target):
    print(f"{name:<44} {statistics.median(values):6.2f}  ({', '.join(f'{v:.2f}' for v in values)}; target {target})")
line("curl --parallel --parallel-max 6 (s)", [r[0] for r in rows], "reference")
line("fresh install under eatmydata (s)", [r[1] for r in rows], "reference")
line("fresh install (s)", [r[2] for r in rows], "-")
line("fresh install / curl", [r[2] / r[0] for r in rows], "<= 2.0")
line("fresh install / under eatmydata", [r[2] / r[1] for r in rows], "<= 1.3")
line("up-to-date run (s)", [r[3] for r in rows], "< 0.5")
line("publish under eatmydata (s)", [r[4] for r in rows], "reference")
line("publish (s)", [r[5] for r in rows], "-")
line("publish / under eatmydata", [r[5] / r[4] for r in rows], "<= 1.3")
print(f"peak memory of any run: {max(r[6] for r in rows) / 1024:.1f} MiB (target <= 100 MiB)")
PY
