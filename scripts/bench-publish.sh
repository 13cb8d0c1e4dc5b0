#!/usr/bin/env bash
# Publishes a generated build (1 GiB by default) twice into one store and prints:
#   first publish time / zlib level 9 alone on the same bytes      (target <= 1.15)
#   second publish throughput / raw SHA-256 throughput             (target >= 0.6)
#   peak memory of each publish                                    (target < 64 MiB)
# and the load average around the runs: ratios hold only within one run, on a
# machine that others share.
#   bench-publish.sh [SIZE_MIB]
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-1024}
scripts/install-deps.sh time
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSAROY_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target TessaroyLauncher reference_bench >/dev/null
work=$(mktemp -d /tmp/tessaroy-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
python3 scripts/make-big-build.py "$work/build" "$size"
cat "$work"/build/*/* >/dev/null  # into the page cache

publish() {
  /usr/bin/time -f "%e %M" -o "$work/time" build/release/TessaroyLauncher make-release --input "$work/build" \
    --store "$work/store" --version "$1" --launcher none --out "$work/manifest" --new-chunks "$work/new.txt" >/dev/null
  cat "$work/time"
}
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
read -r first_s first_kb < <(publish 1)
read -r second_s second_kb < <(publish 2)
read -r zlib_s bytes < <(build/release/bench/reference_bench zlib9 "$work/build")
read -r sha_s _ < <(build/release/bench/reference_bench sha256 "$work/build")
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
python3 - "$first_s" "$second_s" "$zlib_s" "$sha_s" "$bytes" "$first_kb" "$second_kb" "$load_before" "$load_after" <<'PY'
import os, sys
first, second, zlib9, sha, size = map(float, sys.argv[1:6])
first_kb, second_kb = map(int, sys.argv[6:8])
print(f"load average ({os.cpu_count()} cores): {sys.argv[8]} before, {sys.argv[9]} after")
mib = size / 1048576
print(f"build: {mib:.0f} MiB")
print(f"first publish  {first:7.2f} s; zlib level 9 alone {zlib9:7.2f} s; ratio {first / zlib9:.3f} (target <= 1.15)")
print(f"second publish {mib / second:7.0f} MiB/s; raw SHA-256 {mib / sha:7.0f} MiB/s; ratio {sha / second:.3f} (target >= 0.6)")
print(f"peak memory: first {first_kb / 1024:.1f} MiB, second {second_kb / 1024:.1f} MiB (target < 64 MiB)")
PY
