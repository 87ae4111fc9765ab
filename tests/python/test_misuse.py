"""A module that cannot be misused: every bad argument raises ValueError (TypeError for a
wrong type) with its reason before anything runs, nothing is taken silently, and no
warning is printed on the way. The table holds each misuse the module was found to take."""
import warnings

import numpy as np
import pytest

import ondrel

# (call on a fresh simulation, exception, reason)
BAD_CALLS = [
    # Settings: numbers only, finite 32-bit floats.
    (lambda s: s.sweep(current="28"), TypeError, "current: a number, not str"),
    (lambda s: s.sweep(current=b"28"), TypeError, "current: a number, not bytes"),
    (lambda s: s.sweep(current=True), TypeError, "current: a number, not bool"),
    (lambda s: s.sweep(strength=np.bool_(True)), TypeError, "strength: a number, not bool"),
    (lambda s: s.sweep(current=10**400), ValueError,
     "current: the integer is beyond the range of a 32-bit float"),
    (lambda s: s.sweep(current=1e39), ValueError, "current: 1e\\+39 is beyond the range"),
    (lambda s: s.sweep(strength=float("nan")), ValueError, "strength: NaN is not a setting"),
    (lambda s: setattr(s, "current", None), TypeError, "current: a number, not NoneType"),
    (lambda s: setattr(s, "strength", "30"), TypeError, "strength: a number, not str"),
    (lambda s: setattr(s, "current", 10**400), ValueError, "beyond the range of a 32-bit float"),
    # Counts: whole numbers from 1 to ondrel-sweeps' limit, no bool, no float.
    (lambda s: s.run(2**62), ValueError,
     "count: 4611686018427387904 is not a number of sweeps \\(1 to 1000000\\)"),
    (lambda s: s.run(10**9), ValueError, "count: 1000000000 is not a number of sweeps"),
    (lambda s: s.run(10**400), ValueError, "count: an integer of 401 characters is not"),
    (lambda s: s.run(0), ValueError, "count: 0 is not a number of sweeps"),
    (lambda s: s.run(True), TypeError, "count: a whole number, not bool"),
    (lambda s: s.run(2.0), TypeError, "count: a whole number, not float"),
    (lambda s: s.sweeps("3"), TypeError, "count: a whole number, not str"),
    # Keys: a str of u d l r ., errors naming the character, counted in characters.
    (lambda s: s.run(3, "ué"), ValueError, "keys: 'é' at position 2 is not one of u d l r ."),
    (lambda s: s.run(4, "é\u00e9u"), ValueError, "keys: 'é' at position 1"),
    (lambda s: s.run(3, "u\0"), ValueError, "keys: U\\+0000 at position 2 is not one of"),
    (lambda s: s.run(3, "\U0001f600u"), ValueError, "keys: '\U0001f600' at position 1"),
    (lambda s: s.apply_keys(b"u"), TypeError, "keys: a string of u d l r ., not bytes"),
    (lambda s: s.run(3, ["u"]), TypeError, "keys: a string of u d l r ., not list"),
    (lambda s: s.run(2, "uu"), ValueError, "keys: 2 keys but 2 sweeps have only 1 waits"),
    # Seeds: 1 to 4294967295, as srand takes them.
    (lambda s: ondrel.Simulation(seed=0), ValueError, "seed: 0 is not a seed \\(1 to 4294967295\\)"),
    (lambda s: ondrel.Simulation(seed=2**32), ValueError, "seed: 4294967296 is not a seed"),
    (lambda s: ondrel.Simulation(seed=-1), ValueError, "seed: -1 is not a seed"),
    (lambda s: ondrel.Simulation(seed=1.5), TypeError, "seed: a whole number, not float"),
    (lambda s: ondrel.Simulation(seed=True), TypeError, "seed: a whole number, not bool"),
    (lambda s: ondrel.Simulation(seed="7"), TypeError, "seed: a whole number, not str"),
    # Monitors: the record's names, neurons of the network, each once.
    (lambda s: s.sweep(monitor="voltage"), ValueError,
     "monitor: 'voltage' is not a field of the record; one of decay_rate, "),
    (lambda s: s.sweep(monitor=["potential", "potential"]), ValueError,
     "monitor: potential is given twice"),
    (lambda s: s.sweep(monitor="countdown"), ValueError, "monitor: countdown is not traced"),
    (lambda s: s.sweep(monitor=[]), ValueError, "monitor: no field given"),
    (lambda s: s.sweep(monitor=b"potential"), TypeError, "monitor: a field name or a sequence"),
    (lambda s: s.sweep(monitor=[1]), TypeError, "monitor: a field name, not int"),
    (lambda s: s.sweep(monitor="potential", neurons=[1000]), ValueError,
     "neurons: 1000 is not a neuron's index \\(0 to 999\\)"),
    (lambda s: s.sweep(monitor="potential", neurons=[-1]), ValueError, "neurons: -1 is not"),
    (lambda s: s.sweep(monitor="potential", neurons=[3, 3]), ValueError, "neurons: 3 is given twice"),
    (lambda s: s.sweep(monitor="potential", neurons=[]), ValueError, "neurons: none given"),
    (lambda s: s.sweep(monitor="potential", neurons=[True]), TypeError,
     "neurons: a whole number, not bool"),
    (lambda s: s.sweep(monitor="potential", neurons=[2.0]), TypeError,
     "neurons: a whole number, not float"),
    (lambda s: s.sweep(neurons=[3]), ValueError, "neurons: the neurons of a monitor, given without"),
    (lambda s: s.sweep(population="yes"), TypeError, "population: True or False, not str"),
    (lambda s: s.sweep(population=1), TypeError, "population: True or False, not int"),
    # States: only State objects.
    (lambda s: s.restore(b"state"), TypeError, "incompatible function arguments"),
    # Maps: the axes as ondrel-map takes them, nothing silently converted.
    (lambda s: ondrel.map(b"28", 30), TypeError, "current: FROM:TO:STEP \\(a str\\)"),
    (lambda s: ondrel.map([28, 28], 30), ValueError,
     "current: 28 and 28 are the same 32-bit float"),
    (lambda s: ondrel.map(30, [1.0, 1.00000001]), ValueError, "strength: 1.0 and 1.00000001 are"),
    (lambda s: ondrel.map(True, 30), TypeError, "current: a number, not bool"),
    (lambda s: ondrel.map([True], 30), TypeError, "current: a number, not bool"),
    (lambda s: ondrel.map(10**400, 30), ValueError, "current: the integer is beyond the range"),
    (lambda s: ondrel.map([1e39], 30), ValueError, "current: 1e\\+39 is beyond the range"),
    (lambda s: ondrel.map(28, 30, progress="no"), TypeError, "progress: True or False, not str"),
    (lambda s: ondrel.map(28, None), TypeError, "strength: FROM:TO:STEP, a number or a sequence of numbers, not NoneType"),
    (lambda s: ondrel.map(28, 30, jobs=True), ValueError, "jobs: True is not a number of threads"),
    (lambda s: ondrel.map("0:3:0", 30), ValueError, "--current: the step 0 is not above 0"),
]


