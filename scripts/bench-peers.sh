#!/usr/bin/env bash
# Puts the launcher next to zsync, casync and rsync on one generated build and
# one set of changes, and prints a Markdown table of wall time, bytes
# transferred and peak memory for each tool and case, with ratios to the
# fastest of the three peers.
#
#   scripts/bench-peers.sh [SIZE_MIB, default 1024]
#
# Cases: a fresh install of the build; an update after 1% of its files
# changed; an update after 10% changed (each from the same base, by
# make-big-build.py --change). The launcher, zsync and casync fetch from one
# nginx on 127.0.0.1, whose access log counts the body bytes sent; rsync
# talks to its own daemon on 127.0.0.1 and counts what --stats says it
# received; it runs with --fsync, so that every file it writes is flushed
# to the disk, as durable as the launcher's. Each tool updates the copy that
# its own fresh install made, and every result is compared with the target
# build byte for byte.
#
# Only the client side is timed; the server side (make-release, zsyncmake,
# casync make) is prepared beforehand. Peak memory is GNU time's maximum
# resident size; for zsync, run once a file, it is the largest of those runs.
# Each case runs ROUNDS times (default 3); the table shows the round of median
# wall time, and the largest peak memory of all rounds. LAUNCHER overrides the
# executable under test (else it is built in Release in BUILD_DIR, default
# build-peers); STEP_LIMIT bounds each step in seconds (default 900).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/bench-common.sh"
size_mib=${1:-1024}
limit=${STEP_LIMIT:-900}
rounds=${ROUNDS:-3}
build_dir=${BUILD_DIR:-$root/build-peers}

"$root/scripts/install-deps.sh" zsync casync rsync >/dev/null

build_launcher "$build_dir"

