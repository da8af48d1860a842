"""KestavorEnv.get_obs and the observation tensors of reset and step: keys, shapes and dtype,
the meaning of every column on hand-checked states, owner banks under fog, bank capacity and
its overflow counters, and the errors of get_obs."""

import numpy as np
import pytest

KEYS = ["own_units", "own_buildings", "enemy_units", "enemy_buildings", "globals",
        "resource_nodes", "stars", "dropped_items"]


def f32(value):
    return np.float32(value)


def shapes(m):
    return {"own_units": (m, 7), "own_buildings": (8, 13), "enemy_units": (8, m, 7),
            "enemy_buildings": (8, 8, 13), "globals": (11,), "resource_nodes": (32, 5),
            "stars": (16, 5), "dropped_items": (32, 5)}


def new_env(kp, num_games=1, seed=3, **kwargs):
    env = kp.KestavorEnv(num_games, **kwargs)
    env.reset(seed=seed, return_obs=False)
    return env


def skirmish(kp, units=5, **kwargs):
    return new_env(kp, win_condition="units", starting_units=units, **kwargs)


def unit_row(u, own):
    return np.array([f32(u.x) / f32(2500), f32(u.y) / f32(2500), f32(u.unit_type) / f32(3),
                     f32(u.hp) / f32(max(u.max_hp, 1)),
                     1.0 if own and u.has_target else 0.0,
                     1.0 if own and u.attack_moving else 0.0, 1.0], dtype=np.float32)


def building_row(b, own):
    row = [f32(b.x) / f32(2500), f32(b.y) / f32(2500), f32(b.kind) * f32(0.25),
           f32(b.hp) / f32(max(b.max_hp, 1)), 0.0, 0.0, 1.0] + [0.0] * 6
    if own:
        row[4] = 1.0 if b.spawn_toggle else 0.0
        row[5] = min(f32(b.spawn_progress) / f32(120), f32(1))
        row[7:] = [f32(level) / f32(5) for level in b.upgrades]
    return np.array(row, dtype=np.float32)


def present_rows(bank):
    return bank[bank[:, 6] == 1.0]


# ---- errors ------------------------------------------------------------------------------------

def test_get_obs_needs_a_game(kp):
    env = kp.KestavorEnv(1)
    with pytest.raises(RuntimeError) as err:
        env.get_obs(0)
    assert str(err.value) == "call reset() first"


@pytest.mark.parametrize("players,seat", [(2, 2), (2, 7), (3, 3), (8, 8), (2, 2**40)])
def test_get_obs_seat_out_of_range(kp, players, seat):
    env = new_env(kp, num_players=players, ai_seats=[])
    with pytest.raises(ValueError) as err:
        env.get_obs(seat)
    assert str(err.value) == f"player_idx {seat} out of range (num_players={players})"


def test_get_obs_conversion_errors(kp):
    env = new_env(kp)
    with pytest.raises(OverflowError) as err:
        env.get_obs(-1)
    assert str(err.value).startswith("argument 'player_idx': ")
    with pytest.raises(TypeError) as err:
        env.get_obs(1.0)
    assert str(err.value).startswith("argument 'player_idx': ")
    with pytest.raises(TypeError):
        env.get_obs()


# ---- layout ------------------------------------------------------------------------------------

@pytest.mark.parametrize("max_units,rows", [(512, 512), (16, 16), (0, 16), (100, 100),
                                            (10000, 4096)])
def test_keys_shapes_and_dtype(kp, max_units, rows):
    env = new_env(kp, max_units=max_units)
    obs = env.get_obs(player_idx=1)
    assert type(obs) is dict and list(obs) == KEYS
    for key, shape in shapes(rows).items():
        array = obs[key]
        assert type(array) is np.ndarray and array.dtype == np.float32
        assert array.shape == shape and array.flags.c_contiguous
        assert array.flags.owndata is False and array.base is not None


def test_reset_and_step_return_the_seats_observations(kp):
    env = kp.KestavorEnv(1)
    obs0, obs1 = env.reset(seed=3)
    for key in KEYS:
        np.testing.assert_array_equal(obs0[key], env.get_obs(0)[key])
        np.testing.assert_array_equal(obs1[key], env.get_obs(1)[key])
    assert obs0["globals"][7] == 0.0 and obs1["globals"][7] == f32(1) / f32(7)
    obs0, obs1, done, info = env.step([], [], [], [])
    assert done is False and obs0["globals"][1] == f32(1) / f32(7200)
    for key in KEYS:
        np.testing.assert_array_equal(obs1[key], env.get_obs(1)[key])


