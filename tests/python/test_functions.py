"""Module functions: the chip-economy constants, the static rules tables and the built-in
betting decision."""

import inspect
import re

import numpy as np
import pytest


def f32(value):
    """A 32-bit float widened to a Python float, as the module hands floats over."""
    return float(np.float32(value))


MOVE_UPGRADES = ["spawn_rate", "weapon_damage", "armor", "move_speed"]

EXPECTED_SPECS = {
    "units": {
        "square": {"type_id": 0, "max_hp": 100, "attack": 15, "speed": 1.5, "cost": 75,
                   "production_ticks": 48, "attack_range": 3.0, "vision": 160.0,
                   "building_damage_mult": 2.0, "beats": "triangle"},
        "circle": {"type_id": 1, "max_hp": 60, "attack": 12, "speed": 1.875, "cost": 75,
                   "production_ticks": 48, "attack_range": 105.0, "vision": 130.0,
                   "building_damage_mult": f32(0.2), "beats": "square"},
        "triangle": {"type_id": 2, "max_hp": 100, "attack": 15, "speed": 3.125, "cost": 100,
                     "production_ticks": 48, "attack_range": 3.0, "vision": 200.0,
                     "building_damage_mult": f32(0.2), "beats": "circle"},
    },
    "rps": {"win_mult": 1.5, "lose_mult": 0.5, "neutral_mult": 1.0},
    "buildings": {
        "squarracks": {"kind_id": 0, "max_hp": 1500, "is_military": True, "produces": "square",
                       "vision": 140.0, "valid_upgrades": MOVE_UPGRADES},
        "circhery": {"kind_id": 1, "max_hp": 1500, "is_military": True, "produces": "circle",
                     "vision": 140.0, "valid_upgrades": MOVE_UPGRADES[:3]},
        "triables": {"kind_id": 2, "max_hp": 1500, "is_military": True, "produces": "triangle",
                     "vision": 140.0, "valid_upgrades": MOVE_UPGRADES},
        "hematite": {"kind_id": 3, "max_hp": 1500, "is_military": False, "produces": None,
                     "vision": 140.0, "valid_upgrades": ["mining_rate", "healing_aura"]},
        "arrow_tower": {"kind_id": 4, "max_hp": 800, "is_military": False, "produces": None,
                        "vision": 200.0, "valid_upgrades": [], "fire_range": 180.0,
                        "arrow_count": 3, "arrow_damage": 15, "fire_cooldown": 24},
    },
    "upgrades": {
        "spawn_rate": {"index": 0, "base_cost": 150, "max_level": None, "per_level": f32(0.15),
                       "effect": "production interval -15% per level (floor 0.30x)"},
        "weapon_damage": {"index": 1, "base_cost": 200, "max_level": None, "per_level": f32(0.1),
                          "effect": "attack +10% per level"},
        "armor": {"index": 2, "base_cost": 200, "max_level": None, "per_level": 2.0,
                  "effect": "flat damage reduction +2 per level"},
        "move_speed": {"index": 3, "base_cost": 250, "max_level": None, "per_level": f32(0.08),
                       "effect": "move speed +8% per level"},
        "mining_rate": {"index": 4, "base_cost": 100, "max_level": None, "per_level": 0.25,
                        "effect": "hematite income +25% per level"},
        "healing_aura": {"index": 5, "base_cost": 500, "max_level": 1, "per_level": 0.0,
                         "effect": "enables base healing aura (one-time)"},
    },
    "economy": {"starting_bankroll": 1000, "small_blind": 50, "big_blind": 100, "min_raise": 100,
                "starting_hematite": 200, "spawn_cost_per_tick": 3},
    "world": {"width": 2500.0, "height": 2500.0, "unit_radius": 5.0, "building_radius": 25.0,
              "capture_radius": 120.0, "terrain_cell_size": 20.0},
}


def key_orders(value):
    """Every dict's key order, recursively, so that order differences show."""
    if isinstance(value, dict):
        return [list(value)] + [key_orders(v) for v in value.values()]
    return None


def types_of(value):
    if isinstance(value, dict):
        return {k: types_of(v) for k, v in value.items()}
    if isinstance(value, list):
        return [types_of(v) for v in value]
    return type(value)


def test_economy_constants(kp):
    result = kp.economy_constants()
    assert result == {"starting_bankroll": 1000, "small_blind": 50, "big_blind": 100,
                      "min_raise": 100}
    assert list(result) == ["starting_bankroll", "small_blind", "big_blind", "min_raise"]
    assert all(type(v) is int for v in result.values())


def test_game_specs_tables(kp):
    specs = kp.game_specs()
    assert specs == EXPECTED_SPECS
    assert key_orders(specs) == key_orders(EXPECTED_SPECS)
    assert types_of(specs) == types_of(EXPECTED_SPECS)