work=$(mktemp -d /tmp/tessaroy-peers-XXXXXX)
chmod 755 "$work"  # nginx workers and the rsync daemon may run as another user
nginx_pid="" rsyncd_pid=""
cleanup() {
  [[ -z $nginx_pid ]] || kill "$nginx_pid" 2>/dev/null || true
  [[ -z $rsyncd_pid ]] || kill "$rsyncd_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say() { echo "[$(date +%T)] $*" >&2; }
bounded() { timeout --kill-after=10 "$limit" "$@"; }

# --- Builds: the base, and two copies of it with 1% and 10% of the files changed.
say "generating ${size_mib} MiB"
bounded python3 "$root/scripts/make-big-build.py" "$work/build-0" "$size_mib"
# A game build has its executable; without it the launcher reports the game missing.
printf '#!/bin/sh\nexit 0\n' >"$work/build-0/Tessaroy.exe"
declare -A changed
for percent in 1 10; do
  cp -a "$work/build-0" "$work/build-$percent"
  bounded python3 "$root/scripts/make-big-build.py" "$work/build-$percent" --change "$percent"
  changed[$percent]=$(diff -rq "$work/build-0" "$work/build-$percent" | wc -l || true)
done
file_count=$(find "$work/build-0" -type f | wc -l)
cat "$work"/build-*/*/* >/dev/null  # into the page cache, as for every later step

# --- Servers.
mkdir -p "$work/server/client" "$work/tmp"
port=$(free_port)
url=http://127.0.0.1:$port/
write_nginx_conf "$work" "127.0.0.1:$port" 4 '$request_uri $status $body_bytes_sent'
nginx -p "$work" -c "$work/nginx.conf" -e "$work/nginx-error.log" &
nginx_pid=$!

rsync_port=$(free_port)
{
  echo "pid file = $work/rsyncd.pid"
  echo "log file = $work/rsyncd.log"
  echo "use chroot = no"
  [[ $(id -u) -ne 0 ]] || printf 'uid = 0\ngid = 0\n'
  for version in 0 1 10; do printf '[build-%s]\n  path = %s\n  read only = yes\n' "$version" "$work/build-$version"; done
} >"$work/rsyncd.conf"
rsync --daemon --no-detach --config="$work/rsyncd.conf" --address=127.0.0.1 --port="$rsync_port" &
rsyncd_pid=$!

for _ in $(seq 100); do
  python3 -c "import socket,sys; [socket.create_connection(('127.0.0.1', p), 1).close() for p in sys.argv[1:]]" \
    "$port" "$rsync_port" 2>/dev/null && break
  sleep 0.1
done
if ! kill -0 "$nginx_pid" || ! kill -0 "$rsyncd_pid"; then
  echo "nginx or the rsync daemon did not start" >&2
  exit 1
fi

# --- Server side of each tool, for the three versions.
key=$root/keys/dev-release-private.pem
for version in 0 1 10; do
  say "preparing version $version: make-release, zsyncmake, casync make"
  out=$work/out-$version
  mkdir -p "$out"
  bounded "$LAUNCHER" make-release --input "$work/build-$version" --store "$work/store" --version "$version" \
    --launcher "$LAUNCHER" --out "$out/manifest" --new-chunks "$out/new.txt" --sign-key "$key" >/dev/null
  bounded "$root/scripts/publish-to-server.sh" "$work/store" "$out/manifest" "$out/new.txt" "$LAUNCHER" \
    "$work/server" >/dev/null

  zs=$work/server/zsync/$version
  mkdir -p "$(dirname "$zs")"
  cp -al "$work/build-$version" "$zs"
  (cd "$zs" && find . -type f -printf '%P\n' | sort >"$work/files.txt") && mv "$work/files.txt" "$zs/files.txt"
  # shellcheck disable=SC2016  # expanded by the inner shell
  (cd "$zs" && bounded xargs -P "$(nproc)" -I{} sh -c 'zsyncmake -Z -u "$(basename "$1")" -o "$1.zsync" "$1"' _ {} \
    <files.txt >/dev/null)

  mkdir -p "$work/server/casync"
  bounded casync make --store="$work/server/casync/default.castr" "$work/server/casync/$version.caidx" \
    "$work/build-$version" >/dev/null
done

# --- Measuring.
# Runs a command with GNU time inside the step limit; sets wall and kib.
timed() {
  local rc=0
  sync  # no write-back left from earlier steps to slow this one
  /usr/bin/time -f "%e %M" -o "$work/time.txt" timeout --kill-after=10 "$limit" "$@" \
    </dev/null >"$work/output.txt" 2>&1 || rc=$?
  read -r wall kib < <(tail -n 1 "$work/time.txt")
  return "$rc"
}
served() {  # body bytes nginx sent since the log was emptied
  sleep 0.3  # a request is logged once its connection is done with it
  awk '{ s += $3 } END { print s + 0 }' "$work/access.log"
}
compare() {  # target folder, result folder, diff options...: prints the verdict
  if diff -rq "${@:3}" "$1" "$2" >"$work/diff.txt" 2>&1; then echo exact; else
    echo "DIFFERS ($(wc -l <"$work/diff.txt") entries)"; fi
}
last_words() { tr '\r' '\n' <"$work/output.txt" | grep -v '^ *$' | tail -n 1 | tr '\t' ' ' | cut -c1-80; }
record() { printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$work/results.tsv"; }

launcher_case() {  # version
  local dir=$work/launcher-$1 verdict
  rm -rf "$dir"  # left by an earlier round
  if [[ $1 == 0 ]]; then
    mkdir -p "$dir"
    cp "$LAUNCHER" "$dir/TessaroyLauncher"
  else
    cp -a "$work/launcher-0" "$dir"
  fi
  cp "$work/out-$1/manifest" "$work/out-$1/manifest.sig" "$work/server/client/"
  : >"$work/access.log"
  if timed "$dir/TessaroyLauncher" --server "$url" --no-launch && tr '\r' '\n' <"$work/output.txt" | grep -qx "Updated to $1\."; then
    verdict=$(compare "$work/build-$1" "$dir" -x .tessaroy -x TessaroyLauncher)
  else
    verdict="failed: $(last_words)"
  fi
  record "$1" launcher "$wall" "$(served)" "$kib" "$verdict"
  [[ $1 == 0 ]] || rm -rf "$dir"
}

zsync_case() {  # version
  local dir=$work/zsync-$1 seed="" verdict
  rm -rf "$dir"  # left by an earlier round
  [[ $1 == 0 ]] || seed=$work/zsync-0
  : >"$work/access.log"
  sync
  # One zsync a file, as zsync works; the list of files comes from the server.
  read -r wall kib verdict < <(python3 - "${url}zsync/$1/" "$dir" "$seed" "$limit" "$work/output.txt" <<'PY'
import os, signal, sys, time, urllib.request
base, out, seed, limit, log = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4]), sys.argv[5]
def expired(*_):
    raise TimeoutError
signal.signal(signal.SIGALRM, expired)
start = time.monotonic()
peak, verdict = 0, "ok"
names = [n for n in urllib.request.urlopen(base + "files.txt").read().decode().split("\n") if n]
for name in names:
    target = os.path.join(out, name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    command = ["zsync", "-q", "-o", target]
    if seed and os.path.exists(os.path.join(seed, name)):
        command += ["-i", os.path.join(seed, name)]
    command.append(base + name + ".zsync")
    pid = os.posix_spawnp("zsync", command, os.environ, file_actions=[
        (os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, log, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644),
        (os.POSIX_SPAWN_DUP2, 1, 2)])
    signal.alarm(max(1, int(start + limit - time.monotonic())))
    try:
        _, status, usage = os.wait4(pid, 0)
    except TimeoutError:
        os.kill(pid, signal.SIGKILL)
        os.wait4(pid, 0)
        verdict = "failed: time limit"
        break
    signal.alarm(0)
    peak = max(peak, usage.ru_maxrss)
    if os.waitstatus_to_exitcode(status) != 0:
        verdict = f"failed: zsync {name}"
        break
print(f"{time.monotonic() - start:.2f} {peak} {verdict}")
PY
  ) || true
  [[ -n ${verdict:-} ]] || { wall=0 kib=0 verdict="failed: zsync loop"; }
  [[ $verdict != ok ]] || verdict=$(compare "$work/build-$1" "$dir")
  record "$1" zsync "$wall" "$(served)" "$kib" "$verdict"
  [[ $1 == 0 ]] || rm -rf "$dir"
}

casync_case() {  # version
  local dir=$work/casync-$1 seeds=() verdict
  rm -rf "$dir"  # left by an earlier round
  [[ $1 == 0 ]] || seeds=(--seed="$work/casync-0")
  : >"$work/access.log"
  if timed casync extract --store="${url}casync/default.castr" "${seeds[@]}" "${url}casync/$1.caidx" "$dir"; then
    verdict=$(compare "$work/build-$1" "$dir")
  else
    verdict="failed: $(last_words)"
  fi
  record "$1" casync "$wall" "$(served)" "$kib" "$verdict"
  [[ $1 == 0 ]] || rm -rf "$dir"
}

rsync_case() {  # version
  local dir=$work/rsync-$1 verdict received
  rm -rf "$dir"  # left by an earlier round
  if [[ $1 == 0 ]]; then mkdir -p "$dir"; else cp -a "$work/rsync-0" "$dir"; fi
  if timed rsync -a --fsync --delete --stats "rsync://127.0.0.1:$rsync_port/build-$1/" "$dir/"; then
    verdict=$(compare "$work/build-$1" "$dir")
  else
    verdict="failed: $(last_words)"
  fi
  received=$(awk -F': ' '/^Total bytes received/ { gsub(",", "", $2); print $2 }' "$work/output.txt")
  awk -F': ' '/^Total bytes sent/ { gsub(",", "", $2); print $2 }' "$work/output.txt" >"$work/rsync-sent-$1"
  record "$1" rsync "$wall" "${received:-0}" "$kib" "$verdict"
  [[ $1 == 0 ]] || rm -rf "$dir"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# The tools take turns within each round, so that whatever else the machine
# does falls on all of them alike.
for version in 0 1 10; do
  for round in $(seq "$rounds"); do
    for tool in launcher zsync casync rsync; do
      say "case $version, round $round: $tool"
      "${tool}_case" "$version"
    done
  done
done

load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# --- The table.
python3 - "$work/results.tsv" "$size_mib" "$file_count" "${changed[1]}" "${changed[10]}" "$rounds" \
  "$(cat "$work/rsync-sent-0")" "$(cat "$work/rsync-sent-1")" "$(cat "$work/rsync-sent-10")" \
  "$load_before" "$load_after" <<'PY'
import os, sys
results, size_mib, files, changed1, changed10, rounds = sys.argv[1:7]
rsync_sent = sys.argv[7:10]
load_before, load_after = sys.argv[10:12]
def files_text(n):
    return f"{n} file" if n == "1" else f"{n} files"
names = {"0": "fresh install", "1": f"1% changed ({files_text(changed1)})", "10": f"10% changed ({files_text(changed10)})"}
rows = [line.rstrip("\n").split("\t") for line in open(results)]
print(f"Build: {size_mib} MiB in {files} files (scripts/make-big-build.py), over loopback; "
      f"median of {rounds} rounds.\n")
print("| Case | Tool | Wall time (s) | × fastest peer | Bytes transferred | × fastest peer "
      "| Peak memory (MiB) | × fastest peer | Result |")
print("|---|---|---:|---:|---:|---:|---:|---:|---|")
def ratio(value, reference):
    return f"{value / reference:.2f}" if reference else "–"
runs = {}
for case, tool, wall, sent, kib, verdict in rows:
    runs.setdefault((case, tool), []).append((float(wall), int(sent), int(kib), verdict))
summary = {}
for key, found in runs.items():
    wall, sent, _, _ = sorted(found)[len(found) // 2]
    verdicts = [v for *_, v in found if v != "exact"]
    summary[key] = (wall, sent, max(k for _, _, k, _ in found) / 1024, verdicts[0] if verdicts else "exact")
tools = list(dict.fromkeys(tool for _, tool in runs))
for case in ("0", "1", "10"):
    peers = [t for t in tools if t != "launcher" and (case, t) in summary and summary[case, t][3] == "exact"]
    fastest = summary[case, min(peers, key=lambda t: summary[case, t][0])] if peers else None
    for tool in tools:
        if (case, tool) not in summary:
            continue
        wall, sent, mib, verdict = summary[case, tool]
        cells = [names[case], tool, f"{wall:.2f}", ratio(wall, fastest and fastest[0]),
                 f"{sent:,}", ratio(sent, fastest and fastest[1]),
                 f"{mib:.1f}", ratio(mib, fastest and fastest[2]), verdict]
        if fastest and summary[case, tool] is fastest:
            cells[1] = f"**{tool}**"
        print("| " + " | ".join(cells) + " |")
print("\nThe fastest peer of each case is in bold. Bytes: HTTP body bytes in nginx's access log for the "
      "launcher, zsync and casync; for rsync the bytes it received by its --stats (it also sent "
      + ", ".join(f"{int(s or 0):,}" for s in rsync_sent) + " bytes upstream in the three cases). "
      "The launcher and rsync pass over unchanged files by size and modification time; zsync and casync "
      "read every file of the old copy. Each run starts after a sync. Wall time and bytes are those of the "
      "round of median time; peak memory is the largest of all rounds (and, for zsync, which runs once a "
      "file, one after another, of all those runs).")
ratios = [f"{names[c]} {summary[c, 'launcher'][0] / summary[c, 'rsync'][0]:.2f}"
          for c in ("0", "1", "10") if (c, "launcher") in summary and (c, "rsync") in summary]
print(f"\nLauncher / rsync --fsync wall time: {'; '.join(ratios)} (targets: fresh install <= 1, updates < 1). "
      f"Launcher peak memory: {max(summary[c, 'launcher'][2] for c in ('0', '1', '10') if (c, 'launcher') in summary):.1f} "
      f"MiB (target <= 100). Load average ({os.cpu_count()} cores): {load_before} before, {load_after} after.")
PY
