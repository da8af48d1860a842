// Python class KestavorEnv:
//
//   class KestavorEnv:
//       def __new__(num_games, flat_terrain=False, symmetric_map=False, resource_nodes=None,
//                   star_count=None, win_condition="buildings", starting_units=0,
//                   starting_resources=None, base_income=0, builtin_ai=False,
//                   builtin_ai_handicap=True, no_fow=False, num_players=2, ai_seats=None,
//                   max_units=512)
//       def reset(self, seed=None, return_obs=True) -> tuple[dict, dict] | None  # exclusive
//       def step(self, ua0, ba0, ua1, ba1) -> tuple[dict, dict, bool, dict]      # exclusive
//       def step_direct(self, p0_cmds, p1_cmds=None) -> tuple[bool, dict]        # exclusive
//       def submit_actions(self, player_idx, unit_actions, building_actions)     # exclusive
//       def step_submitted(self) -> tuple[bool, dict]                            # exclusive
//       def fow(self, player_idx) -> list[int]                                   # shared
//       def terrain_at(self, x, y) -> str                                        # shared
//       def max_units(self) -> int                                               # shared
//       @staticmethod
//       def max_buildings() -> int
//       def start_recording(self) -> None                                        # exclusive
//       def stop_recording(self) -> None                                         # exclusive
//       def save_replay(self, path, metadata_json) -> bool                       # exclusive
//
// A thin layer over EnvState (env_state.h): convert the arguments, check what Python may get
// wrong, call the record's operations, convert the results.
#include "kestavor_env.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "actions_py.h"
#include "args.h"
#include "dict_keys.h"
#include "env_obs.h"
#include "get_state.h"

