"""LocalGame: construction and its errors, submitting and stepping, folds and finishing ranks,
observations, fog, the item mulligan, the access guard, and the betting decision on a game."""

import inspect
import json
import struct

import pytest

OBS_KEYS = [
    "tick", "player_slot", "resources", "my_units", "my_buildings", "enemy_units",
    "enemy_buildings", "resource_nodes", "stars", "dropped_items", "items_collected",
    "game_over", "winner_slot", "scores", "my_score", "elapsed_ticks",
]
ITEM_KEYS = ["kind_id", "unit_type", "value_f", "value_i", "rarity"]
# Which payload fields each item kind carries: (unit type, fraction, points).
KINDS_WITH_UNIT_TYPE = {2, 3, 4, 5, 6, 10}
KINDS_WITH_FRACTION = {2, 3, 5, 6, 7, 8, 11, 14}
KINDS_WITH_POINTS = {4, 12, 13}


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def is_internal_fault(exc):
    return isinstance(exc, BaseException) and not isinstance(exc, Exception)


@pytest.fixture
def game(kp):
    return kp.LocalGame(2, seed=11)


def obs(g, seat):
    return json.loads(g.observe(seat))


# ---- construction ---------------------------------------------------------------------------

UNITS_MESSAGE = (
    "LocalGame does not support win_condition='units' (it cannot pre-place units, so the game "
    "is an instant draw); use KestavorEnv(win_condition='units', starting_units=N) for "
    "skirmishes"
)

CONSTRUCTION_ERRORS = [
    # (kwargs, exception, message start or exact message)
    ({"win_condition": "units"}, ValueError, UNITS_MESSAGE),
    ({"seed": "x"}, TypeError, "argument 'seed': "),
    ({"seed": -1}, OverflowError, "argument 'seed': "),
    ({"ai_seats": "01"}, TypeError, "argument 'ai_seats': "),
    ({"ai_seats": 1}, TypeError, "argument 'ai_seats': "),
    ({"ai_seats": [0, -1]}, OverflowError, "argument 'ai_seats': "),
    ({"flat_terrain": 1}, TypeError, "argument 'flat_terrain': "),
    ({"symmetric_map": "yes"}, TypeError, "argument 'symmetric_map': "),
    ({"resource_nodes": 2.5}, TypeError, "argument 'resource_nodes': "),
    ({"star_count": 2**32}, OverflowError, "argument 'star_count': "),
    ({"resource_nodes": 1001}, ValueError,
     "resource_nodes must be at most 1000 (got 1001); far fewer fit the map"),
    ({"resource_nodes": 2**63}, ValueError,
     f"resource_nodes must be at most 1000 (got {2**63}); far fewer fit the map"),
    ({"star_count": 5001}, ValueError,
     "star_count must be at most 5000 (got 5001); far fewer fit the map"),
    ({"star_count": 2**32 - 1}, ValueError,
     f"star_count must be at most 5000 (got {2**32 - 1}); far fewer fit the map"),
    ({"win_condition": 3}, TypeError, "argument 'win_condition': "),
    ({"starting_resources": 2**31}, OverflowError, "argument 'starting_resources': "),
    ({"no_fow": None}, TypeError, "argument 'no_fow': "),
]


@pytest.mark.parametrize("kwargs,exc,message", CONSTRUCTION_ERRORS)
def test_construction_errors(kp, kwargs, exc, message):
    with pytest.raises(exc) as info:
        kp.LocalGame(2, **kwargs)
    text = str(info.value)
    if exc is ValueError:
        assert text == message
    else:
        assert text.startswith(message)


def test_construction_argument_matching(kp):
    with pytest.raises(TypeError):
        kp.LocalGame()
    with pytest.raises(TypeError):
        kp.LocalGame(2, bogus=1)
    with pytest.raises(TypeError):
        kp.LocalGame(2, 0, num_players=2)
    with pytest.raises(OverflowError, match="^argument 'num_players': "):
        kp.LocalGame(-1)


@pytest.mark.parametrize("given,seats", [(0, 2), (1, 2), (2, 2), (3, 3), (8, 8), (20, 8)])
def test_seat_count_is_clamped(kp, given, seats):
    g = kp.LocalGame(given, flat_terrain=True)
    assert g.num_players == seats
    assert len(g.mulligan_hands()) == seats
    assert len(g.finishing_ranks()) == seats
    assert len(obs(g, 0)["scores"]) == seats


