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
    return pd.read_csv(path, sep="\t", dtype={"hash": str})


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
