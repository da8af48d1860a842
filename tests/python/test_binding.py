"""The binding layer seen from Python through the test-only module: argument matching and
conversion, the internal-fault exception, memory errors, NumPy arrays over module-owned
buffers, and classes that callers cannot change nor use without their value."""

import gc
import os
import subprocess
import sys

import numpy as np
import pytest


def test_matching_and_conversion_roundtrip(testing):
    assert testing.signature_probe(3, (1, -2)) == (3, [1, -2], None, 0.0)
    assert testing.signature_probe(b=[], a=255, c=True, d=1) == (255, [], True, 1.0)
    assert testing.signature_probe(0, [], np.bool_(True), np.float64(0.1)) == (
        0, [], True, float(np.float32(0.1)))


@pytest.mark.parametrize(
    "kwargs,kind,message",
    [
        (dict(a=256, b=[]), OverflowError, "argument 'a': "),
        (dict(a=-1, b=[]), OverflowError, "argument 'a': "),
        (dict(a=1.5, b=[]), TypeError, "argument 'a': "),
        (dict(a=1, b="12"), TypeError, "argument 'b': "),
        (dict(a=1, b=5), TypeError, "argument 'b': "),
        (dict(a=1, b=[2**31]), OverflowError, "argument 'b': "),
        (dict(a=1, b=[], c=1), TypeError, "argument 'c': "),
        (dict(a=1, b=[], d="x"), TypeError, "argument 'd': "),
    ],
)
def test_conversion_errors_carry_the_argument_prefix(testing, kwargs, kind, message):
    with pytest.raises(kind) as err:
        testing.signature_probe(**kwargs)
    assert type(err.value) is kind
    assert str(err.value).startswith(message)


def test_huge_float_narrows_to_infinity(testing):
    assert testing.signature_probe(0, [], d=1e300)[3] == float("inf")
    assert testing.signature_probe(0, [], d=-1e300)[3] == float("-inf")


def test_conversion_hook_errors_pass_unchanged(testing):
    class Bad:
        def __index__(self):
            raise KeyError("hook")

    with pytest.raises(KeyError):
        testing.signature_probe(Bad(), [])


def test_a_sequence_that_overstates_its_length_raises_its_own_error(testing):
    # The reported length is only a promise: the items are what counts, so a length far
    # beyond memory must not turn into an internal fault before the first item is read.
    class Liar:
        def __len__(self):
            return 2**62

        def __getitem__(self, i):
            raise IndexError(i)

    with pytest.raises(IndexError):
        testing.signature_probe(0, Liar())


def test_internal_fault_is_a_base_exception_with_a_report(testing, capfd):
    with pytest.raises(BaseException) as err:
        testing.internal_fault("broken invariant")
    assert not isinstance(err.value, Exception)
    assert type(err.value).__name__ == "InternalFault"
    assert str(err.value) == "broken invariant"
    assert "broken invariant" in capfd.readouterr().err


def test_bad_alloc_becomes_memory_error(testing):
    with pytest.raises(MemoryError):
        testing.out_of_memory()


def test_float32_array_shape_dtype_values(testing):
    values = [float(i) * 0.5 for i in range(24)]
    array = testing.float32_array(values, [2, 3, 4])
    assert array.shape == (2, 3, 4)
    assert array.dtype == np.float32
    assert array.flags["C_CONTIGUOUS"]
    assert array.ravel().tolist() == values


def test_float32_array_outlives_its_maker(testing):
    array = testing.float32_array([1.0, 2.0, 3.0], [3])
    view = array[1:]
    del array
    gc.collect()
    garbage = [testing.float32_array([9.0] * 3, [3]) for _ in range(100)]
    assert view.tolist() == [2.0, 3.0]
    del garbage


def test_float32_array_empty_and_mismatched(testing):
    empty = testing.float32_array([], [0, 7])
    assert empty.shape == (0, 7) and empty.dtype == np.float32
    with pytest.raises(BaseException) as err:
        testing.float32_array([1.0, 2.0], [3])
    assert type(err.value).__name__ == "InternalFault"


