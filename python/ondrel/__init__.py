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
    "MAP_COLUMNS", "MAP_DTYPES", "__version__",
]

# The columns of ondrel-sweeps' lines (and of its --tsv), of its --spikes CSV and
# of ondrel-map's TSV, from the tools' own code.
SWEEP_COLUMNS = tuple(_core.SWEEP_HEADER.split())
SPIKE_COLUMNS = ("sweep", "step", "neuron")
MAP_COLUMNS = tuple(_core.MAP_HEADER.split())
# The population's counts per step of a sweep run with population=True.
POPULATION_COUNTS = ("inhibitory_spikes", "excitatory_spikes", "events")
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


def _map_chunk(currents, strengths, first, count, seed=None, repeats=None):
    """The map's columns of some of the grid's points, for a worker of a cluster."""
    return _core._map(currents, strengths, 1, False, first, count, seed, repeats)


def _progress_choice(progress):
    """progress as the bar takes it: None (a terminal decides), True or False."""
    return None if progress is None else _core._flag("progress", progress)


def _jobs(jobs):
    """The number of threads: every CPU this process may use by default."""
    if jobs is None:
        return len(_os.sched_getaffinity(0))
    if isinstance(jobs, (bool, _np.bool_)) or not isinstance(jobs, (int, _np.integer)) or jobs < 1:
        raise ValueError("jobs: %r is not a number of threads (1 or more)" % (jobs,))
    if jobs > _core.MAX_JOBS:
        raise ValueError("jobs: %r is above the limit of %d threads" % (jobs, _core.MAX_JOBS))
    return int(jobs)


def _map_frame(columns, made):
    """The DataFrame of the map's columns, in the TSV's order (with the seed column when
    the map has seeds), and what made it in attrs."""
    import pandas as pd

    names = list(MAP_COLUMNS)
    if "seed" in columns:
        names.insert(2, "seed")
    frame = pd.DataFrame({name: columns[name] for name in names})
    frame.attrs.update(made)
    return frame


def map(current="0:60:2", strength="0:60:2", jobs=None, client=None, progress=None, seed=None,
        repeats=None):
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

    seed and repeats, as ondrel-map's --seed and --repeats: every point runs repeats
    times (default 1), from seeds seed (default 1) to seed + repeats - 1, each an
    independent fresh start; the frame then has a row per point and seed, with a column
    seed after strength. The mean and spread over the seeds:
    grid.groupby(["current", "strength"])["spikes_per_neuron"].agg(["mean", "std"]).
    attrs holds the version, the seeds and the grid.
    """
    currents = _axis("current", current)
    strengths = _axis("strength", strength)
    seeded, first_seed, count = _core._map_seeds(seed, repeats)
    _core._check_grid(len(currents), len(strengths), count)
    shown = _progress_choice(progress)
    made = {"version": __version__, "seed": first_seed, "repeats": count,
            "grid": {"current": current if isinstance(current, str) else currents,
                     "strength": strength if isinstance(strength, str) else strengths}}
    seeds = (first_seed, count) if seeded else (None, None)
    _sys.stderr.flush()
    if client is not None:
        if jobs is not None:
            raise ValueError("jobs: not with a client; the cluster's workers run the points")
        return _map_frame(_map_on_cluster(client, currents, strengths, shown, seeds), made)
    return _map_frame(_core._map(currents, strengths, _jobs(jobs), shown, 0, -1, *seeds), made)


def _map_on_cluster(client, currents, strengths, shown, seeds):
    """The map's columns from the workers of a Dask cluster, in grid order."""
    import distributed

    if not isinstance(client, distributed.Client):
        raise ValueError("client: a distributed.Client, not %s" % type(client).__name__)
    total = len(currents) * len(strengths) * (seeds[1] or 1)
    workers = max(1, len(client.scheduler_info().get("workers", {})))
    size = max(1, -(-total // (workers * 8)))
    starts = range(0, total, size)
    futures = [client.submit(_map_chunk, currents, strengths, first, min(size, total - first), *seeds,
                             pure=False)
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
    columns = {name: _np.concatenate([p[name] for p in parts]) for name in parts[0] if name != "hash"}
    columns["hash"] = [h for p in parts for h in p["hash"]]
    return columns