def test_arrays_are_independent_copies(kp):
    env = skirmish(kp, units=3)
    first = env.get_obs(0)
    second = env.get_obs(0)
    assert first["own_units"] is not second["own_units"]
    snapshot = first["own_units"].copy()
    first["own_units"][:] = 7.0
    np.testing.assert_array_equal(env.get_obs(0)["own_units"], snapshot)
    unit = env.get_state(0)["my_units"][0]
    env.step_direct([{"type": "move", "unit_id": unit.id, "x": 2000.0, "y": 2000.0}])
    for _ in range(5):
        env.step_direct([])
    np.testing.assert_array_equal(second["own_units"], snapshot)
    assert not np.array_equal(env.get_obs(0)["own_units"], snapshot)


def test_storage_of_dropped_arrays_comes_back_zeroed(kp):
    # Arrays that a caller scribbled over and dropped lend their storage to later observations;
    # those must read exactly as if made from nothing, while a view still held keeps its values.
    env = skirmish(kp, units=3)
    want = {key: array.copy() for key, array in env.get_obs(1).items()}
    held = env.get_obs(1)["enemy_units"][0]
    held_values = held.copy()
    for _ in range(3):
        obs = env.get_obs(1)
        for array in obs.values():
            array[...] = 7.0
        del obs, array
        again = env.get_obs(1)
        for key in KEYS:
            np.testing.assert_array_equal(again[key], want[key], err_msg=key)
    np.testing.assert_array_equal(held, held_values)


# ---- own rows ----------------------------------------------------------------------------------

def test_fresh_game_own_rows(kp):
    env = new_env(kp)
    for seat in (0, 1):
        obs = env.get_obs(seat)
        assert not obs["own_units"].any()
        rows = obs["own_buildings"]
        np.testing.assert_array_equal(rows[:, 2], [0.0, 0.25, 0.5, 0.75, 1.0, 1.0, 1.0, 1.0])
        np.testing.assert_array_equal(rows[:, 3], np.ones(8))
        np.testing.assert_array_equal(rows[:, 6], np.ones(8))
        for row, b in zip(rows, env.get_state(seat)["my_buildings"]):
            np.testing.assert_array_equal(row, building_row(b, own=True))


def test_own_building_production_columns(kp):
    env = new_env(kp, starting_resources=100000)
    # Squarracks (id 0): production on and two spawn-rate levels; Circhery (id 1): Armor.
    env.step_direct([{"type": "toggle_spawn", "building_id": 0, "on": True},
                     {"type": "upgrade", "building_id": 0, "upgrade": "SpawnRate"},
                     {"type": "upgrade", "building_id": 1, "upgrade": "Armor"}])
    env.step_direct([{"type": "upgrade", "building_id": 0, "upgrade": "SpawnRate"}])
    for _ in range(3):
        env.step_direct([])
    buildings = env.get_state(0)["my_buildings"]
    rows = env.get_obs(0)["own_buildings"]
    assert buildings[0].upgrades[0] == 2 and buildings[1].upgrades[2] == 1
    assert rows[0, 7] == f32(2) / f32(5) and rows[1, 9] == f32(1) / f32(5)
    assert rows[0, 4] == 1.0 and rows[0, 5] > 0.0
    for row, b in zip(rows, buildings):
        np.testing.assert_array_equal(row, building_row(b, own=True))
    # The opponent sees none of it.
    assert not env.get_obs(1)["enemy_buildings"].any()


def test_upgrade_columns_are_not_clamped(kp):
    env = new_env(kp, starting_resources=10**8)
    for _ in range(7):
        env.step_direct([{"type": "upgrade", "building_id": 2, "upgrade": "MoveSpeed"}])
    assert env.get_state(0)["my_buildings"][2].upgrades == [0, 0, 0, 7, 0, 0]
    row = env.get_obs(0)["own_buildings"][2]
    assert row[10] == f32(7) / f32(5) == f32(1.4)
    assert not row[[7, 8, 9, 11, 12]].any()


