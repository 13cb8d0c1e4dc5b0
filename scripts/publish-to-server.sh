#!/usr/bin/env bash
# Puts a release made by make-release on a file host's folder, as a release
# maker would: each new chunk object named by the new-chunks list, then the
# manifest, its signature and the launcher.
#   publish-to-server.sh STORE MANIFEST NEW_CHUNKS LAUNCHER SERVER_FOLDER
set -euo pipefail
store=$1 manifest=$2 list=$3 launcher=$4 server=$5
mkdir -p "$server/client"
while IFS= read -r line || [[ -n $line ]]; do
  line=${line%$'\r'}
  [[ -n $line ]] || continue
  mkdir -p "$server/client/$(dirname "$line")"
  cp "$store/$line" "$server/client/$line"
done <"$list"
cp "$manifest" "$server/client/manifest"
[[ -f $manifest.sig ]] && cp "$manifest.sig" "$server/client/manifest.sig"
[[ -f $launcher ]] && cp "$launcher" "$server/client/launcher"
exit 0
