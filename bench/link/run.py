#!/usr/bin/env python3
"""The full update over an emulated network link, as a player meets it: check_for_updates then
perform_full_update through zl-ipc, over HTTPS (a self-signed certificate) from a real nginx,
beside curl -Z --parallel-max N and aria2c -j N (each followed by unpacking and hashing every
file), round by round in turns. Figures are medians over the rounds.

    sudo bench/link/run.py BUILD_DIR [--baseline BUILD_DIR] [--rounds N]
                           [--links 40:100,10:1000] [--parallel 8]
                           [--cc ALGORITHM] [--gso] [--trace DIR]

Everything runs in a network namespace of its own that has only its loopback (removed at the
end). The kernel has no netem: zl-linkemu (bench/link/linkemu.c) takes the server's TCP packets
through a netfilter queue where they arrive and gives each direction the link's rate, a
drop-tail buffer of one bandwidth-delay product and half the round trip as delay, segment by
segment (--gso: loopback's 64 KiB super-packets whole, as the emulator first did). A link is
RTT_MS:MBIT. The pack: three 64 MiB files and 600 of about 4 to 200 KiB, as gzip. The
server's TCP congestion control is the host's unless --cc names another the namespace may
take (only those in the host's net.ipv4.tcp_allowed_congestion_control).

Per run: the time, the link's floor (the larger of the compressed bytes at the link's rate and
files / N round trips), the connections nginx opened (distinct $connection in its access log;
the check and the update counted apart) and how many of them resumed a TLS session
($ssl_session_reused). Then, for each runner, where its time went: when the link first ran
full, when the large files were done and how many small files started after them, the last
byte through the link and the time from it to the end (the peers' unpacking), the link's use
while the run's bytes passed, and the packets the link dropped. With --baseline, another
build's launcher (main's, say) runs in the same rounds. --trace DIR keeps the link's traffic
per 10 ms, nginx's log and the runs' times. Needs root, iproute2, iptables, nginx, curl,
aria2c, openssl (scripts/install-deps) and zl-linkemu, zl-ipc, zl-pack, zl-bench-update in
BUILD_DIR/bin.
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from common.ipc import Ipc, update_args
from common.procs import log, run, started, stop_all, work_folder
from common.serve import Nginx, bench_tool, curl_config, zl_pack
from common.stats import load, median

PORT = 8443
QUEUE = 7


# ---- outside: the namespace ----

def outside(args):
    ns = f"zl-link-{os.getpid()}"
    run(["ip", "netns", "add", ns])
    try:
        def in_ns(*cmd):
            run(["ip", "netns", "exec", ns, *cmd])

        in_ns("ip", "link", "set", "lo", "up")
        # Segments of an ordinary network path; loopback still hands on 64 KiB super-packets.
        in_ns("ip", "link", "set", "lo", "mtu", "1500")
        # Where packets arrive: by then loopback has released them from the sending socket,
        # so the delay does not throttle the sender's own queue (TCP small queues).
        # The server's packets on one queue, the ones to it on the next: each direction is a
        # link of its own.
        for k, side in enumerate(("--sport", "--dport")):
            in_ns("iptables", "-t", "mangle", "-A", "PREROUTING", "-i", "lo", "-p", "tcp", side,
                  str(PORT), "-j", "NFQUEUE", "--queue-num", str(QUEUE + k))
        if args.cc:
            in_ns("sysctl", "-q", f"net.ipv4.tcp_congestion_control={args.cc}")
        cmd = ["ip", "netns", "exec", ns, sys.executable, os.path.abspath(__file__), "--inside",
               *sys.argv[1:]]
        rc = subprocess.call(cmd)
    finally:
        pids = subprocess.run(["ip", "netns", "pids", ns], capture_output=True,
                              text=True).stdout.split()
        for p in pids:
            try:
                os.kill(int(p), signal.SIGKILL)
            except ProcessLookupError:
                pass
        subprocess.call(["ip", "netns", "del", ns])
    sys.exit(rc)


# ---- inside ----

class Emulator:
    def __init__(self, build, rtt_ms, mbit, gso, trace):
        rate = mbit * 1e6
        bdp = int(rate / 8 * rtt_ms / 1000)
        cmd = [os.path.join(build, "bin", "zl-linkemu"), str(QUEUE), str(PORT),
               str(rtt_ms * 500), str(int(rate)), str(max(bdp, 256 * 1024))]
        if gso:
            cmd.append("--gso")
        if trace:
            cmd += ["--trace", trace]
        # Real-time priority when it can be had: the link's timing should not wait for the
        # other work on a shared machine.
        if shutil.which("chrt") and os.geteuid() == 0:
            cmd = ["chrt", "-f", "10", *cmd]
        self.proc = started(subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True))
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("zl-linkemu did not start")

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        out = self.proc.stdout.read().strip()
        self.proc.wait()
        return out


class LoggedNginx(Nginx):
    """nginx over HTTPS on PORT, logging every request: its connection, whether it resumed a
    TLS session, and its timing and size."""

    def __init__(self, work, root, cert, key):
        self.access = os.path.join(work, "access.log")
        super().__init__(work, root, port=PORT, scheme="https", listen=" ssl", http=f"""\
  # The request's end (seconds) and time at the server and its body bytes: where a run's
  # time went.
  log_format conns '$connection $ssl_session_reused $status $request_uri '
                   '$msec $request_time $body_bytes_sent';
  access_log {self.access} conns;
