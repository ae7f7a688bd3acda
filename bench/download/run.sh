#!/usr/bin/env bash
# Download benchmark: a generated pack of BIG x BIG_MIB MiB files plus SMALL small files,
# served on loopback by zl-pack, fetched, unpacked and verified by the launcher's pipeline
# with PARALLEL transfers; then the same work by batched tools with the same concurrency:
# curl -Z fetching every file, then xargs -P gunzip and sha256sum over them (no process
# start-up per file). Prints both times and the pipeline's peak memory.
#   bench/download/run.sh BUILD_DIR [BIG] [BIG_MIB] [SMALL] [PARALLEL]
set -euo pipefail
build=${1:?build folder}
big=${2:-4}
big_mib=${3:-512}
small=${4:-2000}
parallel=${5:-8}
work=$(mktemp -d /tmp/zl-bench-dl.XXXXXX)
trap 'kill $server 2>/dev/null || true; rm -rf "$work"' EXIT
port=$((20000 + RANDOM % 20000))

"$build/bin/zl-bench-download" generate "$work/src" "$big" "$big_mib" "$small"
"$build/bin/zl-pack" "$work/src" "$work/out" --base-url "http://127.0.0.1:$port" > /dev/null
"$build/bin/zl-pack" serve "$work/out" --port "$port" > /dev/null &
server=$!
sleep 0.5
manifest="http://127.0.0.1:$port/zellwyn/manifest.json"
du -sh --apparent-size "$work/src" "$work/out"

# Warm the server's page cache once so both runs read from memory.
cat "$work"/out/zellwyn/files/addons/*.gz > /dev/null

echo "== launcher pipeline"
/usr/bin/time -v "$build/bin/zl-bench-download" run "$manifest" "$work/dest" "$parallel" \
  2> "$work/time.txt"
grep -E "Elapsed|Maximum resident" "$work/time.txt"

echo "== baseline: curl -Z --parallel-max $parallel, then xargs -P$parallel gunzip and sha256sum"
"$build/bin/zl-bench-download" urls "$manifest" > "$work/urls.txt"
mkdir -p "$work/base"
awk -v d="$work/base" '{ printf "url = \"%s\"\noutput = \"%s/f%d.gz\"\n", $0, d, NR }' \
  "$work/urls.txt" > "$work/curl.cfg"
start=$(date +%s.%N)
curl -s -S --no-progress-meter -Z --parallel-max "$parallel" -K "$work/curl.cfg"
find "$work/base" -name '*.gz' -print0 | xargs -0 -P "$parallel" -n 64 gunzip
find "$work/base" -type f -print0 | xargs -0 -P "$parallel" -n 64 sha256sum > /dev/null
end=$(date +%s.%N)
echo "baseline elapsed: $(echo "$end - $start" | bc) s"
