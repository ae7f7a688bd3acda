#!/bin/sh
# Builds the web interface in UI_DIR into OUT_DIR with Vite's cache in CACHE_DIR (folders
# of the build tree, so two build folders never write the same output nor meet at Vite's
# lock on a running build): `npm ci` only when node_modules is missing or the lock file
# changed since the last install, then `npm run build`.
# Build folders share ui/node_modules, so the install holds a lock.
#   build-ui.sh UI_DIR OUT_DIR CACHE_DIR STAMP
set -eu
ui_dir=$1
out_dir=$2
cache_dir=$3
stamp=$4

cd "$ui_dir"
lock="${TMPDIR:-/tmp}/zellwyn-ui-$(printf '%s' "$ui_dir" | cksum | cut -d' ' -f1).lock"
(
  flock 9
  marker=node_modules/.zellwyn-lock-sum
  sum=$(cksum < package-lock.json | cut -d' ' -f1)
  if [ ! -d node_modules ] || [ ! -f "$marker" ] || [ "$(cat "$marker")" != "$sum" ]; then
    npm ci --no-audit --no-fund
    printf '%s' "$sum" > "$marker"
  fi
) 9>"$lock"
ZELLWYN_UI_OUT_DIR=$out_dir ZELLWYN_UI_CACHE_DIR=$cache_dir npm run build
touch "$stamp"