""", server=f"""\
    ssl_certificate {cert};
    ssl_certificate_key {key};
    # As a server is set up today (nginx's own default since 1.23.4; Debian 12's 1.22 still
    # offers TLS 1.2 at most, a handshake of two round trips in place of one) and for
    # returning clients: sessions kept an hour, tickets on.
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_session_cache shared:SSL:10m;
    ssl_session_timeout 1h;
""")

    def mark(self):
        return os.path.getsize(self.access) if os.path.exists(self.access) else 0

    def connections(self, start, end=None):
        """(connections, of which resumed a TLS session) of the log lines in [start, end)."""
        with open(self.access, "rb") as f:
            f.seek(start)
            data = f.read() if end is None else f.read(end - start)
        seen = {}
        for line in data.decode().splitlines():
            parts = line.split()
            if len(parts) >= 2 and parts[0] not in seen:
                seen[parts[0]] = parts[1] == "r"
        return len(seen), sum(seen.values())


def launcher(build, nginx, cert, config, dest, n):
    """Check then full update: (seconds, check connections, update connections, resumed)."""
    ipc = Ipc(build, nginx.base, config, ["--ca-file", cert])
    m0 = nginx.mark()
    plan, check_s, _ = ipc.call("check_for_updates", {"installPath": dest})
    m1 = nginx.mark()
    assert len(plan["files_to_download"]) == n, "the folder was not empty"
    _, run_s, _ = ipc.call("perform_full_update", update_args(dest, plan))
    ipc.close()
    time.sleep(0.2)  # nginx writes a request's log line as it ends
    check_c, _ = nginx.connections(m0, m1)
    update_c, resumed = nginx.connections(m1)
    return check_s + run_s, check_c, update_c, resumed


def peer(cmd, nginx, dest, parallel):
    m0 = nginx.mark()
    start = time.monotonic()
    run(f"{cmd} && "
        f"find {dest} -name '*.gz' -print0 | xargs -0 -P{parallel} -n16 gunzip && "
        f"find {dest} -type f -print0 | xargs -0 -P{parallel} -n16 sha256sum > /dev/null",
        shell=True)
    secs = time.monotonic() - start
    time.sleep(0.2)
    conns, resumed = nginx.connections(m0)
    return secs, conns, resumed


def breakdown(trace, access, windows, rate):
    """Where each run's time went, by name: the link's traffic (zl-linkemu's trace) and the
    requests (nginx's log) within the run's window."""
    bins = []
    with open(trace) as f:
        for line in f:
            t, b, segs, drops = line.split()
            bins.append((float(t), int(b), int(segs), int(drops)))
    reqs = []
    with open(access) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 7:
                reqs.append((float(fields[4]) - float(fields[5]), float(fields[4]),
                             int(fields[6])))
    out = {}
    for name, rnd, began, secs, began_wall in windows:
        mine = [x for x in bins if began <= x[0] < began + secs]
        total = sum(x[1] for x in mine) or 1
        full = next((x[0] - began for x in mine if x[1] >= 0.9 * rate * 0.01), secs)
        upto, last = 0, began
        for t, b, _, _ in mine:
            upto += b
            if b:
                last = t + 0.01
        first = next((x[0] for x in mine if x[1]), began)
        use = total / (rate * max(last - first, 0.01))
        segs = sum(x[2] for x in mine)
        drops = sum(x[3] for x in mine)
        ran = [(s0 - began_wall, s1 - began_wall, b) for s0, s1, b in reqs
               if began_wall <= s1 <= began_wall + secs]
        large = max((s1 for _, s1, b in ran if b > 1 << 20), default=0.0)
        after = sum(1 for s0, _, b in ran if s0 > large and b <= 1 << 20)
        out.setdefault(name, []).append({
            "full": full, "large": large, "after": after, "last": last - began,
            "tail": began + secs - last, "use": use,
            "drop": 100.0 * drops / max(segs + drops, 1)})
    return out


def inside(a):
    build = os.path.abspath(a.build)
    baseline = os.path.abspath(a.baseline) if a.baseline else None
    work = work_folder("zl-bench-link.")
    try:
        src = os.path.join(work, "src")
        www = os.path.join(work, "www")
        # Three 64 MiB files and 600 small ones of 40 MiB together (about 4 to 200 KiB).
        bench_tool(build, "generate", src, 603, 232, 5, 3, 64)
        zl_pack(build, src, www, f"https://127.0.0.1:{PORT}")
        cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
        run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
             "-nodes", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
             "-days", "2", "-keyout", key, "-out", cert], stderr=subprocess.DEVNULL)
        manifest = json.load(open(os.path.join(www, "zellwyn", "manifest.json")))
        files = manifest["files"]
        n = len(files)
        compressed = sum(f["compressed_size"] for f in files)
        unpacked = sum(f["size"] for f in files)
        dest = os.path.join(work, "dest")
        config = os.path.join(work, "config")
        curl_cfg = os.path.join(work, "curl.cfg")
        aria_list = os.path.join(work, "aria2.txt")
        curl_config(curl_cfg, [fl["url"] for fl in files], dest)
        with open(aria_list, "w") as f:
            for i, fl in enumerate(files):
                f.write(f'{fl["url"]}\n  out=f{i}.gz\n')
        p = a.parallel
        curl_cmd = (f"curl -s -S --no-progress-meter --cacert {cert} -Z --parallel-max {p} "
                    f"-K {curl_cfg}")
        aria_cmd = (f"aria2c -q -j {p} --ca-certificate={cert} --file-allocation=none "
                    f"--allow-overwrite=true --auto-file-renaming=false -d {dest} -i {aria_list}")
        log(f"== pack: {n} files, {unpacked / 1048576:.0f} MiB unpacked, "
            f"{compressed / 1e6:.1f} MB gzip; {p} transfers; {os.cpu_count()} cores, "
            f"load {load():.1f}")

        def fresh():
            shutil.rmtree(dest, ignore_errors=True)
            os.makedirs(dest)

        nginx = None
        for link in a.links.split(","):
            rtt_ms, mbit = (float(x) for x in link.split(":"))
            rtt_ms = int(rtt_ms)
            floor = max(compressed * 8 / (mbit * 1e6), -(-n // p) * rtt_ms / 1000)
            # The link's traffic per 10 ms and nginx's log of every request, for where the
            # time of each run went.
            keep = os.path.abspath(a.trace) if a.trace else work
            os.makedirs(keep, exist_ok=True)
            trace = os.path.join(keep, f"link-{rtt_ms}-{mbit:g}.txt")
            emu = Emulator(build, rtt_ms, mbit, a.gso, trace)
            nginx = LoggedNginx(work, www, cert, key)
            log(f"== link {rtt_ms} ms round trip, {mbit:g} Mbit/s: floor {floor:.2f} s "
                f"(bytes / rate {compressed * 8 / (mbit * 1e6):.2f} s, files / {p} x round "
                f"trip {-(-n // p) * rtt_ms / 1000:.2f} s)")
            runners = [("launcher", build)]
            if baseline:
                runners.append(("baseline", baseline))
            runners += [("curl", curl_cmd), ("aria2c", aria_cmd)]
            res = {name: [] for name, _ in runners}
            windows = []
            loads = []
            for r in range(a.rounds):
                loads.append(load())
                # The order turns each round, so none always runs after the same one.
                k = r % len(runners)
                line = []
                for name, what in runners[k:] + runners[:k]:
                    fresh()
                    run(["sync"])
                    began, began_wall = time.monotonic(), time.time()
                    if name in ("launcher", "baseline"):
                        secs, cc, uc, resumed = launcher(what, nginx, cert, config, dest, n)
                        res[name].append((secs, cc, uc, resumed))
                        line.append(f"{name} {secs:.2f} s ({secs / floor:.2f}x floor; "
                                    f"connections check {cc} + update {uc}, {resumed} resumed)")
                    else:
                        secs, conns, resumed = peer(what, nginx, dest, p)
                        res[name].append((secs, conns, resumed))
                        line.append(f"{name} {secs:.2f} s ({conns} connections, "
                                    f"{resumed} resumed)")
                    windows.append((name, r + 1, began, secs, began_wall))
                log(f"  round {r + 1} (load {loads[-1]:.1f}): " + "; ".join(line))
            nginx.stop()
            access = os.path.join(keep, f"access-{rtt_ms}-{mbit:g}.log")
            if access != nginx.access:
                shutil.move(nginx.access, access)
            nginx = None
            log(f"  link: {emu.stop()}")
            if a.trace:
                with open(os.path.join(keep, "runs.txt"), "a") as f:
                    for name, rnd, began, secs, began_wall in windows:
                        f.write(f"{rtt_ms}:{mbit:g} {rnd} {name} {began:.3f} {began + secs:.3f} "
                                f"{began_wall:.3f}\n")
            parts = breakdown(trace, access, windows, mbit * 1e6 / 8)
            log(f"link {rtt_ms} ms / {mbit:g} Mbit/s, medians over {a.rounds} rounds "
                f"(load {median(loads):.1f}, rounds {min(loads):.1f}-{max(loads):.1f}):")
            for name, _ in runners:
                secs = [x[0] for x in res[name]]
                text = (f"  {name}: {median(secs):.2f} s ({median(secs) / floor:.2f}x the floor "
                        f"{floor:.2f} s; rounds {min(secs):.2f}-{max(secs):.2f} s)")
                if name in ("launcher", "baseline"):
                    text += (f", connections: check {median([x[1] for x in res[name]]):g} + "
                             f"update {min(x[2] for x in res[name])}-"
                             f"{max(x[2] for x in res[name])}, resumed in the update "
                             f"{min(x[3] for x in res[name])}-{max(x[3] for x in res[name])}")
                else:
                    text += (f", connections {min(x[1] for x in res[name])}-"
                             f"{max(x[1] for x in res[name])}, resumed "
                             f"{min(x[2] for x in res[name])}-{max(x[2] for x in res[name])}")
                log(text)
                got = parts[name]
                log(f"    link full (90 % of its rate in 10 ms) from "
                    f"{median([g['full'] for g in got]):.2f} s; large files done at "
                    f"{median([g['large'] for g in got]):.2f} s, "
                    f"{median([g['after'] for g in got]):g} small files started after them; "
                    f"last byte {median([g['last'] for g in got]):.2f} s, then "
                    f"{median([g['tail'] for g in got]):.2f} s to the end; use of the link while "
                    f"its bytes passed {median([g['use'] for g in got]):.2f}; "
                    f"{median([g['drop'] for g in got]):.1f} % of the packets dropped")
    finally:
        stop_all(10)
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--baseline")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--links", default="40:100,10:1000")
    ap.add_argument("--parallel", type=int, default=8)
    ap.add_argument("--gso", action="store_true",
                    help="the emulator takes loopback's super-packets whole (the old link)")
    ap.add_argument("--cc", help="the namespace's TCP congestion control (default: the host's)")
    ap.add_argument("--trace", help="a folder for the link's traffic per 10 ms and the runs' times")
    ap.add_argument("--inside", action="store_true")
    a = ap.parse_args()
    if a.inside:
        inside(a)
    else:
        if os.geteuid() != 0:
            sys.exit("bench/link/run.py needs root (a network namespace and netfilter rules)")
        outside(a)


if __name__ == "__main__":
    main()
