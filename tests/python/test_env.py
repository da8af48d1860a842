"""KestavorEnv: construction and its errors, reset, stepping with action rows, command dicts
and submitted actions, AI seats, series end with rewards and bankrolls, fog and terrain
queries, recording and replay saving. What a step queued is read back from the replay's
command frames."""

import json
import os
import stat

import pytest

SKIRMISH = dict(flat_terrain=True, win_condition="units", starting_units=2, star_count=0)
HALT = (3, 0.0, 0.0, 0)


def frames_of(env, tmp_path, name="r.json"):
    """Saves the current recording and returns its frames (recording restarts empty)."""
    path = tmp_path / name
    assert env.save_replay(str(path), "{}") is True
    return json.loads(path.read_text())["frames"]


def commands_of(env, tmp_path):
    return [(c["player"], c["command"]) for f in frames_of(env, tmp_path) for c in f["commands"]]


def recording_env(kp, *args, **kwargs):
    env = kp.KestavorEnv(*args, **kwargs)
    env.start_recording()
    env.reset(seed=3, return_obs=False)
    return env


def unit_ids(env, tmp_path):
    """Seat -> unit ids in slot-row order, found by halting the first rows of every seat."""
    frames_of(env, tmp_path)
    env.submit_actions(0, [HALT] * 4, [])
    env.submit_actions(1, [HALT] * 4, [])
    env.step_submitted()
    out = {}
    for player, cmd in commands_of(env, tmp_path):
        out.setdefault(player, []).append(cmd["HaltUnit"]["unit_id"])
    return out


# ---- Construction ---------------------------------------------------------------------------

@pytest.mark.parametrize(
    "kwargs,exc,text",
    [
        (dict(win_condition="units"), ValueError,
         "win_condition='units' requires starting_units > 0: no player owns a unit at tick 0, "
         "so the game would be an instant draw"),
        (dict(starting_units=2), ValueError,
         "starting_units > 0 clears all buildings, so win_condition='buildings' ends at tick ~1 "
         "with nobody owning a building; pair starting_units with win_condition='units'"),
        (dict(starting_units=2, win_condition="Units"), ValueError,
         "starting_units > 0 clears all buildings"),
        (dict(ai_seats="01"), TypeError, "argument 'ai_seats': "),
        (dict(ai_seats=[0, -1]), OverflowError, "argument 'ai_seats': "),
        (dict(num_players="2"), TypeError, "argument 'num_players': "),
        (dict(flat_terrain=1), TypeError, "argument 'flat_terrain': "),
        (dict(star_count=2**32), OverflowError, "argument 'star_count': "),
        (dict(resource_nodes=1001), ValueError,
         "resource_nodes must be at most 1000 (got 1001); far fewer fit the map"),
        (dict(resource_nodes=2**63, win_condition="units"), ValueError,
         f"resource_nodes must be at most 1000 (got {2**63}); far fewer fit the map"),
        (dict(star_count=5001), ValueError,
         "star_count must be at most 5000 (got 5001); far fewer fit the map"),
        (dict(star_count=2**32 - 1), ValueError,
         f"star_count must be at most 5000 (got {2**32 - 1}); far fewer fit the map"),
        (dict(starting_resources=2**31), OverflowError, "argument 'starting_resources': "),
    ],
)
def test_construction_errors(kp, kwargs, exc, text):
    with pytest.raises(exc) as err:
        kp.KestavorEnv(1, **kwargs)
    assert str(err.value).startswith(text)


def test_feature_counts_at_their_bounds_make_a_game(kp):
    env = kp.KestavorEnv(1, resource_nodes=1000, star_count=5000, no_fow=True)
    env.reset(seed=2, return_obs=False)
    state = env.get_state(0)
    assert 0 < len(state["resource_nodes"]) < 200
    assert 0 < len(state["visible_stars"]) < 620


def test_num_games_is_required_and_unsigned(kp):
    with pytest.raises(TypeError):
        kp.KestavorEnv()
    with pytest.raises(OverflowError, match="^argument 'num_games': "):
        kp.KestavorEnv(-1)


