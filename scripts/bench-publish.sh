#!/usr/bin/env bash
# Publishes a generated build (1 GiB by default) into one store, first into an
# empty store, then again (nothing new) several times, and prints:
#   first publish time / zlib level 9 alone on the same bytes      (target <= 1.15)
#   re-publish throughput / raw SHA-256 throughput                 (target >= 0.75)
#   peak memory of each publish                                    (target <= 100 MiB)
# Each reference runs right beside the publish it is compared with (zlib before
# and after the first publish; SHA-256 before each re-publish), and the load
# average is shown: on a machine that others share only such ratios hold.
#   bench-publish.sh [SIZE_MIB [ROUNDS]]
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-1024}
rounds=${2:-5}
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
read -r zlib_before_s bytes < <(build/release/bench/reference_bench zlib9 "$work/build")
read -r first_s first_kb < <(publish 1)
read -r zlib_after_s _ < <(build/release/bench/reference_bench zlib9 "$work/build")
again=()
for round in $(seq "$rounds"); do
  read -r sha_s _ < <(build/release/bench/reference_bench sha256 "$work/build")
  read -r second_s second_kb < <(publish "2.$round")
  again+=("$sha_s" "$second_s" "$second_kb")
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
python3 - "$bytes" "$zlib_before_s" "$first_s" "$zlib_after_s" "$first_kb" "$load_before" "$load_after" "${again[@]}" <<'PY'
import os, statistics, sys
size, zlib_before, first, zlib_after = map(float, sys.argv[1:5])
first_kb = int(sys.argv[5])
print(f"load average ({os.cpu_count()} cores): {sys.argv[6]} before, {sys.argv[7]} after")
mib = size / 1048576
print(f"build: {mib:.0f} MiB")
zlib9 = (zlib_before + zlib_after) / 2
print(f"first publish {first:7.2f} s; zlib level 9 alone {zlib_before:.2f} s before, {zlib_after:.2f} s after; "
      f"ratio {first / zlib9:.3f} (target <= 1.15)")
rest = sys.argv[8:]
ratios, peak = [], 0
for sha, second, kb in zip(rest[0::3], rest[1::3], rest[2::3]):
    sha, second = float(sha), float(second)
    ratios.append(sha / second)
    peak = max(peak, int(kb))
    print(f"re-publish {mib / second:7.0f} MiB/s; raw SHA-256 just before {mib / sha:7.0f} MiB/s; ratio {sha / second:.3f}")
print(f"re-publish / raw SHA-256: median {statistics.median(ratios):.3f}, best {max(ratios):.3f} "
      f"of {len(ratios)} (target >= 0.75)")
print(f"peak memory: first {first_kb / 1024:.1f} MiB, re-publish {peak / 1024:.1f} MiB (target <= 100 MiB)")
PY