def test_num_players_is_read_only(game):
    with pytest.raises(AttributeError):
        game.num_players = 3


def test_other_win_condition_texts_play_the_standard_game(kp):
    g = kp.LocalGame(2, win_condition="whatever", flat_terrain=True)
    assert not g.is_over()
    assert [b["kind"] for b in obs(g, 0)["my_buildings"]].count(0) == 1


def test_symmetric_map_only_for_two_seats(kp):
    def mirrored(g):
        info = g.map_info()
        (x0, y0), (x1, y1) = info["spawn_positions"][:2]
        # The mirror image is computed in 32-bit floats.
        return (x1, y1) == (f32(info["world_width"] - x0), f32(info["world_height"] - y0))

    assert mirrored(kp.LocalGame(1, seed=5, symmetric_map=True))
    assert not mirrored(kp.LocalGame(3, seed=5, symmetric_map=True))



def test_constructor_options_reach_the_game(kp):
    g = kp.LocalGame(2, seed=4, resource_nodes=6, star_count=3, starting_resources=777,
                     flat_terrain=True)
    o = obs(g, 0)
    assert o["resources"] == 777
    assert len(o["resource_nodes"]) == len(g.map_info()["resource_nodes"]) == 6
    assert set(g.map_info()["terrain"]) <= {0}



def test_feature_counts_at_their_bounds_construct(kp):
    g = kp.LocalGame(2, resource_nodes=1000, star_count=5000, no_fow=True)
    # Far fewer than asked fit the map: no more than 198 nodes and 616 stars ever could.
    assert 0 < len(g.map_info()["resource_nodes"]) < 200
    assert 0 < len(obs(g, 0)["stars"]) < 620


def test_bool_arguments_take_numpy_bools(kp):
    numpy = pytest.importorskip("numpy")
    g = kp.LocalGame(2, seed=4, flat_terrain=numpy.bool_(True), no_fow=numpy.bool_(True))
    assert set(g.map_info()["terrain"]) <= {0}
    assert set(g.fow(1)) == {1}


def test_fog_is_computed_for_every_seat_at_creation(kp):
    g = kp.LocalGame(3, seed=7)
    for seat in range(3):
        # A computed grid: the seat sees around its base and nothing of the far corners.
        assert set(g.fow(seat)) == {0, 1}
    assert g.fow(3) == [1] * (125 * 125)  # never computed


def test_map_info_and_fow_geometry(game):
    info = game.map_info()
    assert list(info) == ["world_width", "world_height", "cell_size", "grid_width",
                          "grid_height", "terrain", "spawn_positions", "resource_nodes"]
    assert len(info["spawn_positions"]) == 2
    cells = info["grid_width"] * info["grid_height"]
    assert info["grid_width"] == 125 and info["grid_height"] == 125
    assert len(info["terrain"]) == cells
    f = game.fow(0)
    assert len(f) == cells
    assert set(f) == {0, 1}


# ---- stepping, observing, submitting -------------------------------------------------------



def test_method_docstrings_and_signatures(kp):
    cls = kp.LocalGame
    assert cls.winner_slot.__doc__ == (
        "Winning seat (0-based) or -1 (in progress, or mutual-KO draw).")
    assert cls.observe.__doc__.startswith(
        "observe(player_idx) -> JSON string of the per-seat BotGameObs.")
    assert cls.step.__doc__.startswith("step(folded=[]) -> (game_over, winner_slot).")
    assert cls.finishing_ranks.__doc__.startswith(
        "finishing_ranks(folded=[]) -> list[int]: per-slot finishing position")
    assert cls.fow.__doc__ == (
        "fow(player_idx) -> list[int] flat (grid_height*grid_width) 0/1 visibility")
    assert "Idempotent-unsafe: call exactly once." in cls.mulligan_apply.__doc__
    assert list(inspect.signature(cls.submit).parameters) == ["self", "player_idx", "commands"]
    assert list(inspect.signature(cls.mulligan_reroll).parameters) == ["self", "seat", "indices"]