def test_positional_arguments_follow_the_signature(kp):
    env = kp.KestavorEnv(1, True, False, None, None, "buildings", 0, None, 0, False, True, False,
                         3, [], 40)
    assert env.max_units() == 40
    env.reset(seed=1, return_obs=False)
    done, info = env.step_direct([])
    assert len(info["ranks"]) == 3


@pytest.mark.parametrize("given,seats", [(0, 2), (1, 2), (5, 5), (9, 8), (100, 8)])
def test_seat_count_is_clamped(kp, given, seats):
    env = kp.KestavorEnv(1, flat_terrain=True, num_players=given, ai_seats=[])
    env.reset(return_obs=False)
    assert len(env.step_submitted()[1]["bankrolls"]) == seats


@pytest.mark.parametrize("given,rows", [(0, 16), (16, 16), (300, 300), (10000, 4096)])
def test_max_units_is_clamped(kp, given, rows):
    assert kp.KestavorEnv(1, max_units=given).max_units() == rows


def test_max_buildings_is_static(kp):
    assert kp.KestavorEnv.max_buildings() == 8
    assert kp.KestavorEnv(1).max_buildings() == 8


def test_methods_before_reset(kp):
    env = kp.KestavorEnv(1)
    for call in (lambda: env.step([], [], [], []), lambda: env.step_direct([]),
                 lambda: env.step_submitted(), lambda: env.submit_actions(0, [], []),
                 lambda: env.fow(0), lambda: env.terrain_at(1.0, 1.0)):
        with pytest.raises(RuntimeError, match=r"^call reset\(\) first$"):
            call()
    assert env.save_replay("/tmp/never_written.json", "{}") is False
    # step_direct reads its dicts first, so a malformed one reports itself before reset().
    with pytest.raises(ValueError, match="^unknown command type: 'fly'$"):
        env.step_direct([{"type": "fly"}])
    with pytest.raises(TypeError, match="^argument 'ua1': "):
        env.step([], [], None, [])


# ---- Reset ----------------------------------------------------------------------------------

def test_reset_returns_observations_or_none(kp):
    env = kp.KestavorEnv(1, flat_terrain=True)
    obs = env.reset(seed=7)
    assert isinstance(obs, tuple) and len(obs) == 2
    assert env.reset(seed=7, return_obs=False) is None
    with pytest.raises(OverflowError, match="^argument 'seed': "):
        env.reset(seed=-1)
    with pytest.raises(OverflowError):
        env.reset(seed=2**64)
    assert env.reset(seed=2**64 - 1, return_obs=False) is None


# ---- Stepping with action rows --------------------------------------------------------------

def test_unit_rows_become_commands_through_the_slot_table(kp, tmp_path):
    env = recording_env(kp, 1, **SKIRMISH)
    ids = unit_ids(env, tmp_path)
    a, b = ids[0]
    env.step([(1, 0.5, 0.5, 0), (4, -3.0, 7.0, 1234), None], [], [(2, 0.25, 0.5, 0)] * 2, [])
    cmds = commands_of(env, tmp_path)
    assert cmds == [
        (0, {"MoveUnit": {"unit_id": a, "target": {"x": 1250.0, "y": 1250.0}}}),
        (0, {"AttackUnit": {"unit_id": b, "target_id": 1234}}),
        (1, {"AttackMoveGroup": {"unit_ids": ids[1], "target": {"x": 625.0, "y": 1250.0}}}),
    ]