@pytest.mark.parametrize("call, error, reason", BAD_CALLS)
def test_a_bad_call_is_refused_with_its_reason(call, error, reason):
    sim = ondrel.Simulation()
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # no warning on the way to the refusal
        with pytest.raises(error, match=reason) as refused:
            call(sim)
    assert str(refused.value), "a refusal without its reason"
    # Nothing ran and nothing changed.
    assert (sim.sweeps_done, sim.current, sim.strength) == (0, 28.0, 30.0)


def test_a_refused_call_leaves_the_run_as_it_was():
    sim = ondrel.Simulation()
    for call, error, _ in BAD_CALLS[:12]:
        with pytest.raises(error):
            call(sim)
    assert sim.sweep().hash == 0x77a0324ff5c19480


@pytest.mark.parametrize("good", [28, 28.0, np.float32(28), np.float64(28), np.int16(28)])
def test_numbers_of_any_kind_are_settings(good):
    assert ondrel.Simulation().sweep(current=good).hash == 0x77a0324ff5c19480


def test_the_namespace_is_the_modules_own():
    names = set(dir(ondrel))
    assert not names & {"np", "os", "sys", "time", "ThreadPoolExecutor", "as_completed"}
    assert all(hasattr(ondrel, name) for name in ondrel.__all__)
    public = {n for n in names if not n.startswith("_")}
    assert public <= set(ondrel.__all__), public - set(ondrel.__all__)
    assert ondrel.__version__ == ondrel._core.VERSION
    import subprocess

    from conftest import SWEEPS
    printed = subprocess.run([SWEEPS, "--version"], capture_output=True, text=True).stdout
    assert printed.split()[-1] == ondrel.__version__