METHOD_PARAMETERS = {
    "submit": ["player_idx", "commands"], "step": ["folded"], "observe": ["player_idx"],
    "is_over": [], "winner_slot": [], "is_defeated": ["player_idx"],
    "finishing_ranks": ["folded"], "current_tick": [], "map_info": [], "fow": ["player_idx"],
    "mulligan_deal": [], "mulligan_reroll": ["seat", "indices"], "mulligan_apply": [],
    "mulligan_hands": [],
}


def test_members_and_their_text_signatures(kp):
    cls = kp.LocalGame
    methods = {n for n, v in vars(cls).items() if not n.startswith("_") and callable(v)}
    assert methods == set(METHOD_PARAMETERS)
    for name, params in METHOD_PARAMETERS.items():
        assert list(inspect.signature(getattr(cls, name)).parameters) == ["self"] + params
    for name in ("current_tick", "is_over", "mulligan_hands"):
        assert getattr(cls, name).__doc__ is None
    for name in set(METHOD_PARAMETERS) - {"current_tick", "is_over", "mulligan_hands"}:
        assert getattr(cls, name).__doc__
    assert cls.__doc__.startswith(
        "N-player (2..=8) offline RTS substrate for SDK bots \u2014 each seat gets the\n"
        "same per-seat JSON observation the live server sends.")
    assert cls.__text_signature__ == (
        '(num_players, seed=0, ai_seats=..., flat_terrain=False, symmetric_map=False, '
        'resource_nodes=None, star_count=None, win_condition="buildings", '
        'starting_resources=None, no_fow=False)')


def test_fresh_game_observation(game):
    assert game.current_tick() == 0
    assert not game.is_over()
    assert game.winner_slot() == -1
    text = game.observe(0)
    assert " " not in text
    o = json.loads(text)
    assert list(o) == OBS_KEYS
    assert o["tick"] == 0 and o["player_slot"] == 0 and o["resources"] == 200
    assert len(o["my_buildings"]) == 8
    assert all(b["owner"] == 0 for b in o["my_buildings"])
    assert o["game_over"] is False and o["winner_slot"] == -1


def test_short_game_with_submitted_commands(game):
    producer = next(b for b in obs(game, 0)["my_buildings"] if b["kind"] == 0)
    game.submit(0, [{"type": "toggle_spawn", "building_id": producer["id"], "on": True}])
    assert game.step() == (False, -1)
    assert game.current_tick() == 1
    o = obs(game, 0)
    assert next(b for b in o["my_buildings"] if b["id"] == producer["id"])["spawn_toggle"]
    while not obs(game, 0)["my_units"]:
        assert game.step() == (False, -1)
        assert game.current_tick() < 400
    unit = obs(game, 0)["my_units"][0]
    assert unit["unit_type"] == 0 and unit["owner"] == 0
    game.submit(0, [{"type": "move", "unit_id": unit["id"], "x": 1250, "y": 1250}])
    game.step()
    moved = next(u for u in obs(game, 0)["my_units"] if u["id"] == unit["id"])
    assert moved["has_target"] is True
    assert (moved["dest_x"], moved["dest_y"]) == (1250.0, 1250.0)
    assert obs(game, 0)["tick"] == obs(game, 0)["elapsed_ticks"] == game.current_tick()


def test_submit_errors_queue_nothing(game):
    with pytest.raises(ValueError, match="^player_idx out of range$"):
        game.submit(2, [])
    with pytest.raises(TypeError, match="^argument 'commands': .*PyList"):
        game.submit(0, "x")
    with pytest.raises(TypeError, match="^argument 'commands': "):
        game.submit(0, ({"type": "halt", "unit_id": 1},))
    producer = next(b for b in obs(game, 0)["my_buildings"] if b["kind"] == 0)
    good = {"type": "toggle_spawn", "building_id": producer["id"], "on": True}
    with pytest.raises(ValueError, match="^unknown command type: 'bogus'$"):
        game.submit(0, [good, {"type": "bogus"}])
    game.step()
    assert not next(b for b in obs(game, 0)["my_buildings"] if b["kind"] == 0)["spawn_toggle"]


