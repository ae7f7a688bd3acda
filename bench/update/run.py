#!/usr/bin/env python3
"""The update engine's benchmarks, measured as a user meets them: every launcher figure is a
whole IPC call through zl-ipc against nginx on loopback, and every baseline runs beside it in
the same run, interleaved round by round. Figures are medians over the rounds.

    bench/update/run.py BUILD_DIR [--rounds N] [--only verify,quick,update,memory]
                        [--baseline BUILD_DIR]

Sections (see bench/README.md for the goals):
  verify  verify_installed_files of a 4 GiB pack (four 512 MiB files next to each other in
          the manifest, and the same manifest shuffled) against openssl speed -multi,
          xargs -P openssl dgst and xargs -P sha256sum
  quick   check_for_updates of 10,000 and 100,000 up-to-date files: the whole call, its
          local work (manifest arrived to answer) and the files whose content was read,
          against find -printf
  update  check_for_updates then perform_full_update of a 2.2 GiB pack (four 512 MiB files,
          2,000 small ones) against rsync -a (local and from a loopback daemon), 8 streams
          of igzip -dc | openssl dgst over shares of the .gz files, and curl -Z then xargs
          gunzip and sha256sum
          (with --baseline, another build's launcher in the same rounds too)
  memory  peak resident memory of a fresh install (check, full update, check) of 10,000 and
          100,000 files, and the resident size after each of six checks of 100,000 files
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from common.ipc import Ipc, full_update
from common.procs import free_port, log, run, started, stop_all, work_folder
from common.serve import Nginx, bench_tool, curl_config, zl_pack
from common.stats import load, median

CORES = os.cpu_count() or 1


def timed(cmd, shell=False, **kw):
    start = time.monotonic()
    subprocess.run(cmd, check=True, shell=shell, stdout=subprocess.DEVNULL, **kw)
    return time.monotonic() - start


def openssl_speed():
    out = subprocess.run(
        ["openssl", "speed", "-evp", "sha256", "-multi", str(CORES), "-seconds", "3", "-bytes",
         "1048576"], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("sha256 "):
            return float(line.split()[1].rstrip("k")) * 1000 / 1048576  # MiB/s
    raise RuntimeError("no openssl speed figure")


def warm(folder):
    run(f"find {folder} -type f -print0 | xargs -0 -P{CORES} -n64 cat > /dev/null", shell=True)


def tree_mib(folder):
    total = 0
    for base, _, names in os.walk(folder):
        for n in names:
            total += os.path.getsize(os.path.join(base, n))
    return total / 1048576


def publish(www, manifest_json):
    os.makedirs(os.path.join(www, "zellwyn"), exist_ok=True)
    shutil.copyfile(manifest_json, os.path.join(www, "zellwyn", "manifest.json"))


def write_shares(work, name, paths, n):
    """paths split into n list files of about equal total size (largest first to the
    least loaded list); answers the list files."""
    lists = [[] for _ in range(n)]
    sizes = [0] * n
    for size, path in sorted(((os.path.getsize(p), p) for p in paths), reverse=True):
        k = sizes.index(min(sizes))
        lists[k].append(path)
        sizes[k] += size
    out = []
    for k, names in enumerate(lists):
        p = os.path.join(work, f"{name}{k}.txt")
        with open(p, "w") as f:
            f.write("".join(x + "\n" for x in names))
        out.append(p)
    return out


def in_parallel(shares, command):
    """A bash line running `command < share` for every share at once."""
    return " & ".join(f"({command}) < {p} > /dev/null" for p in shares) + " & wait"


# ---- verification ----

def bench_verify(build, work, rounds):
    log("== full verification: 4 GiB, four 512 MiB files next to each other, and shuffled")
    install = os.path.join(work, "v")
    root = os.path.join(install, "@Zellwyn")
    bench_tool(build, "generate", root, 3004, 4096, 1, 4, 512)
    sorted_json = os.path.join(work, "v-sorted.json")
    shuffled_json = os.path.join(work, "v-shuffled.json")
    bench_tool(build, "manifest", root, sorted_json)
    bench_tool(build, "shuffle", sorted_json, shuffled_json, 7)
    mib = tree_mib(root)
    www = os.path.join(work, "v-www")
    nginx = Nginx(work, www)
    ipc = Ipc(build, nginx.base, os.path.join(work, "config"))
    warm(root)
    publish(www, sorted_json)
    ipc.call("verify_installed_files", {"installPath": install})  # warm-up
    # The digest baselines get the best static schedule: one process per core, each over a
    # share of the files of about equal size.
    paths = [os.path.join(b, n) for b, _, names in os.walk(root) for n in names]
    shares = write_shares(work, "v-share", paths, CORES)
    res = {k: [] for k in ("adjacent", "shuffled", "speed", "dgst", "sha256sum", "load")}
    for r in range(rounds):
        res["load"].append(load())
        # Which order goes first alternates, so neither always follows the baselines.
        orders = [("adjacent", sorted_json), ("shuffled", shuffled_json)]
        for name, manifest in orders if r % 2 == 0 else orders[::-1]:
            publish(www, manifest)
            plan, secs, _ = ipc.call("verify_installed_files", {"installPath": install})
            assert not plan["files_to_download"], "the pack does not verify"
            res[name].append(mib / secs)
        res["speed"].append(openssl_speed())
        res["dgst"].append(mib / timed(in_parallel(shares, "xargs -d '\\n' openssl dgst -sha256"),
                                       shell=True, executable="/bin/bash"))
        res["sha256sum"].append(mib / timed(in_parallel(shares, "xargs -d '\\n' sha256sum"),
                                            shell=True, executable="/bin/bash"))
        log(f"  round {r + 1}: adjacent {res['adjacent'][-1]:.0f} MiB/s, shuffled "
            f"{res['shuffled'][-1]:.0f}, openssl speed {res['speed'][-1]:.0f}, xargs openssl "
            f"dgst {res['dgst'][-1]:.0f}, xargs sha256sum {res['sha256sum'][-1]:.0f}")
    ipc.close()
    nginx.stop()
    shutil.rmtree(install)
    ratios_a = [a / s for a, s in zip(res["adjacent"], res["speed"])]
    ratios_s = [a / s for a, s in zip(res["shuffled"], res["speed"])]
    log(f"verify: {mib:.0f} MiB, medians over {rounds} rounds (load {median(res['load']):.1f}):")
    log(f"  launcher, big files adjacent: {median(res['adjacent']):.0f} MiB/s, "
        f"{100 * median(ratios_a):.0f} % of openssl speed (rounds {min(ratios_a) * 100:.0f}-"
        f"{max(ratios_a) * 100:.0f} %)")
    log(f"  launcher, shuffled:           {median(res['shuffled']):.0f} MiB/s, "
        f"{100 * median(ratios_s):.0f} % of openssl speed (rounds {min(ratios_s) * 100:.0f}-"
        f"{max(ratios_s) * 100:.0f} %)")
    log(f"  openssl speed -evp sha256 -multi {CORES}: {median(res['speed']):.0f} MiB/s")
    log(f"  xargs -P{CORES} openssl dgst -sha256: {median(res['dgst']):.0f} MiB/s")
    log(f"  xargs -P{CORES} sha256sum: {median(res['sha256sum']):.0f} MiB/s")


# ---- quick check ----

def count_read(root, since):
    """Files under root whose content was read since their access time was set to `since`."""
    n = 0
    for base, _, names in os.walk(root):
        for name in names:
            if os.stat(os.path.join(base, name)).st_atime > since:
                n += 1
    return n


def age_atimes(root, when):
    # With relatime the first read of a file whose access time lies before its modification
    # time sets the access time: a file read during the check shows up afterwards.
    for base, _, names in os.walk(root):
        for name in names:
            p = os.path.join(base, name)
            os.utime(p, (when, os.stat(p).st_mtime))


def bench_quick(build, work, rounds, count, total_mib):
    log(f"== quick check of {count} up-to-date files")
    install = os.path.join(work, f"q{count}")
    root = os.path.join(install, "@Zellwyn")
    bench_tool(build, "generate", root, count, total_mib, 2)
    manifest = os.path.join(work, f"q{count}.json")
    bench_tool(build, "manifest", root, manifest)
    www = os.path.join(work, f"q{count}-www")
    publish(www, manifest)
    nginx = Nginx(work, www)
    ipc = Ipc(build, nginx.base, os.path.join(work, "config"))
    ipc.call("check_for_updates", {"installPath": install})  # warm-up
    age_atimes(root, 946684800)
    fetched = ">>> [Update Check] Manifest fetched."
    whole, local, find_ms, extra_read, loads = [], [], [], [], []
    for r in range(rounds):
        loads.append(load())
        before = ipc.rchar()
        plan, secs, marks = ipc.call("check_for_updates", {"installPath": install}, [fetched])
        read = ipc.rchar() - before
        assert len(plan["files_up_to_date"]) == count, "the pack is not up to date"
        whole.append(secs * 1000)
        local.append((secs - marks[fetched]) * 1000)
        # Bytes through read(2) during the call: the request line and the tracking file;
        # the manifest arrives through recv(2) and folder listings are no reads.
        extra_read.append(read)
        find_ms.append(1000 * timed(["find", root, "-printf", "%s %T@\n"]))
        log(f"  round {r + 1}: whole call {whole[-1]:.1f} ms, local work {local[-1]:.1f} ms, "
            f"find -printf {find_ms[-1]:.1f} ms")
    files_read = count_read(root, 946684800)
    hwm = ipc.status("VmHWM")
    ipc.close()
    nginx.stop()
    shutil.rmtree(install)
    log(f"quick {count}: medians over {rounds} rounds (load {median(loads):.1f}): whole call "
        f"{median(whole):.1f} ms, local work {median(local):.1f} ms (rounds "
        f"{min(local):.1f}-{max(local):.1f}), find -printf {median(find_ms):.1f} ms; files "
        f"whose content was read: {files_read}; bytes read through read(2) during a call: "
        f"at most {max(extra_read)}; peak resident {hwm:.1f} MiB")


# ---- full update ----

class RsyncDaemon:
    def __init__(self, work, folder):
        self.port = free_port()
        conf = os.path.join(work, "rsyncd.conf")
        with open(conf, "w") as f:
            f.write(f"use chroot = no\nuid = root\ngid = root\n[pack]\npath = {folder}\n"
                    "read only = yes\n")
        self.proc = started(subprocess.Popen(
            ["rsync", "--daemon", "--no-detach", f"--port={self.port}", f"--config={conf}",
             "--address=127.0.0.1"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        time.sleep(0.3)
        self.url = f"rsync://127.0.0.1:{self.port}/pack/"

    def stop(self):
        self.proc.terminate()
        self.proc.wait()




def bench_update(build, work, rounds, parallel=8, baseline=None):
    log("== full update of 2.2 GiB (four 512 MiB files, 2,000 small ones), "
        f"{parallel} transfers")
    src = os.path.join(work, "u-src")
    bench_tool(build, "generate", src, 2004, 2252, 3, 4, 512)
    www = os.path.join(work, "u-www")
    nginx = Nginx(work, www)
    zl_pack(build, src, www, nginx.base)
    manifest = json.load(open(os.path.join(www, "zellwyn", "manifest.json")))
    urls = [f["url"] for f in manifest["files"]]
    gz_files = [os.path.join(www, f["url"][len(nginx.base) + 1:]) for f in manifest["files"]]
    unpacked = sum(f["size"] for f in manifest["files"]) / 1048576
    compressed = sum(f["compressed_size"] for f in manifest["files"]) / 1048576
    daemon = RsyncDaemon(work, src)
    warm(src)
    warm(www)
    dest = os.path.join(work, "u-dest")
    config = os.path.join(work, "config")

    def fresh():
        shutil.rmtree(dest, ignore_errors=True)
        os.makedirs(dest)
        run(["sync"])

    # 8 streams of the inflater and the digest, each over a share of the .gz files of about
    # equal size: one igzip and one openssl per stream, so no process start-up per file.
    lists = write_shares(work, "u-share", gz_files, parallel)
    inflate_cmd = in_parallel(lists, "xargs -d '\\n' igzip -dc | openssl dgst -sha256")
    curl_cfg = os.path.join(work, "curl.cfg")
    curl_config(curl_cfg, urls, dest)

    # The update's critical path: the largest file is one gzip member, inflated serially.
    largest = max(gz_files, key=os.path.getsize)
    one_cmd = f"igzip -dc {largest} > /dev/null"

    res = {k: [] for k in ("launcher", "check", "rsync", "rsyncd", "inflate", "curl", "load",
                           "hwm", "one", "baseline")}

    def launcher(which):
        fresh()
        ipc = Ipc(which, nginx.base, config)
        plan, check_s, run_s = full_update(ipc, dest)
        assert len(plan["files_to_download"]) == len(urls)
        hwm = ipc.status("VmHWM")
        ipc.close()
        return check_s, run_s, hwm

    for r in range(rounds):
        res["load"].append(load())
        # The baseline build's launcher goes first in every other round.
        if baseline and r % 2 == 1:
            b_check, b_run, _ = launcher(baseline)
            res["baseline"].append(b_check + b_run)
        check_s, run_s, hwm = launcher(build)
        res["hwm"].append(hwm)
        if baseline and r % 2 == 0:
            b_check, b_run, _ = launcher(baseline)
            res["baseline"].append(b_check + b_run)
        res["launcher"].append(check_s + run_s)
        res["check"].append(check_s)
        fresh()
        res["rsync"].append(timed(["rsync", "-a", src + "/", dest + "/"]))
        fresh()
        res["rsyncd"].append(timed(["rsync", "-a", daemon.url, dest + "/"]))
        fresh()
        res["inflate"].append(timed(inflate_cmd, shell=True, executable="/bin/bash"))
        res["one"].append(timed(one_cmd, shell=True))
        fresh()
        res["curl"].append(timed(
            f"curl -s -S --no-progress-meter -Z --parallel-max {parallel} -K {curl_cfg} && "
            f"find {dest} -name '*.gz' -print0 | xargs -0 -P{parallel} -n64 gunzip && "
            f"find {dest} -type f -print0 | xargs -0 -P{parallel} -n64 sha256sum", shell=True))
        log(f"  round {r + 1}: launcher {res['launcher'][-1]:.2f} s (check "
            f"{res['check'][-1]:.2f}), rsync -a {res['rsync'][-1]:.2f} s, rsync daemon "
            f"{res['rsyncd'][-1]:.2f} s, igzip|openssl x{parallel} {res['inflate'][-1]:.2f} s, "
            f"curl -Z + gunzip + sha256sum {res['curl'][-1]:.2f} s, peak {res['hwm'][-1]:.1f} MiB, "
            f"igzip -dc of the largest file alone {res['one'][-1]:.2f} s" +
            (f", baseline build {res['baseline'][-1]:.2f} s" if baseline else ""))
    daemon.stop()
    nginx.stop()
    shutil.rmtree(dest, ignore_errors=True)
    l = median(res["launcher"])
    vs_rsync = [b / a for a, b in zip(res["launcher"], res["rsync"])]
    vs_rsyncd = [b / a for a, b in zip(res["launcher"], res["rsyncd"])]
    vs_inflate = [a / b for a, b in zip(res["launcher"], res["inflate"])]
    log(f"update: {len(urls)} files, {unpacked:.0f} MiB unpacked, {compressed:.0f} MiB gzip; "
        f"medians over {rounds} rounds (load {median(res['load']):.1f}):")
    log(f"  launcher check + full update: {l:.2f} s ({unpacked / l:.0f} MiB/s unpacked), of "
        f"which the check {median(res['check']):.2f} s; peak resident "
        f"{median(res['hwm']):.1f} MiB")
    if baseline:
        vs_base = [b / a for a, b in zip(res["launcher"], res["baseline"])]
        log(f"  baseline build's launcher: {median(res['baseline']):.2f} s (rounds "
            f"{min(res['baseline']):.2f}-{max(res['baseline']):.2f} s), this build "
            f"{median(vs_base):.2f}x as fast (rounds {min(vs_base):.2f}-{max(vs_base):.2f}x)")
    log(f"  rsync -a: {median(res['rsync']):.2f} s, launcher {median(vs_rsync):.2f}x as fast "
        f"(rounds {min(vs_rsync):.2f}-{max(vs_rsync):.2f}x)")
    # No update can end before its largest file is inflated: where rsync -a is faster than
    # 1.5 times that, 1.5x is out of reach for any launcher in that round.
    beyond = sum(1 for o, b in zip(res["one"], res["rsync"]) if b / 1.5 < o)
    log(f"  igzip -dc of the largest file alone: {median(res['one']):.2f} s; rounds in which "
        f"rsync -a / 1.5 is below it: {beyond} of {rounds}")
    log(f"  rsync from a loopback daemon: {median(res['rsyncd']):.2f} s, launcher "
        f"{median(vs_rsyncd):.2f}x as fast")
    log(f"  {parallel} streams of igzip -dc | openssl dgst -sha256: {median(res['inflate']):.2f} "
        f"s, launcher takes {median(vs_inflate):.2f}x its time")
    log(f"  curl -Z --parallel-max {parallel}, then xargs -P{parallel} gunzip and sha256sum: "
        f"{median(res['curl']):.2f} s")
    shutil.rmtree(src)
    shutil.rmtree(www)


# ---- memory ----

def bench_memory(build, work, count, total_mib, checks):
    log(f"== memory: fresh install of {count} files, then {checks} checks")
    src = os.path.join(work, f"m{count}-src")
    bench_tool(build, "generate", src, count, total_mib, 4)
    www = os.path.join(work, f"m{count}-www")
    nginx = Nginx(work, www)
    zl_pack(build, src, www, nginx.base)
    dest = os.path.join(work, f"m{count}-dest")
    os.makedirs(dest)
    ipc = Ipc(build, nginx.base, os.path.join(work, "config"))
    plan, check_s, run_s = full_update(ipc, dest)
    assert len(plan["files_to_download"]) == count
    rss = []
    times = []
    for _ in range(checks):
        plan, secs, _ = ipc.call("check_for_updates", {"installPath": dest})
        assert len(plan["files_up_to_date"]) == count
        rss.append(ipc.status("VmRSS"))
        times.append(secs)
    hwm = ipc.status("VmHWM")
    ipc.close()
    nginx.stop()
    log(f"memory {count}: peak resident {hwm:.1f} MiB over check ({check_s:.2f} s), full update "
        f"({run_s:.2f} s) and {checks} checks (median {median(times):.2f} s); resident after "
        f"each check: {', '.join(f'{x:.1f}' for x in rss)} MiB "
        f"(last/first {rss[-1] / rss[0]:.2f})")
    shutil.rmtree(src)
    shutil.rmtree(www)
    shutil.rmtree(dest)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--only", default="verify,quick,update,memory")
    ap.add_argument("--baseline", help="another build whose launcher runs in the update rounds")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    only = a.only.split(",")
    work = work_folder("zl-bench-update.")
    cpu = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    log(f"== machine: {CORES} cores, {cpu}, load {load():.1f}")
    try:
        if "verify" in only:
            bench_verify(build, work, a.rounds)
        if "quick" in only:
            bench_quick(build, work, a.rounds, 10000, 160)
            bench_quick(build, work, a.rounds, 100000, 400)
        if "update" in only:
            bench_update(build, work, a.rounds,
                         baseline=os.path.abspath(a.baseline) if a.baseline else None)
        if "memory" in only:
            bench_memory(build, work, 10000, 160, 6)
            bench_memory(build, work, 100000, 400, 6)
    finally:
        stop_all(10)  # nginx's master ends its workers on SIGTERM
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
