#!/usr/bin/env bash
# The launcher's fresh install over a link with a player's latency, next to
# curl fetching the same objects six at a time over kept-alive connections.
#
#   scripts/bench-wan.sh [SIZE_MIB, default 80]      (as root)
#
# Three network namespaces made here: a server and a client, each joined by
# a veth pair to a bridge in a third one, where vde_switch and wirefilter
# join the two bridges with a delay in each direction (DELAY_MS, default 40,
# so 80 ms round trip) and a bandwidth cap (BANDWIDTH bytes/s, default
# 10,000,000). Addresses exist only inside those namespaces. nginx serves a
# release made from scripts/make-big-build.py; then, alternating for ROUNDS
# rounds (default 2), `curl --parallel --parallel-max 6` fetches the
# manifest, its signature and every chunk object, and the launcher makes a
# fresh install (checked byte for byte against the build). Prints the best
# time of each, their ratio, and the connections each used (distinct
# $connection values in nginx's access log). Everything made here is torn
# down at the end, also after a failure. LAUNCHER overrides the executable
# under test (else it is built in Release in BUILD_DIR, default build-wan).
set -euo pipefail

if [[ $(id -u) -ne 0 ]]; then
  echo "bench-wan.sh makes network namespaces: run it as root" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/bench-common.sh"
size_mib=${1:-80}
delay_ms=${DELAY_MS:-40}
bandwidth=${BANDWIDTH:-10000000}
rounds=${ROUNDS:-2}
build_dir=${BUILD_DIR:-$root/build-wan}

"$root/scripts/install-deps.sh" vde2 iproute2 iputils-ping >/dev/null

build_launcher "$build_dir"

work=$(mktemp -d /tmp/tessaroy-wan-XXXXXX)
chmod 755 "$work"
tag=tw$$
srv=$tag-server cli=$tag-client link=$tag-link
server_ip=10.231.0.1 client_ip=10.231.0.2 port=8080
cleanup() {
  [[ ! -s $work/nginx.pid ]] || kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  # wirefilter and its feeder run in a process group of their own.
  [[ ! -s $work/wirefilter.pgid ]] || kill -- "-$(cat "$work/wirefilter.pgid")" 2>/dev/null || true
  [[ ! -s $work/switch.pid ]] || kill "$(cat "$work/switch.pid")" 2>/dev/null || true
  wait 2>/dev/null || true
  for ns in "$srv" "$cli" "$link"; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
say() { echo "[$(date +%T)] $*" >&2; }
in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }

# --- The link: server -- bridge -- tap | vde_switch ~ wirefilter ~ tap | bridge -- client.
say "making the namespaces and the delayed link"
for ns in "$srv" "$cli" "$link"; do ip netns add "$ns"; in_ns "$ns" ip link set lo up; done
ip link add s0 netns "$srv" type veth peer name s1 netns "$link"
ip link add c0 netns "$cli" type veth peer name c1 netns "$link"
in_ns "$link" sh -e -c '
  ip link add brs type bridge; ip link add brc type bridge
  ip tuntap add taps mode tap; ip tuntap add tapc mode tap
  ip link set s1 master brs; ip link set taps master brs
  ip link set c1 master brc; ip link set tapc master brc
  for dev in brs brc taps tapc s1 c1; do ip link set "$dev" up; done'
in_ns "$srv" sh -e -c "ip addr add $server_ip/24 dev s0; ip link set s0 up"
in_ns "$cli" sh -e -c "ip addr add $client_ip/24 dev c0; ip link set c0 up"
in_ns "$link" vde_switch --daemon --hub --tap taps --sock "$work/switch" --pidfile "$work/switch.pid" \
  </dev/null >"$work/switch.log" 2>&1
for _ in $(seq 50); do [[ -S $work/switch/ctl ]] && break; sleep 0.1; done
# wirefilter reads commands from its standard input, which must stay open.
in_ns "$link" setsid -f sh -c "echo \$\$ >'$work/wirefilter.pgid'; sleep infinity | \
  wirefilter -v '$work/switch:tap://tapc' -d $delay_ms -b $bandwidth" </dev/null >"$work/wirefilter.log" 2>&1
for _ in $(seq 50); do in_ns "$cli" ping -c 1 -W 1 -q "$server_ip" >/dev/null 2>&1 && break; sleep 0.2; done
rtt=$(in_ns "$cli" ping -c 5 -i 0.2 -q "$server_ip" | awk -F/ '/^rtt/ { print $5 }')
[[ -n $rtt ]] || { echo "the delayed link does not carry packets" >&2; exit 1; }
say "round trip ${rtt} ms"