namespace kestavor::py {

namespace {

// Each binding below matches its Python arguments against a Signature, takes an Exclusive or
// Shared hold on the environment, and hands the work to the environment's operations. The three
// stepping routes differ only in how they collect commands: step reads action rows, step_direct
// reads command dicts, and submit_actions queues rows until step_submitted takes the queue. All
// three end in run_env_tick, whose StepOutcome becomes the info dict. They need a game, so reset
// must come first; require_game raises otherwise. The method table and class_def at the end
// publish these functions as one Python class.
constexpr const char* kDoc =
    "KestavorEnv(num_games, flat_terrain=False, symmetric_map=False, resource_nodes=None, "
    "star_count=None, win_condition=\"buildings\", starting_units=0, starting_resources=None, "
    "base_income=0, builtin_ai=False, builtin_ai_handicap=True, no_fow=False, num_players=2, "
    "ai_seats=None, max_units=512)\n"
    "--\n"
    "\n"
    "RL training environment: N-seat (2..=8) RTS games with numpy observations.\n"
    "\n"
    "KestavorEnv(num_games, flat_terrain=False, symmetric_map=False,\n"
    "            resource_nodes=None, star_count=None, win_condition=\"buildings\",\n"
    "            starting_units=0, starting_resources=None, base_income=0,\n"
    "            builtin_ai=False, builtin_ai_handicap=True, no_fow=False,\n"
    "            num_players=2, ai_seats=None, max_units=512)\n"
    "\n"
    "  num_games           games in one series (see below).\n"
    "  flat_terrain        generate maps without hills and mountains.\n"
    "  symmetric_map       point-symmetric map (two-seat games only).\n"
    "  resource_nodes      number of resource nodes; None lets the generator choose.\n"
    "  star_count          number of (Weak) map stars; None gives the default star set.\n"
    "  win_condition       \"buildings\" (destroy every military building) or \"units\"\n"
    "                      (eliminate every unit); \"units\" requires starting_units > 0,\n"
    "                      and starting_units > 0 requires \"units\".\n"
    "  starting_units      Squares per seat at tick 0; clears every building (skirmish).\n"
    "  starting_resources  starting hematite per seat; None keeps the default 200.\n"
    "  base_income         hematite added to every seat on every even tick.\n"
    "  builtin_ai          let the built-in AI drive the seats other than seat 0.\n"
    "  builtin_ai_handicap two-seat games: each AI seat starts with 100 more hematite\n"
    "                      and a base income of 4.\n"
    "  no_fow              switch fog of war off (every seat sees the whole map).\n"
    "  num_players         seats, clamped to 2..8.\n"
    "  ai_seats            seats the built-in AI drives; None = the default seat rule.\n"
    "  max_units           rows per unit bank, clamped to 16..4096.\n"
    "\n"
    "Series: num_games games are played as ONE sequential series, seeded with\n"
    "seed, seed + 1, ... from reset(seed). The chip bankroll of every seat (1000 at\n"
    "the start) is carried across the games; when a game ends the next one starts\n"
    "inside the same step, and `done` is True only after the last game. This is not\n"
    "a vectorised API: one env plays one game at a time.\n"
    "\n"
    "Seats: seat 0 is the learner. In a game of three or more seats every other seat\n"
    "is played by the built-in AI by default; pass ai_seats to choose the AI seats\n"
    "yourself (ai_seats=[] gives free-for-all self-play, every seat driven from\n"
    "Python through get_obs(seat), submit_actions(seat, ...) and step_submitted()).\n"
    "\n"
    "Reward: placement-graded and paid at the end of each game, linear in the\n"
    "finishing rank from +BIG_BLIND (100) for the first place to -BIG_BLIND for the\n"
    "last; seats sharing a rank share the reward; a draw pays nothing.\n"
    "\n"
    "Observation schema (0.8.0, owner-banked):\n"
    "  A dict of float32 arrays whose shapes never depend on the seat count\n"
    "  (M = max_units):\n"
    "  own_units        (M, 7)     row r = the unit in slot r (stable across ticks):\n"
    "                              x/2500, y/2500, unit_type/3, hp/max_hp,\n"
    "                              has_target, attack_moving, present\n"
    "  own_buildings    (8, 13)    k-th own building: x/2500, y/2500, kind*0.25,\n"
    "                              hp/max_hp, spawn_toggle, min(spawn_progress/120, 1),\n"
    "                              present, upgrades[0..6]/5\n"
    "  enemy_units      (8, M, 7)  bank b = units of seat b that you see (columns 4\n"
    "                              and 5 are 0); your own bank stays zero\n"
    "  enemy_buildings  (8, 8, 13) bank b = buildings of seat b that you see\n"
    "                              (production and upgrade columns are 0)\n"
    "  globals          (11,)      resources/2000, tick/7200, bankroll/1000,\n"
    "                              games remaining/num_games, won_last, lost_last,\n"
    "                              items_collected, seat/7, num_players*0.125,\n"
    "                              enemy units without a row, enemy buildings without\n"
    "                              a row\n"
    "  resource_nodes   (32, 5)    x/2500, y/2500, richness*0.5, control (+1 you,\n"
    "                              -1 another seat, 0 neutral), controlling seat or -1\n"
    "  stars            (16, 5)    x/2500, y/2500, hp/max_hp, tier (0, 0.5, 1), present\n"
    "  dropped_items    (32, 5)    visible items: x/2500, y/2500, kind_id/15,\n"
    "                              rarity/3, present\n"
    "\n"
    "Capacity: max_units allows up to 4096 rows per unit bank. Enemy units and\n"
    "buildings that find no row in their bank are counted in globals[9] and\n"
    "globals[10]; get_state() never truncates.";

// ---- Helpers ---------------------------------------------------------------------------------

// Parameter i must be None or a list.
PyObject* optional_list_arg(const Args& a, std::size_t i) {
  // An omitted argument and an explicit None both come back as nullptr, so callers have one "no
  // list" case to test. Anything else goes through the same list check as a required argument.
  if (!a.given(i) || a.raw(i) == Py_None) return nullptr;
  return list_arg(a, i);
}

// One seat's action rows as commands: unit rows through its slot table, then building rows
// through its first eight buildings.
void append_row_commands(const EnvState& env, std::size_t seat, PyObject* unit_rows,
                         PyObject* building_rows, std::vector<PlayerCommand>& out) {
  // The seat is used as an index without a check here, so callers must have established that it is
  // below num_players: step by its loop bound, submit_actions by its range test. A game must exist
  // too, because building rows read env.game.
  const Seat s = static_cast<Seat>(seat);
  // Row r means slot r of this seat's own table, so the same rows given for two seats address
  // different units.
  std::vector<PlayerCommand> units = unit_actions_to_commands(unit_rows, env.slot_tables[seat], s);
  // Appending rather than assigning lets step gather several seats in one vector, in seat order.
  // The elements are moved because the temporary vector is not used again.
  out.insert(out.end(), std::make_move_iterator(units.begin()),
             std::make_move_iterator(units.end()));
  // Most steps send no building rows; then the seat's building list is not needed.
  if (PyList_Size(building_rows) == 0) return;
  // Building rows have no slot table: row k is matched to the k-th building the seat owns at the
  // moment of this call. For submit_actions that is the moment of queuing, not the later tick.
  std::vector<PlayerCommand> buildings = building_actions_to_commands(
      building_rows, owned_building_ids(env.game->buildings, seat, kMaxBuildingRows), s);
  out.insert(out.end(), std::make_move_iterator(buildings.begin()),
             std::make_move_iterator(buildings.end()));
}

// The step info's keys, in the dict's order.
enum InfoKey : std::size_t {
  // The values double as positions in kInfoKeyNames, so counting must start at 0 and stay without
  // gaps.
  kGameNum,
  kResult,
  kRewardP0,
  kRewardP1,
  kRankP0,
  kRankP1,
  kBankrollP0,
  kBankrollP1,
  kRewards,
  kRanks,
  kBankrolls,
  // Stays last so that its value is the number of keys, here 11. A new key goes before it.
  kInfoKeyCount,
};
// The names must stand in the same order as InfoKey. A surplus name fails to compile, but a
// missing one leaves a null pointer at the end of the array, and two swapped names would silently
// label values wrongly.
constexpr std::array<const char*, kInfoKeyCount> kInfoKeyNames = {
    "game_num",    "result",      "reward_p0", "reward_p1", "rank_p0",  "rank_p1",
    "bankroll_p0", "bankroll_p1", "rewards",   "ranks",     "bankrolls"};

// Call this after run_env_tick: the game count and the bankrolls are read from the environment as
// it stands now, while result, rewards and ranks come from the outcome of the tick.
Ref build_step_info(const EnvState& env, const StepOutcome& o) {
  // Built on the first call and shared by later ones, so the key table is not set up again on
  // every tick.
  static const DictKeys<kInfoKeyCount> kKeys(kInfoKeyNames);
  KeyedDict d(kKeys);
  // The p0 and p1 entries repeat the first two elements of the per-seat lists, which therefore
  // need at least two entries. With rewards of 100, 0 and -100 for three seats, reward_p0 is 100,
  // reward_p1 is 0, and the third seat's -100 appears only under "rewards".
  d.set(kGameNum, env.games_done)
      .set(kResult, o.result)
      .set(kRewardP0, o.rewards[0])
      .set(kRewardP1, o.rewards[1])
      .set(kRankP0, o.ranks[0])
      .set(kRankP1, o.ranks[1])
      .set(kBankrollP0, env.bankrolls[0])
      .set(kBankrollP1, env.bankrolls[1])
      .set(kRewards, o.rewards)
      .set(kRanks, o.ranks)
      .set(kBankrolls, env.bankrolls);
  return d.take();
}

// Shared by step_direct and step_submitted, which return no observations. step builds its own
// four-part tuple.
Ref done_info_tuple(const EnvState& env, const StepOutcome& o) {
  return make_tuple(o.done, build_step_info(env, o));
}

// ---- Construction ----------------------------------------------------------------------------

Ref construct(PyObject* args, PyObject* kwargs) {
  // The number after the name is how many leading parameters are required, here only num_games. A
  // parameter's position in the list is the index used by the a.get calls below, so inserting a
  // name in the middle means renumbering those calls and also changes the positional order Python
  // callers see.
  constexpr Signature kSig{
      "KestavorEnv.__new__",
      1,
      {"num_games", "flat_terrain", "symmetric_map", "resource_nodes", "star_count",
       "win_condition", "starting_units", "starting_resources", "base_income", "builtin_ai",
       "builtin_ai_handicap", "no_fow", "num_players", "ai_seats", "max_units"}};
  Args a = Args::match(kSig, args, kwargs);
  EnvArgs e;
  e.num_games = a.get<std::size_t>(0);
  e.flat_terrain = a.get_or<bool>(1, false);
  e.symmetric_map = a.get_or<bool>(2, false);
  // None is kept as an empty optional instead of being turned into a number, so "let the generator
  // choose" stays distinct from an explicit 0. The star count and starting resources follow the
  // same pattern.
  e.resource_nodes = a.get_or<std::optional<std::size_t>>(3, std::nullopt);
  e.star_count = a.get_or<std::optional<std::uint32_t>>(4, std::nullopt);
  e.win_condition = a.get_or<std::string>(5, "buildings");
  e.starting_units = a.get_or<std::uint32_t>(6, 0);
  e.starting_resources = a.get_or<std::optional<std::int32_t>>(7, std::nullopt);
  e.base_income = a.get_or<std::int32_t>(8, 0);
  e.builtin_ai = a.get_or<bool>(9, false);
  e.builtin_ai_handicap = a.get_or<bool>(10, true);
  e.no_fow = a.get_or<bool>(11, false);
  e.num_players = a.get_or<std::size_t>(12, 2);
  // None and an empty list mean different things: None asks for the default seat rule, while []
  // says that no seat is driven by the built-in AI. Collapsing the two would make self-play on
  // every seat impossible to request.
  e.ai_seats = a.get_or<std::optional<std::vector<std::size_t>>>(13, std::nullopt);
  // The value is stored as given; no clamping to the documented range happens in this function.
  e.max_units = a.get_or<std::size_t>(14, kDefaultMaxUnits);
  // The check runs on the filled record because some rules tie arguments together, such as
  // win_condition with starting_units. It comes before new_env, so a refused combination raises
  // ValueError without an environment being created.
  if (const std::optional<std::string> error = env_args_error(e)) raise(PyExc_ValueError, *error);
  return create(new_env(e));
}

// ---- Reset and stepping ----------------------------------------------------------------------

Ref reset(PyObject* self, PyObject* args, PyObject* kwargs) {
  constexpr Signature kSig{"KestavorEnv.reset", 0, {"seed", "return_obs"}};
  Args a = Args::match(kSig, args, kwargs);
  Exclusive<KestavorEnv> env(self);
  // An omitted seed and seed=None both become 0, so a plain reset() starts the same series as
  // reset(seed=0). With seed 5 the games of the series use 5, 6, 7 and so on.
  const std::uint64_t seed = a.get_or<std::optional<std::uint64_t>>(0, std::nullopt).value_or(0);
  // Converted before reset_series so that a bad value raises while the running series is still
  // untouched.
  const bool return_obs = a.get_or<bool>(1, true);
  reset_series(*env, seed);
  // Leaves before any observation is built, which is what keeps the direct API free of NumPy.
  if (!return_obs) return none();
  // Only seats 0 and 1 are returned, however many seats the game has. Other seats fetch theirs
  // with get_obs.
  Ref obs0 = build_obs(*env, 0);
  Ref obs1 = build_obs(*env, 1);
  return make_tuple(obs0, obs1);
}

Ref step(PyObject* self, PyObject* args, PyObject* kwargs) {
  constexpr Signature kSig{"KestavorEnv.step", 4, {"ua0", "ba0", "ua1", "ba1"}};
  Args a = Args::match(kSig, args, kwargs);
  Exclusive<KestavorEnv> env(self);
  // The four list checks come before the game check, so a wrong argument type is reported first
  // even when reset has not been called.
  PyObject* ua0 = list_arg(a, 0);
  PyObject* ba0 = list_arg(a, 1);
  PyObject* ua1 = list_arg(a, 2);
  PyObject* ba1 = list_arg(a, 3);
  // Must precede the loop, since append_row_commands dereferences env->game.
  require_game(*env);

  std::vector<PlayerCommand> external;
  // Seat 0 gets the first pair of lists and every later seat driven from Python gets the second
  // pair. With four seats and the AI on 1 and 3, seat 0 uses ua0/ba0, seat 2 uses ua1/ba1, and
  // seats 1 and 3 add nothing here.
  for (std::size_t k = 0; k < env->num_players; ++k) {
    // A seat with an AI state is skipped without an error, so rows passed for it have no effect.
    // submit_actions raises in the same situation.
    if (env->ai_states[k]) continue;
    append_row_commands(*env, k, k == 0 ? ua0 : ua1, k == 0 ? ba0 : ba1, external);
  }
  const StepOutcome outcome = run_env_tick(*env, std::move(external));
  // Built after the tick. When a game ends and the next one starts inside the same step, these
  // arrays show the new game while info reports the result of the finished one.
  Ref obs0 = build_obs(*env, 0);
  Ref obs1 = build_obs(*env, 1);
  return make_tuple(obs0, obs1, outcome.done, build_step_info(*env, outcome));
}

Ref step_direct(PyObject* self, PyObject* args, PyObject* kwargs) {
  constexpr Signature kSig{"KestavorEnv.step_direct", 1, {"p0_cmds", "p1_cmds"}};
  Args a = Args::match(kSig, args, kwargs);
  Exclusive<KestavorEnv> env(self);
  PyObject* p0 = list_arg(a, 0);
  PyObject* p1 = optional_list_arg(a, 1);

  // The dictionaries are read before the game is needed, so a malformed one reports itself
  // first even before reset().
  std::vector<PlayerCommand> external;
  // The size test comes first because no game has been required yet at this point. A seat beyond
  // the end of ai_states counts as not externally driven instead of being read out of bounds.
  const auto externally_driven = [&](std::size_t seat) {
    return seat < env->ai_states.size() && !env->ai_states[seat];
  };
  // The dicts of an AI seat are not parsed at all, so mistakes in them go unreported; p0_cmds must
  // still be a list. Only seats 0 and 1 can be commanded through this method.
  if (externally_driven(0)) external = command_dicts_to_commands(p0, 0);
  // Without p1_cmds, seat 1 simply issues no commands this tick. When both are given, seat 0's
  // commands stand before seat 1's.
  if (p1 != nullptr && externally_driven(1)) {
    std::vector<PlayerCommand> more = command_dicts_to_commands(p1, 1);
    external.insert(external.end(), std::make_move_iterator(more.begin()),
                    std::make_move_iterator(more.end()));
  }
  // Comes after parsing but before the tick, so neither a malformed dict nor a missing game
  // advances the simulation.
  require_game(*env);
  const StepOutcome outcome = run_env_tick(*env, std::move(external));
  return done_info_tuple(*env, outcome);
}

Ref submit_actions(PyObject* self, PyObject* args, PyObject* kwargs) {
  constexpr Signature kSig{
      "KestavorEnv.submit_actions", 3, {"player_idx", "unit_actions", "building_actions"}};
  Args a = Args::match(kSig, args, kwargs);
  Exclusive<KestavorEnv> env(self);
  const std::size_t player_idx = a.get<std::size_t>(0);
  PyObject* unit_rows = list_arg(a, 1);
  PyObject* building_rows = list_arg(a, 2);
  // Checked before the seat number, so a call before reset raises RuntimeError whatever player_idx
  // is.
  require_game(*env);
  // Guards the indexing of ai_states and slot_tables below. With num_players=4, seat 3 passes and
  // seat 4 is refused.
  if (player_idx >= env->num_players) {
    raise(PyExc_ValueError, "player_idx " + std::to_string(player_idx) +
                                " out of range (num_players=" + std::to_string(env->num_players) +
                                ")");
  }
  // Raising here tells the caller that the actions would not be used, instead of dropping them
  // quietly as step does.
  if (env->ai_states[player_idx]) {
    raise(PyExc_ValueError, "seat " + std::to_string(player_idx) +
                                " is builtin-AI-driven; construct with ai_seats to control it");
  }
  // Rows are converted into a local vector first. If a row raises partway through, the shared
  // queue has not been touched and holds no half of a submission.
  std::vector<PlayerCommand> commands;
  append_row_commands(*env, player_idx, unit_rows, building_rows, commands);
  // Submissions add up: two calls for the same seat before one step_submitted keep both sets of
  // commands, in call order. Nothing here replaces an earlier submission.
  env->submitted.insert(env->submitted.end(), std::make_move_iterator(commands.begin()),
                        std::make_move_iterator(commands.end()));
  return none();
}

Ref step_submitted(PyObject* self) {
  Exclusive<KestavorEnv> env(self);
  // Checked before the queue is taken, so a call that fails for lack of a game leaves the queue as
  // it was.
  require_game(*env);
  // Takes the queue and leaves it empty before the tick runs, so each submission counts for one
  // tick only, even if the tick throws. Seats that submitted nothing add no commands, and the tick
  // runs without waiting for them.
  std::vector<PlayerCommand> external = std::exchange(env->submitted, {});
  const StepOutcome outcome = run_env_tick(*env, std::move(external));
  return done_info_tuple(*env, outcome);
}

// ---- Queries ---------------------------------------------------------------------------------

Ref fow(PyObject* self, PyObject* args, PyObject* kwargs) {
  constexpr Signature kSig{"KestavorEnv.fow", 1, {"player_idx"}};
  Args a = Args::match(kSig, args, kwargs);
  Shared<KestavorEnv> env(self);
  const std::size_t player_idx = a.get<std::size_t>(0);
  const std::vector<std::uint8_t> cells = fow_cells(require_game(*env), player_idx);
  // Gives one integer per cell, unlike the packed fow_grid of get_state: 10 cells make 10 list
  // items here but 2 packed ones there. The byte is widened so that it converts as a number.
  return make_list(cells.size(),
                   [&](std::size_t i) { return static_cast<std::int32_t>(cells[i]); });
}

Ref terrain_at(PyObject* self, PyObject* args, PyObject* kwargs) {
  constexpr Signature kSig{"KestavorEnv.terrain_at", 2, {"x", "y"}};
  Args a = Args::match(kSig, args, kwargs);
  Shared<KestavorEnv> env(self);
  // Coordinates are world units, not the 0..1 fractions that step's action rows take.
  const float x = a.get<float>(0);
  const float y = a.get<float>(1);
  return to_py(terrain_name_at(require_game(*env).map, x, y));
}

Ref max_units(PyObject* self) {
  // Reads a setting of the environment and needs no game, so it also works before the first reset.
  Shared<KestavorEnv> env(self);
  return to_py(env->max_units);
}

// Static on the Python side, so the argument is ignored. It is the same constant that limits how
// many buildings action rows can address.
Ref max_buildings(PyObject*) { return to_py(kMaxBuildingRows); }

// ---- Recording -------------------------------------------------------------------------------

Ref start_recording(PyObject* self) {
  Exclusive<KestavorEnv> env(self);
  // Only the flag changes here, and no game is needed. The call can therefore come before the
  // first reset, which is when the setting takes effect.
  env->recording = true;
  return none();
}

Ref stop_recording(PyObject* self) {
  Exclusive<KestavorEnv> env(self);
  // Clears the flag and nothing else; this function discards no recorded data.
  env->recording = false;
  return none();
}

Ref save_replay(PyObject* self, PyObject* args, PyObject* kwargs) {
  constexpr Signature kSig{"KestavorEnv.save_replay", 2, {"path", "metadata_json"}};
  Args a = Args::match(kSig, args, kwargs);
  Exclusive<KestavorEnv> env(self);
  // Both strings are converted before saving starts, so a wrong argument type raises before
  // save_env_replay is called.
  const std::string path = a.get<std::string>(0);
  const std::string metadata_json = a.get<std::string>(1);
  // There is no require_game here, so what happens without a game is decided by save_env_replay.
  // Its result is passed back as the return value.
  return to_py(save_env_replay(*env, path, metadata_json));
}

// Each entry pairs a Python name with a wrapper whose kind must match: method_kw with call_kw for
// functions taking arguments, the noargs forms with call_noargs. The docstring part before "--" is
// the text CPython shows as the signature, so its names and defaults must be kept in step with the
// Signature in the function. kMethodsEnd must stay last, because CPython reads the table until it
// meets the end marker.
PyMethodDef kMethods[] = {
    method_kw("reset", &call_kw<reset>,
              "reset($self, seed=None, return_obs=True)\n--\n\n"
              "reset(seed=None, return_obs=True) -> (obs0, obs1) | None\n"
              "\n"
              "Start a new series of games from `seed` (game k uses seed + k; bankrolls\n"
              "back to 1000). return_obs=False skips building the numpy arrays and\n"
              "returns None: use it with the direct API (get_state, step_direct), which\n"
              "then needs no numpy at all."),
    method_kw("step", &call_kw<step>,
              "step($self, ua0, ba0, ua1, ba1)\n--\n\n"
              "step(ua0, ba0, ua1, ba1) -> (obs0, obs1, done, info)\n"
              "\n"
              "ua0/ua1: unit actions, one tuple per unit slot (row r = slot r):\n"
              "  (action_type, tx_norm, ty_norm, target_slot)\n"
              "  action_type: 0 = skip, 1 = move, 2 = attack_move, 3 = halt,\n"
              "               4 = attack_unit\n"
              "  tx_norm, ty_norm: target position as a fraction of the world (0..1)\n"
              "  target_slot (action 4 only): a raw engine EntityId, e.g. the `id` of an\n"
              "               entry of get_state()'s enemy units; NOT an observation row\n"
              "ba0/ba1: building actions, one tuple per building slot:\n"
              "  (toggle_spawn, upgrade_type)\n"
              "  toggle_spawn: 0 = leave, > 0 = switch production on, < 0 = off\n"
              "  upgrade_type: 0 = none, 1..6 = SpawnRate, WeaponDamage, Armor, MoveSpeed,\n"
              "                MiningRate, HealingAura\n"
              "Seat 0 takes ua0/ba0; every other seat not driven by the built-in AI takes\n"
              "ua1/ba1 through its own slot table and buildings."),
    method_noargs("max_units", &call_noargs<max_units>,
                  "max_units($self)\n--\n\n"
                  "Configured rows per unit bank for THIS env (the max_units kwarg).\n"
                  "The module constant MAX_UNITS is the default (512)."),
    static_method_noargs("max_buildings", &call_noargs<max_buildings>, "max_buildings()\n--\n\n"),
    method_noargs("start_recording", &call_noargs<start_recording>,
                  "start_recording($self)\n--\n\n"
                  "Enable replay recording for the next episode (takes effect on next reset())."),
    method_noargs("stop_recording", &call_noargs<stop_recording>,
                  "stop_recording($self)\n--\n\n"
                  "Disable replay recording (takes effect on next reset())."),
    method_kw("save_replay", &call_kw<save_replay>,
              "save_replay($self, path, metadata_json)\n--\n\n"
              "Save the current episode recording to a JSON file.\n"
              "metadata_json: a JSON-encoded dict of string -> string pairs embedded in the\n"
              "replay.\n"
              "Returns True when the file was written, False otherwise."),
    method_kw("get_state", &call_kw<get_state>, kGetStateDoc),
    method_noargs("map_info", &call_noargs<map_info>, kMapInfoDoc),
    method_kw("fow", &call_kw<fow>,
              "fow($self, player_idx)\n--\n\n"
              "fow(player_idx) -> list[int]: flat row-major grid_width * grid_height\n"
              "visibility (1 = visible this tick, 0 = fog) in the coordinates of\n"
              "map_info()'s terrain grid. Kept out of get_state() so that bots that do\n"
              "not use it pay nothing. Example:\n"
              "  info = env.map_info()\n"
              "  vis = np.array(env.fow(0)).reshape(info['grid_height'], info['grid_width'])"),
    method_kw("step_direct", &call_kw<step_direct>,
              "step_direct($self, p0_cmds, p1_cmds=None)\n--\n\n"
              "step_direct(p0_cmds, p1_cmds=None) -> (done: bool, info: dict)\n"
              "Advance the simulation by one tick using rich Python command dicts.\n"
              "Call get_state() afterwards to read the new state.\n"
              "\n"
              "Command dicts:\n"
              "  {\"type\": \"move\", \"unit_id\": int, \"x\": float, \"y\": float}\n"
              "  {\"type\": \"halt\", \"unit_id\": int}\n"
              "  {\"type\": \"attack_unit\", \"unit_id\": int, \"target_id\": int}\n"
              "  {\"type\": \"attack_move\", \"unit_ids\": [int], \"x\": float, \"y\": float}\n"
              "  {\"type\": \"toggle_spawn\", \"building_id\": int, \"on\": bool}\n"
              "  {\"type\": \"upgrade\", \"building_id\": int, \"upgrade\": str}\n"
              "    upgrade: \"SpawnRate\" | \"WeaponDamage\" | \"Armor\" | \"MoveSpeed\" |\n"
              "             \"MiningRate\" | \"HealingAura\"\n"
              "x and y are world units (0..2500).\n"
              "With builtin_ai=True the built-in AI plays seat 1 and p1_cmds is ignored."),
    method_kw("get_obs", &call_kw<get_obs>, kGetObsDoc),
    method_kw("submit_actions", &call_kw<submit_actions>,
              "submit_actions($self, player_idx, unit_actions, building_actions)\n--\n\n"
              "Queue one seat's actions for the next step_submitted(), in the encodings of\n"
              "step()'s lists (unit rows indexed by the seat's own slot table). Seats\n"
              "driven by the built-in AI are refused.\n"
              "\n"
              "Free-for-all self-play:\n"
              "  env = KestavorEnv(1, num_players=8, ai_seats=[])\n"
              "  env.reset(seed=1, return_obs=False)\n"
              "  done = False\n"
              "  while not done:\n"
              "      for s in range(8):\n"
              "          obs = env.get_obs(s)\n"
              "          env.submit_actions(s, unit_actions(obs), building_actions(obs))\n"
              "      done, info = env.step_submitted()"),
    method_noargs("step_submitted", &call_noargs<step_submitted>,
                  "step_submitted($self)\n--\n\n"
                  "step_submitted() -> (done, info)\n"
                  "One tick from every seat's submitted queue plus the built-in AI for its\n"
                  "seats. Pull observations per seat with get_obs(slot). `info` carries the\n"
                  "per-seat lists rewards, ranks and bankrolls beside the seat-0 and seat-1\n"
                  "values."),
    method_kw("terrain_at", &call_kw<terrain_at>,
              "terrain_at($self, x, y)\n--\n\n"
              "terrain_at(x, y) -> str\n"
              "Returns the terrain type at a world-space position.\n"
              "One of \"ground\", \"hill\", \"mountain\", \"slope\"."),
    kMethodsEnd,
};

}  // namespace

// The definition is a function-local static, so it is built on first use and every caller gets a
// reference to the same object. The size given is that of the Instance wrapper, not of KestavorEnv
// alone.
template <>
ClassDef& class_def<KestavorEnv>() {
  static ClassDef def{"KestavorEnv",
                      kDoc,
                      sizeof(Instance<KestavorEnv>),
                      &dealloc<KestavorEnv>,
                      &call_new<construct>,
                      kMethods,
                      nullptr};
  return def;
}

// Returns a reference into the environment, so it should not be kept across reset_series or
// run_env_tick, where a new game can take the old one's place. Fetch it again afterwards.
Game& require_game(KestavorEnv& env) {
  // raise does not return, so the dereference below is reached only when a game exists.
  if (!env.game) raise(PyExc_RuntimeError, "call reset() first");
  return *env.game;
}

// Delegates so that the test and message exist once. The cast selects the other overload, as
// without it this function would call itself forever. That overload changes nothing, and the
// result is const again on return.
const Game& require_game(const KestavorEnv& env) {
  return require_game(const_cast<KestavorEnv&>(env));
}

}  // namespace kestavor::py
