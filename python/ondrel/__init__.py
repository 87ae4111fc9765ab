"""Ondrel's network from Python, exact to the bit.

The model is the program's own C++ code (the extension ondrel._core): a
Simulation is one run with its own network and its own random generator,
started as the program starts and swept as the program sweeps, so that its
sweeps are those of the program and of ondrel-sweeps, bit for bit.

    sim = ondrel.Simulation()
    sweep = sim.sweep()                  # the program's first sweep
    sweep.events, sweep.spikes, hex(sweep.hash)
    sweep.steps, sweep.neurons           # the spikes, int32 arrays in order
    sweeps = sim.run(4, keys="ur.")      # as `ondrel-sweeps 4 ur.`
    ondrel.sweep_frame(sweeps)           # the sweep lines as a DataFrame
    ondrel.spike_frame(sweeps)           # sweep, step, neuron
    ondrel.to_neo(sweep)                 # a neo.Segment of 1000 SpikeTrains
    ondrel.map("0:60:2", "0:60:2")       # ondrel-map's TSV as a DataFrame

Time is counted in steps, the model's own unit (one pass of the step loop
over all neurons); the model has no physical time. Neo takes only units it
can convert to seconds, so there a step is 1 ms by convention.
"""

import os
import sys

import numpy as np

from ondrel._core import (
    INHIBITORY_COUNT,
    KEY_LETTERS,
    NEURON_COUNT,
    SETTING_STEP,
    START_CURRENT,
    START_STRENGTH,
    STEPS_PER_SWEEP,
    Simulation,
    State,
    Sweep,
    parameter_dtype,
    record_dtype,
)
from ondrel import _core

__all__ = [
    "Simulation", "Sweep", "State", "sweep_frame", "spike_frame", "to_neo", "map",
    "NEURON_COUNT", "INHIBITORY_COUNT", "STEPS_PER_SWEEP", "START_CURRENT", "START_STRENGTH",
    "SETTING_STEP", "KEY_LETTERS", "record_dtype", "parameter_dtype",
    "SWEEP_COLUMNS", "SPIKE_COLUMNS", "MAP_COLUMNS", "MAP_DTYPES",
]

# The columns of ondrel-sweeps' lines (and of its --tsv), of its --spikes CSV and
# of ondrel-map's TSV, from the tools' own code.
SWEEP_COLUMNS = tuple(_core.SWEEP_HEADER.split())
SPIKE_COLUMNS = ("sweep", "step", "neuron")
MAP_COLUMNS = tuple(_core.MAP_HEADER.split())
# The dtypes of ondrel.map's frame, for reading ondrel-map's TSV into the same frame:
# pandas.read_csv(path, sep="\t", dtype=MAP_DTYPES).
MAP_DTYPES = {"current": "float64", "strength": "float64", "hash": str}


def _hex(value):
    """A hash as the tools print it: 16 lower-case hexadecimal digits."""
    return format(value, "016x")


def _sweep_list(sweeps):
    """One Sweep or an iterable of them, as a list; ValueError for anything else."""
    if isinstance(sweeps, Sweep):
        return [sweeps]
    try:
        listed = list(sweeps)
    except TypeError:
        raise ValueError("sweeps: a Sweep or an iterable of them, not %s"
                         % type(sweeps).__name__) from None
    for s in listed:
        if not isinstance(s, Sweep):
            raise ValueError("sweeps: %s is not a Sweep" % type(s).__name__)
    return listed


def sweep_frame(sweeps):
    """The sweep lines of these sweeps as a pandas DataFrame with the tools' columns.

    current and syn_str are the 32-bit settings exactly (the line prints them
    with four decimals); hash and state are strings of 16 hexadecimal digits,
    as the tools print them.
    """
    import pandas as pd

    listed = _sweep_list(sweeps)
    columns = {
        "sweep": np.array([s.sweep for s in listed], dtype=np.int64),
        "current": np.array([s.current for s in listed], dtype=np.float32).astype(np.float64),
        "syn_str": np.array([s.syn_str for s in listed], dtype=np.float32).astype(np.float64),
        "events": np.array([s.events for s in listed], dtype=np.int64),
        "spikes": np.array([s.spikes for s in listed], dtype=np.int64),
        "mean_events": np.array([s.mean_events for s in listed], dtype=np.int64),
        "mean_spikes": np.array([s.mean_spikes for s in listed], dtype=np.int64),
        "hash": [_hex(s.hash) for s in listed],
        "state": [_hex(s.state) for s in listed],
    }
    return pd.DataFrame({name: columns[name] for name in SWEEP_COLUMNS})


