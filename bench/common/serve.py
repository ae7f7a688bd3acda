"""The distribution server on loopback and the packs it serves."""

import os
import signal
import socket
import subprocess

from .procs import free_port, run, started, stop, wait_for

PLAIN = "  access_log off;\n  keepalive_requests 100000;\n"


class Nginx:
    """nginx serving one folder on loopback, every file read again on each request (so a
    manifest published between two calls is the one served): plain HTTP on a free port, or
    what `http` (lines of the http block in place of PLAIN), `listen` (after the address)
    and `server` (lines of the server block) make of it."""

    def __init__(self, work, root, port=None, http=PLAIN, listen="", server="", scheme="http"):
        self.port = port or free_port()
        conf = os.path.join(work, "nginx.conf")
        os.makedirs(os.path.join(work, "nginx-tmp"), exist_ok=True)
        temps = "".join(f"  {k}_temp_path {work}/nginx-tmp;\n"
                        for k in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        with open(conf, "w") as f:
            f.write(f"""daemon off;
worker_processes 4;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 1024; }}
http {{
{http}  sendfile on;
  tcp_nopush on;
{temps}  types {{ application/json json; }}
  default_type application/octet-stream;
  server {{
    listen 127.0.0.1:{self.port}{listen};
{server}    root {root};
  }}
}}
""")
        self.proc = started(subprocess.Popen(
            ["nginx", "-c", conf, "-p", work, "-e", os.path.join(work, "nginx-error.log")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        self.base = f"{scheme}://127.0.0.1:{self.port}"
        wait_for("nginx", lambda: socket.create_connection(("127.0.0.1", self.port), 1).close()
                 or True, 20)

    def stop(self):
        # SIGQUIT: the workers finish what they serve, then the master ends.
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGQUIT)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                stop(self.proc)


def bench_tool(build, *args, **kw):
    """zl-bench-update (generate, manifest, shuffle) with its arguments."""
    run([os.path.join(build, "bin", "zl-bench-update"), *map(str, args)], **kw)


def zl_pack(build, source, www, base, version=None):
    """The pack of `source` in `www`, its files' addresses under `base`."""
    cmd = [os.path.join(build, "bin", "zl-pack"), source, www, "--base-url", base]
    if version:
        cmd += ["--version", version]
    run(cmd, stdout=subprocess.DEVNULL)


def curl_config(path, urls, dest):
    """A curl -K file that fetches every address to DEST/fN.gz."""
    with open(path, "w") as f:
        for i, u in enumerate(urls):
            f.write(f'url = "{u}"\noutput = "{dest}/f{i}.gz"\n')
