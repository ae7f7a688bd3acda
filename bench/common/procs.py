"""Processes the benchmarks start and stop, and what /proc says of them."""

import os
import signal
import socket
import subprocess
import tempfile
import time

TCK = os.sysconf("SC_CLK_TCK")
STARTED = []  # every process started, stopped at the end whatever happened


def log(text=""):
    print(text, flush=True)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def started(proc):
    STARTED.append(proc)
    return proc


def stop(proc, grace=5):
    if proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def stop_all(grace=5):
    """Every process `started` that still runs, the last started first."""
    for proc in reversed(STARTED):
        stop(proc, grace)


def wait_for(what, probe, seconds=60):
    end = time.monotonic() + seconds
    while True:
        try:
            if probe():
                return
        except Exception:
            pass
        if time.monotonic() > end:
            raise RuntimeError(f"timed out waiting for {what}")
        time.sleep(0.1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def work_folder(prefix):
    """A fresh folder under /tmp that nginx's workers and rsync's daemon, running as another
    user, can read."""
    work = tempfile.mkdtemp(prefix=prefix, dir="/tmp")
    os.chmod(work, 0o755)
    return work


# ---- /proc ----


def _stat_after_name(path):
    """The fields of a /proc stat file after the command name, or None once it is gone."""
    try:
        with open(path) as f:
            stat = f.read()
    except OSError:
        return None
    return stat[stat.rindex(")") + 2 :].split()


def descendants(root):
    """Every process below `root`, not `root` itself."""
    kids = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        fields = _stat_after_name(f"/proc/{name}/stat")
        if fields is not None:
            kids.setdefault(int(fields[1]), []).append(int(name))
    out, todo = [], list(kids.get(root, []))
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo += kids.get(pid, [])
    return out


def start_time(pid):
    fields = _stat_after_name(f"/proc/{pid}/stat")
    return None if fields is None else fields[19]


def kill_own(pids):
    """SIGKILL to processes seen before by (pid, start time): never to a pid since reused."""
    for pid, started_at in pids:
        if started_at is not None and start_time(pid) == started_at:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


def cpu_seconds(path):
    """utime + stime of a /proc/PID/stat or /proc/PID/task/TID/stat file; 0 once it is gone."""
    fields = _stat_after_name(path)
    return 0.0 if fields is None else (int(fields[11]) + int(fields[12])) / TCK


def smaps_rollup(pid):
    """The kB figures of /proc/PID/smaps_rollup by name; empty once the process is gone."""
    out = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, rest = line.partition(":")
                value = rest.split()
                if " " not in key and value and value[0].isdigit():
                    out[key] = int(value[0])
    except OSError:
        pass
    return out
