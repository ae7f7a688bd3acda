#!/bin/sh
# Builds the web interface in UI_DIR: `npm ci` only when node_modules is missing or the
# lock file changed since the last install, then `npm run build` (which writes dist/).
# Build folders share ui/, so one build at a time holds a lock.
#   build-ui.sh UI_DIR STAMP
set -eu
ui_dir=$1
stamp=$2

lock="${TMPDIR:-/tmp}/zellwyn-ui-$(printf '%s' "$ui_dir" | cksum | cut -d' ' -f1).lock"
exec 9>"$lock"
flock 9

cd "$ui_dir"
marker=node_modules/.zellwyn-lock-sum
sum=$(cksum < package-lock.json | cut -d' ' -f1)
if [ ! -d node_modules ] || [ ! -f "$marker" ] || [ "$(cat "$marker")" != "$sum" ]; then
  npm ci --no-audit --no-fund
  printf '%s' "$sum" > "$marker"
fi
npm run build
touch "$stamp"