def spike_frame(sweeps):
    """Every spike of these sweeps as a DataFrame (sweep, step, neuron), in plotting order,
    the rows of ondrel-sweeps --spikes."""
    import pandas as pd

    listed = _sweep_list(sweeps)
    counts = [len(s.steps) for s in listed]
    return pd.DataFrame({
        "sweep": np.repeat(np.array([s.sweep for s in listed], dtype=np.int64), counts),
        "step": np.concatenate([s.steps for s in listed] or [np.zeros(0, np.int32)]).astype(np.int64),
        "neuron": np.concatenate([s.neurons for s in listed] or [np.zeros(0, np.int32)]).astype(np.int64),
    })


_step_unit = None


def step_unit():
    """The model's time unit for quantities and Neo: one step, 1 ms by convention."""
    global _step_unit
    if _step_unit is None:
        import quantities as pq

        _step_unit = pq.UnitTime("step", pq.ms, symbol="step")
    return _step_unit


def to_neo(sweep):
    """A sweep as a neo.Segment of NEURON_COUNT SpikeTrains, one per neuron in index order.

    Times are in steps (the unit step_unit(), 1 ms by convention: the model
    has no physical time); each train runs from 0 to STEPS_PER_SWEEP steps and
    is annotated with the neuron's index and whether it is inhibitory.
    """
    import neo

    if not isinstance(sweep, Sweep):
        raise ValueError("sweep: a Sweep, not %s" % type(sweep).__name__)
    step = step_unit()
    segment = neo.Segment(
        name="sweep %d" % sweep.sweep,
        description="Ondrel sweep %d at current %.4f and syn_str %.4f" % (
            sweep.sweep, sweep.current, sweep.syn_str),
        sweep=sweep.sweep, current=float(sweep.current), syn_str=float(sweep.syn_str),
        events=sweep.events, spikes=sweep.spikes, hash=_hex(sweep.hash), state=_hex(sweep.state),
        time_unit="step: one pass of the step loop over all neurons; 1 step = 1 ms by "
                  "convention only, the model has no physical time")
    # Spikes grouped by neuron, each neuron's in the order they happened.
    order = np.argsort(sweep.neurons, kind="stable")
    steps = sweep.steps[order].astype(np.float64)
    bounds = np.searchsorted(sweep.neurons[order], np.arange(NEURON_COUNT + 1))
    for i in range(NEURON_COUNT):
        train = neo.SpikeTrain(steps[bounds[i]:bounds[i + 1]], units=step, t_start=0.0 * step,
                               t_stop=STEPS_PER_SWEEP * step, name="neuron %d" % i,
                               index=i, inhibitory=bool(i < INHIBITORY_COUNT))
        segment.spiketrains.append(train)
    return segment


def _axis(name, values):
    """The 32-bit values of one axis: FROM:TO:STEP or one number as ondrel-map reads
    them, a number, or a sequence of numbers."""
    if isinstance(values, str):
        return _core._map_axis("--" + name, values)
    if isinstance(values, (int, float, np.number)):
        values = [values]
    try:
        listed = list(values)
    except TypeError:
        raise ValueError("%s: FROM:TO:STEP, a number or a sequence of numbers, not %s"
                         % (name, type(values).__name__)) from None
    if not listed:
        raise ValueError("%s: no values" % name)
    out = []
    for v in listed:
        if isinstance(v, (str, bytes)) or not isinstance(v, (int, float, np.number)):
            raise ValueError("%s: %r is not a number" % (name, v))
        f = float(v)
        if not np.isfinite(f) or not np.isfinite(np.float32(f)):
            raise ValueError("%s: %r is not a finite 32-bit setting" % (name, v))
        out.append(float(np.float32(f)))
    return out


