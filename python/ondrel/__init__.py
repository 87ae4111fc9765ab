"""Ondrel's network from Python, exact to the bit.

The model is the program's own C++ code (the extension ondrel._core): a
Simulation is one run with its own network and its own random generator,
started as the program starts and swept as the program sweeps, so that its
sweeps are those of the program and of ondrel-sweeps, bit for bit.

    sim = ondrel.Simulation()            # seed=N: another trial, as ondrel-sweeps --seed N
    sweep = sim.sweep()                  # the program's first sweep
    sweep.events, sweep.spikes, hex(sweep.hash)
    sweep.steps, sweep.neurons           # the spikes, int32 arrays in order
    sweeps = sim.run(4, keys="ur.")      # as `ondrel-sweeps 4 ur.`
    for sweep in sim.sweeps(100): ...    # each sweep as it ends
    sim.sweep(monitor=["potential"], neurons=[0, 500], population=True)
    ondrel.sweep_frame(sweeps)           # the sweep lines as a DataFrame
    ondrel.spike_frame(sweeps)           # sweep, step, neuron
    ondrel.to_neo(sweep)                 # a neo.Segment of 1000 SpikeTrains
    ondrel.to_neo(sweeps)                # a neo.Block, a Segment per sweep
    ondrel.map("0:60:2", "0:60:2")       # ondrel-map's TSV as a DataFrame

Time is counted in steps, the model's own unit (one pass of the step loop
over all neurons); the model has no physical time. Neo takes only units it
can convert to seconds, so there a step is 1 ms by convention.
"""

import os as _os
import sys as _sys
import time as _time
from concurrent.futures import ThreadPoolExecutor as _ThreadPoolExecutor
from concurrent.futures import as_completed as _as_completed

import numpy as _np

from ondrel._core import (
    DEFAULT_SEED,
    INHIBITORY_COUNT,
    KEY_LETTERS,
    MAX_SEED,
    NEURON_COUNT,
    SETTING_STEP,
    START_CURRENT,
    START_STRENGTH,
    STEPS_PER_SWEEP,
    TRACED_FIELDS,
    Simulation,
    State,
    Sweep,
    Sweeps,
    parameter_dtype,
    record_dtype,
)
from ondrel import _core

__version__ = _core.VERSION

__all__ = [
    "Simulation", "Sweep", "Sweeps", "State", "sweep_frame", "spike_frame", "to_neo", "map",
    "step_unit", "NEURON_COUNT", "INHIBITORY_COUNT", "STEPS_PER_SWEEP", "START_CURRENT",
    "START_STRENGTH", "SETTING_STEP", "KEY_LETTERS", "DEFAULT_SEED", "MAX_SEED", "TRACED_FIELDS",
    "POPULATION_COUNTS", "record_dtype", "parameter_dtype", "SWEEP_COLUMNS", "SPIKE_COLUMNS",
    "MAP_COLUMNS", "__version__",
]

# The columns of ondrel-sweeps' lines (and of its --tsv), of its --spikes CSV and
# of ondrel-map's TSV, from the tools' own code.
SWEEP_COLUMNS = tuple(_core.SWEEP_HEADER.split())
SPIKE_COLUMNS = ("sweep", "step", "neuron")
MAP_COLUMNS = tuple(_core.MAP_HEADER.split())
# The population's counts per step of a sweep run with population=True.
POPULATION_COUNTS = ("inhibitory_spikes", "excitatory_spikes", "events")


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


def _one_or_all(values):
    """A value shared by all, or the list of them in order of first appearance."""
    distinct = list(dict.fromkeys(values))
    return distinct[0] if len(distinct) == 1 else distinct


def _provenance(listed):
    """What made these sweeps: the version, the seed (a list when the sweeps' runs had
    several) and the first sweep's settings, as ondrel-sweeps' --seed, --current and
    --strength."""
    if not listed:
        return {"version": __version__, "seed": [], "settings": {}}
    return {
        "version": _one_or_all([s.version for s in listed]),
        "seed": _one_or_all([s.seed for s in listed]),
        "settings": {"current": float(listed[0].current), "strength": float(listed[0].strength)},
    }


def sweep_frame(sweeps):
    """The sweep lines of these sweeps as a pandas DataFrame with the tools' columns.

    current and syn_str are the 32-bit settings exactly (the line prints them
    with four decimals); hash and state are strings of 16 hexadecimal digits,
    as the tools print them. attrs holds the version, the seed and the first
    sweep's settings.
    """
    import pandas as pd

    listed = _sweep_list(sweeps)
    columns = {
        "sweep": _np.array([s.sweep for s in listed], dtype=_np.int64),
        "current": _np.array([s.current for s in listed], dtype=_np.float32).astype(_np.float64),
        "syn_str": _np.array([s.strength for s in listed], dtype=_np.float32).astype(_np.float64),
        "events": _np.array([s.events for s in listed], dtype=_np.int64),
        "spikes": _np.array([s.spikes for s in listed], dtype=_np.int64),
        "mean_events": _np.array([s.mean_events for s in listed], dtype=_np.int64),
        "mean_spikes": _np.array([s.mean_spikes for s in listed], dtype=_np.int64),
        "hash": [_hex(s.hash) for s in listed],
        "state": [_hex(s.state) for s in listed],
    }
    frame = pd.DataFrame({name: columns[name] for name in SWEEP_COLUMNS})
    frame.attrs.update(_provenance(listed))
    return frame


