#!/usr/bin/env python3
"""The update as a player meets it in the window, against the same build's back end without
one. Two roads, each interleaved round by round with zl-ipc doing the same plan headless:

  road 1  one large pack (three 256 MiB files of random bytes, 1,500 files of 4-200 KiB)
          from nginx on loopback: the Play page opened from the sidebar, its UPDATE button
          clicked once the page's own check drew the plan; the time to "Du bist auf dem
          neuesten Stand!" drawn, the back end's "All phases complete." line, the frames the
          page drew, its longest frame gap and 50 ms timer gap, the longest stand of the
          shown progress while bytes arrive, the web process's CPU, memory before the click
          and 5 s and 15 s after the update (private pages and anonymous)
  road 2  packs of many small files (200-2,000 bytes in nested folders), 1 / 10,000 /
          100,000 of them: Play opened to the plan drawn, the update through the UPDATE
          button, the quick check (the check button) when up to date, a check with one file
          missing and its "Up to Date" list unfolded; frame and timer gaps in every phase,
          private memory at rest after the update

    bench/window/update.py BUILD_DIR [--roads 1,2] [--sizes 1,10000,100000] [--rounds 3]
                           [--timeout 180] [--json FILE]

BUILD_DIR is a build with -DZELLWYN_TEST_HOOKS=ON (bin/zellwyn-launcher, bin/zl-ipc,
bin/zl-pack). Every window phase has a time-out: a phase not done within it is reported as
"not within N s" and ends that window (the page is busy). When the plan of a size is not
drawn in time, the update of that size runs through the page's bridge instead, with the
Play page shown without a mod folder (its store listening, no plan and no lists), and the
later phases follow in a window with the mod folder.
Needs Xvfb, WebKitWebDriver and nginx. Everything lives under one folder in /tmp, removed
at the end, and every process started is stopped.
"""

import argparse
import json
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from common.ipc import Ipc, update_args
from common.procs import (
    cpu_seconds, descendants, log, smaps_rollup, stop_all, wait_for, work_folder)
from common.serve import Nginx, zl_pack
from common.window import (
    Display, WebDriver, settings_record, window_env, write_settings)

PAGE = os.sysconf("SC_PAGE_SIZE")


# ---- /proc ----


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def rss_mib(pid):
    try:
        with open(f"/proc/{pid}/statm") as f:
            return int(f.read().split()[1]) * PAGE / 1048576
    except OSError:
        return 0.0


def memory(pid):
    """Private pages (clean + dirty) and anonymous memory of a process, in MiB."""
    rollup = smaps_rollup(pid)
    return {"private": (rollup.get("Private_Clean", 0) + rollup.get("Private_Dirty", 0)) / 1024,
            "anonymous": rollup.get("Anonymous", 0) / 1024}


# ---- packs ----


def write_file(path, size, rng):
    """Half random bytes, half text: gzip halves it, as game files go."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    half = size // 2
    with open(path, "wb") as f:
        f.write(rng.randbytes(half))
        f.write((b"class CfgPatches { units[] = {}; };\n" * (size // 36 + 1))[: size - half])


def large_source(folder, rng):
    for i in range(3):
        path = f"{folder}/addons/big/big_{i}.pbo"
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            for _ in range(256):
                f.write(os.urandom(1 << 20))
    for i in range(1500):
        size = int(4096 * (50 ** rng.random()))  # log-uniform, 4 to 200 KiB
        write_file(f"{folder}/addons/set_{i % 12:02d}/part_{i:04d}.pbo", size, rng)


def small_path(i):
    return f"addons/g{i // 2000:03d}/s{(i // 100) % 20:02d}/f_{i:06d}.sqf"


def small_source(folder, count, rng):
    for i in range(count):
        write_file(f"{folder}/{small_path(i)}", rng.randint(200, 2000), rng)


def make_pack(args, source, www, base):
    zl_pack(args.build, source, www, base, "1.0.0")


def config_home(folder, mods):
    """A returning player's settings with the mod folder `mods`, under FOLDER/config."""
    write_settings(f"{folder}/config", settings_record(modInstallPath=mods))
    return f"{folder}/config"


