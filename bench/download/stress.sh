#!/usr/bin/env bash
# Hang stress check of the download pipeline: a pack of SMALL small files served by nginx
# on loopback, downloaded RUNS times in a row with PARALLEL transfers while LOAD busy
# processes keep the machine's load up. A run that outlives LIMIT seconds counts as hung:
# the program prints the files in flight, then this script prints every thread's stack
# (gdb) and the client's sockets, and fails. HOST names the server in the pack's addresses:
# 127.0.0.1, or localhost (both loopback addresses, as a name). BUFFER: the client's buffer
# per transfer in bytes (default: the client's own); a small one makes transfers pause for
# their reader and resume all the time.
#   bench/download/stress.sh BUILD_DIR [RUNS] [SMALL] [PARALLEL] [LOAD] [LIMIT] [HOST] [BUFFER]
set -euo pipefail
build=${1:?build folder}
runs=${2:-200}
small=${3:-2000}
parallel=${4:-8}
load=${5:-7}
limit=${6:-120}
host=${7:-127.0.0.1}
buffer=${8:-}
work=$(mktemp -d /tmp/zl-stress.XXXXXX)
chmod 755 "$work"  # nginx workers may run as another user
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
port=$((20000 + RANDOM % 20000))

"$build/bin/zl-bench-download" generate "$work/src" 0 0 "$small"
"$build/bin/zl-pack" "$work/src" "$work/out" --base-url "http://$host:$port" > /dev/null

mkdir -p "$work/nginx"
cat > "$work/nginx.conf" <<CONF
worker_processes auto;
daemon on;
pid $work/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  # As Debian's packaged configuration serves static files.
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 65;
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    $( [ "$host" = localhost ] && echo "listen [::1]:$port;" )
    root $work/out;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx.conf"
sleep 0.3

for _ in $(seq 1 "$load"); do
  (while :; do :; done) &
  pids+=($!)
done

"$build/bin/zl-bench-download" stress "http://$host:$port/zellwyn/manifest.json" \
  "$work/dest" "$parallel" "$runs" "$limit" $buffer 2> "$work/stress.err" &
prog=$!
pids+=($prog)
while kill -0 "$prog" 2>/dev/null; do
  if grep -q '^HANG$' "$work/stress.err"; then
    cat "$work/stress.err"
    gdb -p "$prog" -batch -ex "thread apply all bt" 2>&1 | grep -v '^\[New LWP' || true
    ss -tanp 2>/dev/null | grep -E ":$port\b" || true
    exit 1
  fi
  sleep 1
done
cat "$work/stress.err"
wait "$prog"
