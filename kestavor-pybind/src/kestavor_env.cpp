// Python class KestavorEnv:
//
//   class KestavorEnv:
//       def __new__(num_games, flat_terrain=False, symmetric_map=False, resource_nodes=None,
//                   star_count=None, win_condition="buildings", starting_units=0,
//                   starting_resources=None, base_income=0, builtin_ai=False,
//                   builtin_ai_handicap=True, no_fow=False, num_players=2, ai_seats=None,
//                   max_units=512)
//
// Only the class itself lives here so far (type, docstring, text signature); its constructor
// and methods are added to kMethods below as they are built.
#include "kestavor_env.h"

#include "args.h"

namespace kestavor::py {

namespace {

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

PyMethodDef kMethods[] = {
    kMethodsEnd,
};

Ref construct(PyObject* args, PyObject* kwargs) {
  constexpr Signature kSig{
      "KestavorEnv.__new__",
      1,
      {"num_games", "flat_terrain", "symmetric_map", "resource_nodes", "star_count",
       "win_condition", "starting_units", "starting_resources", "base_income", "builtin_ai",
       "builtin_ai_handicap", "no_fow", "num_players", "ai_seats", "max_units"}};
  Args::match(kSig, args, kwargs);
  // Placeholder until the environment is built on this class.
  raise(PyExc_NotImplementedError, "KestavorEnv is not available yet");
}

}  // namespace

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

}  // namespace kestavor::py
