"""The module's sweeps against ondrel-sweeps: the same lines and the same spikes, bit for
bit, for several settings and key sequences; and its refusals of bad arguments."""
import io

import numpy as np
import pandas as pd
import pytest

import ondrel
from conftest import SWEEPS, as_tool_prints, line_words, run_tool

# (first current, first strength, sweeps, KEYS): the defaults, key sequences, far settings.
RUNS = [
    (None, None, 1, ""),
    (None, None, 6, "uurld"),
    (12.5, 40.0, 3, "d."),
    (1000.0, 30.0, 1, ""),
    (-20.0, -30.0, 3, "lr"),
    (0.0, 0.0, 2, "u"),
    (28.25, 1e6, 1, ""),
]


def tool_arguments(current, strength, count, keys):
    args = []
    if current is not None:
        args += ["--current", repr(current)]
    if strength is not None:
        args += ["--strength", repr(strength)]
    return args + [str(count)] + ([keys] if keys else [])


@pytest.mark.parametrize("current, strength, count, keys", RUNS)
def test_sweeps_are_the_tools_lines(current, strength, count, keys):
    printed = run_tool(SWEEPS, *tool_arguments(current, strength, count, keys))
    want = [line_words(line) for line in printed.splitlines()]
    sim = ondrel.Simulation()
    got = sim.run(count, keys, current=current, strength=strength)
    assert len(got) == len(want) == count
    assert "".join(s.line for s in got) == printed
    for sweep, line in zip(got, want):
        fields = as_tool_prints(sweep)
        assert [name for name, _ in line] == list(ondrel.SWEEP_COLUMNS)
        assert line == [(name, fields[name]) for name, _ in line]
        assert sweep.steps.dtype == np.int32 and sweep.neurons.dtype == np.int32
        assert len(sweep.steps) == len(sweep.neurons) == sweep.spikes


def test_the_first_sweep_is_the_programs():
    sweep = ondrel.Simulation().sweep()
    assert (sweep.events, sweep.spikes, sweep.hash, sweep.state) == (
        460703, 32158, 0x77a0324ff5c19480, 0x2c62a8fc9b19c22f)


@pytest.mark.parametrize("current, strength, count, keys",
                         [(None, None, 3, "ur"), (100.0, 20.0, 1, "")])
def test_spikes_are_the_tools_csv(tmp_path, current, strength, count, keys):
    path = tmp_path / "spikes.csv"
    run_tool(SWEEPS, "--spikes", path, *tool_arguments(current, strength, count, keys))
    want = pd.read_csv(path)
    got = ondrel.spike_frame(ondrel.Simulation().run(count, keys, current, strength))
    assert tuple(want.columns) == ondrel.SPIKE_COLUMNS
    pd.testing.assert_frame_equal(got, want, check_exact=True)


def test_a_sweep_at_a_time_is_the_same_run():
    # sweep() and apply_keys() between sweeps are run(count, keys) taken apart.
    want = ondrel.Simulation().run(4, "u.l")
    sim = ondrel.Simulation()
    got = [sim.sweep()]
    for letter in "u.l":
        sim.apply_keys(letter)
        got.append(sim.sweep())
    assert [(s.sweep, s.current, s.syn_str, s.hash, s.state) for s in got] == [
        (s.sweep, s.current, s.syn_str, s.hash, s.state) for s in want]
    assert (sim.current, sim.strength, sim.sweeps_done) == (28.5, 29.5, 4)


def test_keys_follow_the_programs_rule():
    sim = ondrel.Simulation()
    assert (sim.current, sim.strength) == (ondrel.START_CURRENT, ondrel.START_STRENGTH)
    sim.apply_keys("uu.dlrr")
    assert (sim.current, sim.strength) == (28.0 + 0.5, 30.0 + 0.5)
    sim.apply_keys("")
    assert (sim.current, sim.strength) == (28.5, 30.5)


@pytest.mark.parametrize("call, reason", [
    (lambda s: s.sweep(current=float("nan")), "current: NaN is not a setting"),
    (lambda s: s.sweep(strength=float("inf")), "strength: infinity is not a setting"),
    (lambda s: s.sweep(current=-float("inf")), "current: -infinity is not a setting"),
    (lambda s: s.sweep(current=1e39), "beyond the range of a 32-bit float"),
    (lambda s: setattr(s, "strength", float("nan")), "strength: NaN is not a setting"),
    (lambda s: s.apply_keys("ux"), "keys: 'x' at position 2 is not one of u d l r ."),
    (lambda s: s.apply_keys("U"), "keys: 'U' at position 1"),
    (lambda s: s.run(3, "u r"), "keys: ' ' at position 2"),
    (lambda s: s.run(3, "u\u00e9"), "^keys: '\u00e9' at position 2 is not one of u d l r .$"),
    (lambda s: s.run(4, "\u00e9u"), "^keys: '\u00e9' at position 1 is not one of u d l r .$"),
    (lambda s: s.apply_keys("u\0d"), "^keys: U\\+0000 at position 2 is not one of u d l r .$"),
    (lambda s: s.run(-1), "count: -1 is not a number of sweeps (1 to 1000000)"),
    (lambda s: s.run(0), "count: 0 is not a number of sweeps"),
    (lambda s: s.run(2, "uu"), "keys: 2 keys but 2 sweeps have only 1 waits between them"),
])
def test_bad_arguments_raise_value_error_with_the_reason(call, reason):
    sim = ondrel.Simulation()
    with pytest.raises(ValueError, match=reason.replace("(", r"\(").replace(")", r"\)")):
        call(sim)
    # Nothing ran and nothing changed.
    assert (sim.sweeps_done, sim.current, sim.strength) == (0, 28.0, 30.0)
    assert sim.sweep().hash == 0x77a0324ff5c19480


def test_a_setting_must_be_a_number():
    sim = ondrel.Simulation()
    with pytest.raises(TypeError, match="current: a number, not str"):
        sim.sweep(current="28")
    with pytest.raises(TypeError, match="strength: a number, not list"):
        sim.strength = [30]


def test_ctrl_c_ends_a_long_run_between_two_sweeps():
    import os
    import signal
    import threading

    sim = ondrel.Simulation()
    timer = threading.Timer(0.2, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            sim.run(100_000)
    finally:
        timer.cancel()
    done = sim.sweeps_done
    assert 1 <= done < 100_000
    # The run goes on from where it stopped.
    assert sim.sweep().sweep == done + 1
