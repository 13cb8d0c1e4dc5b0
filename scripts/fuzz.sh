#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given seconds
# (default 60) from its seed corpus; any crash, leak or sanitizer report fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
scripts/install-deps.sh
dir=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSAROY_FUZZ=ON \
    -DTESSAROY_BUILD_TESTS=OFF -DTESSAROY_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir"
# The targets run side by side, each on one core; their reports follow in turn.
logs=$(mktemp -d)
pids=()
for target in "$dir"/fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  corpus=$logs/$name.corpus
  mkdir -p "$corpus"
  [[ -d fuzz/corpus/$name ]] && cp -r fuzz/corpus/"$name"/. "$corpus"/
  "$target" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 "$corpus" >"$logs/$name.log" 2>&1 &
  pids+=("$!:$name")
done
failed=0
for entry in "${pids[@]}"; do
  name=${entry#*:}
  status=0
  wait "${entry%%:*}" || status=$?
  echo "fuzzing $name for ${seconds}s"
  tail -n 3 "$logs/$name.log"
  if ((status)); then
    echo "$name failed:"
    tail -n 60 "$logs/$name.log"
    failed=1
  fi
done
rm -rf "$logs"
exit "$failed"