@pytest.mark.parametrize(
    "rows,exc,text",
    [
        ([[1, 0.5, 0.5, 0]], TypeError, "'list' object cannot be converted to 'PyTuple'"),
        ([(1, 0.5, 0.5)], TypeError, "expected tuple of length 4, but got tuple of length 3"),
        ([(1, "x", 0.5, 0)], TypeError, None),
        ([(2**31, 0.5, 0.5, 0)], OverflowError, None),
    ],
)
def test_malformed_unit_rows(kp, tmp_path, rows, exc, text):
    env = recording_env(kp, 1, **SKIRMISH)
    with pytest.raises(exc) as err:
        env.step(rows, [], [], [])
    if text is not None:
        assert str(err.value) == text
    # Nothing was queued and the game did not advance.
    assert frames_of(env, tmp_path) == []
    env.step([], [], [], [])
    env.step([], [], [], [])
    saved = json.loads((tmp_path / "r.json").read_text())
    assert saved["checksums"] == []


def test_rows_past_the_slot_table_are_not_read(kp, tmp_path):
    env = recording_env(kp, 1, max_units=16, **SKIRMISH)
    frames_of(env, tmp_path)
    # Rows 2..15 are empty slots (not read), row 16 is past the table.
    env.step([HALT, HALT] + [None] * 14 + ["junk"], [], [], [])
    assert [list(c)[0] for _, c in commands_of(env, tmp_path)] == ["HaltUnit", "HaltUnit"]
    with pytest.raises(TypeError, match="PyTuple"):
        env.step([HALT, None], [], [], [])  # the same None at an occupied row


def test_building_rows_follow_the_seats_building_order(kp, tmp_path):
    env = recording_env(kp, 1, flat_terrain=True)
    env.step([], [(1, 2), (-1, 0), (0, 7)] + [(0, 0)] * 5 + ["past the eighth building"],
             [], [])
    assert commands_of(env, tmp_path) == [
        (0, {"ToggleSpawn": {"building_id": 0, "on": True}}),
        (0, {"Upgrade": {"building_id": 0, "upgrade": "WeaponDamage"}}),
        (0, {"ToggleSpawn": {"building_id": 1, "on": False}}),
    ]
    with pytest.raises(TypeError, match="^expected tuple of length 2, but got tuple of length 1$"):
        env.step([], [(1,)], [], [])


def test_four_seats_without_ai_take_ua1_each_through_their_own_buildings(kp, tmp_path):
    env = recording_env(kp, 1, flat_terrain=True, num_players=4, ai_seats=[])
    env.step([], [(1, 0)], [], [(0, 1)])
    assert [(p, c["Upgrade"]["building_id"] if "Upgrade" in c else c) for p, c in
            commands_of(env, tmp_path)] == [
        (0, {"ToggleSpawn": {"building_id": 0, "on": True}}), (1, 8), (2, 16), (3, 24)]


def test_four_seats_without_ai_take_ua1_each_through_their_own_slot_tables(kp, tmp_path):
    env = recording_env(kp, 1, num_players=4, ai_seats=[], **SKIRMISH)
    frames_of(env, tmp_path)
    own = [[u.id for u in env.get_state(s)["my_units"]] for s in range(4)]
    assert all(len(ids) == 2 for ids in own)
    env.step([HALT], [], [HALT, HALT], [])
    assert commands_of(env, tmp_path) == [(0, {"HaltUnit": {"unit_id": own[0][0]}})] + [
        (s, {"HaltUnit": {"unit_id": u}}) for s in (1, 2, 3) for u in own[s]]


def test_builtin_ai_seat_rows_are_never_read(kp, tmp_path):
    env = recording_env(kp, 1, flat_terrain=True, builtin_ai=True)
    env.step([], [], ["not a tuple"], ["not a tuple"])
    with pytest.raises(ValueError, match="^seat 1 is builtin-AI-driven; construct with ai_seats "
                                         "to control it$"):
        env.submit_actions(1, [], [])


def test_ai_seat_zero_ignores_ua0_and_p0_cmds(kp, tmp_path):
    env = recording_env(kp, 1, flat_terrain=True, ai_seats=[0])
    frames_of(env, tmp_path)
    env.step(["junk"], [(1, 0)], [], [(1, 0)])
    env.step_direct([{"type": "halt", "unit_id": 1}], None)
    external = frames_of(env, tmp_path)
    assert [c["player"] for c in external[0]["commands"]] == [1]
    with pytest.raises(ValueError, match="^seat 0 is builtin-AI-driven"):
        env.submit_actions(0, [], [])