def test_game_specs_floats_are_widened_single_precision(kp):
    specs = kp.game_specs()
    mult = specs["units"]["circle"]["building_damage_mult"]
    assert mult != 0.2 and mult == 0.20000000298023224
    assert mult == pytest.approx(0.2)
    assert specs["upgrades"]["spawn_rate"]["per_level"] == 0.15000000596046448


def test_game_specs_max_levels_and_tower_only_keys(kp):
    specs = kp.game_specs()
    levels = {k: v["max_level"] for k, v in specs["upgrades"].items()}
    assert levels == {"spawn_rate": None, "weapon_damage": None, "armor": None,
                      "move_speed": None, "mining_rate": None, "healing_aura": 1}
    assert specs["buildings"]["arrow_tower"]["valid_upgrades"] == []
    assert [k for k, v in specs["buildings"].items() if "fire_range" in v] == ["arrow_tower"]


def test_game_specs_returns_fresh_dicts(kp):
    first = kp.game_specs()
    first["units"]["square"]["cost"] = 0
    first["buildings"]["hematite"]["valid_upgrades"].append("x")
    del first["world"]
    second = kp.game_specs()
    assert second == EXPECTED_SPECS
    assert second is not first


def test_function_signatures_and_docs(kp):
    assert str(inspect.signature(kp.economy_constants)) == "()"
    assert str(inspect.signature(kp.game_specs)) == "()"
    assert str(inspect.signature(kp.ai_bet_action)) == (
        "(game, betting, actor, num_players, betting_round_num, action_seq_in_round, map_seed)")
    assert kp.economy_constants.__doc__ == (
        "economy_constants() -> dict of the canonical chip-economy values (betting).\n"
        "Single source of truth shared with the live match-server.")
    assert kp.game_specs.__doc__ == (
        "game_specs() -> dict: static rules tables (units, rps, buildings, upgrades,\n"
        "economy, world). Immutable for every match; fetch once.")
    assert kp.ai_bet_action.__doc__.splitlines()[-1] == (
        "(map_seed, betting_round_num, action_seq_in_round, actor).")
    assert kp.ai_bet_action.__doc__ == (
        "Built-in AI betting decision for `actor`, using the SHARED engine logic the\n"
        "ranked match-server uses (`BettingState::ai_bet_action`) \u2014 so offline AI\n"
        'opponents bet exactly like online. Returns one of: "call", "fold", "allin",\n'
        'or "raise:<amount>". `game` supplies the live scoreboard + board state,\n'
        "`betting` the pot/stacks. Deterministic given\n"
        "(map_seed, betting_round_num, action_seq_in_round, actor).")
    with pytest.raises(TypeError):
        kp.game_specs(1)


@pytest.fixture
def hand(kp):
    return kp.PyBettingState([1000, 1000])


@pytest.mark.parametrize(
    "make_args,kind,prefix",
    [
        (lambda kp, h: (h, h, 0, 2, 0, 0, 0), TypeError, "argument 'game': "),
        (lambda kp, h: (None, h, 0, 2, 0, 0, 0), TypeError, "argument 'game': "),
    ],
)
def test_ai_bet_action_argument_errors(kp, hand, make_args, kind, prefix):
    with pytest.raises(kind) as err:
        kp.ai_bet_action(*make_args(kp, hand))
    assert str(err.value).startswith(prefix)
    assert "cannot be converted to 'LocalGame'" in str(err.value)


def test_ai_bet_action_argument_matching(kp, hand):
    with pytest.raises(TypeError, match=r"ai_bet_action\(\) missing 5 required positional "
                                        r"arguments: 'actor', 'num_players', "
                                        r"'betting_round_num', 'action_seq_in_round', and "
                                        r"'map_seed'"):
        kp.ai_bet_action(hand, hand)
    with pytest.raises(TypeError, match="unexpected keyword argument 'seed'"):
        kp.ai_bet_action(hand, hand, 0, 2, 0, 0, 0, seed=1)


# The decision itself, on a fresh game through the test module (the same core call and text
# form that ai_bet_action uses).
DECISION = re.compile(r"^(fold|call|allin|raise:\d+)$")


def test_decision_text_and_determinism(testing):
    answers = [testing.bet_decision([1000, 1000], actor, 2, rnd, seq, 11)
               for actor in range(2) for rnd in range(4) for seq in range(6)]
    assert all(DECISION.match(a) for a in answers)
    again = [testing.bet_decision([1000, 1000], actor, 2, rnd, seq, 11)
             for actor in range(2) for rnd in range(4) for seq in range(6)]
    assert answers == again


def test_decision_never_raises_in_the_first_two_rounds(testing):
    for seed in range(40):
        for rnd in (0, 1):
            for calls in (0, 1):
                answer = testing.bet_decision([1000, 1000], calls, 2, rnd, seed, seed,
                                              calls=calls)
                assert not answer.startswith("raise")


