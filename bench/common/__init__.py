"""Helpers the benchmark scripts share: processes and /proc, the pack server, the headless
back end (zl-ipc) and the window's display, driver and player settings."""
