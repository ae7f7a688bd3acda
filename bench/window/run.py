#!/usr/bin/env python3
"""The window's cost at rest, measured as a player meets it: under Xvfb (software rendering),
the launcher process and all its WebKit processes summed, beside a minimal GTK + WebKitGTK
window that this benchmark builds itself (zl-bench-minimal-window), interleaved round by
round. Figures are medians over the rounds; the start and memory figures are medians of the
per-round ratios against the minimal window.

    bench/window/run.py BUILD_DIR [--release BIN] [--rounds N] [--only pages,start] [--seconds S]

BUILD_DIR is a test build (-DZELLWYN_TEST_HOOKS=ON -DZELLWYN_BUILD_BENCH=ON) with
zellwyn-launcher, zl-pack, zl-bench-minimal-window and zl-bench-xprobe. --release names the
program a player runs (a build without test hooks); the start section times it, and falls
back to the test build's launcher without it.

Sections (see bench/README.md for the goals):
  pages  idle CPU of each page over S seconds (default 10), focused and with another window
         holding the focus: the legal dialog (first start), the Dashboard, Play without a
         mod folder, Settings, News, Play with the mod folder up to date; driven through
         WebKitWebDriver; the window stack's PSS on Play after the Dashboard; the minimal
         window's idle CPU and PSS in the same round
  start  from starting the program to its first drawn page (the first frame of the window
         with more than one colour), and the window stack's PSS 5 s later, against the
         minimal window
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from common.procs import (
    cpu_seconds, descendants, free_port, log, smaps_rollup, started, stop, stop_all,
    wait_for)
from common.serve import zl_pack
from common.window import (
    Display, WebDriver, settings_record, window_env, write_settings)


# ---- processes and their cost ----


def tree(root):
    """`root` and every process below it."""
    return [root, *descendants(root)]


def cpu_percent(pids_of, seconds):
    """One core = 100 %: the processes' CPU time over `seconds` of wall time."""
    before = sum(cpu_seconds(f"/proc/{pid}/stat") for pid in pids_of())
    start = time.monotonic()
    time.sleep(seconds)
    after = sum(cpu_seconds(f"/proc/{pid}/stat") for pid in pids_of())
    return 100 * (after - before) / (time.monotonic() - start)


def pss_mib(pids):
    return sum(smaps_rollup(pid).get("Pss", 0) for pid in pids) / 1024


def environment(display, home):
    return window_env(display, home, MESA_SHADER_CACHE_DISABLE="true")


def new_home(settings):
    home = tempfile.mkdtemp(prefix="zl-bench-window-")
    write_settings(f"{home}/config", settings)
    return home


# ---- focus ----


class Focus:
    """Moves the X input focus: to the window under the pointer, or to a window of our own."""

    def __init__(self, probe, env):
        self.probe, self.env, self.holder = probe, env, None

    def to_window(self):
        self.release()
        subprocess.run([self.probe, "focus-root"], env=self.env, check=True)

    def elsewhere(self):
        self.release()
        self.holder = subprocess.Popen(
            [self.probe, "hold-focus"], env=self.env, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, text=True,
        )
        started(self.holder)
        if self.holder.stdout.readline().strip() != "ready":
            raise RuntimeError("the focus holder did not start")

    def release(self):
        if self.holder:
            self.holder.stdin.close()
            self.holder.wait(10)
            self.holder = None


# ---- the pages section ----


def navigate(driver, path):
    driver.execute(f'document.querySelector(\'aside a[href="{path}"]\').click(); return true;')
    wait_for(path, lambda: driver.execute("return location.pathname") == path)


def measure_page(driver, focus, seconds, name, results):
    name = f"{results['label']}: {name}" if results.get("label") else name
    figures = {}
    for state in ("focused", "unfocused"):
        if state == "focused":
            focus.to_window()
        else:
            focus.elsewhere()
        # The state reaches the page, then a moment for what it starts or stops.
        wait_for(f"{name} {state}",
                 lambda: driver.execute("return document.hasFocus()") == (state == "focused"),
                 20)
        time.sleep(5)
        figures[state] = cpu_percent(driver.processes, seconds)
    focus.release()
    results["pages"].setdefault(name, []).append(figures)
    log(f"  {name:32s} focused {figures['focused']:6.1f} %   unfocused {figures['unfocused']:6.1f} %")


