"""Seeds and trials: Simulation(seed=N) is ondrel-sweeps --seed N, bit for bit; the default
is the program's own run; and an iteration of sweeps gives each as it ends."""
import os
import pickle
import signal
import threading

import pytest

import ondrel
from conftest import SWEEPS, run_tool


@pytest.mark.parametrize("seed", [None, 1, 2, 977, ondrel.MAX_SEED])
def test_a_seeds_run_is_the_tools(seed):
    args = ["--seed", str(seed)] if seed is not None else []
    printed = run_tool(SWEEPS, *args, "3", "ur")
    sim = ondrel.Simulation() if seed is None else ondrel.Simulation(seed=seed)
    assert sim.seed == (seed or 1)
    sweeps = sim.run(3, "ur")
    assert "".join(s.line for s in sweeps) == printed
    assert all(s.seed == (seed or 1) for s in sweeps)


def test_seeds_are_independent_trials():
    first = [ondrel.Simulation(seed=k).sweep() for k in (1, 2, 3)]
    assert len({s.hash for s in first}) == 3
    assert first[0].hash == 0x77a0324ff5c19480
    assert ondrel.Simulation(seed=2).sweep().hash == first[1].hash


def test_sweeps_yield_each_sweep_as_it_ends():
    sim = ondrel.Simulation()
    want = [s.line for s in ondrel.Simulation().run(4, "u.d")]
    got = []
    iteration = sim.sweeps(4, "u.d")
    assert iteration.count == 4 and iteration.done == 0 and sim.sweeps_done == 0
    for sweep in iteration:
        assert sim.sweeps_done == sweep.sweep == iteration.done
        got.append(sweep.line)
    assert got == want
    assert list(iteration) == []
    assert sim.sweep().sweep == 5


def test_the_loop_body_may_change_the_settings_between_sweeps():
    sim = ondrel.Simulation()
    currents = []
    for sweep in sim.sweeps(3, "uu"):
        currents.append(sweep.current)
        sim.current = sim.current + 10       # after the key of this wait
        sim.strength = 20
    assert currents == [28.0, 38.5, 49.0]
    assert (sim.current, sim.strength) == (59.0, 20.0)
    with pytest.raises(RuntimeError, match="this thread's iteration of sweeps"):
        for _ in sim.sweeps(2):
            sim.sweep()
    # The failed iteration let the simulation go.
    assert sim.sweep().sweep == 5


def test_an_interrupt_keeps_every_finished_sweep():
    sim = ondrel.Simulation()
    kept = []
    # Ctrl+C a little after the first sweep has come back, at any moment of the next ones.
    timer = threading.Timer(0.05, lambda: os.kill(os.getpid(), signal.SIGINT))
    try:
        with pytest.raises(KeyboardInterrupt):
            for sweep in sim.sweeps(100_000):
                kept.append(sweep)
                if len(kept) == 1:
                    timer.start()
    finally:
        timer.cancel()
    assert len(kept) >= 1
    assert [s.sweep for s in kept] == list(range(1, len(kept) + 1))
    assert sim.sweeps_done in (len(kept), len(kept) + 1)
    # The simulation is free again, and goes on.
    assert sim.sweep().sweep == sim.sweeps_done


def test_a_closed_iteration_lets_the_simulation_go():
    sim = ondrel.Simulation()
    iteration = sim.sweeps(10)
    next(iteration)
    result = []
    other = threading.Thread(target=lambda: result.append(sim.sweep()))
    other.start()
    other.join(0.5)
    assert other.is_alive(), "another thread's call waits for the open iteration"
    iteration.close()
    other.join(60)
    assert result[0].sweep == 2
    with pytest.raises(StopIteration):
        next(iteration)


def _first_hash(seed):
    return ondrel.Simulation(seed=seed).sweep()


def test_sweeps_come_back_from_worker_processes():
    import multiprocessing

    context = multiprocessing.get_context("spawn")
    with context.Pool(2) as pool:
        got = pool.map(_first_hash, [1, 2])
    assert [s.hash for s in got] == [_first_hash(1).hash, _first_hash(2).hash]
    assert pickle.loads(pickle.dumps(got[1])).seed == 2