# NumPy's table is looked up once per process, so each case runs in a fresh interpreter. The
# version string is faked and the multiarray module of the other layout is planted with the real
# capsule (or with a non-capsule) to show which module the lookup reads.
NUMPY_CASE = """
import sys, types
import numpy
import numpy.core.multiarray as real
import kestavor_pybind_testing as testing
version, module, value = sys.argv[1:]
numpy.__version__ = version
if module != "-":
    fake = types.ModuleType(module)
    fake._ARRAY_API = real._ARRAY_API if value == "capsule" else value
    sys.modules[module] = fake
try:
    print(testing.float32_array([1.0, 2.0], [2]).tolist())
except BaseException as e:
    print(type(e).__name__, e)
"""


@pytest.mark.parametrize(
    "version,module,value,expected",
    [
        ("2.1.0", "numpy._core.multiarray", "capsule", "[1.0, 2.0]"),
        ("2.0.0rc1", "numpy._core.multiarray", "none",
         "InternalFault NumPy C-API table unavailable: numpy._core.multiarray._ARRAY_API is not a "
         "capsule"),
        ("1.26.4", "numpy.core.multiarray", "none",
         "InternalFault NumPy C-API table unavailable: numpy.core.multiarray._ARRAY_API is not a "
         "capsule"),
        ("1.26.4", "numpy._core.multiarray", "none", "[1.0, 2.0]"),
    ],
)
def test_numpy_table_comes_from_the_layout_of_the_major_version(version, module, value,
                                                                 expected):
    if not np.__version__.startswith("1."):
        pytest.skip("the planted capsule is read from numpy.core")
    out = subprocess.run([sys.executable, "-c", NUMPY_CASE, version, module, value],
                         capture_output=True, text=True, env=os.environ, check=True)
    assert out.stdout.strip() == expected


# ---- References and memory released on every path ------------------------------------------

def _calls(kp, testing):
    """(name, call) for every callable of the module's own classes and functions, on success
    and on each kind of failure."""
    hand = kp.PyBettingState([1000, 1000, 1000], seed=4)
    unit, building, star, node, item = testing.snapshot_samples()

    class Reenter:
        def __index__(self):
            hand.total_pot()  # conflicts with the running exclusive call
            return 0

    return [
        ("new", lambda: kp.PyBettingState([1000, 1000, 1000], seed=4)),
        ("new keywords", lambda: kp.PyBettingState(bankrolls=(1000,) * 3, num_players=2,
                                                   human_index=1, seed=9)),
        ("new ValueError", lambda: kp.PyBettingState([1000], num_players=3)),
        ("new TypeError", lambda: kp.PyBettingState("abc")),
        ("new OverflowError", lambda: kp.PyBettingState([1000, 2**40])),
        ("new unexpected keyword", lambda: kp.PyBettingState([1000], foo=1)),
        ("new missing", lambda: kp.PyBettingState()),
        ("process_action", lambda: kp.PyBettingState([1000] * 3).process_action("Raise", 50)),
        ("process_action ValueError", lambda: hand.process_action("check")),
        ("process_action conflict", lambda: hand.process_action("call", Reenter())),
        ("start_new_round", lambda: kp.PyBettingState([1000] * 3).start_new_round(seed=3)),
        ("calculate_pots", hand.calculate_pots),
        ("distribute_pot", lambda: hand.distribute_pot([0, 1, 2], [10, 0, 0])),
        ("distribute_pot TypeError", lambda: hand.distribute_pot([0], "1")),
        ("distribute_winnings", lambda: hand.distribute_winnings((2, 0, 1))),
        ("distribute_winnings bad item", lambda: hand.distribute_winnings([0, "x"])),
        ("total_pot", hand.total_pot),
        ("call_amount", hand.call_amount),
        ("is_player_turn", lambda: hand.is_player_turn(player_index=1)),
        ("is_player_turn OverflowError", lambda: hand.is_player_turn(-1)),
        ("players", hand.players),
        ("attributes", lambda: (hand.action_index, hand.current_bet, hand.small_blind_seat,
                                hand.big_blind_seat, hand.round_complete)),
        ("game_specs", kp.game_specs),
        ("economy_constants", kp.economy_constants),
        ("ai_bet_action TypeError", lambda: kp.ai_bet_action(hand, hand, 0, 2, 0, 0, 0)),
        ("ai_bet_action missing", lambda: kp.ai_bet_action(game=hand)),
        ("snapshot constructor", lambda: kp.PyUnit(1, x=2)),
        ("snapshot objects", testing.snapshot_samples),
        ("snapshot attributes", lambda: [getattr(o, a) for o in (unit, building, star, node, item)
                                         for a in dir(o) if not a.startswith("_")]),
        ("LocalGame TypeError", lambda: kp.LocalGame(2, seed="x")),
        ("hook error re-created", lambda: kp.PyBettingState([1000], seed=Hook(OwnOverflow, "x"))),
        ("hook error as a cause",
         lambda: kp.PyBettingState([1000], seed=Hook(TwoArgTypeError, "x", 1))),
        ("surrogate str", lambda: hand.process_action("\ud800")),
        ("surrogate keyword", lambda: kp.PyBettingState([1000], **{"\ud800": 1})),
        ("instance without its value", lambda: testing.bare_instance(kp.PyBettingState).players()),
        ("float32_array", lambda: testing.float32_array([1.0] * 12, [3, 4])),
        ("internal fault", lambda: testing.internal_fault("x")),
        ("matching and conversion", lambda: testing.signature_probe(1, (2, 3), d=0.5)),
    ]