# ---- Command dicts --------------------------------------------------------------------------

def test_command_dicts_become_commands(kp, tmp_path):
    env = recording_env(kp, 1, flat_terrain=True)
    frames_of(env, tmp_path)
    env.step_direct(
        [{"type": "move", "unit_id": 5, "x": -10, "y": 99999.0, "extra": "ignored"},
         {"type": "halt", "unit_id": 6},
         {"type": "attack_unit", "unit_id": 7, "target_id": 8},
         {"type": "attack_move", "unit_ids": (3, 2), "x": 10.5, "y": 20},
         {"type": "toggle_spawn", "building_id": 1, "on": True},
         {"type": "upgrade", "building_id": 2, "upgrade": "HealingAura"}],
        [{"type": "halt", "unit_id": 9}])
    assert commands_of(env, tmp_path) == [
        (0, {"MoveUnit": {"unit_id": 5, "target": {"x": 0.0, "y": 2500.0}}}),
        (0, {"HaltUnit": {"unit_id": 6}}),
        (0, {"AttackUnit": {"unit_id": 7, "target_id": 8}}),
        (0, {"AttackMoveGroup": {"unit_ids": [3, 2], "target": {"x": 10.5, "y": 20.0}}}),
        (0, {"ToggleSpawn": {"building_id": 1, "on": True}}),
        (0, {"Upgrade": {"building_id": 2, "upgrade": "HealingAura"}}),
        (1, {"HaltUnit": {"unit_id": 9}}),
    ]


@pytest.mark.parametrize(
    "item,exc,text",
    [
        ({"type": "upgrade", "building_id": 3, "upgrade": "armor"}, ValueError,
         "unknown upgrade: 'armor'"),
        ({"type": "toggle_spawn", "building_id": 3}, ValueError, "command missing 'on'"),
        ({"type": "toggle_spawn", "building_id": 3, "on": 1}, TypeError, None),
        ({"type": "move", "unit_id": 1, "x": 0}, ValueError, "command missing 'y'"),
        ({"unit_id": 1}, ValueError, "command missing 'type'"),
        ({"type": "Move"}, ValueError, "unknown command type: 'Move'"),
        ({"type": "attack_move", "x": 0, "y": 0}, ValueError, "command missing 'unit_ids'"),
        ({"type": "attack_move", "unit_ids": "12", "x": 0, "y": 0}, TypeError, None),
        ({"type": "halt", "unit_id": -1}, OverflowError, None),
        (("type", "halt"), TypeError, "'tuple' object cannot be converted to 'PyDict'"),
    ],
)
def test_malformed_command_dicts(kp, tmp_path, item, exc, text):
    env = recording_env(kp, 1, flat_terrain=True)
    frames_of(env, tmp_path)
    with pytest.raises(exc) as err:
        env.step_direct([{"type": "halt", "unit_id": 1}, item])
    if text is not None:
        assert str(err.value) == text
    assert frames_of(env, tmp_path) == []


def test_step_direct_without_p1_cmds_gives_seat_1_nothing(kp, tmp_path):
    env = recording_env(kp, 1, flat_terrain=True, num_players=3, ai_seats=[])
    frames_of(env, tmp_path)
    env.step_direct([], None)
    env.step_direct([], [{"type": "halt", "unit_id": 1}])
    assert commands_of(env, tmp_path) == [(1, {"HaltUnit": {"unit_id": 1}})]
    with pytest.raises(TypeError, match="^argument 'p1_cmds': "):
        env.step_direct([], ())


# ---- Submitted actions ----------------------------------------------------------------------