def test_ai_seats_play_and_identical_games_replay(kp):
    def run():
        g = kp.LocalGame(2, seed=21, ai_seats=[1, 9])
        for _ in range(120):
            g.step()
        return g.observe(0), g.observe(1)

    first = run()
    assert first == run()
    assert json.loads(first[1])["my_units"], "the built-in AI produces units"


def test_identical_games_with_identical_commands_agree(kp):
    def run():
        g = kp.LocalGame(2, seed=17, ai_seats=[1])
        trace = [g.mulligan_deal()]
        g.mulligan_apply()
        producer = next(b for b in obs(g, 0)["my_buildings"] if b["kind"] == 0)
        g.submit(0, [{"type": "toggle_spawn", "building_id": producer["id"], "on": True}])
        for t in range(150):
            if t % 25 == 24:
                ids = [u["id"] for u in obs(g, 0)["my_units"]]
                g.submit(0, [{"type": "attack_move", "unit_ids": ids, "x": 1250.0, "y": 900.0}])
            trace.append(g.step())
            trace.append((g.observe(0), g.observe(1), g.fow(0)))
        trace.append(g.step(folded=[1]))
        trace.append((g.observe(0), g.finishing_ranks(folded=[1])))
        return trace

    first = run()
    assert first == run()
    assert first[-2] == (True, 0)


# ---- folds, defeat, finishing ranks --------------------------------------------------------

def test_fold_eliminates_the_seat(game):
    assert game.finishing_ranks() == [1, 1]
    assert game.step(folded=[1]) == (True, 0)
    assert game.is_over() and game.winner_slot() == 0
    o = obs(game, 1)
    assert o["my_units"] == [] and o["my_buildings"] == []
    assert o["game_over"] is True and o["winner_slot"] == 0
    assert game.is_defeated(1) and not game.is_defeated(0)
    assert game.finishing_ranks(folded=[1]) == [1, 2]
    assert game.finishing_ranks(folded=(1,)) == [1, 2]
    tick = game.current_tick()
    assert game.step() == (True, 0)
    assert game.current_tick() == tick


def test_fold_removes_units_and_buildings_on_that_tick(kp):
    g = kp.LocalGame(2, seed=21, ai_seats=[1])
    while not obs(g, 1)["my_units"]:
        assert g.step() == (False, -1)
        assert g.current_tick() < 400
    tick = g.current_tick()
    assert g.step(folded=[1]) == (True, 0)
    assert g.current_tick() == tick + 1
    o = obs(g, 1)
    assert o["my_units"] == [] and o["my_buildings"] == []
    assert all(u["owner"] == 0 for u in obs(g, 0)["my_units"])
    assert g.finishing_ranks(folded=[1]) == [1, 2]


def test_fold_of_a_seat_outside_the_game_adds_nothing(game):
    assert game.step(folded=[5, 200]) == (False, -1)
    assert len(obs(game, 1)["my_buildings"]) == 8
    assert game.finishing_ranks(folded=[5]) == [1, 1]


def test_three_seat_folds_rank_by_elimination_tick(kp):
    g = kp.LocalGame(3, seed=2, ai_seats=[0, 1, 2])
    g.step(folded=[2])
    assert g.is_defeated(2) and not g.is_over()
    for _ in range(3):
        g.step(folded=[2])  # a seat that owns nothing adds no command
    assert g.step(folded=[1, 2]) == (True, 0)
    assert g.finishing_ranks(folded=[1, 2]) == [1, 2, 3]
    assert g.finishing_ranks() == [1, 2, 3]


def test_folded_seat_that_was_never_eliminated_ranks_last(kp):
    g = kp.LocalGame(3, seed=2)
    g.step(folded=[2])
    assert g.finishing_ranks(folded=[0]) == [3, 1, 2]


@pytest.mark.parametrize("seats", [2, 5, 8])
def test_finishing_ranks_while_every_seat_lives(kp, seats):
    g = kp.LocalGame(seats, seed=3, flat_terrain=True)
    g.step()
    assert g.finishing_ranks() == [1] * seats


@pytest.mark.parametrize("seat", [2, 7, 8, 1000])
def test_seats_outside_the_game_are_defeated(game, seat):
    assert game.is_defeated(seat)