def make_pack(build, work):
    """A small pack served on loopback and a mod folder already up to date with it."""
    source = f"{work}/source"
    os.makedirs(f"{source}/addons")
    for i, size in enumerate((3 << 20, 1 << 20, 64 << 10)):
        with open(f"{source}/addons/bench_{i}.pbo", "wb") as f:
            f.write(bytes([i]) * size)
    port = free_port()
    base = f"http://127.0.0.1:{port}"
    zl_pack(build, source, f"{work}/root", base, "1.0.0")
    server = started(subprocess.Popen([f"{build}/bin/zl-pack", "serve", f"{work}/root",
                                       "--port", str(port)], stdout=subprocess.DEVNULL))
    wait_for("the pack server",
             lambda: urllib.request.urlopen(f"{base}/zellwyn/manifest.json", timeout=5))
    mods = f"{work}/mods"
    os.makedirs(mods)
    shutil.copytree(source, f"{mods}/@Zellwyn", copy_function=shutil.copy2)
    return base, mods, server


def launcher_run(args, binary, settings, extra_env, steps):
    display = Display(black_root=True)
    home = new_home(settings)
    env = environment(display, home)
    env.update(extra_env)
    driver = None
    try:
        driver = WebDriver(env, binary)
        wait_for("the page", lambda: driver.execute(
            'return document.readyState === "complete" && !!document.querySelector("aside")'))
        # At rest: the start's own work (images, fonts, the first checks) is over.
        time.sleep(10)
        steps(driver, Focus(args.probe, env))
    finally:
        if driver:
            driver.close()
        display.close()
        shutil.rmtree(home, ignore_errors=True)


