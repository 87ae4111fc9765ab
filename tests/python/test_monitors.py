"""Monitors inside a sweep: record fields of chosen neurons at the top of every step and the
population's counts per step, filled in C++, exact, and changing nothing of the sweep."""
import pickle

import numpy as np
import pytest

import ondrel


def test_a_monitored_sweep_is_the_unmonitored_one():
    want = [(s.hash, s.state, s.events) for s in ondrel.Simulation().run(3, "ur")]
    sim = ondrel.Simulation()
    got = [sim.sweep(monitor=["potential", "adaptation", "syn_current"], neurons=[3, 700],
                     population=True)]
    sim.apply_keys("u")
    got.append(sim.sweep(population=True))
    sim.apply_keys("r")
    got.append(sim.sweep(monitor="potential"))
    assert [(s.hash, s.state, s.events) for s in got] == want


def test_traces_are_steps_by_neurons_in_the_order_asked():
    sim = ondrel.Simulation()
    every = sim.sweep(monitor=list(ondrel.TRACED_FIELDS))
    assert set(every.traces) == set(ondrel.TRACED_FIELDS)
    assert (every.trace_neurons == np.arange(ondrel.NEURON_COUNT)).all()
    for name, trace in every.traces.items():
        assert trace.shape == (ondrel.STEPS_PER_SWEEP, ondrel.NEURON_COUNT), name
        assert trace.dtype == (np.int32 if name.endswith("_count") else np.float32), name
        assert trace.dtype == ondrel.record_dtype[name], name
    # The same sweep again with three neurons, in the order given.
    sim.restore(ondrel.Simulation().store())
    some = sim.sweep(monitor=("potential", "event_count"), neurons=np.array([999, 0, 250]))
    assert some.trace_neurons.tolist() == [999, 0, 250]
    for name in ("potential", "event_count"):
        assert np.array_equal(some.traces[name], every.traces[name][:, [999, 0, 250]])


def test_a_trace_starts_at_run_reset_and_meets_the_records_at_the_sweeps_end():
    sim = ondrel.Simulation()
    sweep = sim.sweep(current=30.0, monitor=["potential", "adaptation", "syn_current",
                                             "drive", "weight", "event_count", "spike_count"])
    records = sim.records()
    t = sweep.traces
    for name in ("potential", "adaptation", "syn_current", "event_count", "spike_count"):
        assert (t[name][0] == 0).all(), name
    assert (t["drive"] == 30.0).all()
    assert (t["weight"] == records["weight"]).all()
    # Counts move by at most one a step (one visit, one event), and end where the records do.
    assert set(np.unique(np.diff(t["event_count"], axis=0))) <= {0, 1}
    last = t["event_count"][-1]
    assert ((records["event_count"] - last) <= 1).all()
    assert (t["spike_count"][-1] <= records["spike_count"]).all()
    # A spike's event leaves the potential at the reset, seen at the next step's top.
    spiked = np.diff(t["spike_count"], axis=0) == 1
    assert spiked.any() and (abs(t["potential"][1:][spiked] + 40.0) < 1e-4).all()


def test_population_counts_are_the_spikes_and_events_per_step():
    sweep = ondrel.Simulation().sweep(population=True)
    p = sweep.population
    assert tuple(p) == ondrel.POPULATION_COUNTS
    for name in ondrel.POPULATION_COUNTS:
        assert p[name].shape == (ondrel.STEPS_PER_SWEEP,) and p[name].dtype == np.int32
    inhibitory = sweep.neurons < ondrel.INHIBITORY_COUNT
    steps = ondrel.STEPS_PER_SWEEP
    assert (p["inhibitory_spikes"] == np.bincount(sweep.steps[inhibitory], minlength=steps)).all()
    assert (p["excitatory_spikes"] == np.bincount(sweep.steps[~inhibitory], minlength=steps)).all()
    assert p["events"].sum() == sweep.events and p["events"][0] == ondrel.NEURON_COUNT
    assert sweep.traces == {} and len(sweep.trace_neurons) == 0


def test_a_monitored_sweep_pickles_with_its_arrays():
    sweep = ondrel.Simulation(seed=4).sweep(monitor="syn_current", neurons=[5], population=True)
    back = pickle.loads(pickle.dumps(sweep))
    assert (back.sweep, back.seed, back.hash, back.state, back.line, back.version) == (
        sweep.sweep, sweep.seed, sweep.hash, sweep.state, sweep.line, sweep.version)
    assert (back.strength, back.syn_str, back.current) == (sweep.strength, 30.0, 28.0)
    for name in ("steps", "neurons", "trace_neurons"):
        assert np.array_equal(getattr(back, name), getattr(sweep, name))
    assert np.array_equal(back.traces["syn_current"], sweep.traces["syn_current"])
    assert all(np.array_equal(back.population[k], sweep.population[k]) for k in sweep.population)
    with pytest.raises(ValueError, match="not a pickled sweep of this format"):
        ondrel.Sweep.__new__(ondrel.Sweep).__setstate__(("ondrel-sweep-0",) + (0,) * 16)
