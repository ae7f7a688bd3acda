#!/usr/bin/env bash
# The update engine's benchmarks, each beside its baseline in the same run:
#   1. full verification of a generated pack (default 4 GiB in 3000 files), warm cache,
#      against `find | xargs -P$(nproc) sha256sum` and `openssl speed -evp sha256 -multi`;
#   2. the update check of 10,000 up-to-date files, against a `find -printf` metadata walk;
#   3. a full update (check and run) of a 2 GiB pack over loopback with its peak memory,
#      against `curl | gunzip | sha256sum` with the same concurrency.
#   bench/update/run.sh BUILD_DIR [VERIFY_MIB] [VERIFY_FILES] [UPDATE_MIB] [PARALLEL]
# BUILD_DIR must be configured with -DZELLWYN_BUILD_BENCH=ON (tests on, the default).
set -euo pipefail
build=${1:?build folder}
verify_mib=${2:-4096}
verify_files=${3:-3000}
update_mib=${4:-2048}
parallel=${5:-8}
bin="$build/bin"
cores=$(nproc)
work=$(mktemp -d /tmp/zl-bench-update.XXXXXX)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

seconds() { date +%s.%N; }
elapsed() { echo "$(echo "$2 - $1" | bc)"; }

echo "== machine: $cores cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"

echo "== 1. full verification: $verify_files files, $verify_mib MiB"
"$bin/zl-bench-update" generate "$work/v" "$verify_files" "$verify_mib" 1
"$bin/zl-bench-update" manifest "$work/v" "$work/v.json"
cat $(find "$work/v" -type f) > /dev/null   # warm the page cache
"$bin/zl-bench-update" verify "$work/v.json" "$work/v" 3 > /dev/null
start=$(seconds)
find "$work/v" -type f -print0 | xargs -0 -P "$cores" -n 32 sha256sum > /dev/null
end=$(seconds)
t=$(elapsed "$start" "$end")
echo "baseline find | xargs -P$cores sha256sum: $t s, $(echo "$verify_mib / $t" | bc) MiB/s"
openssl speed -evp sha256 -multi "$cores" -seconds 3 -bytes 1048576 2> /dev/null |
  awk '/^sha256 /{ printf "baseline openssl speed -evp sha256 -multi %s, 1 MiB blocks: %.0f MiB/s\n", "'"$cores"'", $2 * 1000 / 1048576 }'
rm -rf "$work/v" "$work/v.json"

echo "== 2. update check of 10000 up-to-date files"
"$bin/zl-bench-update" generate "$work/q" 10000 160 2
"$bin/zl-bench-update" manifest "$work/q" "$work/q.json"
"$bin/zl-bench-update" quick "$work/q.json" "$work/q" 7 > /dev/null
find "$work/q" -printf '%s %T@\n' > /dev/null
start=$(seconds)
find "$work/q" -printf '%s %T@\n' > /dev/null
end=$(seconds)
echo "baseline find -printf size and time (one thread): $(echo "($end - $start) * 1000" | bc) ms"
rm -rf "$work/q" "$work/q.json"

echo "== 3. full update of a $update_mib MiB pack over loopback, $parallel transfers"
"$bin/zl-bench-update" generate "$work/src" 1000 "$update_mib" 3 512
port=$((20000 + RANDOM % 20000))
"$bin/zl-pack" "$work/src" "$work/out" --base-url "http://127.0.0.1:$port" > /dev/null
"$bin/zl-pack" serve "$work/out" --port "$port" > /dev/null &
server=$!
sleep 0.5
du -sh --apparent-size "$work/src" "$work/out"
echo "largest files (MiB): $(find "$work/src" -type f -printf '%s\n' | sort -n | tail -3 | awk '{ printf "%.0f ", $1 / 1048576 }')"
cat $(find "$work/out" -type f) > /dev/null
/usr/bin/time -v "$bin/zl-bench-update" update "http://127.0.0.1:$port" "$work/install" "$parallel" \
  > /dev/null 2> "$work/time.txt"
grep -E "^update:|Elapsed|Maximum resident" "$work/time.txt"
grep -o '"url":"[^"]*"' "$work/out/zellwyn/manifest.json" | cut -d'"' -f4 > "$work/urls.txt"
start=$(seconds)
xargs -P "$parallel" -n 1 sh -c 'curl -s "$0" | gunzip | sha256sum > /dev/null' < "$work/urls.txt"
end=$(seconds)
t=$(elapsed "$start" "$end")
echo "baseline curl | gunzip | sha256sum, $parallel at once: $t s, $(echo "$update_mib / $t" | bc) MiB/s unpacked"