def minimal_run(args, results, memory):
    display = Display(black_root=True)
    home = new_home(None)
    env = environment(display, home)
    proc = started(subprocess.Popen([args.minimal], env=env))
    try:
        subprocess.run([args.probe, "drawn", "60000"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        time.sleep(3)
        focus = Focus(args.probe, env)
        figures = {}
        for state in ("focused", "unfocused"):
            focus.to_window() if state == "focused" else focus.elsewhere()
            time.sleep(3)
            figures[state] = cpu_percent(lambda: tree(proc.pid), args.seconds)
        focus.release()
        memory.setdefault("minimal", []).append(pss_mib(tree(proc.pid)))
        results["pages"].setdefault("minimal window", []).append(figures)
        log(f"  {'minimal window':22s} focused {figures['focused']:6.1f} %   unfocused "
            f"{figures['unfocused']:6.1f} %   PSS {memory['minimal'][-1]:.0f} MiB")
    finally:
        stop(proc)
        display.close()
        shutil.rmtree(home, ignore_errors=True)


def pages_section(args):
    results, memory = {"pages": {}}, {}
    work = tempfile.mkdtemp(prefix="zl-bench-pack-")
    base, mods, server = make_pack(args.build, work)
    pack_env = {"ZELLWYN_DIST_BASE_URL": base}
    try:
        for r in range(args.rounds):
            log(f"round {r + 1} (load {os.getloadavg()[0]:.1f})")
            results["label"] = None
            minimal_run(args, results, memory)
            for label, launcher in args.launchers:
                results["label"] = label
                launcher_round(args, launcher, label, results, memory, mods, pack_env)
    finally:
        stop(server)
        shutil.rmtree(work, ignore_errors=True)
    report_pages(args, results, memory)


def launcher_round(args, launcher, label, results, memory, mods, pack_env):
    """The launcher's three starts of a round: first start, no mod folder, up to date."""

    def legal(driver, focus):
        wait_for("the legal dialog", lambda: driver.execute(
            'return !!document.querySelector("[role=dialog]")'))
        measure_page(driver, focus, args.seconds, "legal dialog", results)

    launcher_run(args, launcher, None, pack_env, legal)

    def plain(driver, focus):
        measure_page(driver, focus, args.seconds, "Dashboard", results)
        navigate(driver, "/play")
        measure_page(driver, focus, args.seconds, "Play, no mod folder", results)
        navigate(driver, "/settings")
        measure_page(driver, focus, args.seconds, "Settings", results)
        navigate(driver, "/news")
        measure_page(driver, focus, args.seconds, "News", results)

    launcher_run(args, launcher, settings_record(), pack_env, plain)

    def ready(driver, focus):
        time.sleep(3)  # a player looks at the Dashboard first
        navigate(driver, "/play")
        wait_for("the mod folder up to date", lambda: driver.execute(
            'return document.querySelector("[data-testid=main-button]")'
            '?.textContent.trim() === "Play"'), 60)
        measure_page(driver, focus, args.seconds, "Play, up to date", results)
        memory.setdefault(label, []).append(pss_mib(driver.processes()))
        log(f"  PSS on Play after the Dashboard: {memory[label][-1]:.0f} MiB")

    launcher_run(args, launcher, settings_record(modInstallPath=mods), pack_env, ready)


def report_pages(args, results, memory):
    log("\nidle CPU, one core = 100 %, medians over the rounds (rounds' range)")
    log(f"{'page':32s} {'focused':>18s} {'another window focused':>26s}")
    for name, rounds in results["pages"].items():
        cells = []
        for state in ("focused", "unfocused"):
            values = [r[state] for r in rounds]
            cells.append(f"{statistics.median(values):5.1f} ({min(values):.1f}-{max(values):.1f})")
        log(f"{name:32s} {cells[0]:>18s} {cells[1]:>26s}")
    for label, _ in args.launchers:
        ratios = [l / m for l, m in zip(memory.get(label, []), memory.get("minimal", []))]
        if ratios:
            log(f"PSS on Play after the Dashboard: {label} {statistics.median(memory[label]):.0f}"
                f" MiB, minimal {statistics.median(memory['minimal']):.0f} MiB,"
                f" median ratio {statistics.median(ratios):.2f}"
                f" (rounds {min(ratios):.2f}-{max(ratios):.2f})")


# ---- the start section ----


def first_page(args, program, settings):
    """Seconds from the start to the first drawn page, and the PSS 5 s after it, in MiB."""
    display = Display(black_root=True)
    home = new_home(settings)
    env = environment(display, home)
    probe = subprocess.Popen([args.probe, "drawn", "120000"], env=env, stdout=subprocess.PIPE,
                             text=True)
    time.sleep(0.5)  # the probe is looking before the program starts
    start_ns = time.monotonic_ns()
    proc = started(subprocess.Popen(program, env=env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL))
    try:
        out, _ = probe.communicate(150)
        if probe.returncode != 0:
            raise RuntimeError(f"no drawn page from {program[0]}")
        seconds = (int(out.strip()) - start_ns) / 1e9
        time.sleep(5)
        return seconds, pss_mib(tree(proc.pid))
    finally:
        stop(proc)
        display.close()
        shutil.rmtree(home, ignore_errors=True)


def start_section(args):
    release = args.release or args.launcher
    programs = [("minimal", [args.minimal])] + [
        (label, [release if label == "launcher" else path]) for label, path in args.launchers]
    rows = {name: [] for name, _ in programs}
    for r in range(args.rounds):
        order = programs if r % 2 == 0 else list(reversed(programs))
        for name, program in order:
            rows[name].append(first_page(args, program, None if name == "minimal" else settings_record()))
        log(f"round {r + 1} (load {os.getloadavg()[0]:.1f}): " + ", ".join(
            f"{name} {rows[name][-1][0]:.2f} s {rows[name][-1][1]:.0f} MiB" for name, _ in programs))
    for name, _ in programs[1:]:
        t_ratio = [l[0] / m[0] for l, m in zip(rows[name], rows["minimal"])]
        m_ratio = [l[1] / m[1] for l, m in zip(rows[name], rows["minimal"])]
        med = lambda who, i: statistics.median(x[i] for x in rows[who])
        log(f"\n{name}: first drawn page {med(name, 0):.2f} s, minimal {med('minimal', 0):.2f} s,"
            f" median ratio {statistics.median(t_ratio):.2f} (rounds {min(t_ratio):.2f}-{max(t_ratio):.2f})")
        log(f"{name}: PSS 5 s after it {med(name, 1):.0f} MiB, minimal {med('minimal', 1):.0f} MiB,"
            f" median ratio {statistics.median(m_ratio):.2f} (rounds {min(m_ratio):.2f}-{max(m_ratio):.2f})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("--release", help="the release program for the start section")
    parser.add_argument("--launcher", help="the test build's launcher (default BUILD/bin/...)")
    parser.add_argument("--compare", metavar="BIN",
                        help="another launcher whose pages run in the same rounds (an older build)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--start-rounds", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--only", default="pages,start")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.launcher = os.path.abspath(args.launcher or f"{args.build}/bin/zellwyn-launcher")
    args.minimal = f"{args.build}/bin/zl-bench-minimal-window"
    args.probe = f"{args.build}/bin/zl-bench-xprobe"
    args.launchers = [("launcher", args.launcher)]
    if args.compare:
        args.launchers = [("compared", os.path.abspath(args.compare))] + args.launchers
    for tool in (args.launcher, args.minimal, args.probe):
        if not os.access(tool, os.X_OK):
            sys.exit(f"missing {tool}: build with -DZELLWYN_BUILD_BENCH=ON")
    log(f"{os.cpu_count()} cores, load {os.getloadavg()[0]:.1f} at the start")
    try:
        if "pages" in args.only:
            pages_section(args)
        if "start" in args.only:
            args.rounds = args.start_rounds
            start_section(args)
    finally:
        stop_all(3)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    main()
