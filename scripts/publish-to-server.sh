#!/usr/bin/env bash
# Puts a release made by make-release on a file host's folder, as a release
# maker would: each new chunk object named by the new-chunks list, then the
# manifest, its signature and the launcher.
#
# A make-release run that was interrupted leaves objects in the store that no
# new-chunks list names, so after copying the list this also copies any
# object that the manifest needs and the server still lacks, and says so.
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
python3 - "$store" "$manifest" "$server/client" <<'PY'
import json, os, shutil, sys
store, manifest, client = sys.argv[1:]
missing = set()
for file in json.load(open(manifest))["files"]:
    for chunk in file["chunks"]:
        path = "chunks/" + chunk["hash"][:2] + "/" + chunk["hash"]
        if not os.path.exists(os.path.join(client, path)):
            missing.add(path)
for path in sorted(missing):
    os.makedirs(os.path.dirname(os.path.join(client, path)), exist_ok=True)
    shutil.copyfile(os.path.join(store, path), os.path.join(client, path))
if missing:
    print(f"copied {len(missing)} objects that no new-chunks list named (left by an interrupted run)")
PY
cp "$manifest" "$server/client/manifest"
[[ -f $manifest.sig ]] && cp "$manifest.sig" "$server/client/manifest.sig"
[[ -f $launcher ]] && cp "$launcher" "$server/client/launcher"
exit 0
