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
    ({"current": [28, float("nan")]}, "current: NaN is not a setting"),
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


@pytest.mark.parametrize("kwargs, error, reason", [
    ({"jobs": 257}, ValueError, "jobs: 257 is above the limit of 256 threads"),
    ({"jobs": True}, ValueError, "jobs: True is not a number of threads"),
    ({"progress": "no"}, TypeError, "progress: True or False, not str"),
])
def test_bad_jobs_and_progress_are_refused(kwargs, error, reason):
    with pytest.raises(error, match=reason):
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


TRIALS = ("26:28:2", "29:30:1")


@pytest.fixture(scope="module")
def tool_trials(tmp_path_factory):
    """A map of trials by ondrel-map, whole and in three shards merged."""
    where = tmp_path_factory.mktemp("trials")
    grid = ["--current", TRIALS[0], "--strength", TRIALS[1], "--seed", "7", "--repeats", "3"]
    run_tool(MAP, *grid, "--no-heat-map", "-o", where / "whole.tsv")
    shards = []
    for k in (1, 2, 3):
        shards.append(where / ("shard%d.tsv" % k))
        run_tool(MAP, *grid, "--shard", "%d/3" % k, "-o", shards[-1])
    run_tool(MAP, "--merge", *shards, "-o", where / "merged.tsv", "--heat-map", where / "mean.png")
    return where


def test_a_map_of_trials_is_the_tools_with_a_row_per_point_and_seed(tool_trials):
    whole = (tool_trials / "whole.tsv").read_text()
    assert (tool_trials / "merged.tsv").read_text() == whole
    assert (tool_trials / "mean.png").stat().st_size > 0
    want = pd.read_csv(tool_trials / "whole.tsv", sep="\t", dtype=ondrel.MAP_DTYPES)
    got = ondrel.map(*TRIALS, seed=7, repeats=3, progress=False, jobs=2)
    assert list(got.columns[:3]) == ["current", "strength", "seed"]
    pd.testing.assert_frame_equal(got, want, check_exact=True)
    assert got["seed"].tolist() == [7, 8, 9] * 4
    assert got.attrs == {"version": ondrel.__version__, "seed": 7, "repeats": 3,
                         "grid": {"current": TRIALS[0], "strength": TRIALS[1]}}
    # Each row is that seed's first sweep, as ondrel-sweeps --seed runs it.
    row = got.iloc[4]
    sweep = ondrel.Simulation(seed=int(row["seed"])).sweep(current=row["current"],
                                                          strength=row["strength"])
    assert (sweep.events, sweep.spikes, "%016x" % sweep.hash) == (row["events"], row["spikes"],
                                                                  row["hash"])
    # The documented mean and spread over the seeds: a row per point.
    spread = got.groupby(["current", "strength"])["spikes_per_neuron"].agg(["mean", "std"])
    assert spread.shape == (4, 2) and (spread["std"] > 0).all()


def test_a_map_without_seeds_has_no_seed_column_and_seed_one_is_the_programs():
    plain = ondrel.map(28, 30, progress=False)
    assert tuple(plain.columns) == ondrel.MAP_COLUMNS
    assert plain.attrs["seed"] == 1 and plain.attrs["repeats"] == 1
    one = ondrel.map(28, 30, seed=1, progress=False)
    assert one["seed"].tolist() == [1]
    assert one.drop(columns="seed").equals(plain)


@pytest.mark.parametrize("kwargs, error, reason", [
    ({"repeats": 0}, ValueError, "repeats: 0 is not a number of seeds"),
    ({"seed": 0}, ValueError, "seed: 0 is not a seed"),
    ({"seed": 2**32 - 1, "repeats": 2}, ValueError,
     "repeats: 2 seeds from 4294967295 go beyond the largest seed"),
    ({"repeats": True}, TypeError, "repeats: a whole number, not bool"),
    ({"seed": "3"}, TypeError, "seed: a whole number, not str"),
    ({"repeats": 20000, "current": "0:1000:1"}, ValueError,
     "the grid has more than 10000000 points and seeds"),
])
def test_bad_seeds_are_refused(kwargs, error, reason):
    args = {"current": 28, "strength": 30, "progress": False}
    args.update(kwargs)
    with pytest.raises(error, match=reason):
        ondrel.map(**args)
