"""ondrel.map against ondrel-map's TSV read by pandas: in threads, with any number of them,
and on a Dask cluster of worker processes."""
import pandas as pd
import pytest

import ondrel
from conftest import MAP, run_tool

GRID = ("20:32:1.5", "0:40:8")


@pytest.fixture(scope="module")
def tool_map(tmp_path_factory):
    path = tmp_path_factory.mktemp("map") / "m.tsv"
    run_tool(MAP, "--current", GRID[0], "--strength", GRID[1], "--no-heat-map", "-o", path)
    return pd.read_csv(path, sep="\t", dtype=ondrel.MAP_DTYPES)


@pytest.mark.parametrize("jobs", [None, 1, 3])
def test_the_map_is_the_tools_tsv(tool_map, jobs):
    got = ondrel.map(*GRID, jobs=jobs, progress=False)
    assert tuple(tool_map.columns) == ondrel.MAP_COLUMNS
    pd.testing.assert_frame_equal(got, tool_map, check_exact=True)


def test_the_map_on_a_dask_cluster_is_the_tools_tsv(tool_map):
    import distributed

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=50) as cluster:
        with distributed.Client(cluster) as client:
            got = ondrel.map(*GRID, client=client, progress=False)
    pd.testing.assert_frame_equal(got, tool_map, check_exact=True)


def test_axes_as_numbers_and_sequences():
    one = ondrel.map(28, [30, 30.5], progress=False)
    assert list(one["current"]) == [28, 28] and list(one["strength"]) == [30.0, 30.5]
    assert one["hash"][0] == "77a0324ff5c19480"


@pytest.mark.parametrize("kwargs, reason", [
    ({"current": "1:0:1"}, "--current: the range 1:0:1 is reversed"),
    ({"strength": "0:10:0"}, "--strength: the step 0 is not above 0"),
    ({"current": "a:b"}, "--current: 'a:b' is not FROM:TO:STEP"),
    ({"current": [28, float("nan")]}, "current: nan is not a finite 32-bit setting"),
    ({"strength": []}, "strength: no values"),
    ({"jobs": 0}, "jobs: 0 is not a number of threads"),
    ({"jobs": -2}, "jobs: -2 is not a number of threads"),
    ({"client": "localhost:8786"}, "client: a distributed.Client"),
])
def test_bad_arguments_raise_value_error_with_the_reason(kwargs, reason):
    args = {"current": 28, "strength": 30, "progress": False}
    args.update(kwargs)
    with pytest.raises(ValueError, match=reason):
        ondrel.map(**args)


def test_a_grid_the_tool_refuses_raises_its_reason_at_once():
    for args in [("0:3162:1", "0:3162:1"), (list(range(4000)), "0:3000:1")]:
        with pytest.raises(ValueError, match="^the grid has more than 10000000 points$"):
            ondrel.map(*args, progress=False)


@pytest.mark.parametrize("kwargs, reason", [
    ({"jobs": 257}, "jobs: 257 is above the limit of 256 threads"),
    ({"jobs": True}, "jobs: True is not a number of threads"),
    ({"progress": "no"}, "progress: True, False or None"),
])
def test_bad_jobs_and_progress_raise_value_error(kwargs, reason):
    with pytest.raises(ValueError, match=reason):
        ondrel.map(28, 30, **kwargs)


# A child that maps a grid far too long to finish on two threads, its bar on
# standard error (a pipe) for the parent to watch, and reports how it ended.
INTERRUPTED_MAP = r"""
import resource, sys
import ondrel
try:
    print("mapping", flush=True)
    ondrel.map("0:999:1", "0:999:1", jobs=2, progress=True)
    print("finished", flush=True)
except KeyboardInterrupt:
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print("interrupted %d" % peak, flush=True)
"""


def _start_interrupted_map():
    import subprocess
    import sys

    return subprocess.Popen([sys.executable, "-c", INTERRUPTED_MAP], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


@pytest.mark.parametrize("moment", ["as it starts", "while its points run"])
def test_ctrl_c_stops_the_map_at_any_moment_with_bounded_memory(moment):
    """SIGINT as the map starts, or once points are done, ends it with KeyboardInterrupt
    (a million points at ~10 ms on two threads would take over an hour); it held far
    less than the 2 KB a point that a queue of the whole grid took."""
    import signal

    child = _start_interrupted_map()
    try:
        assert child.stdout.readline() == "mapping\n"
        if moment == "while its points run":
            seen = ""
            while " 0/" in seen[-80:] or "/1000000 points" not in seen:
                chunk = child.stderr.read(1)
                assert chunk, "the map ended before its bar showed a point done: " + seen
                seen += chunk
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=300)
    finally:
        child.kill()
    words = out.split()
    assert words[:1] == ["interrupted"], (out, err)
    assert int(words[1]) < 400 * 1024, "peak of %s kB for a million points" % words[1]
    assert "Traceback" not in err


def test_the_bar_and_its_closing_line_are_the_tools():
    """On a terminal ondrel.map draws ondrel-map's bar and ends with its line."""
    import os
    import pty
    import re
    import sys

    pid, master = pty.fork()
    if pid == 0:
        try:
            import ondrel as child_ondrel

            child_ondrel.map("20:31:1", "30", jobs=2)
        finally:
            os._exit(0)
    seen = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    os.waitpid(pid, 0)
    text = seen.decode()
    assert "12/12 points" in text, text
    assert re.search(r"\r\x1b\[Kondrel\.map: 12 points in \d+\.\d s\r?\n", text), repr(text)
