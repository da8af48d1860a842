"""KestavorEnv.get_state and map_info: the observer's fog-filtered snapshot lists, the outcome
fields, packed fog grids, and the static map description."""

import math

import numpy as np
import pytest

STATE_KEYS = ["tick", "player_slot", "resources", "game_over", "winner_slot", "finishing_ranks",
              "my_placement", "fow_grid", "explored_grid", "my_units", "my_buildings",
              "enemy_units", "enemy_buildings", "visible_stars", "resource_nodes",
              "visible_items", "items_collected", "world_width", "world_height"]
MAP_KEYS = ["world_width", "world_height", "cell_size", "grid_width", "grid_height", "terrain",
            "spawn_positions", "resource_nodes"]
GRID_CELLS = 125 * 125


def f32(value):
    return float(np.float32(value))


def new_env(kp, seed=3, **kwargs):
    env = kp.KestavorEnv(1, **kwargs)
    env.reset(seed=seed, return_obs=False)
    return env


def skirmish(kp, units=5, **kwargs):
    return new_env(kp, win_condition="units", starting_units=units, **kwargs)


def unpack_bits(packed, n):
    return [(packed[i // 8] >> (i % 8)) & 1 for i in range(n)]


def test_methods_need_a_game(kp):
    env = kp.KestavorEnv(1)
    for call in (env.get_state, lambda: env.get_state(1), env.map_info):
        with pytest.raises(RuntimeError) as err:
            call()
        assert str(err.value) == "call reset() first"


def test_player_idx_conversion_errors(kp):
    env = new_env(kp)
    with pytest.raises(OverflowError) as err:
        env.get_state(-1)
    assert str(err.value).startswith("argument 'player_idx': ")
    with pytest.raises(TypeError) as err:
        env.get_state("0")
    assert str(err.value).startswith("argument 'player_idx': ")
    with pytest.raises(TypeError):
        env.get_state(0, 1)


def test_seat_eight_or_more_is_an_internal_fault(kp):
    env = new_env(kp)
    for seat in (8, 255, 2**40):
        with pytest.raises(BaseException) as err:
            env.get_state(seat)
        assert not isinstance(err.value, Exception)
    assert env.get_state(0)["tick"] == 0  # the object stays usable


def test_fresh_game_state(kp):
    env = new_env(kp)
    for seat in (0, 1):
        state = env.get_state(player_idx=seat)
        assert list(state) == STATE_KEYS
        assert state["tick"] == 0 and state["player_slot"] == seat
        assert state["resources"] == 200
        assert state["game_over"] is False and state["winner_slot"] == -1
        assert state["finishing_ranks"] == [] and state["my_placement"] == -1
        assert state["my_units"] == [] and state["items_collected"] == 0
        assert state["world_width"] == 2500.0 and state["world_height"] == 2500.0
        assert type(state["world_width"]) is float

        buildings = state["my_buildings"]
        assert [b.kind for b in buildings] == [0, 1, 2, 3, 4, 4, 4, 4]
        assert [b.id for b in buildings] == list(range(8 * seat, 8 * seat + 8))
        assert [b.max_hp for b in buildings] == [1500] * 4 + [800] * 4
        assert [b.hp for b in buildings] == [b.max_hp for b in buildings]
        assert all(b.is_own and b.owner == seat for b in buildings)
        assert all(b.upgrades == [0] * 6 and b.spawn_progress == 0 for b in buildings)
        assert all(type(b.x) is float for b in buildings)


def test_fog_grids_are_packed(kp):
    env = new_env(kp)
    state = env.get_state(0)
    assert len(state["fow_grid"]) == math.ceil(GRID_CELLS / 8) == len(state["explored_grid"])
    assert all(type(v) is int and 0 <= v <= 255 for v in state["fow_grid"])
    visible = env.fow(0)
    assert unpack_bits(state["fow_grid"], GRID_CELLS) == visible
    assert 0 < sum(visible) < GRID_CELLS
    # At tick 0 everything seen is what is visible.
    assert state["explored_grid"] == state["fow_grid"]


def test_fog_hides_far_enemies(kp):
    env = new_env(kp)
    state = env.get_state(0)
    # The seats start far apart: seat 1's buildings stand in seat 0's fog.
    assert state["enemy_buildings"] == []
    # A seat whose fog was never computed (seats past the seat count) sees everything.
    outsider = env.get_state(5)
    assert outsider["fow_grid"] == [] and outsider["explored_grid"] == []
    assert outsider["my_buildings"] == [] and outsider["my_placement"] == -1
    assert [b.id for b in outsider["enemy_buildings"]] == list(range(16))
    assert outsider["resources"] == 0  # no hematite for a seat outside the game


def test_enemy_rows_hide_intent(kp):
    env = new_env(kp, no_fow=True)
    env.step_direct([{"type": "toggle_spawn", "building_id": 8, "on": True},
                     {"type": "upgrade", "building_id": 12, "upgrade": "Armor"}])
    env.step_direct([], [{"type": "toggle_spawn", "building_id": 9, "on": True}])
    seen_by_1 = env.get_state(1)["enemy_buildings"]
    assert [b.id for b in seen_by_1] == list(range(8))
    assert all(not b.is_own and not b.spawn_toggle and b.spawn_progress == 0
               and b.upgrades == [0] * 6 and b.owner == 0 for b in seen_by_1)
    assert [b.max_hp for b in seen_by_1] == [1500] * 4 + [800] * 4
    own = {b.id: b for b in env.get_state(1)["my_buildings"]}
    assert own[9].spawn_toggle is True


def test_units_own_and_enemy(kp):
    env = skirmish(kp, units=5, no_fow=True)
    state = env.get_state(0)
    units = state["my_units"]
    assert len(units) == 5 and all(u.owner == 0 and u.unit_type == 0 for u in units)
    assert all(u.hp == 100 == u.max_hp for u in units)
    assert all(not u.has_target and u.target_id == -1 and u.dest_x == -1.0 and u.dest_y == -1.0
               for u in units)
    mover = units[0].id
    env.step_direct([{"type": "move", "unit_id": mover, "x": 1000.0, "y": 1200.5}])
    state = env.get_state(0)
    moved = next(u for u in state["my_units"] if u.id == mover)
    assert moved.has_target is True and moved.target_id == -1
    assert (moved.dest_x, moved.dest_y) == (1000.0, 1200.5)
    assert all(not u.has_target for u in state["my_units"] if u.id != mover)
    # Seat 1 sees seat 0's units without their orders.
    seen = env.get_state(1)["enemy_units"]
    assert [u.id for u in seen] == [u.id for u in state["my_units"]]
    enemy_moved = next(u for u in seen if u.id == mover)
    assert (enemy_moved.has_target, enemy_moved.attack_moving, enemy_moved.target_id,
            enemy_moved.dest_x, enemy_moved.dest_y, enemy_moved.attack_cooldown,
            enemy_moved.stance) == (False, False, -1, -1.0, -1.0, 0, 0)
    assert (enemy_moved.x, enemy_moved.y, enemy_moved.facing) == (moved.x, moved.y, moved.facing)


def test_a_unit_heading_diagonally_past_a_building_corner_arrives(kp):
    # On this map the Circle's route to the point runs diagonally past the corner of the tower
    # at (755, 735); from (780.83, 753.77), reached at tick 115, its step ends in the tower's
    # footprint. It slides past the corner instead of standing there for good.
    env = kp.KestavorEnv(1, flat_terrain=True, star_count=0)
    env.reset(seed=5, return_obs=False)
    circhery = next(b.id for b in env.get_state(0)["my_buildings"] if b.kind == 1)
    env.step_direct([{"type": "toggle_spawn", "building_id": circhery, "on": True}])
    goal = (f32(770.1), f32(906.2))
    mover = None
    path = []
    for _ in range(600):
        units = env.get_state(0)["my_units"]
        if mover is None:
            circles = [u.id for u in units if u.unit_type == 1]
            cmds = []
            if circles:
                mover = circles[0]
                cmds = [{"type": "move", "unit_id": mover, "x": goal[0], "y": goal[1]}]
            env.step_direct(cmds)
            continue
        unit = next(u for u in units if u.id == mover)
        path.append((unit.x, unit.y))
        if not unit.has_target:
            break
        env.step_direct([])
    assert any(math.dist(p, (780.83, 753.77)) < 0.01 for p in path)  # the corner was reached
    assert not unit.has_target
    assert math.dist((unit.x, unit.y), goal) < 1.0


def test_stars_follow_fog(kp):
    env = new_env(kp, star_count=6)
    all_stars = env.get_state(7)["visible_stars"]
    assert len(all_stars) == 6
    assert all(s.tier == 0 and s.hp == s.max_hp and s.is_aggroed is False for s in all_stars)
    ids = [s.id for s in all_stars]
    assert ids == sorted(ids) and ids[0] == 16  # after the 16 buildings
    seen = [s.id for s in env.get_state(0)["visible_stars"]]
    assert set(seen) <= set(ids) and len(seen) < len(ids)
    visible = env.fow(0)
    for star in all_stars:
        cell = int(star.y // 20) * 125 + int(star.x // 20)
        assert (star.id in seen) == (visible[cell] == 1)


def test_resource_nodes_always_listed(kp):
    env = new_env(kp, resource_nodes=12)
    info = env.map_info()
    for seat in (0, 1, 7):
        nodes = env.get_state(seat)["resource_nodes"]
        assert [(n.x, n.y, n.richness) for n in nodes] == [
            (d["x"], d["y"], d["richness"]) for d in info["resource_nodes"]]
        assert all(n.control == 0 and n.owner_player_id == -1 and n.contested is False
                   for n in nodes)


def test_snapshots_are_copies(kp):
    env = skirmish(kp, units=3)
    before = env.get_state(0)
    unit = before["my_units"][0]
    x, y = unit.x, unit.y
    env.step_direct([{"type": "move", "unit_id": unit.id, "x": 2000.0, "y": 2000.0}])
    for _ in range(10):
        env.step_direct([])
    after = next(u for u in env.get_state(0)["my_units"] if u.id == unit.id)
    assert (after.x, after.y) != (x, y)
    assert (unit.x, unit.y, unit.has_target) == (x, y, False) and before["tick"] == 0


def test_map_info(kp):
    env = new_env(kp, resource_nodes=12, num_players=3, ai_seats=[])
    info = env.map_info()
    assert list(info) == MAP_KEYS
    assert (info["world_width"], info["world_height"], info["cell_size"]) == (2500.0, 2500.0, 20.0)
    assert all(type(info[k]) is float for k in MAP_KEYS[:3])
    assert (info["grid_width"], info["grid_height"]) == (125, 125)
    terrain = info["terrain"]
    assert len(terrain) == GRID_CELLS and set(terrain) <= {0, 1, 2, 3}
    names = ["ground", "hill", "mountain", "slope"]
    for gy in range(0, 125, 7):
        for gx in range(0, 125, 3):
            assert env.terrain_at(gx * 20 + 10.0, gy * 20 + 10.0) == names[terrain[gy * 125 + gx]]
    spawns = info["spawn_positions"]
    assert len(spawns) == 3
    assert all(type(p) is tuple and len(p) == 2 and all(type(c) is float for c in p)
               for p in spawns)
    nodes = info["resource_nodes"]
    assert len(nodes) == 12
    assert all(list(n) == ["x", "y", "richness"] and 0.5 <= n["richness"] <= 2.0 for n in nodes)
    assert env.map_info() == info and env.map_info() is not info


def test_flat_map_info_has_no_mountains(kp):
    env = new_env(kp, flat_terrain=True)
    assert 2 not in env.map_info()["terrain"]


def play_out(env):
    """Seat 0's squares all attack seat 1's first square until the game is over."""
    target = env.get_state(1)["my_units"][0].id
    env.step_direct([{"type": "attack_unit", "unit_id": u.id, "target_id": target}
                     for u in env.get_state(0)["my_units"]], [])
    for _ in range(6000):
        if env.get_state(0)["game_over"]:
            return
        env.step_direct([], [])
    raise AssertionError("the game did not end")


@pytest.mark.parametrize("units,winner,ranks", [(2, 0, [1, 2]), (1, -1, [1, 1])])
def test_outcome_of_a_finished_game(kp, units, winner, ranks):
    # Two squares beat one at a time; one against one, both fall on the same tick (a draw).
    env = skirmish(kp, units=units, no_fow=True)
    assert env.get_state(0)["finishing_ranks"] == []
    play_out(env)
    for seat in (0, 1):
        state = env.get_state(seat)
        assert state["game_over"] is True and state["winner_slot"] == winner
        assert state["finishing_ranks"] == ranks and state["my_placement"] == ranks[seat]
    outsider = env.get_state(3)
    assert outsider["finishing_ranks"] == ranks and outsider["my_placement"] == -1


def test_docstrings_and_signatures(kp):
    import inspect

    env = kp.KestavorEnv(1)
    assert str(inspect.signature(env.get_state)) == "(player_idx=0)"
    assert str(inspect.signature(env.map_info)) == "()"
    assert str(inspect.signature(env.get_obs)) == "(player_idx)"
    lines = kp.KestavorEnv.get_state.__doc__.splitlines()
    assert lines[:4] == ["get_state(player_idx=0) -> dict", "",
                         "Returns a rich, FOW-filtered snapshot of the game for one player.",
                         "Use this with step_direct() to build bots without numpy overhead."]
    documented = [line.split()[0] for line in lines[6:]]
    assert documented == [k for k in STATE_KEYS if k not in (
        "finishing_ranks", "my_placement", "fow_grid", "explored_grid")]
    assert kp.KestavorEnv.get_obs.__doc__.startswith("get_obs(player_idx) -> obs dict\n")
    assert "once after reset()" in kp.KestavorEnv.map_info.__doc__


def contested_by_rule(node, units):
    owners = set()
    for u in units:
        dx = np.float32(u.x) - np.float32(node.x)
        dy = np.float32(u.y) - np.float32(node.y)
        if dx * dx + dy * dy <= np.float32(14400.0):
            owners.add(u.owner)
    return len(owners) >= 2


def test_contested_nodes(kp):
    # Both seats send their squares to the node nearest the middle of their starts; on every
    # tick each node's flag matches the rule over all units, fog or not.
    env = skirmish(kp, units=6, resource_nodes=12)
    spawns = env.map_info()["spawn_positions"]
    mid_x, mid_y = (spawns[0][0] + spawns[1][0]) / 2, (spawns[0][1] + spawns[1][1]) / 2
    nodes = env.get_state(0)["resource_nodes"]
    goal = min(nodes, key=lambda n: (n.x - mid_x) ** 2 + (n.y - mid_y) ** 2)
    orders = [[{"type": "move", "unit_id": u.id, "x": goal.x, "y": goal.y}
               for u in env.get_state(s)["my_units"]] for s in (0, 1)]
    env.step_direct(orders[0], orders[1])
    seen_contested = 0
    for _ in range(2500):
        everyone = env.get_state(7)["enemy_units"]  # seat 7 has no fog: every unit
        for seat in (0, 1):
            for node in env.get_state(seat)["resource_nodes"]:
                expected = contested_by_rule(node, everyone)
                assert node.contested is expected
                seen_contested += expected
        if not everyone or len({u.owner for u in everyone}) < 2:
            break
        env.step_direct([], [])
    assert seen_contested > 0


def test_contested_counts_units_the_observer_cannot_see(kp):
    # Seats 0 and 1 meet on a node far from seat 2's squares. Seat 1 arrives first: however
    # many of its units stand there, one seat does not contest the node. Once seat 0 arrives,
    # seat 2 reads the node as contested although it sees neither seat's units.
    env = kp.KestavorEnv(1, num_players=3, ai_seats=[], win_condition="units",
                         starting_units=4, resource_nodes=12, flat_terrain=True)
    env.reset(seed=3, return_obs=False)
    spawns = env.map_info()["spawn_positions"]
    mid_x, mid_y = (spawns[0][0] + spawns[1][0]) / 2, (spawns[0][1] + spawns[1][1]) / 2
    nodes = env.get_state(2)["resource_nodes"]
    k = min(range(len(nodes)), key=lambda i: (nodes[i].x - mid_x) ** 2 + (nodes[i].y - mid_y) ** 2)
    node = nodes[k]
    assert env.fow(2)[int(node.y // 20) * 125 + int(node.x // 20)] == 0

    def near(units):
        return [u for u in units if (np.float32(u.x) - np.float32(node.x)) ** 2
                + (np.float32(u.y) - np.float32(node.y)) ** 2 <= np.float32(14400.0)]

    orders = [[{"type": "move", "unit_id": u.id, "x": node.x, "y": node.y}
               for u in env.get_state(s)["my_units"]] for s in (0, 1)]
    env.step_direct(orders[0], orders[1])
    one_seat_ticks = 0
    for _ in range(3000):
        everyone = near(env.get_state(7)["enemy_units"])  # seat 7 has no fog: every unit
        observer = env.get_state(2)
        contested = observer["resource_nodes"][k].contested
        owners = {u.owner for u in everyone}
        assert contested is (len(owners) >= 2)
        if len(owners) == 1 and len(everyone) >= 2:
            one_seat_ticks += 1
        if contested:
            break
        env.step_direct([], [])
    assert contested and one_seat_ticks > 0
    assert near(observer["enemy_units"]) == []
    assert env.get_state(0)["resource_nodes"][k].contested is True


def test_enemy_building_hides_its_real_levels(kp):
    env = new_env(kp, no_fow=True, starting_resources=100000)
    env.step_direct([{"type": "toggle_spawn", "building_id": 0, "on": True},
                     {"type": "upgrade", "building_id": 0, "upgrade": "SpawnRate"},
                     {"type": "upgrade", "building_id": 1, "upgrade": "Armor"}])
    for _ in range(5):
        env.step_direct([{"type": "upgrade", "building_id": 1, "upgrade": "Armor"}])
    own = env.get_state(0)["my_buildings"]
    assert own[0].spawn_toggle and own[0].spawn_progress > 0 and own[0].upgrades[0] == 1
    assert own[1].upgrades[2] == 6
    seen = {b.id: b for b in env.get_state(1)["enemy_buildings"]}
    for b in own:
        other = seen[b.id]
        assert (other.upgrades, other.spawn_toggle, other.spawn_progress, other.is_own) == (
            [0] * 6, False, 0, False)
        assert (other.kind, other.max_hp, other.hp, other.owner) == (b.kind, b.max_hp, b.hp, 0)
    assert [seen[i].max_hp for i in range(8)] == [1500] * 4 + [800] * 4