def test_submitted_actions_accumulate_in_call_order(kp, tmp_path):
    env = recording_env(kp, 1, flat_terrain=True, num_players=4, ai_seats=[])
    frames_of(env, tmp_path)
    env.submit_actions(3, [], [(1, 0)])
    env.submit_actions(1, [], [(1, 0)])
    env.submit_actions(3, [], [(0, 1)])
    env.step([], [], [], [])  # step leaves the submitted queue alone
    env.step_submitted()
    frames = frames_of(env, tmp_path)
    assert len(frames) == 1
    assert [(c["player"], list(c["command"])[0]) for c in frames[0]["commands"]] == [
        (3, "ToggleSpawn"), (1, "ToggleSpawn"), (3, "Upgrade")]
    env.step_submitted()  # the queue was emptied
    assert frames_of(env, tmp_path) == []


def test_step_submitted_with_nothing_submitted_runs_only_the_ai(kp, tmp_path):
    env = recording_env(kp, 1, flat_terrain=True, builtin_ai=True)
    frames_of(env, tmp_path)
    env.step_submitted()
    frames = frames_of(env, tmp_path)
    assert len(frames) == 1 and frames[0]["tick"] == 0
    assert {c["player"] for c in frames[0]["commands"]} == {1}
    assert env.get_state()["tick"] == 1


def test_empty_lists_queue_nothing(kp, tmp_path):
    # A skirmish seat owns no building, so no building row is read, not even a malformed one.
    env = recording_env(kp, 1, **SKIRMISH)
    frames_of(env, tmp_path)
    env.step([], [], [], [])
    env.step([], ["junk"], [], [None] * 9)
    env.step_direct([], [])
    env.submit_actions(0, [], [])
    env.submit_actions(1, [], ["junk"])
    env.step_submitted()
    assert frames_of(env, tmp_path) == []
    assert env.get_state()["tick"] == 4


def test_submit_actions_errors(kp):
    env = kp.KestavorEnv(1, flat_terrain=True, ai_seats=[])
    env.reset(return_obs=False)
    with pytest.raises(ValueError, match=r"^player_idx 2 out of range \(num_players=2\)$"):
        env.submit_actions(2, [], [])
    with pytest.raises(TypeError, match="^argument 'building_actions': "):
        env.submit_actions(0, [], ())
    with pytest.raises(TypeError, match="PyTuple"):
        env.submit_actions(0, [], [[1, 0]])


# ---- Series, rewards, bankrolls -------------------------------------------------------------

def skirmish(env, tmp_path):
    """A two-unit skirmish: seat 0 chases one unit of seat 1 while seat 1 runs. Plays the
    opening, then yields seat 0's commands for each later step (seat 1 sends none)."""
    ids = unit_ids(env, tmp_path)
    (a0, a1), (b0, b1) = ids[0], ids[1]
    env.step_direct([{"type": "attack_unit", "unit_id": u, "target_id": b0} for u in (a0, a1)],
                    [{"type": "move", "unit_id": u, "x": 2500, "y": 0} for u in (b0, b1)])
    for n in range(20000):
        yield ([{"type": "attack_unit", "unit_id": u, "target_id": b1} for u in (a0, a1)]
               if n == 600 else [])
    raise AssertionError("the skirmish did not end")


def play_to_the_end(env, tmp_path):
    """Plays the skirmish; returns the (done, info) of the step on which the game ended."""
    for p0 in skirmish(env, tmp_path):
        done, info = env.step_direct(p0, [])
        if info["result"] != "in_progress":
            return done, info


