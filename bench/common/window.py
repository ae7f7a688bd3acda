"""The launcher's window as the benchmarks drive it: an Xvfb of its own, the environment of
a fresh home, a returning player's settings and WebKitWebDriver."""

import json
import os
import subprocess
import urllib.error
import urllib.request

from .procs import descendants, free_port, kill_own, start_time, started, stop, wait_for


class Display:
    """An Xvfb of its own; `black_root` gives it a black root, so nothing but a window has
    more than one colour."""

    def __init__(self, black_root=False):
        read, write = os.pipe()
        self.proc = started(subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1920x1080x24",
             *(["-br"] if black_root else []), "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        os.close(write)
        text = b""
        while not text.endswith(b"\n"):
            chunk = os.read(read, 64)
            if not chunk:
                raise RuntimeError("Xvfb ended before it gave a display")
            text += chunk
        os.close(read)
        self.name = ":" + text.decode().strip()

    def close(self):
        stop(self.proc)


def window_env(display, home, **extra):
    """The environment of a program on `display` with `home` as its home and nothing of the
    session's: no accessibility bus, no D-Bus, settings in memory."""
    env = dict(os.environ)
    env.update(
        DISPLAY=display.name, HOME=home, XDG_CONFIG_HOME=f"{home}/config",
        XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache", NO_AT_BRIDGE="1",
        GDK_BACKEND="x11", DBUS_SESSION_BUS_ADDRESS="disabled:", GSETTINGS_BACKEND="memory",
        LANG="C.UTF-8", **extra)
    return env


def settings_record(**over):
    """A returning player: the agreements accepted, 8 transfers, English; `over` changes
    fields (modInstallPath, say)."""
    record = {
        "armaPath": None, "modInstallPath": None, "maxDownloadSpeed": 0,
        "parallelDownloads": 8, "autoLaunch": False, "notificationsEnabled": True,
        "checkUpdatesOnStartup": True, "closeOnLaunch": False, "theme": "dark",
        "lastNewsTab": None, "tosAccepted": True, "language": "en",
        "multithreadingEnabled": True, "devModePath": None,
        "armaFixedLaunchArgs": "-noSplash -name={{character_name}}",
        "launchParams": "", "characterName": "Max Mustermann", "launcherAutoUpdate": False,
    }
    record.update(over)
    return record


def write_settings(config_home, settings):
    """The launcher's settings file under an XDG_CONFIG_HOME; its folder made."""
    config = f"{config_home}/com.zellwyn.launcher"
    os.makedirs(config, exist_ok=True)
    if settings is not None:
        with open(f"{config}/launcher_settings.json", "w") as f:
            json.dump(settings, f, indent=2)


class WebDriver:
    """WebKitWebDriver on a free port with one session of `binary` (started with
    --automation) in `env`."""

    def __init__(self, env, binary):
        port = free_port()
        self.proc = started(subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                                             stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL))
        self.url = f"http://127.0.0.1:{port}"
        self.session = None
        try:
            wait_for("WebKitWebDriver",
                     lambda: self.request("GET", "/status", timeout=5) is not None)
            caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
                "binary": binary, "args": ["--automation"]}}}}
            self.session = self.request("POST", "/session", caps)["sessionId"]
        except BaseException:
            self.close()
            raise

    def request(self, method, path, body=None, timeout=120):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + path, data=data, method=method,
                                     headers={"content-type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                return json.loads(response.read() or b"{}").get("value")
        except urllib.error.HTTPError as error:
            raise RuntimeError(f"{method} {path}: {error.read()[:300]!r}") from None

    def execute(self, script, *script_args, timeout=120):
        return self.request("POST", f"/session/{self.session}/execute/sync",
                            {"script": script, "args": list(script_args)}, timeout)

    def processes(self):
        """The launcher and its WebKit processes: everything below the driver."""
        return descendants(self.proc.pid)

    def close(self):
        # The launcher and its WebKit processes, by their ids, if the session's end leaves any.
        pids = [(p, start_time(p)) for p in self.processes()]
        if self.session:
            try:
                self.request("DELETE", f"/session/{self.session}", timeout=10)
            except Exception:  # a busy page keeps the driver waiting; the launcher may be gone
                pass
        stop(self.proc)
        kill_own(pids)