def test_starting_units_fill_slot_rows(kp):
    env = skirmish(kp, units=5)
    obs = env.get_obs(0)
    assert not obs["own_buildings"].any()
    units = env.get_state(0)["my_units"]
    rows = obs["own_units"]
    for r, u in enumerate(units):
        np.testing.assert_array_equal(rows[r], unit_row(u, own=True))
    np.testing.assert_array_equal(rows[:5, [2, 3, 6]], [[0.0, 1.0, 1.0]] * 5)
    assert not rows[5:].any()
    # Orders show in columns 4 and 5 of the ordered unit's row only.
    env.step_direct([{"type": "move", "unit_id": units[1].id, "x": 100.0, "y": 100.0},
                     {"type": "attack_move", "unit_ids": [units[3].id], "x": 2400.0,
                      "y": 2400.0}])
    rows = env.get_obs(0)["own_units"]
    np.testing.assert_array_equal(rows[:5, 4], [0.0, 1.0, 0.0, 1.0, 0.0])
    np.testing.assert_array_equal(rows[:5, 5], [0.0, 0.0, 0.0, 1.0, 0.0])
    for r, u in enumerate(env.get_state(0)["my_units"]):
        np.testing.assert_array_equal(rows[r], unit_row(u, own=True))


# ---- enemy banks -------------------------------------------------------------------------------

def test_banks_follow_the_owner_seat(kp):
    env = skirmish(kp, units=5, no_fow=True)
    for seat, other in ((0, 1), (1, 0)):
        obs = env.get_obs(seat)
        bank = obs["enemy_units"]
        theirs = env.get_state(seat)["enemy_units"]
        assert len(theirs) == 5 and all(u.owner == other for u in theirs)
        for r, u in enumerate(theirs):
            np.testing.assert_array_equal(bank[other, r], unit_row(u, own=False))
        assert not bank[other, 5:].any()
        assert not np.delete(bank, other, axis=0).any()  # own bank and banks 2-7
        assert not obs["enemy_buildings"].any()
        assert obs["globals"][9] == 0.0 and obs["globals"][10] == 0.0


def test_enemy_buildings_bank(kp):
    env = new_env(kp, num_players=3, ai_seats=[], no_fow=True)
    obs = env.get_obs(2)
    state = env.get_state(2)
    bank = obs["enemy_buildings"]
    for owner in (0, 1):
        mine = [b for b in state["enemy_buildings"] if b.owner == owner]
        assert len(mine) == 8
        for r, b in enumerate(mine):
            np.testing.assert_array_equal(bank[owner, r], building_row(b, own=False))
    assert not bank[2:].any()
    assert obs["globals"][10] == 0.0


def test_fog_filters_enemy_rows(kp):
    # Seat 0 walks its squares to seat 1's start until some, not all, of seat 1 is in sight.
    env = skirmish(kp, units=12)
    target = env.map_info()["spawn_positions"][1]
    ids = [u.id for u in env.get_state(0)["my_units"]]
    env.step_direct([{"type": "move", "unit_id": i, "x": target[0], "y": target[1]} for i in ids])
    for _ in range(3000):
        seen = env.get_state(0)["enemy_units"]
        if 0 < len(seen) < 12:
            break
        env.step_direct([])
    assert 0 < len(seen) < 12
    bank = env.get_obs(0)["enemy_units"][1]
    assert len(present_rows(bank)) == len(seen)
    for r, u in enumerate(seen):
        np.testing.assert_array_equal(bank[r], unit_row(u, own=False))
    assert len(env.get_state(7)["enemy_units"]) == 24  # seat 7 never had fog computed


@pytest.mark.parametrize("players", [2, 3])
def test_bank_overflow_counts_what_did_not_fit(kp, players):
    env = skirmish(kp, units=20, max_units=16, no_fow=True, num_players=players, ai_seats=[])
    obs = env.get_obs(0)
    # Own units beyond the slot table are not shown and not counted.
    assert (obs["own_units"][:, 6] == 1.0).all()
    mine = env.get_state(0)["my_units"]
    for r in range(16):
        np.testing.assert_array_equal(obs["own_units"][r], unit_row(mine[r], own=True))
    theirs = env.get_state(0)["enemy_units"]
    for owner in range(1, players):
        firsts = [u for u in theirs if u.owner == owner][:16]
        for r, u in enumerate(firsts):
            np.testing.assert_array_equal(obs["enemy_units"][owner, r], unit_row(u, own=False))
    assert obs["globals"][9] == 4.0 * (players - 1)
    assert obs["globals"][10] == 0.0


# ---- globals, nodes, stars, items ---------------------------------------------------------------

