"""Records, parameters, store() and restore(): copies of the whole state that continue
exactly, and runs that share nothing."""
import pickle

import numpy as np
import pytest

import ondrel


def fnv1a64(data):
    """FNV-1a 64 of bytes, as the state field hashes the records."""
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def values(sweeps):
    return [(s.sweep, s.current, s.syn_str, s.events, s.spikes, s.hash, s.state) for s in sweeps]


def test_records_after_a_sweep_hash_to_its_state_field():
    sim = ondrel.Simulation()
    for sweep in sim.run(2, "u"):
        pass
    records = sim.records()
    assert records.dtype == ondrel.record_dtype and records.shape == (ondrel.NEURON_COUNT,)
    assert records.dtype.itemsize == 29 * 4
    assert fnv1a64(records.tobytes()) == sweep.state == sim.state_hash()
    assert int(records["event_count"].sum()) == sweep.events
    assert int(records["spike_count"].sum()) == sweep.spikes
    assert np.bincount(sweep.neurons, minlength=1000).tolist() == records["spike_count"].tolist()


def test_records_are_a_copy_with_the_records_field_names():
    sim = ondrel.Simulation()
    sim.sweep()
    records = sim.records()
    assert records.dtype.names[:3] == ("decay_rate", "adapt_rate", "adapt_gain")
    assert records.dtype.names[-2:] == ("event_count", "spike_count")
    assert records.dtype["targets"].shape == (5,)
    records["potential"] = 1e9
    records["targets"] = -1
    assert sim.records()["potential"].max() < 1e9
    assert sim.state_hash() == fnv1a64(sim.records().tobytes())


def test_parameters_are_construction_and_the_last_reset():
    sim = ondrel.Simulation()
    sim.sweep(strength=40.0)
    params, records = sim.parameters(), sim.records()
    assert params.dtype == ondrel.parameter_dtype and params.dtype.names[-2:] == ("targets", "weight")
    for name in params.dtype.names:
        assert (params[name] == records[name]).all(), name
    assert ((params["targets"] >= 0) & (params["targets"] < 1000)).all()
    jumps = params["adapt_jump"]
    assert (jumps[:ondrel.INHIBITORY_COUNT] == 6).all() and (jumps[ondrel.INHIBITORY_COUNT:] == 10).all()
    k = np.round(params["weight"] / 40.0 * 100).astype(int)
    assert (k[:200] <= 0).all() and (k[200:] >= 0).all()


def test_a_restored_run_continues_as_the_stored_one_would_have():
    sim = ondrel.Simulation()
    sim.run(2, "r", current=26.0)
    stored = sim.store()
    assert (stored.sweeps_done, stored.current, stored.strength) == (2, 26.0, 30.5)
    ahead = values(sim.run(3, "du"))
    records_ahead = sim.records().tobytes()
    # The same branch again, restored in this simulation and in a fresh one from pickled bytes.
    sim.run(3, "uu")
    sim.restore(stored)
    assert values(sim.run(3, "du")) == ahead
    assert sim.records().tobytes() == records_ahead
    other = ondrel.Simulation()
    other.restore(pickle.loads(pickle.dumps(stored)))
    assert values(other.run(3, "du")) == ahead
    assert other.records().tobytes() == records_ahead


def test_a_store_is_a_copy():
    sim = ondrel.Simulation()
    stored = sim.store()
    first = values([sim.sweep()])
    sim.restore(stored)
    sim.restore(stored)
    assert values([sim.sweep()]) == first


@pytest.mark.parametrize("damage, reason", [
    (lambda b: b[:-1], "not a stored run of this build"),
    (lambda b: b + b"\0", "not a stored run of this build"),
    # A target beyond the network: the first neuron's first target.
    (lambda b: b[:19 * 4] + (1000).to_bytes(4, "little") + b[20 * 4:], "a target is no neuron"),
    # The generator's front position (just after the records and its 32 words).
    (lambda b: b[:116000 + 128] + (40).to_bytes(4, "little") + b[116000 + 132:],
     "the generator's positions are not its own"),
])
def test_damaged_stored_bytes_are_refused(damage, reason):
    tag, version, raw = ondrel.Simulation().store().__getstate__()
    state = ondrel.State.__new__(ondrel.State)
    state.__setstate__((tag, version, raw))  # the bytes as they are come back
    with pytest.raises(ValueError, match=reason):
        ondrel.State.__new__(ondrel.State).__setstate__((tag, version, damage(raw)))