def test_is_defeated_argument_errors(game):
    with pytest.raises(OverflowError, match="^argument 'player_idx': "):
        game.is_defeated(-1)
    with pytest.raises(TypeError, match="^argument 'folded': "):
        game.finishing_ranks("1")
    with pytest.raises(TypeError, match="^argument 'folded': "):
        game.step(folded="1")
    assert game.current_tick() == 0


# ---- observe and fow outside the game ------------------------------------------------------

def test_observe_and_fow_of_seats_beyond_the_seat_count(kp, game):
    cells = 125 * 125
    assert game.fow(5) == [1] * cells
    o = obs(game, 5)
    assert o["my_units"] == [] and o["my_buildings"] == [] and o["my_score"] == 0
    assert len(o["enemy_buildings"]) == 16
    # Fog never computed: every star is listed, as for a seat that sees the whole map.
    assert o["stars"] == obs(kp.LocalGame(2, seed=11, no_fow=True), 0)["stars"]
    assert o["stars"]
    for bad in (8, 255, 256):
        with pytest.raises(BaseException) as info_observe:
            game.observe(bad)
        assert is_internal_fault(info_observe.value)
        with pytest.raises(BaseException) as info_fow:
            game.fow(bad)
        assert is_internal_fault(info_fow.value)
    assert game.current_tick() == 0
    game.step()
    assert game.current_tick() == 1


def test_seat_beyond_the_seat_count_sees_every_unit(kp):
    g = kp.LocalGame(2, seed=21, ai_seats=[0, 1])
    for _ in range(150):
        g.step()
    everyone = obs(g, 0)["my_units"] + obs(g, 1)["my_units"]
    assert everyone
    outside = obs(g, 5)
    assert sorted(u["id"] for u in outside["enemy_units"]) == sorted(u["id"] for u in everyone)
    assert all(u["has_target"] is False and u["target_id"] == -1
               for u in outside["enemy_units"])
    assert len(outside["enemy_buildings"]) == 16
    assert g.fow(5) == [1] * (125 * 125)


def test_no_fow_reveals_everything(kp):
    g = kp.LocalGame(2, seed=11, no_fow=True)
    assert set(g.fow(0)) == {1}
    g.step()
    assert set(g.fow(1)) == {1}
    assert len(obs(g, 0)["enemy_buildings"]) == 8


# ---- mulligan -------------------------------------------------------------------------------

# The payload of a Weak roll by kind and rarity (Common, Uncommon, Rare); Legendary items carry
# no value, and a CircleRangeBoost only comes as Rare.
FRACTION_BY_RARITY = {k: (0.1, 0.125, 0.15) for k in (2, 3, 5, 6, 8, 11)}
FRACTION_BY_RARITY[14] = (0.15, 0.1875, 0.225)
POINTS_BY_RARITY = {4: (2, 3, 3), 12: (1000, 1500, 2000), 13: (1, 2, 3)}
LEGENDARY_KINDS = {0, 1, 9, 10}


def check_item(d):
    assert list(d) == ITEM_KEYS
    kind = d["kind_id"]
    rarity = d["rarity"]
    assert 0 <= kind <= 14 and 0 <= rarity <= 3
    assert all(type(d[k]) is int for k in ("kind_id", "unit_type", "value_i", "rarity"))
    assert type(d["value_f"]) is float
    assert (kind in LEGENDARY_KINDS) == (rarity == 3)
    if kind == 7:
        assert rarity == 2 and d["value_f"] == f32(0.2)
    if kind in FRACTION_BY_RARITY:
        assert d["value_f"] == f32(FRACTION_BY_RARITY[kind][rarity])
    if kind in POINTS_BY_RARITY:
        assert d["value_i"] == POINTS_BY_RARITY[kind][rarity]
    if kind == 10:
        assert d["unit_type"] in (0, 2)  # a Cleave never names Circle
    if kind in KINDS_WITH_UNIT_TYPE:
        assert d["unit_type"] in (0, 1, 2)
    else:
        assert d["unit_type"] == 255
    if kind in KINDS_WITH_FRACTION:
        assert d["value_f"] > 0.0
        # A 32-bit float widened: it survives a round trip through single precision.
        assert f32(d["value_f"]) == d["value_f"]
    else:
        assert d["value_f"] == 0.0 and isinstance(d["value_f"], float)
    if kind in KINDS_WITH_POINTS:
        assert d["value_i"] > 0
    else:
        assert d["value_i"] == 0


