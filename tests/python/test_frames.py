"""Sweeps as pandas frames with the tools' columns, and as Neo segments."""
import numpy as np
import pandas as pd
import pytest

import ondrel
from conftest import sweep_lines


def test_the_sweep_frame_holds_the_tools_lines():
    lines = sweep_lines("--current", "27", "4", "uld")
    sweeps = ondrel.Simulation().run(4, "uld", current=27.0)
    frame = ondrel.sweep_frame(sweeps)
    assert list(frame.columns) == [name for name, _ in lines[0]]
    assert frame["hash"].dtype == object and frame["state"].dtype == object
    for row, line in zip(frame.itertuples(index=False), lines):
        want = dict(line)
        assert "%d" % row.sweep == want["sweep"]
        assert "%.4f" % row.current == want["current"] and "%.4f" % row.syn_str == want["syn_str"]
        for name in ("events", "spikes", "mean_events", "mean_spikes"):
            assert "%d" % getattr(row, name) == want[name]
        assert row.hash == want["hash"] and row.state == want["state"]
    # One sweep alone, and the settings exactly as the model took them.
    one = ondrel.sweep_frame(sweeps[1])
    assert one.shape == (1, 9) and one["current"][0] == np.float32(27.5)


def test_the_spike_frame_is_every_spike_in_order():
    sweeps = ondrel.Simulation().run(2, "u")
    frame = ondrel.spike_frame(sweeps)
    assert list(frame.columns) == list(ondrel.SPIKE_COLUMNS)
    assert len(frame) == sweeps[0].spikes + sweeps[1].spikes
    second = frame[frame["sweep"] == 2]
    assert (second["step"].to_numpy() == sweeps[1].steps).all()
    assert (second["neuron"].to_numpy() == sweeps[1].neurons).all()
    assert ondrel.spike_frame([]).shape == (0, 3)


@pytest.mark.parametrize("bad", [3, "sweep", [ondrel.Simulation()], None])
def test_frames_refuse_what_is_no_sweep(bad):
    with pytest.raises(ValueError, match="sweeps: "):
        ondrel.sweep_frame(bad)
    with pytest.raises(ValueError, match="sweeps: "):
        ondrel.spike_frame(bad)


def test_a_sweep_as_a_neo_segment():
    import neo
    import quantities as pq

    sweep = ondrel.Simulation().sweep()
    segment = ondrel.to_neo(sweep)
    assert isinstance(segment, neo.Segment)
    trains = segment.spiketrains
    assert len(trains) == ondrel.NEURON_COUNT
    step = ondrel.step_unit()
    assert float(step.rescale(pq.ms)) == 1.0
    assert "step" in segment.annotations["time_unit"]
    assert segment.annotations["hash"] == "%016x" % sweep.hash
    assert sum(len(t) for t in trains) == sweep.spikes
    for i in (0, 199, 200, 852, 999):
        t = trains[i]
        assert t.annotations == {"index": i, "inhibitory": i < 200}
        assert t.units == step
        assert float(t.t_start) == 0.0 and float(t.t_stop) == ondrel.STEPS_PER_SWEEP
        want = sweep.steps[sweep.neurons == i]
        assert (np.asarray(t.magnitude) == want).all()
    annotations = segment.annotations
    assert (annotations["version"], annotations["seed"], annotations["current"],
            annotations["strength"], annotations["syn_str"]) == (ondrel.__version__, 1, 28.0, 30.0, 30.0)
    with pytest.raises(ValueError, match="sweeps: int is not a Sweep"):
        ondrel.to_neo([sweep, 3])


def test_sweeps_as_a_neo_block_with_a_group_per_population():
    import neo

    sweeps = ondrel.Simulation(seed=3).run(3, "ur")
    block = ondrel.to_neo(iter(sweeps))
    assert isinstance(block, neo.Block)
    assert [s.annotations["sweep"] for s in block.segments] == [1, 2, 3]
    assert [s.annotations["current"] for s in block.segments] == [28.0, 28.5, 28.5]
    assert all(s.block is block for s in block.segments)
    assert (block.annotations["version"], block.annotations["seed"]) == (ondrel.__version__, 3)
    assert block.annotations["settings"] == {"current": 28.0, "strength": 30.0}
    inhibitory, excitatory = block.groups
    assert (inhibitory.name, excitatory.name) == ("inhibitory", "excitatory")
    assert len(inhibitory.spiketrains) == 3 * ondrel.INHIBITORY_COUNT
    assert len(excitatory.spiketrains) == 3 * (ondrel.NEURON_COUNT - ondrel.INHIBITORY_COUNT)
    assert all(t.annotations["inhibitory"] for t in inhibitory.spiketrains)
    assert not any(t.annotations["inhibitory"] for t in excitatory.spiketrains)
    assert sum(len(t) for t in excitatory.spiketrains + inhibitory.spiketrains) == sum(
        s.spikes for s in sweeps)
    # The trains in the groups are the segments' own.
    assert inhibitory.spiketrains[200] is block.segments[1].spiketrains[0]
    assert ondrel.to_neo([]).segments == []


def test_frames_carry_the_version_seed_and_settings():
    sweeps = ondrel.Simulation(seed=9).run(2, "u", current=25.0, strength=31.5)
    for frame in (ondrel.sweep_frame(sweeps), ondrel.spike_frame(sweeps)):
        assert frame.attrs == {"version": ondrel.__version__, "seed": 9,
                               "settings": {"current": 25.0, "strength": 31.5}}
    mixed = ondrel.sweep_frame([ondrel.Simulation(seed=s).sweep() for s in (2, 1, 2)])
    assert mixed.attrs["seed"] == [2, 1]