def test_globals_of_a_fresh_series(kp):
    env = new_env(kp, num_games=10, num_players=4, ai_seats=[], starting_resources=500)
    for seat in range(4):
        g = env.get_obs(seat)["globals"]
        expected = [f32(500) / f32(2000), 0.0, 1.0, 1.0, 0.0, 0.0, 0.0,
                    f32(seat) / f32(7), f32(4) * f32(0.125), 0.0, 0.0]
        np.testing.assert_array_equal(g, np.array(expected, dtype=np.float32))
    env.step([], [], [], [])
    assert env.get_obs(0)["globals"][1] == f32(1) / f32(7200)


def test_globals_with_no_games(kp):
    env = new_env(kp, num_games=0)
    assert env.get_obs(0)["globals"][3] == 0.0


def test_resource_node_rows(kp):
    env = new_env(kp, resource_nodes=12)
    nodes = env.map_info()["resource_nodes"]
    rows = env.get_obs(0)["resource_nodes"]
    for k, n in enumerate(nodes):
        np.testing.assert_array_equal(rows[k], np.array(
            [f32(n["x"]) / f32(2500), f32(n["y"]) / f32(2500), f32(n["richness"]) * f32(0.5),
             0.0, -1.0], dtype=np.float32))
    np.testing.assert_array_equal(rows[12:], [[0.0, 0.0, 0.0, 0.0, -1.0]] * 20)


def test_resource_node_control_columns(kp):
    # Seat 0 parks its squares on the nearest node until it controls it.
    env = skirmish(kp, units=8, resource_nodes=12)
    state = env.get_state(0)
    home = state["my_units"][0]
    nodes = env.map_info()["resource_nodes"]
    k = min(range(len(nodes)),
            key=lambda i: (nodes[i]["x"] - home.x) ** 2 + (nodes[i]["y"] - home.y) ** 2)
    env.step_direct([{"type": "move", "unit_id": u.id, "x": nodes[k]["x"], "y": nodes[k]["y"]}
                     for u in state["my_units"]])
    for _ in range(3000):
        if env.get_state(0)["resource_nodes"][k].owner_player_id == 0:
            break
        env.step_direct([])
    assert env.get_state(0)["resource_nodes"][k].control == 1
    assert env.get_state(1)["resource_nodes"][k].control == -1
    np.testing.assert_array_equal(env.get_obs(0)["resource_nodes"][k, 3:], [1.0, 0.0])
    np.testing.assert_array_equal(env.get_obs(1)["resource_nodes"][k, 3:], [-1.0, 0.0])


def test_stars_are_shown_through_fog(kp):
    env = new_env(kp, star_count=6)
    stars = env.get_state(7)["visible_stars"]  # a seat without fog sees them all
    assert len(env.get_state(0)["visible_stars"]) < 6 == len(stars)
    for seat in (0, 1):
        rows = env.get_obs(seat)["stars"]
        for k, s in enumerate(stars):
            np.testing.assert_array_equal(rows[k], np.array(
                [f32(s.x) / f32(2500), f32(s.y) / f32(2500), f32(s.hp) / f32(s.max_hp),
                 f32(0.5) * s.tier, 1.0], dtype=np.float32))
        assert not rows[6:].any()


def test_stars_beyond_sixteen_are_cut(kp):
    env = new_env(kp, star_count=20)
    assert len(env.get_state(7)["visible_stars"]) == 20
    assert (env.get_obs(0)["stars"][:, 4] == 1.0).all()


def test_no_dropped_items_at_start(kp):
    env = new_env(kp)
    assert not env.get_obs(0)["dropped_items"].any()


# ---- played-out states ---------------------------------------------------------------------------

def nearest(things, x, y):
    return min(things, key=lambda t: (t.x - x) ** 2 + (t.y - y) ** 2)


def run_until(env, condition, limit=6000):
    for _ in range(limit):
        if condition():
            return
        env.step_direct([], [])
    assert condition()