def test_mulligan_before_a_deal(kp):
    g = kp.LocalGame(3)
    assert g.mulligan_hands() == [[], [], []]
    assert g.mulligan_reroll(0, [0]) == []
    g.mulligan_apply()
    assert obs(g, 0)["items_collected"] == 0
    # The reroll drew nothing: the first deal matches a game that never rerolled.
    assert g.mulligan_deal() == kp.LocalGame(3).mulligan_deal()


def test_mulligan_deal_is_seeded_per_seat(kp):
    hands = kp.LocalGame(3, seed=9).mulligan_deal()
    assert len(hands) == 3 and all(len(h) == 5 for h in hands)
    for hand in hands:
        for d in hand:
            check_item(d)
    assert hands == kp.LocalGame(3, seed=9).mulligan_deal()
    assert hands != kp.LocalGame(3, seed=10).mulligan_deal()
    # Seat k draws from seed + k * 0x11111111.
    shifted = kp.LocalGame(2, seed=9 + 0x11111111).mulligan_deal()
    assert shifted[0] == hands[1]
    assert shifted[1] == hands[2]
    wrapped = kp.LocalGame(2, seed=2**64 - 0x11111111).mulligan_deal()
    assert wrapped[1] == kp.LocalGame(2, seed=0).mulligan_deal()[0]
    dealt = kp.LocalGame(3, seed=9)
    dealt.mulligan_deal()
    assert dealt.mulligan_hands() == hands


def test_mulligan_reroll(kp):
    a = kp.LocalGame(2, seed=3)
    b = kp.LocalGame(2, seed=3)
    dealt = a.mulligan_deal()
    b.mulligan_deal()
    assert a.mulligan_reroll(0, [7]) == dealt[0]
    assert a.mulligan_reroll(5, [0]) == []
    twice = a.mulligan_reroll(0, [1, 1])
    b.mulligan_reroll(0, [1])
    assert b.mulligan_reroll(0, [1]) == twice
    assert twice[0] == dealt[0][0] and twice[2:] == dealt[0][2:]
    assert a.mulligan_hands() == [twice, dealt[1]]
    with pytest.raises(TypeError, match="^argument 'indices': "):
        a.mulligan_reroll(0, "1")
    with pytest.raises(OverflowError, match="^argument 'seat': "):
        a.mulligan_reroll(-1, [0])
    assert a.mulligan_hands() == [twice, dealt[1]]


def test_second_deal_continues_each_seats_generator(kp):
    a = kp.LocalGame(2, seed=8)
    b = kp.LocalGame(2, seed=8)
    a.mulligan_deal()
    b.mulligan_deal()
    a.mulligan_reroll(0, [0, 1, 2, 3, 4, 0])
    second_a = a.mulligan_deal()
    second_b = b.mulligan_deal()
    assert second_a[1] == second_b[1]  # seat 1 never depends on seat 0's rerolls
    assert second_a[0] != second_b[0]


def test_second_deal_starts_where_the_rerolls_left_the_generator(kp):
    # One reroll of card 0 and one of card 4 draw the same item from the same state, so
    # the generators stand at the same point afterwards; no reroll leaves it elsewhere.
    def second_deal(rerolled):
        g = kp.LocalGame(2, seed=31)
        g.mulligan_deal()
        if rerolled is not None:
            g.mulligan_reroll(0, [rerolled])
        return g.mulligan_deal()

    after_card0, after_card4, untouched = second_deal(0), second_deal(4), second_deal(None)
    assert after_card0 == after_card4
    assert after_card0[0] != untouched[0]
    assert after_card0[1] == untouched[1]
    # The second deal continues the generator instead of dealing the first hand again.
    assert untouched != kp.LocalGame(2, seed=31).mulligan_deal()


