// Module functions:
//
//   def economy_constants() -> dict    # the four chip-economy values
//   def game_specs() -> dict           # the static rules tables, a fresh dict on every call
//   def ai_bet_action(game: LocalGame, betting: PyBettingState, actor: int, num_players: int,
//                     betting_round_num: int, action_seq_in_round: int, map_seed: int) -> str
//
// The tables are reported as they stand here; nothing in the game reads them.
#include "functions.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "args.h"
#include "betting_py.h"
#include "env_state.h"
#include "local_game.h"

namespace kestavor::py {

namespace {

// ---- economy_constants ---------------------------------------------------------------------

Ref economy_constants(PyObject*) {
  // Reads the same four constants as the "economy" table of game_specs, so the two dicts cannot
  // disagree on them.
  Dict d;
  d.set("starting_bankroll", kStartingBankroll);
  d.set("small_blind", kSmallBlind);
  d.set("big_blind", kBigBlind);
  d.set("min_raise", kMinRaise);
  return d.take();
}

// ---- game_specs ----------------------------------------------------------------------------

struct UnitSpec {
  // Becomes the unit's name in the outer dict and is not repeated inside the inner one.
  // BuildingSpec::produces refers to units by this text.
  const char* key;
  std::int32_t type_id, max_hp, attack;
  float speed;
  std::int32_t cost, production_ticks;
  float attack_range, vision, building_damage_mult;
  // Holds the key of another row, so renaming a unit means changing the row that names it as well.
  // The table forms a cycle: square beats triangle, triangle beats circle, circle beats square.
  const char* beats;
};
// The rows are filled by position, so a field added to UnitSpec needs its value at the same place
// in each row. Two neighbouring numbers of the same type can be swapped without a compile error.
constexpr UnitSpec kUnitSpecs[] = {
    {"square", 0, 100, 15, 1.5f, 75, 48, 3.0f, 160.0f, 2.0f, "triangle"},
    {"circle", 1, 60, 12, 1.875f, 75, 48, 105.0f, 130.0f, 0.2f, "square"},
    {"triangle", 2, 100, 15, 3.125f, 100, 48, 3.0f, 200.0f, 0.2f, "circle"},
};

struct BuildingSpec {
  const char* key;
  std::int32_t kind_id, max_hp;
  bool is_military;
  const char* produces;  // null: produces nothing
  float vision;
  // An initializer_list only points at its elements. Those written in the table below live as long
  // as the table, but a BuildingSpec built inside a function and returned would be left with a
  // dangling list.
  std::initializer_list<const char*> valid_upgrades;
};
const BuildingSpec kBuildingSpecs[] = {
    {"squarracks",
     0,
     1500,
     true,
     "square",
     140.0f,
     {"spawn_rate", "weapon_damage", "armor", "move_speed"}},
    {"circhery", 1, 1500, true, "circle", 140.0f, {"spawn_rate", "weapon_damage", "armor"}},
    {"triables",
     2,
     1500,
     true,
     "triangle",
     140.0f,
     {"spawn_rate", "weapon_damage", "armor", "move_speed"}},
    {"hematite", 3, 1500, false, nullptr, 140.0f, {"mining_rate", "healing_aura"}},
    {"arrow_tower", 4, 800, false, nullptr, 200.0f, {}},
};

struct UpgradeSpec {
  const char* key;
  std::int32_t index, base_cost;
  // Set for healing_aura alone, which is bought once; the other rows leave it empty because they
  // have no level cap.
  std::optional<std::int32_t> max_level;
  // The unit depends on the row: 0.1 for weapon_damage means +10% per level, while 2.0 for armor
  // is a flat 2 points. The effect text says which, and healing_aura has 0 because it does not
  // scale.
  float per_level;
  const char* effect;
};
const UpgradeSpec kUpgradeSpecs[] = {
    {"spawn_rate", 0, 150, std::nullopt, 0.15f, "production interval -15% per level (floor 0.30x)"},
    {"weapon_damage", 1, 200, std::nullopt, 0.1f, "attack +10% per level"},
    {"armor", 2, 200, std::nullopt, 2.0f, "flat damage reduction +2 per level"},
    {"move_speed", 3, 250, std::nullopt, 0.08f, "move speed +8% per level"},
    {"mining_rate", 4, 100, std::nullopt, 0.25f, "hematite income +25% per level"},
    {"healing_aura", 5, 500, 1, 0.0f, "enables base healing aura (one-time)"},
};

Ref unit_specs() {
  Dict units;
  for (const UnitSpec& u : kUnitSpecs) {
    // A new inner Dict for each row, so no two units share one Python object.
    Dict d;
    d.set("type_id", u.type_id);
    d.set("max_hp", u.max_hp);
    d.set("attack", u.attack);
    d.set("speed", u.speed);
    d.set("cost", u.cost);
    d.set("production_ticks", u.production_ticks);
    d.set("attack_range", u.attack_range);
    d.set("vision", u.vision);
    d.set("building_damage_mult", u.building_damage_mult);
    d.set("beats", u.beats);
    units.set(u.key, d.take());
  }
  return units.take();
}

Ref building_specs() {
  Dict buildings;
  for (const BuildingSpec& b : kBuildingSpecs) {
    Dict d;
    d.set("kind_id", b.kind_id);
    d.set("max_hp", b.max_hp);
    d.set("is_military", b.is_military);
    // The hematite and arrow_tower rows have a null name. The test keeps that pointer out of to_py
    // and stores none() instead, so the "produces" key is present for each building.
    d.set("produces", b.produces != nullptr ? to_py(b.produces) : none());
    d.set("vision", b.vision);
    // The names are copied into owned strings before conversion. An empty list gives an empty
    // vector, so arrow_tower still gets a "valid_upgrades" entry.
    const std::vector<std::string> upgrades(b.valid_upgrades.begin(), b.valid_upgrades.end());
    d.set("valid_upgrades", upgrades);
    // Compared as text, since == on two char pointers would compare addresses. The four attack
    // entries exist for this key alone: renaming the row without changing this test would drop
    // them silently, and a reader must not expect them on other buildings.
    if (std::string_view(b.key) == "arrow_tower") {
      d.set("fire_range", 180.0f);
      d.set("arrow_count", std::int32_t{3});
      d.set("arrow_damage", std::int32_t{15});
      d.set("fire_cooldown", std::int32_t{24});
    }
    buildings.set(b.key, d.take());
  }
  return buildings.take();
}

Ref upgrade_specs() {
  Dict upgrades;
  for (const UpgradeSpec& u : kUpgradeSpecs) {
    Dict d;
    d.set("index", u.index);
    d.set("base_cost", u.base_cost);
    // Passed on as an optional, so a missing cap stays distinct from a cap of 0.
    d.set("max_level", u.max_level);
    d.set("per_level", u.per_level);
    d.set("effect", u.effect);
    upgrades.set(u.key, d.take());
  }
  return upgrades.take();
}

Ref game_specs(PyObject*) {
  // Each table is built on its own and joined at the end. Nothing is cached, so a caller that
  // edits the returned dict does not alter what the next call returns.
  Dict rps;
  rps.set("win_mult", 1.5f);
  rps.set("lose_mult", 0.5f);
  rps.set("neutral_mult", 1.0f);

  Dict economy;
  economy.set("starting_bankroll", kStartingBankroll);
  economy.set("small_blind", kSmallBlind);
  economy.set("big_blind", kBigBlind);
  economy.set("min_raise", kMinRaise);
  // This value and the next are literals, unlike the four constants above, so a change of the
  // game's rules does not reach them by itself.
  economy.set("starting_hematite", std::int32_t{200});
  economy.set("spawn_cost_per_tick", std::int32_t{3});

  // Literal sizes as well. state_dict reports the world size from kWorldWidth and kWorldHeight, so
  // a new map size has to be entered here separately.
  Dict world;
  world.set("width", 2500.0f);
  world.set("height", 2500.0f);
  world.set("unit_radius", 5.0f);
  world.set("building_radius", 25.0f);
  world.set("capture_radius", 120.0f);
  world.set("terrain_cell_size", 20.0f);

  Dict specs;
  specs.set("units", unit_specs());
  specs.set("rps", rps.take());
  specs.set("buildings", building_specs());
  specs.set("upgrades", upgrade_specs());
  specs.set("economy", economy.take());
  specs.set("world", world.take());
  return specs.take();
}

// ---- ai_bet_action -------------------------------------------------------------------------

Ref ai_bet_action(PyObject*, PyObject* args, PyObject* kwargs) {
  // The 7 makes all the arguments required, where get_state passes 0 and supplies a default. The
  // order of the names fixes the indexes 0 to 6 used below.
  constexpr Signature kSig{"ai_bet_action",
                           7,
                           {"game", "betting", "actor", "num_players", "betting_round_num",
                            "action_seq_in_round", "map_seed"}};
  Args a = Args::match(kSig, args, kwargs);
  // Both guards are kept as locals up to the return, because g below is a plain pointer obtained
  // from the guarded LocalGame.
  const auto game = a.guard<Shared<LocalGame>>(0);
  const auto betting = a.guard<Shared<BettingState>>(1);
  const auto actor = a.get<std::size_t>(2);
  const auto num_players = a.get<std::size_t>(3);
  const auto betting_round_num = a.get<std::uint32_t>(4);
  const auto action_seq_in_round = a.get<std::uint32_t>(5);
  const auto map_seed = a.get<std::uint64_t>(6);
  const Game* g = local_game_game(game.object());
  // A LocalGame can be without a game. This turns the null pointer into a Python RuntimeError
  // before *g is formed.
  if (g == nullptr) raise(PyExc_RuntimeError, "this LocalGame has no game to read");
  const BetAction action = betting->ai_bet_action(*g, actor, num_players, betting_round_num,
                                                  action_seq_in_round, map_seed);
  // A raise of 40 comes back as "raise:40"; the other decisions are a bare word.
  return to_py(format_bet_action(action));
}

// There is no null row at the end, so a reader must take the length from the span that
// module_functions returns. In each docstring, CPython takes the part before "--" as the text
// signature and shows the rest as help.
PyMethodDef g_functions[] = {
    method_noargs("economy_constants", &call_noargs<economy_constants>,
                  "economy_constants()\n--\n\n"
                  "economy_constants() -> dict of the canonical chip-economy values (betting).\n"
                  "Single source of truth shared with the live match-server."),
    method_noargs("game_specs", &call_noargs<game_specs>,
                  "game_specs()\n--\n\n"
                  "game_specs() -> dict: static rules tables (units, rps, buildings, upgrades,\n"
                  "economy, world). Immutable for every match; fetch once."),
    method_kw("ai_bet_action", &call_kw<ai_bet_action>,
              "ai_bet_action(game, betting, actor, num_players, betting_round_num, "
              "action_seq_in_round, map_seed)\n--\n\n"
              "Built-in AI betting decision for `actor`, using the SHARED engine logic the\n"
              "ranked match-server uses (`BettingState::ai_bet_action`) \u2014 so offline AI\n"
              "opponents bet exactly like online. Returns one of: \"call\", \"fold\", \"allin\",\n"
              "or \"raise:<amount>\". `game` supplies the live scoreboard + board state,\n"
              "`betting` the pot/stacks. Deterministic given\n"
              "(map_seed, betting_round_num, action_seq_in_round, actor)."),
};

}  // namespace

// The rows have static storage, which they need: a function object made from a PyMethodDef keeps a
// pointer to its row.
std::span<PyMethodDef> module_functions() { return g_functions; }

}  // namespace kestavor::py