def test_a_won_game_pays_the_bankrolls_and_starts_the_next_game(kp, tmp_path):
    env = recording_env(kp, 2, **SKIRMISH)
    done, info = play_to_the_end(env, tmp_path)
    assert done is False
    assert list(info) == ["game_num", "result", "reward_p0", "reward_p1", "rank_p0", "rank_p1",
                          "bankroll_p0", "bankroll_p1", "rewards", "ranks", "bankrolls"]
    assert info["game_num"] == 1
    assert info["result"] in ("p0_wins", "p1_wins")
    w = int(info["result"][1])
    assert info["ranks"][w] == 1 and info["ranks"][1 - w] == 2
    assert info["rewards"][w] == 100.0 and info["rewards"][1 - w] == -100.0
    assert info["bankrolls"][w] == 1100 and info["bankrolls"][1 - w] == 900
    assert (info["reward_p0"], info["rank_p0"], info["bankroll_p0"]) == (
        info["rewards"][0], info["ranks"][0], info["bankrolls"][0])
    # The next game is already running from tick 0: its recording holds nothing yet.
    assert frames_of(env, tmp_path) == []
    done, info = env.step_direct([])
    assert (done, info["result"], info["game_num"]) == (False, "in_progress", 1)
    assert info["bankrolls"][w] == 1100

    # Settling the last game completes the series; further steps pay nothing more.
    done, info = play_to_the_end(env, tmp_path)
    assert done is True and info["game_num"] == 2
    bankrolls = info["bankrolls"]
    assert sorted(bankrolls) in ([800, 1200], [1000, 1000])
    done, info = env.step_direct([])
    assert done is True and info["bankrolls"] == bankrolls and info["game_num"] == 2
    assert info["rewards"] == [0.0, 0.0]

    # reset starts a new series with fresh bankrolls; the same seed replays the same game.
    env.reset(seed=3, return_obs=False)
    assert env.step_direct([])[1]["bankrolls"] == [1000, 1000]


def test_zero_games_complete_at_the_first_settled_game(kp, tmp_path):
    env = recording_env(kp, 0, **SKIRMISH)
    done, info = play_to_the_end(env, tmp_path)
    assert done is True and info["game_num"] == 1


def test_the_step_ending_a_game_returns_the_next_games_tick_0(kp, tmp_path):
    # Find the step that ends game 0, then replay the same commands on a second env and take
    # that last step (no commands from either seat) with step() instead.
    env = recording_env(kp, 2, **SKIRMISH)
    for last, p0 in enumerate(skirmish(env, tmp_path)):
        done, info = env.step_direct(p0, [])
        if info["result"] != "in_progress":
            break
    assert p0 == []
    assert env.get_state()["tick"] == 0  # the next game already runs

    again = recording_env(kp, 2, **SKIRMISH)
    moves = skirmish(again, tmp_path)
    for _ in range(last):
        again.step_direct(next(moves), [])
    obs0, obs1, done_step, info_step = again.step([], [], [], [])
    assert done_step is False and info_step == info
    assert info_step["result"] != "in_progress" and info_step["game_num"] == 1
    assert obs0["globals"][1] == 0.0 and obs1["globals"][1] == 0.0  # tick / 7200
    assert again.get_state(1)["tick"] == 0


def test_reset_twice_replays_the_series_and_game_k_uses_seed_plus_k(kp, tmp_path):
    env = kp.KestavorEnv(2, **SKIRMISH)
    env.start_recording()
    runs = []
    for _ in range(2):
        env.reset(seed=7, return_obs=False)
        seeds = []
        results = []
        for _game in range(2):
            path = tmp_path / "seed.json"
            assert env.save_replay(str(path), "{}") is True
            seeds.append(json.loads(path.read_text())["seed"])
            results.append(play_to_the_end(env, tmp_path))
        assert seeds == [7, 8]
        runs.append(results)
    assert runs[0] == runs[1]
    assert runs[0][1][0] is True


def test_same_seed_same_series(kp, tmp_path):
    results = []
    for _ in range(2):
        env = recording_env(kp, 1, **SKIRMISH)
        results.append(play_to_the_end(env, tmp_path))
    assert results[0] == results[1]


# ---- Fog and terrain ------------------------------------------------------------------------

def test_fow_lists(kp):
    env = kp.KestavorEnv(1, flat_terrain=True)
    env.reset(return_obs=False)
    cells = 125 * 125
    seen = env.fow(0)
    assert len(seen) == cells and set(seen) == {0, 1}
    assert env.fow(5) == [1] * cells
    for seat in (8, 256):
        with pytest.raises(BaseException) as err:
            env.fow(seat)
        assert type(err.value).__name__ == "InternalFault"
    with pytest.raises(OverflowError, match="^argument 'player_idx': "):
        env.fow(-1)
    revealed = kp.KestavorEnv(1, flat_terrain=True, no_fow=True)
    revealed.reset(return_obs=False)
    assert revealed.fow(1) == [1] * cells