def spike_frame(sweeps):
    """Every spike of these sweeps as a DataFrame (sweep, step, neuron), in plotting order,
    the rows of ondrel-sweeps --spikes; attrs as sweep_frame's."""
    import pandas as pd

    listed = _sweep_list(sweeps)
    counts = [len(s.steps) for s in listed]
    empty = _np.zeros(0, _np.int32)
    frame = pd.DataFrame({
        "sweep": _np.repeat(_np.array([s.sweep for s in listed], dtype=_np.int64), counts),
        "step": _np.concatenate([s.steps for s in listed] or [empty]).astype(_np.int64),
        "neuron": _np.concatenate([s.neurons for s in listed] or [empty]).astype(_np.int64),
    })
    frame.attrs.update(_provenance(listed))
    return frame


_step_unit = None


def step_unit():
    """The model's time unit for quantities and Neo: one step, 1 ms by convention."""
    global _step_unit
    if _step_unit is None:
        import quantities as pq

        _step_unit = pq.UnitTime("step", pq.ms, symbol="step")
    return _step_unit


_TIME_UNIT = ("step: one pass of the step loop over all neurons; 1 step = 1 ms by "
              "convention only, the model has no physical time")


def _segment(sweep):
    """A sweep as a neo.Segment of NEURON_COUNT SpikeTrains, annotated with its values
    and what made it."""
    import neo

    step = step_unit()
    segment = neo.Segment(
        name="sweep %d" % sweep.sweep,
        description="Ondrel sweep %d at current %.4f and syn_str %.4f" % (
            sweep.sweep, sweep.current, sweep.strength),
        sweep=sweep.sweep, current=float(sweep.current), strength=float(sweep.strength),
        syn_str=float(sweep.strength), events=sweep.events, spikes=sweep.spikes,
        hash=_hex(sweep.hash), state=_hex(sweep.state), seed=sweep.seed,
        version=sweep.version, model="Ondrel", time_unit=_TIME_UNIT)
    # Spikes grouped by neuron, each neuron's in the order they happened.
    order = _np.argsort(sweep.neurons, kind="stable")
    steps = sweep.steps[order].astype(_np.float64)
    bounds = _np.searchsorted(sweep.neurons[order], _np.arange(NEURON_COUNT + 1))
    for i in range(NEURON_COUNT):
        train = neo.SpikeTrain(steps[bounds[i]:bounds[i + 1]], units=step, t_start=0.0 * step,
                               t_stop=STEPS_PER_SWEEP * step, name="neuron %d" % i,
                               index=i, inhibitory=bool(i < INHIBITORY_COUNT))
        train.segment = segment
        segment.spiketrains.append(train)
    return segment


def to_neo(sweeps):
    """A sweep as a neo.Segment of NEURON_COUNT SpikeTrains, one per neuron in index
    order; a list (or any iterable) of sweeps as a neo.Block with one Segment per sweep
    and two Groups, "inhibitory" and "excitatory", each holding its population's trains
    of every segment.

    Times are in steps (the unit step_unit(), 1 ms by convention: the model
    has no physical time); each train runs from 0 to STEPS_PER_SWEEP steps and
    is annotated with the neuron's index and whether it is inhibitory. Segments
    are annotated with the sweep's values, its seed, its settings and the
    version; the block with the version, the seed and the first sweep's
    settings, as sweep_frame's attrs.
    """
    import neo

    if isinstance(sweeps, Sweep):
        return _segment(sweeps)
    listed = _sweep_list(sweeps)
    made = _provenance(listed)
    block = neo.Block(name="Ondrel sweeps", version=made["version"], seed=made["seed"],
                      settings=made["settings"], model="Ondrel", time_unit=_TIME_UNIT)
    groups = {kind: neo.Group(name=kind, allowed_types=[neo.SpikeTrain], population=kind)
              for kind in ("inhibitory", "excitatory")}
    for sweep in listed:
        segment = _segment(sweep)
        segment.block = block
        block.segments.append(segment)
        groups["inhibitory"].add(*segment.spiketrains[:INHIBITORY_COUNT])
        groups["excitatory"].add(*segment.spiketrains[INHIBITORY_COUNT:])
    for group in groups.values():
        group.block = block
        block.groups.append(group)
    return block


