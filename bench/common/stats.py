"""The figures' statistics: every benchmark gives medians over its rounds, with the load."""

import os
import statistics


def median(values):
    return statistics.median(values) if values else float("nan")


def load():
    """The load average over the last minute, as the rounds' lines show it."""
    return os.getloadavg()[0]
