"""Simulations in threads: sweeps run with the interpreter's lock released, two runs in two
threads each give what they give alone, and one simulation used by two threads takes one
call at a time."""
import sys
import threading

import ondrel


def values(sweeps):
    return [(s.sweep, s.current, s.syn_str, s.events, s.spikes, s.hash, s.state) for s in sweeps]


def test_two_runs_in_two_threads_each_give_what_they_give_alone():
    settings = [(28.0, 30.0, "ur"), (100.0, 20.0, "dd"), (-5.0, 60.0, "l."), (12.5, 0.0, "")]
    alone = [values(ondrel.Simulation().run(3, keys, c, s)) for c, s, keys in settings]
    got = [None] * len(settings)

    def run(k):
        c, s, keys = settings[k]
        got[k] = values(ondrel.Simulation().run(3, keys, c, s))

    threads = [threading.Thread(target=run, args=(k,)) for k in range(len(settings))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert got == alone


def test_a_sweep_lets_other_threads_run():
    # With a switch interval far beyond the test, a thread that holds the interpreter's
    # lock keeps it until it lets go of it itself. The worker takes the lock from this
    # thread and keeps it up to its sweep: if the sweep lets go of it, this thread runs
    # its loop while the sweep has not returned (the worker cannot take the lock back to
    # store its result before this thread lets go, at the loop's end); if it did not,
    # this thread would run only after the result was stored, and not a single turn.
    sim = ondrel.Simulation()
    result = []
    turns = 0
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        worker = threading.Thread(target=lambda: result.append(sim.sweep(current=1000.0)))
        worker.start()
        while not result and turns < 100_000:
            turns += 1
    finally:
        sys.setswitchinterval(interval)
    worker.join()
    assert turns == 100_000, "this thread could not run while the sweep ran"
    assert result[0].events > 0


def test_one_simulation_in_two_threads_takes_one_call_at_a_time():
    want = values(ondrel.Simulation().run(8))
    sim = ondrel.Simulation()
    got = []
    lock = threading.Lock()

    def run():
        for _ in range(4):
            sweep = sim.sweep()
            with lock:
                got.append(sweep)

    threads = [threading.Thread(target=run) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(values(got)) == want