def test_slot_row_of_a_dead_unit_is_cleared(kp):
    env = skirmish(kp, units=3, no_fow=True)
    before = [env.get_state(s)["my_units"] for s in (0, 1)]
    victim = before[1][1]
    env.step_direct([{"type": "attack_unit", "unit_id": u.id, "target_id": victim.id}
                     for u in before[0]], [])
    alive = lambda: sum(len(env.get_state(s)["my_units"]) for s in (0, 1))
    run_until(env, lambda: alive() < 6)
    for seat in (0, 1):
        ids = [u.id for u in before[seat]]
        survivors = {u.id: u for u in env.get_state(seat)["my_units"]}
        rows = env.get_obs(seat)["own_units"]
        for r, unit_id in enumerate(ids):
            if unit_id in survivors:  # survivors keep their rows
                np.testing.assert_array_equal(rows[r], unit_row(survivors[unit_id], own=True))
            else:
                assert not rows[r].any()
        assert not rows[3:].any()
    assert alive() == 5


def test_series_values_after_a_won_game(kp):
    # Seat 0 focuses both its squares on one of seat 1's and wins the first of two games.
    env = skirmish(kp, units=2, no_fow=True, num_games=2)
    target = env.get_state(1)["my_units"][0].id
    env.step_direct([{"type": "attack_unit", "unit_id": u.id, "target_id": target}
                     for u in env.get_state(0)["my_units"]], [])
    games = []
    run_until(env, lambda: games.append(env.get_state(0)["tick"]) or games[-1] == 0)
    g0, g1 = env.get_obs(0)["globals"], env.get_obs(1)["globals"]
    np.testing.assert_array_equal(g0[2:6], np.array([1.1, 0.5, 1.0, 0.0], dtype=np.float32))
    np.testing.assert_array_equal(g1[2:6], np.array([0.9, 0.5, 0.0, 1.0], dtype=np.float32))
    assert g0[1] == 0.0  # the next game's tick 0


def test_dropped_items_follow_fog(kp):
    # Seat 0's squares kill the star nearest to them; the drop lies in seat 0's sight only.
    for no_fow in (False, True):
        env = skirmish(kp, units=20, star_count=4, no_fow=no_fow)
        mine = env.get_state(0)["my_units"]
        star = nearest(env.get_state(7)["visible_stars"], mine[0].x, mine[0].y)
        env.step_direct([{"type": "attack_unit", "unit_id": u.id, "target_id": star.id}
                         for u in mine], [])
        run_until(env, lambda: env.get_state(7)["visible_items"])
        (item,) = env.get_state(7)["visible_items"]
        assert (item.x, item.y) == (star.x, star.y)
        assert item.description == "+12% Circle spawn rate"  # SpawnRateBoost, kind 5
        row = env.get_obs(0)["dropped_items"][0]
        np.testing.assert_array_equal(row, np.array(
            [f32(item.x) / f32(2500), f32(item.y) / f32(2500), f32(5) / f32(15),
             f32(1) / f32(3), 1.0], dtype=np.float32))
        assert not env.get_obs(0)["dropped_items"][1:].any()
        seen_by_1 = env.get_obs(1)["dropped_items"]
        if no_fow:
            np.testing.assert_array_equal(seen_by_1[0], row)
        else:
            assert not seen_by_1.any() and env.get_state(1)["visible_items"] == []
        # Picking the item up counts it in globals[6] and removes its row.
        env.step_direct([{"type": "move", "unit_id": mine[0].id, "x": item.x, "y": item.y}], [])
        run_until(env, lambda: not env.get_state(7)["visible_items"])
        assert env.get_state(0)["items_collected"] == 1
        assert env.get_obs(0)["globals"][6] == 1.0
        assert not env.get_obs(0)["dropped_items"].any()


def test_games_remaining_over_a_ten_game_series(kp):
    # One square each on a flat map, both ordered at the other: every game ends in a draw and
    # the next one starts. globals[3] counts the current game as remaining.
    env = new_env(kp, num_games=10, win_condition="units", starting_units=1, no_fow=True,
                  flat_terrain=True)
    seen = []
    for game in range(10):
        assert env.get_state(0)["tick"] == 0
        seen.append(env.get_obs(0)["globals"][3])
        if game == 9:
            break
        a = env.get_state(0)["my_units"][0].id
        b = env.get_state(1)["my_units"][0].id
        env.step_direct([{"type": "attack_unit", "unit_id": a, "target_id": b}],
                        [{"type": "attack_unit", "unit_id": b, "target_id": a}])
        run_until(env, lambda: env.get_state(0)["tick"] == 0)
    assert seen == [f32(10 - g) / f32(10) for g in range(10)]
    assert seen[0] == 1.0 and seen[9] == f32(0.1)
    assert (env.get_obs(1)["globals"][3], env.get_obs(0)["globals"][8]) == (f32(0.1), 0.25)