def test_repeated_calls_keep_no_python_objects(kp, testing, capfd):
    # Every call, also a failing one, must release what it made: a leaked reference of any kind
    # shows as a block that stays allocated per call.
    calls = 2000
    grown = {}
    for name, call in _calls(kp, testing):
        def run(times):
            for _ in range(times):
                try:
                    call()
                except BaseException:
                    pass
        run(100)
        gc.collect()
        before = sys.getallocatedblocks()
        run(calls)
        gc.collect()
        grown[name] = sys.getallocatedblocks() - before
    capfd.readouterr()  # the "[bet]" lines and fault reports
    assert {name: g for name, g in grown.items() if g > calls // 10} == {}


def _resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc")
def test_destroyed_objects_release_their_cpp_values(kp, testing):
    # Values the Python allocator does not see: a hand of 100000 seats (a few MB of seat
    # records) and a 4 MB array buffer; 30 of each kept would add well over 100 MB.
    bankrolls = [1000] * 100_000
    values = [0.5] * 1_000_000

    def churn():
        for _ in range(30):
            hand = kp.PyBettingState(bankrolls)
            del hand
            array = testing.float32_array(values, [1000, 1000])
            del array

    churn()
    gc.collect()
    before = _resident_bytes()
    churn()
    gc.collect()
    assert _resident_bytes() - before < 32 * 1024 * 1024


# ---- Classes that callers cannot change, instances that must hold their value ---------------

def _replace_new(cls):
    # The reproducer: a __new__ that hands out an instance whose value was never constructed.
    cls.__new__ = staticmethod(lambda c, *a, **k: object.__new__(c))


# Per class: a use of an instance that reads its value (for the environment, the reproducer's
# reset() then step_submitted()), and a call that must still work once the class was attacked.
CLASS_CASES = [
    ("KestavorEnv", lambda o: (o.reset(), o.step_submitted()),
     lambda kp: kp.KestavorEnv(1).max_units()),
    ("LocalGame", lambda o: o.step(), lambda kp: kp.LocalGame(2).step()),
    ("PyUnit", lambda o: o.hp, None),
    ("PyBuilding", lambda o: o.upgrades, None),
    ("PyStar", lambda o: o.tier, None),
    ("PyResourceNode", lambda o: o.richness, None),
    ("PyDroppedItem", lambda o: o.description, None),
    ("PyBettingState", lambda o: o.total_pot(), lambda kp: kp.PyBettingState([100, 100]).players()),
]


def _class_copies(kp, testing, name):
    """The module's class of that name and, for a snapshot class, the test module's own copy."""
    copies = [getattr(kp, name)]
    copies += [type(o) for o in testing.snapshot_samples() if type(o).__name__ == name]
    return copies


@pytest.mark.parametrize("name,use,still_works", CLASS_CASES)
def test_classes_are_immutable(kp, testing, name, use, still_works):
    for cls in _class_copies(kp, testing, name):
        attacks = [_replace_new, lambda c: setattr(c, "extra", 1), lambda c: delattr(c, "__doc__"),
                   lambda c: setattr(c, "__module__", "elsewhere")]
        for attack in attacks:
            with pytest.raises(TypeError, match="immutable type"):
                attack(cls)
        with pytest.raises(TypeError, match="is not safe"):
            object.__new__(cls)
        assert cls.__module__ == "kestavor_pybind"
    if still_works is not None:
        still_works(kp)
    else:
        with pytest.raises(TypeError, match=f"^No constructor defined for {name}$"):
            getattr(kp, name)()


def test_the_internal_fault_type_is_immutable(testing, capfd):
    with pytest.raises(BaseException) as err:
        testing.internal_fault("x")
    fault = type(err.value)
    with pytest.raises(TypeError, match="immutable type"):
        fault.__init__ = lambda self, *a: None
    assert (fault.__module__, fault.__name__, fault.__bases__) == (
        "kestavor_pybind", "InternalFault", (BaseException,))
    capfd.readouterr()


@pytest.mark.parametrize("name,use,still_works", CLASS_CASES)
def test_an_instance_without_its_value_is_refused(kp, testing, name, use, still_works):
    for cls in _class_copies(kp, testing, name):
        bare = testing.bare_instance(cls)
        with pytest.raises(TypeError, match=f"^uninitialised {name} object$"):
            use(bare)
        del bare  # the value that was never constructed is not destroyed either
        gc.collect()


def test_an_instance_without_its_value_is_refused_as_an_argument(kp, testing):
    game, hand = kp.LocalGame(2), kp.PyBettingState([1000, 1000])
    with pytest.raises(TypeError, match="^argument 'game': uninitialised LocalGame object$"):
        kp.ai_bet_action(testing.bare_instance(kp.LocalGame), hand, 0, 2, 0, 0, 0)
    with pytest.raises(TypeError,
                       match="^argument 'betting': uninitialised PyBettingState object$"):
        kp.ai_bet_action(game, testing.bare_instance(kp.PyBettingState), 0, 2, 0, 0, 0)


# ---- Argument errors --------------------------------------------------------------------------

class TwoArgTypeError(TypeError):
    """A caller's exception class whose constructor takes more than one message."""

    def __init__(self, message, code):
        super().__init__(message)
        self.code = code


class OwnOverflow(OverflowError):
    pass


class Hook:
    """Raises cls(*args) from the conversion hook that a parameter's type calls (a new one each
    time, so that no cycle keeps it alive)."""

    def __init__(self, cls, *args):
        self.cls, self.args = cls, args

    def __index__(self):
        raise self.cls(*self.args)

    def __float__(self):
        raise self.cls(*self.args)

    def __len__(self):
        return 1

    def __getitem__(self, i):
        raise self.cls(*self.args)


ENCODE = "'utf-8' codec can't encode character '\\ud800' in position 0: surrogates not allowed"


def _upgrade(name):
    return [{"type": "upgrade", "building_id": 0, "upgrade": name}]


# (case, call on (kp, a LocalGame, a KestavorEnv after reset), exception class, whole message,
# __cause__: None, "hook" (the very exception the hook raised) or an exception class)
ARGUMENT_ERRORS = [
    ("surrogate in a str argument", lambda kp, game, env: kp.LocalGame(2, win_condition="\ud800"),
     TypeError, "argument 'win_condition': " + ENCODE, UnicodeEncodeError),
    ("surrogate in a method's str argument",
     lambda kp, game, env: kp.PyBettingState([100, 100]).process_action("\ud800"),
     TypeError, "argument 'action': " + ENCODE, UnicodeEncodeError),
    ("surrogate in a dict string value", lambda kp, game, env: game.submit(0, [{"type": "\ud800"}]),
     TypeError, ENCODE, UnicodeEncodeError),
    ("surrogate in a keyword name", lambda kp, game, env: kp.LocalGame(2, **{"\ud800": 1}),
     TypeError, "LocalGame.__new__() got an unexpected keyword argument '\\ud800'", None),
    ("NUL in a keyword name",
     lambda kp, game, env: kp.PyBettingState([100, 100], **{"se\x00ed": 1}),
     TypeError, "PyBettingState.__new__() got an unexpected keyword argument 'se\\x00ed'", None),
    ("NUL in a command type", lambda kp, game, env: game.submit(0, [{"type": "move\x00x"}]),
     ValueError, "unknown command type: 'move\\x00x'", None),
    ("NUL in an upgrade name", lambda kp, game, env: env.step_direct(_upgrade("Armor\x00")),
     ValueError, "unknown upgrade: 'Armor\\x00'", None),
    ("__index__ raising a class that takes two arguments",
     lambda kp, game, env: kp.LocalGame(2, seed=Hook(TwoArgTypeError, "no seed", 7)),
     TypeError, "argument 'seed': no seed", "hook"),
    ("__index__ raising a class that takes the message",
     lambda kp, game, env: game.is_defeated(Hook(OwnOverflow, "too big\x00!")),
     OwnOverflow, "argument 'player_idx': too big\x00!", None),
    ("__float__ raising a class that takes two arguments",
     lambda kp, game, env: env.terrain_at(0.0, Hook(TwoArgTypeError, "no y", 1)),
     TypeError, "argument 'y': no y", "hook"),
    ("__getitem__ of a sequence raising a class that takes two arguments",
     lambda kp, game, env: kp.PyBettingState(Hook(TwoArgTypeError, "no chips", 2)),
     TypeError, "argument 'bankrolls': no chips", "hook"),
]


@pytest.fixture(scope="module")
def arg_targets(kp):
    env = kp.KestavorEnv(1, flat_terrain=True)
    env.reset(seed=1, return_obs=False)
    return kp.LocalGame(2, flat_terrain=True), env


@pytest.mark.parametrize("case,call,kind,message,cause", ARGUMENT_ERRORS,
                         ids=[case[0] for case in ARGUMENT_ERRORS])
def test_argument_errors(kp, arg_targets, case, call, kind, message, cause):
    game, env = arg_targets
    with pytest.raises(BaseException) as err:
        call(kp, game, env)
    assert type(err.value) is kind
    assert str(err.value) == message
    if cause is None:
        assert err.value.__cause__ is None
    elif cause == "hook":
        original = err.value.__cause__
        assert type(original) is TwoArgTypeError
        assert message == message.split(": ")[0] + ": " + str(original)
        assert original.__traceback__ is not None  # where the hook raised it
    else:
        assert type(err.value.__cause__) is cause


def test_a_recreated_exception_keeps_its_chaining(kp):
    def chained():
        try:
            raise KeyError("inner")
        except KeyError as inner:
            raise OwnOverflow("outer") from inner

    class Chained:
        def __index__(self):
            chained()

    with pytest.raises(OwnOverflow) as err:
        kp.LocalGame(2, seed=Chained())
    assert str(err.value) == "argument 'seed': outer"
    assert type(err.value.__cause__) is KeyError and err.value.__suppress_context__
