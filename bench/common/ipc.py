"""The back end without a window: one zl-ipc process driven by calls."""

import json
import os
import queue
import subprocess
import threading
import time

from .procs import started, stop


class Ipc:
    """One zl-ipc process: calls by id, every output line but the events stamped as it
    arrives."""

    def __init__(self, build, dist_base, config_home, extra_args=()):
        env = dict(os.environ, XDG_CONFIG_HOME=config_home)
        self.proc = started(subprocess.Popen(
            [os.path.join(build, "bin", "zl-ipc"), "--dist-base", dist_base, *extra_args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env))
        self.lines = queue.Queue()
        self.next_id = 1
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            # The events (three a file) are left out here, so the caller wakes only for
            # what it waits for.
            if not line.startswith(b'{"event"'):
                self.lines.put((time.monotonic(), line))
        self.lines.put((time.monotonic(), None))

    def call(self, cmd, args, marks=()):
        """(value, seconds, {mark: seconds after the request}): a mark is the start of an
        output line; raises on a rejection."""
        call_id = self.next_id
        self.next_id += 1
        request = json.dumps({"id": call_id, "cmd": cmd, "args": args}) + "\n"
        wanted = [(m, m.encode() if isinstance(m, str) else m) for m in marks]
        start = time.monotonic()
        self.proc.stdin.write(request.encode())
        self.proc.stdin.flush()
        seen = {}
        prefix = b'{"id":' + str(call_id).encode() + b","
        while True:
            at, line = self.lines.get()
            if line is None:
                raise RuntimeError(f"zl-ipc ended during {cmd}")
            for m, text in wanted:
                if m not in seen and line.startswith(text):
                    seen[m] = at - start
            if line.startswith(prefix):
                answer = json.loads(line)
                if not answer["ok"]:
                    raise RuntimeError(f"{cmd}: {answer['error']}")
                return answer["value"], at - start, seen

    def status(self, key):
        """A figure of /proc/PID/status in MiB (VmHWM, VmRSS)."""
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) / 1024.0
        return float("nan")

    def rchar(self):
        with open(f"/proc/{self.proc.pid}/io") as f:
            for line in f:
                if line.startswith("rchar:"):
                    return int(line.split()[1])
        return 0

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            stop(self.proc)


def update_args(install, plan):
    """perform_full_update's arguments for a plan, as the Play page sends them."""
    return {"installPath": install, "files": plan["files_to_download"],
            "filesToDelete": [f["path"] for f in plan["files_to_delete"]],
            "workshopMods": [m for m in plan["workshop_mods"] if not m["subscribed"]],
            "allWorkshopModIds": [m["id"] for m in plan["workshop_mods"]]}


def full_update(ipc, install):
    """check_for_updates, then perform_full_update of its plan: (plan, check seconds, update
    seconds)."""
    plan, check_s, _ = ipc.call("check_for_updates", {"installPath": install})
    _, run_s, _ = ipc.call("perform_full_update", update_args(install, plan))
    return plan, check_s, run_s