# --- The release, on nginx in the server namespace.
say "generating ${size_mib} MiB and publishing it"
python3 "$root/scripts/make-big-build.py" "$work/build" "$size_mib"
printf '#!/bin/sh\nexit 0\n' >"$work/build/Tessaroy.exe"
mkdir -p "$work/out" "$work/server" "$work/tmp"
"$LAUNCHER" make-release --input "$work/build" --store "$work/store" --version 1 --launcher "$LAUNCHER" \
  --out "$work/out/manifest" --new-chunks "$work/out/new.txt" --sign-key "$root/keys/dev-release-private.pem" \
  >/dev/null
"$root/scripts/publish-to-server.sh" "$work/store" "$work/out/manifest" "$work/out/new.txt" "$LAUNCHER" \
  "$work/server" >/dev/null
objects=$(find "$work/server/client/chunks" -type f | wc -l)
object_bytes=$(find "$work/server/client/chunks" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
cat "$work"/server/client/chunks/*/* >/dev/null
write_nginx_conf "$work" "$server_ip:$port" 2 '$connection $status $body_bytes_sent $request_uri'
in_ns "$srv" nginx -p "$work" -c "$work/nginx.conf" -e "$work/nginx-error.log" </dev/null >/dev/null 2>&1 &
url=http://$server_ip:$port/
for _ in $(seq 50); do in_ns "$cli" curl -sf -o /dev/null "${url}client/manifest" && break; sleep 0.2; done
: >"$work/access.log"

# --- Rounds.
{
  echo "url = \"${url}client/manifest\""
  echo "url = \"${url}client/manifest.sig\""
  (cd "$work/server" && find client/chunks -type f | sort | sed "s|^|url = \"$url|; s|\$|\"|")
} >"$work/curl.list"
connections() { sleep 0.3; awk '{ print $1 }' "$work/access.log" | sort -u | wc -l; }
requests() { wc -l <"$work/access.log"; }
timed() {  # prints wall seconds; the command's output goes to output.txt
  in_ns "$cli" /usr/bin/time -f "%e" -o "$work/time.txt" timeout 900 "$@" </dev/null >"$work/output.txt" 2>&1
  tail -n 1 "$work/time.txt"
}
curl_case() {
  rm -rf "$work/curl-out" && mkdir -p "$work/curl-out"
  : >"$work/access.log"
  local wall
  wall=$(timed curl -sS --fail --http1.1 --parallel --parallel-max 6 --remote-name-all \
    --output-dir "$work/curl-out" -K "$work/curl.list")
  printf 'curl\t%s\t%s\t%s\n' "$wall" "$(connections)" "$(requests)" >>"$work/results.tsv"
}
launcher_case() {
  rm -rf "$work/install" && mkdir -p "$work/install"
  cp "$LAUNCHER" "$work/install/TessaroyLauncher"
  : >"$work/access.log"
  local wall
  wall=$(timed "$work/install/TessaroyLauncher" --server "$url" --no-launch)
  if ! tr '\r' '\n' <"$work/output.txt" | grep -qx "Updated to 1\."; then
    echo "the launcher failed: $(tr '\r' '\n' <"$work/output.txt" | tail -n 3)" >&2
    exit 1
  fi
  diff -rq -x .tessaroy -x TessaroyLauncher "$work/build" "$work/install" >&2
  printf 'launcher\t%s\t%s\t%s\n' "$wall" "$(connections)" "$(requests)" >>"$work/results.tsv"
}
for round in $(seq "$rounds"); do
  for tool in curl launcher; do
    say "round $round: $tool"
    "${tool}_case"
  done
done

python3 - "$work/results.tsv" "$rtt" "$objects" "$object_bytes" "$delay_ms" "$bandwidth" <<'PY'
import sys
results, rtt, objects, size, delay, bandwidth = sys.argv[1:7]
rows = [line.split("\t") for line in open(results).read().splitlines()]
best = {}
for tool, wall, conns, reqs in rows:
    if tool not in best or float(wall) < float(best[tool][0]):
        best[tool] = (wall, conns, reqs)
print(f"Link: {rtt} ms round trip measured (wirefilter -d {delay} each way, -b {bandwidth} bytes/s); "
      f"{objects} chunk objects, {int(size):,} bytes; best of {len(rows) // 2} alternating rounds.\n")
print("| tool | wall time (s) | connections | requests |")
print("|---|---:|---:|---:|")
for tool in ("curl", "launcher"):
    wall, conns, reqs = best[tool]
    print(f"| {tool} | {float(wall):.2f} | {conns} | {reqs} |")
print(f"\nlauncher / curl: {float(best['launcher'][0]) / float(best['curl'][0]):.2f}")
PY