# Where the settings, the sweep count and the seed lie in a stored run's bytes: after the
# records (1000 x 116) and the generator (34 x 4).
SETTINGS_AT = 116000 + 136
SWEEPS_AT = SETTINGS_AT + 8


def with_float(raw, at, value):
    return raw[:at] + np.float32(value).tobytes() + raw[at + 4:]


@pytest.mark.parametrize("stored, reason", [
    (lambda t, v, b: ("ondrel-state-1", v, b), "a stored run of format ondrel-state-1"),
    (lambda t, v, b: (t, "0.0.9", b), "a stored run of Ondrel 0.0.9; this is Ondrel"),
    (lambda t, v, b: b, "not a stored run of this format"),
    (lambda t, v, b: (t, v, b, b), "not a stored run of this format"),
    (lambda t, v, b: (t, v, "text"), "its bytes are str"),
    (lambda t, v, b: (t, v, with_float(b, SETTINGS_AT, np.nan)), "current: NaN is not a setting"),
    (lambda t, v, b: (t, v, with_float(b, SETTINGS_AT + 4, -np.inf)),
     "strength: -infinity is not a setting"),
    (lambda t, v, b: (t, v, b[:SWEEPS_AT] + (2**63 - 1).to_bytes(8, "little") + b[SWEEPS_AT + 8:]),
     "9223372036854775807 sweeps done is beyond what a run can reach"),
    (lambda t, v, b: (t, v, b[:SWEEPS_AT] + (2**53 + 1).to_bytes(8, "little") + b[SWEEPS_AT + 8:]),
     "beyond what a run can reach"),
    (lambda t, v, b: (t, v, b[:SWEEPS_AT] + (-1 & (2**64 - 1)).to_bytes(8, "little") + b[SWEEPS_AT + 8:]),
     "beyond what a run can reach"),
    (lambda t, v, b: (t, v, b[:SWEEPS_AT + 8] + (0).to_bytes(4, "little") + b[SWEEPS_AT + 12:]),
     "its seed is no seed"),
])
def test_a_state_of_another_format_or_version_or_out_of_reach_is_refused(stored, reason):
    tag, version, raw = ondrel.Simulation().store().__getstate__()
    assert (tag, version) == ("ondrel-state-2", ondrel.__version__)
    with pytest.raises(ValueError, match=reason):
        ondrel.State.__new__(ondrel.State).__setstate__(stored(tag, version, raw))


def test_a_state_carries_its_format_version_and_seed():
    sim = ondrel.Simulation(seed=7)
    sim.sweep()
    stored = pickle.loads(pickle.dumps(sim.store()))
    assert (stored.format, stored.version, stored.seed, stored.sweeps_done) == (
        "ondrel-state-2", ondrel.__version__, 7, 1)
    other = ondrel.Simulation()
    other.restore(stored)
    assert other.seed == 7
    assert other.sweep().hash == ondrel.Simulation(seed=7).run(2)[1].hash


def test_two_interleaved_runs_each_give_what_they_give_alone():
    alone_a = values(ondrel.Simulation().run(3, "uu", current=20.0))
    alone_b = values(ondrel.Simulation().run(3, "ll", strength=45.0))
    a, b = ondrel.Simulation(), ondrel.Simulation()
    a.current, b.strength = 20.0, 45.0
    got_a, got_b = [], []
    for k in range(3):
        got_b.append(b.sweep())
        got_a.append(a.sweep())
        if k < 2:
            a.apply_keys("u")
            b.apply_keys("l")
    assert values(got_a) == alone_a and values(got_b) == alone_b