def empty_folder(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


# ---- headless ----


COMPLETE = b">>> [Full Update] All phases complete."


def headless(args, work, base, count, quick=False):
    """check_for_updates, then perform_full_update of its plan into an empty folder; with
    `quick`, a check of the folder then up to date."""
    mods = f"{work}/headless-mods"
    empty_folder(mods)
    home = tempfile.mkdtemp(prefix="ipc-", dir=work)
    ipc = Ipc(args.build, base, config_home(home, mods))
    try:
        plan, check_s, _ = ipc.call("check_for_updates", {"installPath": mods})
        if len(plan["files_to_download"]) != count:
            raise RuntimeError(f"the plan lists {len(plan['files_to_download'])} files, not {count}")
        _, update_s, marks = ipc.call("perform_full_update", update_args(mods, plan), [COMPLETE])
        out = {"check": check_s, "update": update_s, "complete": marks.get(COMPLETE)}
        if quick:
            plan, out["quick"], _ = ipc.call("check_for_updates", {"installPath": mods})
            if len(plan["files_up_to_date"]) != count:
                raise RuntimeError("the folder is not up to date after the update")
    finally:
        ipc.close()
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(mods, ignore_errors=True)
    log(f"    headless: check {out['check']:.2f} s, update {out['update']:.2f} s"
        + (f", quick check {out['quick']:.2f} s" if quick else ""))
    return out


# ---- the window ----

# Installed through WebDriver before a phase starts: the page's frames (requestAnimationFrame),
# a 50 ms timer, the shown progress (sampled at each frame) and the moment the phase's end is
# in the page and then drawn. DONE, BUSY, SAMPLE and CLICK are replaced by the phase's own.
RECORDER = """
const q = (s) => document.querySelector(s);
const done = DONE;
const busy = BUSY;
const sample = SAMPLE;
const clickOn = CLICK;
if (window.__zb) window.__zb.stop();
const r = window.__zb = { frames: [], ticks: [], changes: [], start: null, dom: null,
  shown: null, busySeen: false, origin: performance.timeOrigin, installed: performance.now() };
let live = true, last = null, raf = 0;
const check = () => {
  if (r.start === null || r.dom !== null) return;
  if (busy && !r.busySeen) { if (busy()) r.busySeen = true; return; }
  if (done()) r.dom = performance.now();
};
const frame = (t) => {
  if (!live) return;
  r.frames.push(t);
  if (sample) { const s = sample(); if (s !== last) { last = s; r.changes.push(t); } }
  check();
  if (r.dom !== null && r.shown === null) r.shown = performance.now();
  raf = requestAnimationFrame(frame);
};
raf = requestAnimationFrame(frame);
const timer = setInterval(() => { r.ticks.push(performance.now()); check(); }, 50);
// Only the disabled attribute: a state that lasts less than a frame is still seen, and the
// observer costs the page nothing on its other changes.
const mo = new MutationObserver(check);
mo.observe(document.body, { subtree: true, attributes: true, attributeFilter: ['disabled'] });
const onClick = (e) => {
  if (r.start === null && clickOn && e.target.closest && e.target.closest(clickOn))
    r.start = performance.now();
};
document.addEventListener('click', onClick, true);
r.stop = () => {
  live = false; cancelAnimationFrame(raf); clearInterval(timer); mo.disconnect();
  document.removeEventListener('click', onClick, true);
};
return true;
"""

PLAN_DRAWN = ("() => { const b = q('[data-testid=main-button]'); return !!b && !b.disabled"
              " && b.textContent.includes('(') && !!q('[data-testid=list-download] li'); }")
UP_TO_DATE = "() => !!q('[data-testid=up-to-date]')"
CHECKED = ("() => { const b = q('[data-testid=check-button]'); return !!b && !b.disabled"
           " && !!q('[data-testid=up-to-date]'); }")
CHECK_BUSY = "() => !!q('[data-testid=check-button]')?.disabled"
LISTS_DRAWN = ("() => { const b = q('[data-testid=check-button]'); return !!b && !b.disabled"
               " && !!q('[data-testid=list-up-to-date] button')"
               " && !!q('[data-testid=list-download] li'); }")
UNFOLDED = "() => !!q('[data-testid=list-up-to-date] li')"
BRIDGE_DONE = "() => !!window.__zbBridge && window.__zbBridge.end !== undefined"
PROGRESS = ("() => (q('[data-testid=progress-card]')?.textContent ?? '') + '|' +"
            " (q('[data-testid=current-file]')?.textContent ?? '')")

# The Play store's update through the page's bridge, without the Play page's plan and lists.
BRIDGE = """
const path = arguments[0];
const post = (cmd, args) => window.webkit.messageHandlers.ipc
  .postMessage(JSON.stringify({ cmd, args }))
  .then((reply) => (typeof reply === 'string' ? JSON.parse(reply) : reply));
const b = window.__zbBridge = {};
(async () => {
  b.checkStart = performance.now();
  const check = await post('check_for_updates', { installPath: path });
  b.checkEnd = performance.now();
  if (!check.ok) throw check.error;
  const plan = check.value;
  window.__zb.start = b.updateStart = performance.now();
  const update = await post('perform_full_update', { installPath: path,
    files: plan.files_to_download, filesToDelete: plan.files_to_delete.map((f) => f.path),
    workshopMods: plan.workshop_mods.filter((m) => !m.subscribed),
    allWorkshopModIds: plan.workshop_mods.map((m) => m.id) });
  if (!update.ok) throw update.error;
  b.end = performance.now();
})().catch((e) => { b.error = String(e); b.end = performance.now(); });
return true;
"""


def recorder(done, busy=None, sample=None, click=None):
    return (RECORDER.replace("DONE", done).replace("BUSY", busy or "null")
            .replace("SAMPLE", sample or "null").replace("CLICK", json.dumps(click)))


class Window:
    """The test build's launcher under Xvfb, driven through WebKitWebDriver, with its standard
    output stamped line by line and its web process found for /proc."""

    def __init__(self, args, work, base, mods):
        self.home = tempfile.mkdtemp(prefix="window-", dir=work)
        self.display, self.driver, self.pid = None, None, None
        self.lines, self.lock = [], threading.Lock()
        try:
            self._start(args, base, mods)
        except BaseException:
            self.close()
            raise

    def _start(self, args, base, mods):
        self.display = Display()
        config_home(self.home, mods)
        fifo = f"{self.home}/stdout"
        os.mkfifo(fifo)
        wrapper = f"{self.home}/launcher"
        with open(wrapper, "w") as f:
            f.write(f'#!/bin/sh\necho $$ > "{self.home}/pid"\n'
                    f'exec "{args.build}/bin/zellwyn-launcher" "$@" > "{fifo}" 2>&1\n')
        os.chmod(wrapper, 0o755)
        threading.Thread(target=self._read, args=(fifo,), daemon=True).start()
        env = window_env(self.display, self.home, ZELLWYN_DIST_BASE_URL=base)
        # Without a GPU the compositor's shaders are compiled by llvmpipe at their first use,
        # holding the frames for up to two seconds; a returning player has them in Mesa's
        # cache from earlier starts, so the run's windows share one, warmed before the rounds.
        if args.cold_shaders:
            env["MESA_SHADER_CACHE_DISABLE"] = "true"
        else:
            env["MESA_SHADER_CACHE_DIR"] = args.shader_cache
        self.env = env
        self.driver = WebDriver(env, wrapper)
        self.driver.request("POST", f"/session/{self.driver.session}/timeouts",
                            {"script": 3600_000})
        wait_for("the page", lambda: self.execute(
            'return document.readyState === "complete" && !!document.querySelector("aside")'))
        with open(f"{self.home}/pid") as f:
            self.pid = int(f.read())
        web = [p for p in descendants(self.pid) if comm(p).startswith("WebKitWebProces")]
        if not web:
            raise RuntimeError("no web process below the launcher")
        self.web = max(web, key=rss_mib)
        if not self.execute("return document.hasFocus()"):
            probe = f"{args.build}/bin/zl-bench-xprobe"
            if os.access(probe, os.X_OK):
                subprocess.run([probe, "focus-root"], env=env, check=False)

    def _read(self, fifo):
        with open(fifo, "rb") as f:
            for line in f:
                with self.lock:
                    self.lines.append((time.time(), line))

    def line_after(self, prefix, since):
        with self.lock:
            return next((at for at, line in self.lines if at >= since and line.startswith(prefix)),
                        None)

    def execute(self, script, *script_args, timeout=120):
        return self.driver.execute(script, *script_args, timeout=timeout)

    def click(self, css):
        """A player's click on the first element matching `css`, sent without waiting: the
        driver answers only once the page has handled it, which can take the whole phase."""
        session = f"/session/{self.driver.session}"
        element = self.driver.request("POST", f"{session}/element",
                                      {"using": "css selector", "value": css})
        ref = next(iter(element.values()))

        def send():
            try:
                self.driver.request("POST", f"{session}/element/{ref}/click", {}, 3600)
            except Exception:
                pass

        threading.Thread(target=send, daemon=True).start()

    def cpu(self):
        return (cpu_seconds(f"/proc/{self.web}/stat"),
                cpu_seconds(f"/proc/{self.web}/task/{self.web}/stat"),
                cpu_seconds(f"/proc/{self.pid}/stat"))

    def memory(self):
        launcher, web = memory(self.pid), memory(self.web)
        return {k: launcher[k] + web[k] for k in launcher} | {"launcher": launcher, "web": web}

    def close(self):
        if self.driver:
            self.driver.close()
        if self.display:
            self.display.close()
        shutil.rmtree(self.home, ignore_errors=True)


class Sampler:
    """The web process's and the launcher's CPU time every 0.1 s, stamped."""

    def __init__(self, window):
        self.window, self.samples, self.live = window, [], True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.live:
            self.samples.append((time.time(), *self.window.cpu()))
            time.sleep(0.1)

    def stop(self):
        self.live = False
        self.thread.join()

    def percent(self, start, end):
        """One core = 100 %: (web process, its main thread, launcher) between two instants."""
        if not self.samples or end <= start:
            return None
        a = min(self.samples, key=lambda s: abs(s[0] - start))
        b = min(self.samples, key=lambda s: abs(s[0] - end))
        if b[0] <= a[0]:
            return None
        return tuple(100 * (y - x) / (b[0] - a[0]) for x, y in zip(a[1:], b[1:]))


def longest_gap(marks, start, end):
    inside = sorted(m for m in marks if start < m < end)
    points = [start] + inside + [end]
    return max(b - a for a, b in zip(points, points[1:])) / 1000


def phase(window, name, done, timeout, act, busy=None, sample=None, click=None, rest=0.0):
    """Runs one phase: the recorder, `rest` seconds of the page at rest, then `act` (a click
    or a script); waits until the phase's end is drawn or `timeout` seconds have passed."""
    window.execute(recorder(done, busy, sample, click))
    if rest:
        time.sleep(rest)
    sampler = Sampler(window)
    before = time.time()
    act()
    deadline = before + timeout
    rec = None
    while time.time() < deadline:
        try:
            rec = window.execute("const r = window.__zb; return r.shown === null ? null : "
                                 "{frames: r.frames, ticks: r.ticks, changes: r.changes, "
                                 "start: r.start, dom: r.dom, shown: r.shown, origin: r.origin, "
                                 "installed: r.installed};",
                                 timeout=max(5, deadline - time.time() + 5))
        except Exception:
            rec = None
        if rec:
            break
        time.sleep(0.2)
    sampler.stop()
    if not rec or rec["start"] is None:
        log(f"    {name}: not within {timeout:.0f} s")
        return {"timeout": timeout}
    window.execute("window.__zb.stop(); return true;")
    epoch = lambda t: (rec["origin"] + t) / 1000
    start, shown = rec["start"], rec["shown"]
    out = {
        "seconds": (shown - start) / 1000,
        "in_page": (rec["dom"] - start) / 1000,
        "frames": sum(1 for f in rec["frames"] if start < f <= shown),
        "frame_gap": longest_gap(rec["frames"], start, shown),
        "timer_gap": longest_gap(rec["ticks"], start, shown),
        "start_epoch": epoch(start), "shown_epoch": epoch(shown),
    }
    if rest:
        out["rest_frames"] = sum(1 for f in rec["frames"] if f < start)
        out["rest_seconds"] = (start - rec["installed"]) / 1000
    complete = window.line_after(COMPLETE, epoch(start) - 0.01)
    if complete is not None and complete <= epoch(shown) + 0.5:
        out["complete"] = complete - epoch(start)
    if sample:
        end = start + 1000 * out.get("complete", out["seconds"])
        out["progress_stand"] = longest_gap(rec["changes"], start, end)
    cpu = sampler.percent(epoch(start), epoch(shown))
    if cpu:
        out["cpu_web"], out["cpu_web_main"], out["cpu_launcher"] = cpu
    log(f"    {name}: {out['seconds']:.2f} s, {out['frames']} frames, longest frame gap "
        f"{out['frame_gap']:.2f} s, timer gap {out['timer_gap']:.2f} s"
        + (f", back end done {out['complete']:.2f} s" if "complete" in out else "")
        + (f", progress stood {out['progress_stand']:.2f} s" if sample else "")
        + (f", web process {out['cpu_web']:.0f} % (main thread {out['cpu_web_main']:.0f} %)"
           if cpu else ""))
    return out


def sleep_until(epoch):
    time.sleep(max(0.0, epoch - time.time()))


def fmt_mem(m):
    return f"private {m['private']:.0f} MiB, anonymous {m['anonymous']:.0f} MiB"


# ---- road 1 ----


def road1_window(args, work, base):
    mods = f"{work}/window-mods"
    empty_folder(mods)
    window = Window(args, work, base, mods)
    try:
        time.sleep(args.settle)
        out = {"plan": phase(window, "Play opened to the plan drawn", PLAN_DRAWN, args.timeout,
                             lambda: window.click('aside a[href="/play"]'),
                             click='aside a[href="/play"]')}
        if "timeout" in out["plan"]:
            return out
        time.sleep(3)
        out["memory_before"] = window.memory()
        click = "[data-testid=main-button]"
        out["update"] = phase(window, "UPDATE to up to date", UP_TO_DATE, args.timeout,
                              lambda: window.click(click), sample=PROGRESS, click=click,
                              rest=1.5)
        if "timeout" in out["update"]:
            return out
        shown = out["update"]["shown_epoch"]
        sleep_until(shown + 5)
        out["memory_5s"] = window.memory()
        sleep_until(shown + 15)
        out["memory_15s"] = window.memory()
        log(f"    memory before the click {fmt_mem(out['memory_before'])}; 5 s after "
            f"{fmt_mem(out['memory_5s'])}; 15 s after {fmt_mem(out['memory_15s'])}")
        return out
    finally:
        window.close()
        shutil.rmtree(mods, ignore_errors=True)


def take_turns(args, rounds, window, headless_run):
    """The rounds of one pack: the window first in odd rounds, the headless run in even ones,
    after one uncounted window that warms the shader cache (unless --cold-shaders)."""
    if not args.cold_shaders:
        log("  a window to warm the shader cache (not counted)")
        window()
    for r in range(args.rounds):
        log(f"  round {r + 1} (load {os.getloadavg()[0]:.1f})")
        entry = {"load": os.getloadavg()[0]}
        order = ("window", "headless") if r % 2 == 0 else ("headless", "window")
        for who in order:
            entry[who] = window() if who == "window" else headless_run()
        rounds.append(entry)


def road1(args, work, results):
    log("== road 1: one large pack (three 256 MiB files of random bytes, 1,500 of 4-200 KiB)")
    source, www = f"{work}/large-src", f"{work}/large-www"
    large_source(source, random.Random(1))
    nginx = Nginx(work, www)
    try:
        make_pack(args, source, www, nginx.base)
        shutil.rmtree(source)
        take_turns(args, results.setdefault("road1", []),
                   lambda: road1_window(args, work, nginx.base),
                   lambda: headless(args, work, nginx.base, 1503))
    finally:
        nginx.stop()
        shutil.rmtree(www, ignore_errors=True)


# ---- road 2 ----


# WebKit keeps the script context that carried the page's messages, and with it copies of
# the last large ones (tens of MiB after a plan of 100,000 files), for about 10 s after its
# last use; the launcher is at rest only after that.
AT_REST = 15


def road2_window(args, work, base, count):
    """One window through the phases of one size; a phase not done in time ends it."""
    mods = f"{work}/window-mods"
    empty_folder(mods)
    out = {}
    window = Window(args, work, base, mods)
    try:
        time.sleep(args.settle)
        play = 'aside a[href="/play"]'
        out["plan"] = phase(window, "Play opened to the plan drawn", PLAN_DRAWN, args.timeout,
                            lambda: window.click(play), click=play)
        if "timeout" in out["plan"]:
            # The page is busy with the plan. A new window without a mod folder shows Play
            # with no plan (its store's listeners on, no lists) and brings the folder up to
            # date through the page's bridge; a third one, with the folder, goes on from there.
            window.close()
            window = Window(args, work, base, None)
            time.sleep(args.settle)
            window.click(play)
            wait_for("Play without a mod folder", lambda: window.execute(
                "return !!document.querySelector('[data-testid=config-box]')"), args.timeout)
            time.sleep(3)
            out["bridge_update"] = phase(
                window, "update through the page's bridge", BRIDGE_DONE, args.timeout,
                lambda: window.execute(BRIDGE, mods))
            if "timeout" in out["bridge_update"]:
                return out
            bridge = window.execute("return window.__zbBridge")
            if bridge.get("error"):
                raise RuntimeError(f"the bridge's update failed: {bridge['error']}")
            out["bridge_check"] = (bridge["checkEnd"] - bridge["checkStart"]) / 1000
            out["bridge_update"]["seconds"] = (bridge["end"] - bridge["updateStart"]) / 1000
            time.sleep(AT_REST)
            out["memory_rest"] = window.memory()
            log(f"    at rest after the update: {fmt_mem(out['memory_rest'])}")
            window.close()
            window = Window(args, work, base, mods)
            time.sleep(args.settle)
            out["open_up_to_date"] = phase(window, "Play opened, up to date", UP_TO_DATE,
                                           args.timeout, lambda: window.click(play),
                                           click=play)
            if "timeout" in out["open_up_to_date"]:
                return out
        else:
            button = "[data-testid=main-button]"
            out["update"] = phase(window, "UPDATE to up to date", UP_TO_DATE, args.timeout,
                                  lambda: window.click(button), click=button)
            if "timeout" in out["update"]:
                return out
        if "memory_rest" not in out:
            time.sleep(AT_REST)
            out["memory_rest"] = window.memory()
            log(f"    at rest after the update: {fmt_mem(out['memory_rest'])}")
        check = "[data-testid=check-button]"
        out["quick"] = phase(window, "quick check, up to date", CHECKED, args.timeout,
                             lambda: window.click(check), busy=CHECK_BUSY, click=check)
        if "timeout" in out["quick"] or count < 2:
            return out
        # One file gone from the folder: the plan then lists the others as up to date.
        os.remove(f"{mods}/@Zellwyn/{small_path(0)}")
        out["check_missing"] = phase(window, "check, one file missing", LISTS_DRAWN,
                                     args.timeout, lambda: window.click(check), busy=CHECK_BUSY,
                                     click=check)
        if "timeout" in out["check_missing"]:
            return out
        heading = "[data-testid=list-up-to-date] button"
        out["unfold"] = phase(window, '"Up to Date" unfolded', UNFOLDED, args.timeout,
                              lambda: window.click(heading), click=heading)
        return out
    finally:
        window.close()
        shutil.rmtree(mods, ignore_errors=True)


def road2(args, work, results, count):
    log(f"== road 2: {count:,} small files (200-2,000 bytes in nested folders)")
    source, www = f"{work}/small-src", f"{work}/small-www"
    small_source(source, count, random.Random(count))
    nginx = Nginx(work, www)
    try:
        make_pack(args, source, www, nginx.base)
        shutil.rmtree(source)
        take_turns(args, results.setdefault("road2", {}).setdefault(str(count), []),
                   lambda: road2_window(args, work, nginx.base, count),
                   lambda: headless(args, work, nginx.base, count, quick=True))
    finally:
        nginx.stop()
        shutil.rmtree(www, ignore_errors=True)


# ---- the tables ----


def spread(values, unit="", digits=2, scale=1.0):
    values = [v * scale for v in values if v is not None]
    if not values:
        return ""
    med = statistics.median(values)
    text = f"{med:.{digits}f}{unit}"
    if len(values) > 1:
        text += f" ({min(values):.{digits}f}-{max(values):.{digits}f})"
    return text


def cell(rounds, get, unit=" s", digits=2):
    """Median (range) of a figure over the rounds, or "not within N s" for rounds that ran
    out of time, or nothing where the phase was not reached."""
    values, late = [], []
    for entry in rounds:
        value = get(entry)
        if isinstance(value, dict) and "timeout" in value:
            late.append(value["timeout"])
        elif value is not None:
            values.append(value)
    text = spread(values, unit, digits)
    if late:
        note = f"not within {max(late):.0f} s" + (f" in {len(late)} of {len(rounds)}"
                                                  if values else "")
        text = f"{text}; {note}" if text else note
    return text


def pick(*keys):
    """A figure of a round by its keys; a phase that ran out of time stands for its figures."""

    def get(entry):
        value = entry
        for key in keys:
            if not isinstance(value, dict):
                return None
            if "timeout" in value:
                return value
            value = value.get(key)
        return value

    return get


def ratio(rounds, a, b):
    values = []
    for entry in rounds:
        x, y = a(entry), b(entry)
        if isinstance(x, (int, float)) and isinstance(y, (int, float)) and y:
            values.append(x / y)
    return spread(values, "x")


def table(rows):
    width = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    line = lambda r: "| " + " | ".join(c.ljust(w) for c, w in zip(r, width)) + " |"
    log(line(rows[0]))
    log("|" + "|".join("-" * (w + 2) for w in width) + "|")
    for r in rows[1:]:
        log(line(r))


def report_road1(rounds):
    log(f"\nroad 1, one large pack: medians (range) over {len(rounds)} rounds, load "
        f"{spread([e['load'] for e in rounds], '', 1)}")
    h = lambda k: pick("headless", k)
    w = lambda *k: pick("window", *k)
    both = lambda e: (e["headless"]["check"] + e["headless"]["update"]) if "headless" in e else None
    mem = lambda when, kind: w(when, kind)
    rows = [
        ("", "headless", "in the window"),
        ("Play opened to the plan drawn", f"check {cell(rounds, h('check'))}",
         cell(rounds, w("plan", "seconds"))),
        ('click to "Du bist auf dem neuesten Stand!" drawn',
         f"update {cell(rounds, h('update'))}; check + update {cell(rounds, both)}",
         cell(rounds, w("update", "seconds"))),
        ("window against headless (median of rounds)", "",
         f"{ratio(rounds, w('update', 'seconds'), h('update'))} of the update; "
         f"{ratio(rounds, w('update', 'seconds'), both)} of check + update"),
        ('the back end\'s "All phases complete." after the click', cell(rounds, h("complete")),
         cell(rounds, w("update", "complete"))),
        ("frames the page drew during the update", "",
         f"{cell(rounds, w('update', 'frames'), '', 0)}; at rest before the click "
         f"{cell(rounds, w('update', 'rest_frames'), '', 0)} in 1.5 s"),
        ("longest frame gap", "", cell(rounds, w("update", "frame_gap"))),
        ("longest gap of a 50 ms timer in the page", "", cell(rounds, w("update", "timer_gap"))),
        ("longest stand of the shown progress while bytes arrive", "",
         cell(rounds, w("update", "progress_stand"))),
        ("web process CPU during the update (one core = 100 %)", "",
         f"{cell(rounds, w('update', 'cpu_web'), ' %', 0)}; main thread "
         f"{cell(rounds, w('update', 'cpu_web_main'), ' %', 0)}; launcher "
         f"{cell(rounds, w('update', 'cpu_launcher'), ' %', 0)}"),
    ]
    for kind in ("private", "anonymous"):
        rows.append((f"memory ({kind}, launcher + web process): before / 5 s / 15 s after", "",
                     f"{cell(rounds, mem('memory_before', kind), ' MiB', 0)} / "
                     f"{cell(rounds, mem('memory_5s', kind), ' MiB', 0)} / "
                     f"{cell(rounds, mem('memory_15s', kind), ' MiB', 0)}; 5 s after "
                     f"{ratio(rounds, mem('memory_5s', kind), mem('memory_before', kind))}, "
                     f"15 s after {ratio(rounds, mem('memory_15s', kind), mem('memory_before', kind))}"))
    table(rows)


def gaps(rounds, name):
    w = pick("window", name)
    if not any(isinstance(w(e), dict) and "frames" in w(e) for e in rounds):
        return ""
    return (f"frame gap {cell(rounds, pick('window', name, 'frame_gap'))}, timer gap "
            f"{cell(rounds, pick('window', name, 'timer_gap'))}")


def report_road2(sizes):
    for count, rounds in sizes.items():
        n = f"{int(count):,}"
        log(f"\nroad 2, {n} small files: medians (range) over {len(rounds)} rounds, load "
            f"{spread([e['load'] for e in rounds], '', 1)}")
        h = lambda k: pick("headless", k)
        w = lambda *k: pick("window", *k)
        rows = [("", "headless", "in the window", "frame and timer gaps")]

        def add(label, head, name, seconds=None):
            value = seconds or w(name, "seconds")
            if any(value(e) is not None for e in rounds):
                rows.append((label, head, cell(rounds, value), gaps(rounds, name)))

        add("Play opened to the plan drawn", f"check {cell(rounds, h('check'))}", "plan")
        add("update (UPDATE button to up to date drawn)", f"update {cell(rounds, h('update'))}",
            "update")
        if any(w("update", "seconds")(e) is not None for e in rounds):
            rows.append(("  window against headless (median of rounds)", "",
                         ratio(rounds, w("update", "seconds"), h("update")), ""))
        add("update through the page's bridge, Play without a plan",
            f"update {cell(rounds, h('update'))}", "bridge_update")
        if any(pick("window", "bridge_check")(e) is not None for e in rounds):
            rows.append(("  the bridge's check before it", f"check {cell(rounds, h('check'))}",
                         cell(rounds, pick("window", "bridge_check")), ""))
        add("Play opened when up to date", "", "open_up_to_date")
        add("quick check when up to date (check button)", f"check {cell(rounds, h('quick'))}",
            "quick")
        add("check with one file missing, lists drawn", "", "check_missing")
        add('"Up to Date" list unfolded', "", "unfold")
        rows.append(("private memory at rest after the update", "",
                     cell(rounds, w("memory_rest", "private"), " MiB", 0), ""))
        table(rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("--roads", default="1,2")
    parser.add_argument("--sizes", default="1,10000,100000")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=180, help="seconds per window phase")
    parser.add_argument("--settle", type=float, default=5,
                        help="seconds the window rests after its start")
    parser.add_argument("--json", help="write every round's figures to this file")
    parser.add_argument("--cold-shaders", action="store_true",
                        help="no shader cache: every window compiles its shaders, as at a "
                             "player's very first start")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    for tool in ("zellwyn-launcher", "zl-ipc", "zl-pack"):
        if not os.access(f"{args.build}/bin/{tool}", os.X_OK):
            sys.exit(f"missing {args.build}/bin/{tool}: a build with -DZELLWYN_TEST_HOOKS=ON")
    roads = args.roads.split(",")
    sizes = [int(s) for s in args.sizes.split(",") if s]
    log(f"{os.cpu_count()} cores, load {os.getloadavg()[0]:.1f} at the start; {args.build}")
    work = work_folder("zl-bench-window-update.")
    args.shader_cache = f"{work}/mesa-cache"
    results = {"build": args.build, "cores": os.cpu_count(), "load_start": os.getloadavg()}
    try:
        if "1" in roads:
            road1(args, work, results)
        if "2" in roads:
            for count in sizes:
                road2(args, work, results, count)
    finally:
        stop_all(5)
        shutil.rmtree(work, ignore_errors=True)
        results["load_end"] = os.getloadavg()
        if args.json:
            with open(args.json, "w") as f:
                json.dump(results, f, indent=1)
    if "road1" in results:
        report_road1(results["road1"])
    if "road2" in results:
        report_road2(results["road2"])
    log(f"\nload {results['load_start'][0]:.1f} at the start, {results['load_end'][0]:.1f} at "
        "the end")


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    main()
