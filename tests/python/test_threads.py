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


def test_two_runs_of_one_simulation_in_two_threads_do_not_interleave():
    # Each call holds the simulation from its first sweep to its last, keys included:
    # one gets sweeps 1 to 6, the other 7 to 12, each with its own keys.
    for _ in range(3):
        sim = ondrel.Simulation()
        got = {}
        start = threading.Barrier(2)

        def run(name, keys):
            start.wait()
            got[name] = sim.run(6, keys)

        threads = [threading.Thread(target=run, args=("up", "uuuuu")),
                   threading.Thread(target=run, args=("down", "ddddd"))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        first, second = sorted(got.values(), key=lambda sweeps: sweeps[0].sweep)
        assert [s.sweep for s in first + second] == list(range(1, 13))
        for sweeps in (first, second):
            steps = {b.current - a.current for a, b in zip(sweeps, sweeps[1:])}
            assert steps in ({0.5}, {-0.5}), "the keys of the two calls mixed"
        # The second call went on from the first one's end: one run, taken in turn.
        want = ondrel.Simulation()
        keys = "uuuuu" if first[1].current > first[0].current else "ddddd"
        other = "ddddd" if keys == "uuuuu" else "uuuuu"
        assert values(want.run(6, keys)) == values(first)
        assert values(want.run(6, other)) == values(second)


def test_another_thread_waits_for_a_whole_iteration():
    sim = ondrel.Simulation()
    order = []

    def other():
        order.append(("other", sim.sweep().sweep))

    worker = threading.Thread(target=other)
    for sweep in sim.sweeps(3):
        if sweep.sweep == 1:
            worker.start()
        worker.join(0.2)            # the other thread's call waits, even between two sweeps
        order.append(("loop", sweep.sweep))
    worker.join(60)
    # The iteration lets the simulation go as its last sweep ends, before its loop body.
    assert order[:2] == [("loop", 1), ("loop", 2)]
    assert sorted(order[2:]) == [("loop", 3), ("other", 4)]