def test_decision_words_are_accepted_by_process_action(kp, testing):
    for seed in range(30):
        answer = testing.bet_decision([1000, 1000], 0, 2, 2 + seed % 3, seed, seed * 7)
        word, _, amount = answer.partition(":")
        hand = kp.PyBettingState([1000, 1000])
        hand.process_action(word, int(amount or 0))


def test_decision_for_a_seat_outside_the_hand_is_an_internal_fault(testing):
    with pytest.raises(BaseException) as err:
        testing.bet_decision([1000, 1000], 2, 2, 0, 0, 0)
    assert type(err.value).__name__ == "InternalFault"


def test_economy_constants_returns_fresh_dicts(kp):
    first = kp.economy_constants()
    first["small_blind"] = 0
    second = kp.economy_constants()
    assert second is not first and second["small_blind"] == 50


# ---- ai_bet_action on a LocalGame ----------------------------------------------------------

@pytest.fixture
def game(kp):
    g = kp.LocalGame(2, seed=5, ai_seats=[0, 1])
    for _ in range(30):
        g.step()
    return g


@pytest.mark.parametrize(
    "change,kind,prefix",
    [
        (dict(betting="game"), TypeError, "argument 'betting': 'LocalGame' object cannot be "
                                          "converted to 'PyBettingState'"),
        (dict(actor=-1), OverflowError, "argument 'actor': "),
        (dict(num_players=-1), OverflowError, "argument 'num_players': "),
        (dict(betting_round_num=2**32), OverflowError, "argument 'betting_round_num': "),
        (dict(action_seq_in_round=-1), OverflowError, "argument 'action_seq_in_round': "),
        (dict(map_seed=2**64), OverflowError, "argument 'map_seed': "),
        (dict(map_seed="1"), TypeError, "argument 'map_seed': "),
    ],
)
def test_ai_bet_action_conversion_errors_name_the_argument(kp, game, hand, change, kind, prefix):
    args = dict(game=game, betting=hand, actor=0, num_players=2, betting_round_num=0,
                action_seq_in_round=0, map_seed=5)
    args.update({k: (game if v == "game" else v) for k, v in change.items()})
    with pytest.raises(kind) as err:
        kp.ai_bet_action(**args)
    assert str(err.value).startswith(prefix)


def test_ai_bet_action_reads_without_changing(kp, game, hand):
    before = (hand.players(), hand.total_pot(), hand.action_index, game.current_tick(),
              game.observe(0))
    answers = {kp.ai_bet_action(game, hand, hand.action_index, 2, rnd, seq, 5)
               for rnd in range(2, 5) for seq in range(3)}
    assert all(DECISION.match(a) for a in answers)
    assert (hand.players(), hand.total_pot(), hand.action_index, game.current_tick(),
            game.observe(0)) == before


def test_ai_bet_action_for_a_seat_outside_the_hand_is_an_internal_fault(kp, game, hand, capfd):
    with pytest.raises(BaseException) as err:
        kp.ai_bet_action(game, hand, 2, 2, 0, 0, 5)
    assert type(err.value).__name__ == "InternalFault"
    capfd.readouterr()
    assert kp.ai_bet_action(game, hand, 0, 2, 0, 0, 5)  # both objects usable again


def test_ai_bet_action_conflicts_with_an_exclusive_call_on_either_object(kp, game, hand):
    seen = []

    class Hook:
        def __index__(self):
            try:
                kp.ai_bet_action(game, hand, 0, 2, 0, 0, 5)
            except RuntimeError as e:
                seen.append(e)
            return 0

    hand.process_action("raise", Hook())  # the hand is held exclusively
    tick = game.current_tick()
    game.step(folded=[Hook()])  # the game is held exclusively
    assert len(seen) == 2
    assert game.current_tick() == tick + 1


def test_ai_bet_action_runs_inside_shared_calls(kp, game, hand):
    answers = []

    class Hook:
        def __index__(self):
            answers.append(kp.ai_bet_action(game, hand, 0, 2, 0, 0, 5))
            return 0

    hand.is_player_turn(Hook())
    game.is_defeated(Hook())
    assert len(answers) == 2 and answers[0] == answers[1]


def test_repeated_ai_bet_action_keeps_no_python_objects(kp, game, hand):
    import gc
    import sys

    def run(times):
        for i in range(times):
            kp.ai_bet_action(game, hand, i % 2, 2, i % 5, i % 7, 5)
            try:
                kp.ai_bet_action(game, hand, 0, 2, 0, -1, 5)
            except OverflowError:
                pass

    run(100)
    gc.collect()
    before = sys.getallocatedblocks()
    run(2000)
    gc.collect()
    assert sys.getallocatedblocks() - before < 200