def _map_chunk(currents, strengths, first, count):
    """The map's columns of some of the grid's points, for a worker of a cluster."""
    return _core._map(currents, strengths, 1, False, first, count)


def _progress_choice(progress):
    """progress as the bar takes it: None (a terminal decides), True or False."""
    if progress is None or isinstance(progress, (bool, np.bool_)):
        return None if progress is None else bool(progress)
    raise ValueError("progress: True, False or None (on a terminal), not %r" % (progress,))


def _jobs(jobs):
    """The number of threads: every CPU this process may use by default."""
    if jobs is None:
        return len(os.sched_getaffinity(0))
    if isinstance(jobs, (bool, np.bool_)) or not isinstance(jobs, (int, np.integer)) or jobs < 1:
        raise ValueError("jobs: %r is not a number of threads (1 or more)" % (jobs,))
    if jobs > _core.MAX_JOBS:
        raise ValueError("jobs: %r is above the limit of %d threads" % (jobs, _core.MAX_JOBS))
    return int(jobs)


def _map_frame(columns):
    """The DataFrame of the map's columns, in the TSV's order."""
    import pandas as pd

    return pd.DataFrame({name: columns[name] for name in MAP_COLUMNS})


def map(current="0:60:2", strength="0:60:2", jobs=None, client=None, progress=None):
    """ondrel-map from Python: the first sweep of a fresh run at every point of the grid,
    currents outer, strengths inner, as the DataFrame that pandas reads from ondrel-map's
    TSV (the hash a string of 16 hexadecimal digits).

    current and strength take ondrel-map's FROM:TO:STEP (or one number), a number or a
    sequence of numbers; a grid of more than 10000000 points is refused, as the tool
    refuses it. The points run on ondrel-map's own runner in jobs threads (default: every
    CPU this process may use), with the interpreter's lock released, or, with client (a
    distributed.Client), on that Dask cluster's workers. Ctrl+C stops the map within about
    one sweep. progress: ondrel-map's bar on standard error (None: when it is a terminal),
    closed by the same line, "ondrel.map: 961 points in 3.2 s".
    """
    currents = _axis("current", current)
    strengths = _axis("strength", strength)
    _core._check_grid(len(currents), len(strengths))
    shown = _progress_choice(progress)
    sys.stderr.flush()
    if client is not None:
        if jobs is not None:
            raise ValueError("jobs: not with a client; the cluster's workers run the points")
        return _map_frame(_map_on_cluster(client, currents, strengths, shown))
    return _map_frame(_core._map(currents, strengths, _jobs(jobs), shown))


def _map_on_cluster(client, currents, strengths, shown):
    """The map's columns from the workers of a Dask cluster, in grid order."""
    import distributed

    if not isinstance(client, distributed.Client):
        raise ValueError("client: a distributed.Client, not %s" % type(client).__name__)
    total = len(currents) * len(strengths)
    workers = max(1, len(client.scheduler_info().get("workers", {})))
    size = max(1, -(-total // (workers * 8)))
    starts = range(0, total, size)
    futures = [client.submit(_map_chunk, currents, strengths, first, min(size, total - first), pure=False)
               for first in starts]
    place = {future.key: k for k, future in enumerate(futures)}
    parts = [None] * len(futures)
    bar = _core._Progress(total, shown)
    done = 0
    try:
        for future in distributed.as_completed(futures):
            k = place[future.key]
            parts[k] = future.result()
            done += len(parts[k]["hash"])
            bar.show(done)
    except BaseException:
        client.cancel(futures)
        raise
    bar.end(done)
    columns = {name: np.concatenate([p[name] for p in parts]) for name in MAP_COLUMNS if name != "hash"}
    columns["hash"] = [h for p in parts for h in p["hash"]]
    return columns
