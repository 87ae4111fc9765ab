"""What the Python tests share: the tools of this build and how to read them."""
import os
import subprocess

import pytest

SWEEPS = os.environ.get("ONDREL_SWEEPS", "")
MAP = os.environ.get("ONDREL_MAP", "")
SOURCE = os.environ.get("ONDREL_SOURCE", "")


def run_tool(*args, check=True):
    """Runs a tool of this build; its standard output as text."""
    done = subprocess.run([str(a) for a in args], capture_output=True, text=True)
    if check and done.returncode != 0:
        raise AssertionError("%s exited with %d: %s" % (args, done.returncode, done.stderr))
    return done.stdout


def line_words(line):
    """A sweep line's names and values, in order: [(name, value), ...]."""
    words = line.split()
    return list(zip(words[0::2], words[1::2]))


def sweep_lines(*args):
    """The sweep lines ondrel-sweeps prints for these arguments, as lists of (name, value)."""
    return [line_words(line) for line in run_tool(SWEEPS, *args).splitlines()]


def as_tool_prints(sweep):
    """A Sweep's values in the text of the tool's line, by name."""
    return {
        "sweep": "%d" % sweep.sweep,
        "current": "%.4f" % sweep.current,
        "syn_str": "%.4f" % sweep.syn_str,
        "events": "%d" % sweep.events,
        "spikes": "%d" % sweep.spikes,
        "mean_events": "%d" % sweep.mean_events,
        "mean_spikes": "%d" % sweep.mean_spikes,
        "hash": "%016x" % sweep.hash,
        "state": "%016x" % sweep.state,
    }


@pytest.fixture(autouse=True)
def _tools_are_there():
    if not (SWEEPS and MAP):
        pytest.fail("ONDREL_SWEEPS and ONDREL_MAP must name the tools of this build")