def test_terrain_at(kp):
    env = kp.KestavorEnv(1)
    env.reset(seed=2, return_obs=False)
    names = {env.terrain_at(x * 20.0 + 5, y * 20.0 + 5)
             for x in range(125) for y in range(0, 125, 5)}
    assert names <= {"ground", "hill", "mountain", "slope"} and len(names) > 1
    assert env.terrain_at(-5.0, 100.0) == env.terrain_at(5.0, 100.0)
    assert env.terrain_at(-25.0, 100.0) == "ground"
    assert env.terrain_at(2500.0, 100.0) == "ground"
    with pytest.raises(TypeError, match="^argument 'x': "):
        env.terrain_at("1", 2)


# ---- Recording and replays ------------------------------------------------------------------

def test_recording_switch_takes_effect_at_the_next_game(kp, tmp_path):
    env = kp.KestavorEnv(1, flat_terrain=True)
    env.reset(seed=5, return_obs=False)
    env.start_recording()
    env.step([], [(1, 0)], [], [])
    path = tmp_path / "a.json"
    assert env.save_replay(str(path), "not json") is True
    replay = json.loads(path.read_text())
    assert (replay["frames"], replay["checksums"], replay["metadata"]) == ([], [], {})
    # save_replay switched the current game's recording on.
    env.step([], [(1, 0)], [], [])
    assert len(frames_of(env, tmp_path)) == 1

    env.reset(seed=5, return_obs=False)
    for _ in range(30):
        env.step([], [], [], [])
    replay_path = tmp_path / "deep" / "dir" / "b.json"
    assert env.save_replay(str(replay_path), json.dumps({"who": "me", "n": "1"})) is True
    replay = json.loads(replay_path.read_text())
    assert replay["seed"] == 5
    assert replay["metadata"] == {"who": "me", "n": "1"}
    assert [c[0] for c in replay["checksums"]] == [24]

    env.stop_recording()
    env.reset(seed=5, return_obs=False)
    env.step([], [(1, 0)], [], [])
    assert frames_of(env, tmp_path) == []


def test_replay_economy_lists_and_failed_saves(kp, tmp_path):
    env = kp.KestavorEnv(1, flat_terrain=True, builtin_ai=True, base_income=6)
    env.start_recording()
    env.reset(seed=1, return_obs=False)
    env.step([], [(1, 0)], [], [])
    blocker = tmp_path / "file"
    blocker.write_text("x")
    assert env.save_replay(str(blocker / "r.json"), "{}") is False
    # The failed save took the logs: the next save holds nothing of before.
    path = tmp_path / "r.json"
    assert env.save_replay(str(path), '{"a": 1}') is True
    replay = json.loads(path.read_text())
    assert replay["base_income"] == [6, 4]
    assert replay["extra_starting_resources"] == [0, 100]
    assert replay["metadata"] == {}
    assert replay["frames"] == []
    with pytest.raises(TypeError, match="^argument 'path': "):
        env.save_replay(None, "{}")


def test_save_replay_keeps_a_fifo_and_hard_links(kp, tmp_path):
    env = kp.KestavorEnv(1, flat_terrain=True)
    env.reset(seed=1, return_obs=False)
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    # Opened first and without waiting; a replay without frames fits the pipe's buffer.
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        assert env.save_replay(str(fifo), "{}") is True
        text = os.read(reader, 1 << 16)
    finally:
        os.close(reader)
    assert json.loads(text)["frames"] == []
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)

    first = tmp_path / "a.json"
    first.write_text("old")
    second = tmp_path / "b.json"
    os.link(first, second)
    assert env.save_replay(str(second), "{}") is True
    assert first.read_text() == second.read_text() == text.decode()
    assert os.lstat(first).st_ino == os.lstat(second).st_ino
