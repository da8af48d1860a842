"""The module object, its names and constants, and the class machinery shared by every class."""

import inspect
import sys

import pytest

CLASSES = ["KestavorEnv", "LocalGame", "PyUnit", "PyBuilding", "PyStar", "PyResourceNode",
           "PyDroppedItem", "PyBettingState"]
FUNCTIONS = ["economy_constants", "game_specs", "ai_bet_action"]
CONSTANTS = [
    ("STARTING_BANKROLL", int, 1000),
    ("SMALL_BLIND", int, 50),
    ("BIG_BLIND", int, 100),
    ("MIN_RAISE", int, 100),
    ("MAX_MULLIGAN_CARDS", int, 2),
    ("MAX_UNITS", int, 512),
    ("MAX_PLAYERS", int, 8),
    ("MAX_BUILDINGS", int, 8),
    ("MAX_STARS", int, 16),
    ("MAX_RESOURCE_NODES", int, 32),
    ("MAX_DROPPED_ITEMS", int, 32),
    ("WORLD_WIDTH", float, 2500.0),
    ("WORLD_HEIGHT", float, 2500.0),
]


def test_all_lists_every_name_in_registration_order(kp):
    assert kp.__all__ == CLASSES + FUNCTIONS + [name for name, _, _ in CONSTANTS]
    assert len(kp.__all__) == 24
    for name in kp.__all__:
        assert hasattr(kp, name)


@pytest.mark.parametrize("name", FUNCTIONS)
def test_functions_are_builtins_of_the_module(kp, name):
    function = getattr(kp, name)
    assert type(function).__name__ == "builtin_function_or_method"
    assert function.__name__ == name
    assert function.__module__ == "kestavor_pybind"
    assert function.__self__ is kp


def test_module_docstring_is_empty(kp):
    assert kp.__doc__ == ""


@pytest.mark.parametrize("name,kind,value", CONSTANTS)
def test_constants_have_their_types_and_values(kp, name, kind, value):
    constant = getattr(kp, name)
    assert type(constant) is kind
    assert constant == value


def test_reimport_returns_the_same_module_object(kp):
    saved = sys.modules.pop("kestavor_pybind")
    try:
        import kestavor_pybind as again

        assert again is saved
    finally:
        sys.modules["kestavor_pybind"] = saved


def test_second_interpreter_is_refused(kp):
    interpreters = pytest.importorskip("_xxsubinterpreters")
    interp = interpreters.create()
    try:
        code = (
            "try:\n"
            "    import kestavor_pybind\n"
            "except ImportError as e:\n"
            "    assert 'sub-interpreters' in str(e)\n"
            "else:\n"
            "    raise AssertionError('imported into a second interpreter')\n"
        )
        interpreters.run_string(interp, code)
    finally:
        interpreters.destroy(interp)


@pytest.mark.parametrize("name", CLASSES)
def test_classes_have_bare_names_and_derive_from_object(kp, name):
    cls = getattr(kp, name)
    assert cls.__name__ == name
    assert cls.__qualname__ == name
    assert cls.__bases__ == (object,)


@pytest.mark.parametrize("name", CLASSES)
def test_classes_cannot_be_subclassed(kp, name):
    cls = getattr(kp, name)
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_constructor_text_signatures(kp):
    assert str(inspect.signature(kp.LocalGame)) == (
        "(num_players, seed=0, ai_seats=Ellipsis, flat_terrain=False, symmetric_map=False, "
        "resource_nodes=None, star_count=None, win_condition='buildings', "
        "starting_resources=None, no_fow=False)"
    )
    assert list(inspect.signature(kp.KestavorEnv).parameters) == [
        "num_games", "flat_terrain", "symmetric_map", "resource_nodes", "star_count",
        "win_condition", "starting_units", "starting_resources", "base_income", "builtin_ai",
        "builtin_ai_handicap", "no_fow", "num_players", "ai_seats", "max_units",
    ]


def test_class_docstrings_follow_the_signature(kp):
    assert kp.KestavorEnv.__doc__.startswith(
        "RL training environment: N-seat (2..=8) RTS games with numpy observations.")
    assert "Observation schema (0.8.0, owner-banked):" in kp.KestavorEnv.__doc__
    assert kp.LocalGame.__doc__.startswith(
        "N-player (2..=8) offline RTS substrate for SDK bots \u2014 each seat gets the\n"
        "same per-seat JSON observation the live server sends.")


def test_wrong_argument_type_names_the_parameter(kp):
    with pytest.raises(TypeError) as err:
        kp.LocalGame(2, seed="x")
    assert str(err.value).startswith("argument 'seed': ")
    with pytest.raises(OverflowError) as err:
        kp.LocalGame(2, seed=-1)
    assert str(err.value).startswith("argument 'seed': ")


@pytest.mark.parametrize(
    "call,message",
    [
        (lambda kp: kp.LocalGame(), "LocalGame.__new__() missing 1 required positional "
                                    "argument: 'num_players'"),
        (lambda kp: kp.LocalGame(2, bogus=1), "LocalGame.__new__() got an unexpected keyword "
                                              "argument 'bogus'"),
        (lambda kp: kp.LocalGame(2, num_players=2), "LocalGame.__new__() got multiple values for "
                                                    "argument 'num_players'"),
        (lambda kp: kp.LocalGame(*range(11)), "LocalGame.__new__() takes from 1 to 10 "
                                              "positional arguments but 11 were given"),
    ],
)
def test_argument_matching_errors(kp, call, message):
    with pytest.raises(TypeError) as err:
        call(kp)
    assert str(err.value) == message


def test_module_attributes_follow_all(kp):
    assert [name for name in vars(kp) if not name.startswith("__")] == kp.__all__
    assert all(type(name) is str for name in kp.__all__)
    assert not hasattr(kp, "InternalFault")  # raised, never exported


def test_instances_take_no_part_in_cycle_collection(kp, testing):
    import gc

    objects = [kp.PyBettingState([1000, 1000]), kp.KestavorEnv(1), kp.LocalGame(2),
               *testing.snapshot_samples()]
    for obj in objects:
        assert not gc.is_tracked(obj)
        assert type(obj).__flags__ & (1 << 14) == 0  # Py_TPFLAGS_HAVE_GC
        assert type(obj).__dictoffset__ == 0 and type(obj).__weakrefoffset__ == 0