class _Progress:
    """A progress bar on standard error that fits the terminal, and a closing line."""

    def __init__(self, total, what, shown):
        self.total, self.what, self.shown = total, what, shown
        self.done = 0
        self.start = _time.monotonic()
        self.last = 0.0

    def advance(self, count):
        self.done += count
        now = _time.monotonic()
        if not self.shown or (now - self.last < 0.1 and self.done < self.total):
            return
        self.last = now
        import shutil

        width = shutil.get_terminal_size((80, 24)).columns - 1
        elapsed = now - self.start
        left = elapsed / self.done * (self.total - self.done) if self.done else 0.0
        text = "ondrel.map: %d/%d %s, %s left " % (self.done, self.total, self.what,
                                                   _duration(left))
        room = width - len(text) - 2
        if room >= 5:
            filled = room * self.done // self.total
            text += "[" + "#" * filled + " " * (room - filled) + "]"
        _sys.stderr.write("\r" + text[:max(width, 0)])
        _sys.stderr.flush()

    def finish(self):
        if self.shown:
            _sys.stderr.write("\r\033[Kondrel.map: %d %s in %s\n" % (
                self.total, self.what, _duration(_time.monotonic() - self.start)))
            _sys.stderr.flush()


def _duration(seconds):
    """A time as m:ss (or h:mm:ss)."""
    seconds = int(round(seconds))
    if seconds >= 3600:
        return "%d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)
    return "%d:%02d" % (seconds // 60, seconds % 60)


def _axis(name, values):
    """The 32-bit values of one axis: FROM:TO:STEP or one number as ondrel-map reads
    them, a number, or a sequence of numbers (no two of which are the same 32-bit float)."""
    if isinstance(values, str):
        return _core._map_axis("--" + name, values)
    if isinstance(values, (bytes, bytearray)):
        raise TypeError("%s: FROM:TO:STEP (a str), a number or a sequence of numbers, not %s"
                        % (name, type(values).__name__))
    if isinstance(values, (int, float, _np.number, bool, _np.bool_)):
        values = [values]
    try:
        listed = list(values)
    except TypeError:
        raise TypeError("%s: FROM:TO:STEP, a number or a sequence of numbers, not %s"
                        % (name, type(values).__name__)) from None
    if not listed:
        raise ValueError("%s: no values" % name)
    out, seen = [], {}
    for v in listed:
        f = _core._setting(name, v)
        if f in seen:
            raise ValueError("%s: %r and %r are the same 32-bit float (%r)" % (name, seen[f], v, f))
        seen[f] = v
        out.append(f)
    return out


def _map_chunk(points):
    """The map's results of some points, for a worker of a cluster."""
    return [_core._map_point(c, s) for c, s in points]


def map(current="0:60:2", strength="0:60:2", jobs=None, client=None, progress=None):
    """ondrel-map from Python: the first sweep of a fresh run at every point of the grid,
    currents outer, strengths inner, as the DataFrame that pandas reads from ondrel-map's
    TSV (the hash a string of 16 hexadecimal digits).

    current and strength take ondrel-map's FROM:TO:STEP (or one number), a number or a
    sequence of numbers. The points run in jobs threads at once (default: every CPU this
    process may use), or, with client (a distributed.Client), on that Dask cluster's
    workers. progress: a bar on standard error (default: when it is a terminal).
    """
    import io

    import pandas as pd

    currents = _axis("current", current)
    strengths = _axis("strength", strength)
    points = [(c, s) for c in currents for s in strengths]
    progress = _sys.stderr.isatty() if progress is None else _core._flag("progress", progress)
    bar = _Progress(len(points), "points", bool(progress))
    if client is not None:
        if jobs is not None:
            raise ValueError("jobs: not with a client; the cluster's workers run the points")
        results = _map_on_cluster(client, points, bar)
    else:
        if jobs is None:
            jobs = len(_os.sched_getaffinity(0))
        if isinstance(jobs, bool) or not isinstance(jobs, (int, _np.integer)) or jobs < 1:
            raise ValueError("jobs: %r is not a number of threads (1 or more)" % (jobs,))
        results = [None] * len(points)
        with _ThreadPoolExecutor(max_workers=int(jobs)) as pool:
            futures = {pool.submit(_core._map_point, c, s): k for k, (c, s) in enumerate(points)}
            try:
                for future in _as_completed(futures):
                    results[futures[future]] = future.result()
                    bar.advance(1)
            except BaseException:
                # Ctrl+C, or a failed point: the points not started are dropped,
                # the running ones (a sweep each) end.
                for future in futures:
                    future.cancel()
                raise
    bar.finish()
    rows = [_core.MAP_HEADER]
    rows += [_core._map_row(c, s, *r) for (c, s), r in zip(points, results)]
    return pd.read_csv(io.StringIO("".join(rows)), sep="\t", dtype={"hash": str})


def _map_on_cluster(client, points, bar):
    """The points' results from the workers of a Dask cluster, in grid order."""
    import distributed

    if not isinstance(client, distributed.Client):
        raise ValueError("client: a distributed.Client, not %s" % type(client).__name__)
    workers = max(1, len(client.scheduler_info().get("workers", {})))
    size = max(1, -(-len(points) // (workers * 8)))
    chunks = [points[k:k + size] for k in range(0, len(points), size)]
    futures = client.map(_map_chunk, chunks, pure=False)
    place = {future.key: k for k, future in enumerate(futures)}
    parts = [None] * len(chunks)
    for future in distributed.as_completed(futures):
        k = place[future.key]
        parts[k] = future.result()
        bar.advance(len(chunks[k]))
    return [r for part in parts for r in part]