def test_mulligan_apply_twice_doubles_the_hit_point_boost(kp):
    # A seed whose seat 0 is dealt a Square HpBoost.
    seed = next(s for s in range(500)
                if any(d["kind_id"] == 6 and d["unit_type"] == 0
                       for d in kp.LocalGame(2, seed=s).mulligan_deal()[0]))

    def first_square_hp(applies):
        g = kp.LocalGame(2, seed=seed, flat_terrain=True)
        hand = g.mulligan_deal()[0]
        for _ in range(applies):
            g.mulligan_apply()
        producer = next(b for b in obs(g, 0)["my_buildings"] if b["kind"] == 0)
        g.submit(0, [{"type": "toggle_spawn", "building_id": producer["id"], "on": True}])
        while not obs(g, 0)["my_units"]:
            g.step()
            assert g.current_tick() < 400
        mult = 1.0
        for _ in range(applies):
            for d in hand:
                if d["kind_id"] == 6 and d["unit_type"] == 0:
                    mult = f32(mult + d["value_f"])
        assert obs(g, 0)["my_units"][0]["max_hp"] == 100
        return obs(g, 0)["my_units"][0]["hp"], int(f32(100.0 * mult))

    assert first_square_hp(0) == (100, 100)
    once, expected_once = first_square_hp(1)
    twice, expected_twice = first_square_hp(2)
    assert once == expected_once and twice == expected_twice
    assert 100 < once < twice


def test_mulligan_apply_adds_every_item_each_call(kp):
    g = kp.LocalGame(2, seed=6)
    hands = g.mulligan_deal()
    g.mulligan_apply()
    assert [obs(g, s)["items_collected"] for s in (0, 1)] == [5, 5]
    g.mulligan_apply()
    assert [obs(g, s)["items_collected"] for s in (0, 1)] == [10, 10]
    assert g.mulligan_hands() == hands
    # Hematite grants are paid into the seat's hematite by the next tick, twice over.
    grants = [sum(d["value_i"] for d in hand if d["kind_id"] == 12) for hand in hands]
    reference = kp.LocalGame(2, seed=6)
    g.step()
    reference.step()
    for s in (0, 1):
        assert obs(g, s)["resources"] - obs(reference, s)["resources"] == 2 * grants[s]


def test_mulligan_apply_covers_many_item_kinds(kp):
    seen = set()
    for seed in range(40):
        for hand in kp.LocalGame(8, seed=seed).mulligan_deal():
            for d in hand:
                check_item(d)
                seen.add(d["kind_id"])
    assert len(seen) >= 12


# ---- access guard ---------------------------------------------------------------------------

def test_conversion_hook_reentering_step_conflicts(game):
    calls = []

    class Reentrant:
        def __index__(self):
            calls.append(1)
            game.is_over()
            return 1

    with pytest.raises(RuntimeError):
        game.step(folded=[Reentrant()])
    assert calls == [1]
    assert game.current_tick() == 0
    assert not game.is_over()
    assert game.step() == (False, -1)
    assert game.current_tick() == 1


def test_shared_calls_may_nest_but_not_exclusive_ones(game):
    class Reader:
        def __index__(self):
            game.is_over()
            return 1

    class Writer:
        def __index__(self):
            game.mulligan_deal()
            return 1

    # A folded seat that was never eliminated ranks last.
    assert game.finishing_ranks(folded=[Reader()]) == [1, 2]
    with pytest.raises(RuntimeError):
        game.finishing_ranks(folded=[Writer()])
    assert game.mulligan_hands() == [[], []]


# ---- betting decision on a LocalGame -------------------------------------------------------

def test_ai_bet_action_through_a_local_game(kp):
    g = kp.LocalGame(2, seed=12, ai_seats=[0, 1])
    for _ in range(40):
        g.step()
    betting = kp.PyBettingState([1000, 1000], seed=3)
    actor = betting.action_index
    results = set()
    for round_num in range(4):
        for seq in range(4):
            text = kp.ai_bet_action(g, betting, actor, 2, round_num, seq, 12)
            assert text == kp.ai_bet_action(game=g, betting=betting, actor=actor, num_players=2,
                                            betting_round_num=round_num,
                                            action_seq_in_round=seq, map_seed=12)
            if round_num < 2:
                assert not text.startswith("raise")
            results.add(text.split(":")[0])
    assert results <= {"call", "fold", "allin", "raise"}
    assert g.current_tick() == 40
    with pytest.raises(TypeError):
        kp.ai_bet_action(betting, betting, actor, 2, 0, 0, 12)
    with pytest.raises(TypeError):
        kp.ai_bet_action(g, g, actor, 2, 0, 0, 12)
