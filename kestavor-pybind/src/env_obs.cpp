/*
 * Builds the dict of float32 arrays that describes the game as one seat observes it. get_obs
 * checks the Python arguments, build_obs gathers the seat's slot table and series values into an
 * ObsSeat, and observation_dict does the rest. It allocates zero-filled buffers, lets one fill
 * function write each of them, then moves the buffers into arrays and the arrays into a keyed
 * dict. The fill functions write only the rows they have data for, so they depend on the zeros for
 * padding. The enemy fills run before the globals because their overflow counts are reported
 * there.
 */
#include "env_obs.h"

#include <algorithm>
#include <array>
#include <vector>

#include "args.h"
#include "bot_obs.h"
#include "classes.h"
#include "convert.h"
#include "dict_keys.h"
#include "driver.h"
#include "fault.h"
#include "game.h"
#include "kestavor_env.h"
#include "numpy_array.h"
#include "obs_rows.h"

namespace kestavor::py {

namespace {

constexpr std::size_t kObsBuildingRows = 8;  // MAX_BUILDINGS
constexpr std::size_t kObsBanks = 8;         // MAX_PLAYERS
constexpr std::size_t kObsGlobals = 11;
constexpr std::size_t kObsNodeRows = 32;  // MAX_RESOURCE_NODES
constexpr std::size_t kObsStarRows = 16;  // MAX_STARS
constexpr std::size_t kObsItemRows = 32;  // MAX_DROPPED_ITEMS
constexpr std::size_t kObsRowCols = 5;    // node, star and item rows

constexpr std::array<float, kStarTierCount> kTierValue = {0.0f, 0.5f, 1.0f};

// The observation's keys, in the dict's order.
enum ObsKey : std::size_t {
  kOwnUnits,
  kOwnBuildings,
  kEnemyUnits,
  kEnemyBuildings,
  kGlobals,
  kResourceNodes,
  kStars,
  kDroppedItems,
  kObsKeyCount,
};
// Indexed by ObsKey: the name at position i becomes the key that set(i, ...) fills, so a change of
// order here must be made in the enum too.
constexpr std::array<const char*, kObsKeyCount> kObsKeyNames = {
    "own_units", "own_buildings",  "enemy_units", "enemy_buildings",
    "globals",   "resource_nodes", "stars",       "dropped_items"};

// Ids grow with spawn order, so the unit list is normally sorted by id. Then one merge with the
// slot table's occupied rows in id order finds every slot's unit, or, when that order is not
// at hand, a bisection per occupied row does; a list that is not strictly ascending is walked
// for every row instead. All three find the first unit of the seat with the id, as a search of
// the seat's own rows would.
bool ids_strictly_ascending(const std::vector<Unit>& units) {
  // Starting at 1 makes an empty or one-unit list ascending. Equal neighbours fail the test, so
  // true also means that no id occurs twice.
  for (std::size_t i = 1; i < units.size(); ++i) {
    if (!(units[i - 1].id < units[i].id)) return false;
  }
  return true;
}

const Unit* find_own_unit(const std::vector<Unit>& units, bool ascending, EntityId id,
                          std::size_t seat) {
  if (ascending) {
    const auto it = std::lower_bound(units.begin(), units.end(), id,
                                     [](const Unit& u, EntityId v) { return u.id < v; });
    // The bisection stops at the first id not below the one sought, which may be a larger one:
    // among ids 3, 7, 9 a search for 5 lands on 7. Ids are unique on this path, so a hit with
    // another owner means the seat has no such unit.
    if (it == units.end() || it->id != id || it->owner != seat) return nullptr;
    return &*it;
  }
  for (const Unit& u : units) {
    if (u.id == id && u.owner == seat) return &u;
  }
  return nullptr;
}

// What the observation reads besides the Game: the seat's slot table and the series values.
struct ObsSeat {
  std::size_t seat = 0;
  // Borrowed from the caller; it must be set, and its table must stay in place, while the
  // observation is built.
  const SlotTable* slots = nullptr;  // max_units rows, 0 = empty
  std::int32_t bankroll = 0;
  bool won_last = false;
  bool lost_last = false;
  std::size_t num_games = 0;
  std::size_t games_done = 0;
  std::size_t num_players = 0;
};

// The eight zero-filled buffers of one observation.
struct ObsBuffers {
  ArrayBuffer own_units;
  ArrayBuffer own_buildings;
  ArrayBuffer enemy_units;
  ArrayBuffer enemy_buildings;
  ArrayBuffer globals;
  ArrayBuffer resource_nodes;
  ArrayBuffer stars;
  ArrayBuffer dropped_items;

  // m is the row count of the slot table, and each enemy bank gets m unit rows as well. The
  // observing seat has a bank of its own among the eight, which stays zero because the enemy fills
  // skip its owner.
  explicit ObsBuffers(std::size_t m)
      : own_units(m * kObsUnitCols),
        own_buildings(kObsBuildingRows * kObsBuildingCols),
        enemy_units(kObsBanks * m * kObsUnitCols),
        enemy_buildings(kObsBanks * kObsBuildingRows * kObsBuildingCols),
        globals(kObsGlobals),
        resource_nodes(kObsNodeRows * kObsRowCols),
        stars(kObsStarRows * kObsRowCols),
        dropped_items(kObsItemRows * kObsRowCols) {}
};

// Per-seat bank fill with a count of the rows that did not fit.
struct Banks {
  // used[b] is both the number of rows filled in bank b and the index of its next free row;
  // overflow is one sum over all banks.
  std::array<std::size_t, kObsBanks> used = {};
  std::size_t overflow = 0;
};

void fill_own_units(float* out, const Game& game, const ObsSeat& in) {
  const std::vector<Unit>& units = game.units;
  const SlotTable& table = *in.slots;
  const bool ascending = ids_strictly_ascending(units);
  // The merge needs both sides in ascending id order. Then neither cursor ever moves back, and the
  // cost is linear in units plus occupied rows.
  if (ascending && by_id_matches_rows(table)) {
    std::size_t i = 0;
    for (const std::uint32_t r : table.by_id) {
      const EntityId id = table.rows[r];
      while (i < units.size() && units[i].id < id) ++i;
      // The ids still to come from by_id are larger than this one, so none of them can match once
      // the units have run out.
      if (i == units.size()) return;
      if (units[i].id == id && units[i].owner == in.seat)
        write_own_unit_row(out + std::size_t{r} * kObsUnitCols, own_unit_row(units[i]));
    }
    return;
  }
  // Rows are visited in table order here, so each one searches the unit list afresh. A row whose
  // unit is not found keeps its zeros.
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const EntityId id = table.rows[r];
    if (id == 0) continue;
    const Unit* u = find_own_unit(units, ascending, id, in.seat);
    if (u != nullptr) write_own_unit_row(out + r * kObsUnitCols, own_unit_row(*u));
  }
}

// Buildings have no slot table: the seat's first eight in list order take the rows, so a
// building's row depends on those listed before it. Further ones are left out without being
// counted.
void fill_own_buildings(float* out, const Game& game, std::size_t seat) {
  std::size_t k = 0;
  for (const Building& b : game.buildings) {
    if (k == kObsBuildingRows) break;
    if (b.owner != seat) continue;
    write_own_building_row(out + k * kObsBuildingCols, own_building_row(b));
    ++k;
  }
}

// Visible units of other seats, bank = owner, at most m rows per bank.
std::size_t fill_enemy_units(float* out, const Game& game, std::size_t seat, std::size_t m,
                             const FogView& fog) {
  Banks banks;
  for (const Unit& u : game.units) {
    if (u.owner == seat || !obs_position_visible(fog, u.pos.x, u.pos.y)) continue;
    const std::size_t b = u.owner;
    // Must precede the use of banks.used[b]. Units skipped here do not count as overflow.
    if (b >= kObsBanks) continue;
    if (banks.used[b] < m) {
      // Banks lie one after another, m rows each: with m = 50, bank 2 and 3 rows used, the unit
      // goes to row 2 * 50 + 3 = 103.
      write_unit_row(out + (b * m + banks.used[b]) * kObsUnitCols, enemy_unit_row(u));
      ++banks.used[b];
    } else {
      ++banks.overflow;
    }
  }
  return banks.overflow;
}

std::size_t fill_enemy_buildings(float* out, const Game& game, std::size_t seat,
                                 const FogView& fog) {
  Banks banks;
  for (const Building& bl : game.buildings) {
    if (bl.owner == seat || !obs_position_visible(fog, bl.pos.x, bl.pos.y)) continue;
    const std::size_t b = bl.owner;
    if (b >= kObsBanks) continue;
    // The bank size is the fixed building row count here, not m: bank 3 with 2 rows used writes
    // row 3 * 8 + 2 = 26.
    if (banks.used[b] < kObsBuildingRows) {
      write_building_row(out + (b * kObsBuildingRows + banks.used[b]) * kObsBuildingCols,
                         enemy_building_row(bl));
      ++banks.used[b];
    } else {
      ++banks.overflow;
    }
  }
  return banks.overflow;
}

void fill_globals(float* g, const Game& game, const ObsSeat& in, std::size_t unit_overflow,
                  std::size_t building_overflow) {
  // Both counts are unsigned, so the comparison keeps the difference from wrapping to a huge value
  // when games_done exceeds num_games.
  const std::size_t remaining = in.num_games >= in.games_done ? in.num_games - in.games_done : 0;
  // The divisors scale but do not clamp: a tick of 3600 gives 0.5 and one of 14400 gives 2.0.
  g[0] = static_cast<float>(game.hematite[in.seat]) / 2000.0f;
  g[1] = static_cast<float>(game.tick) / 7200.0f;
  g[2] = static_cast<float>(in.bankroll) / 1000.0f;
  // With 5 games and 2 done this is 3 / 5 = 0.6. The lower bound of 1 turns num_games = 0 into 0 /
  // 1 instead of a division by zero.
  g[3] = static_cast<float>(remaining) / static_cast<float>(std::max<std::size_t>(in.num_games, 1));
  g[4] = obs_flag(in.won_last);
  g[5] = obs_flag(in.lost_last);
  g[6] = static_cast<float>(game.buffs[in.seat].collected_items.size());
  g[7] = static_cast<float>(in.seat) / 7.0f;
  g[8] = static_cast<float>(in.num_players) * 0.125f;
  g[9] = static_cast<float>(unit_overflow);
  g[10] = static_cast<float>(building_overflow);
}

void fill_resource_nodes(float* out, const Game& game, std::size_t seat) {
  // Column 4 holds the controlling seat's number, for which 0 is a real value, so "nobody" is -1.
  // It is written to all rows first, so unused rows carry it too and are not entirely zero.
  for (std::size_t k = 0; k < kObsNodeRows; ++k) out[k * kObsRowCols + 4] = -1.0f;
  const std::vector<ResourceNode>& nodes = game.map.resource_nodes;
  const std::size_t n = std::min(nodes.size(), kObsNodeRows);
  for (std::size_t k = 0; k < n; ++k) {
    const ResourceNode& node = nodes[k];
    float* row = out + k * kObsRowCols;
    row[0] = node.x / kObsWorld;
    row[1] = node.y / kObsWorld;
    row[2] = node.richness * 0.5f;
    if (node.controlled_by.has_value()) {
      // Column 3 is relative to the observer: 1 for its own node, -1 for another seat's, and the
      // buffer's 0 when uncontrolled. Column 4 is the absolute seat number.
      row[3] = *node.controlled_by == seat ? 1.0f : -1.0f;
      row[4] = static_cast<float>(*node.controlled_by);
    }
  }
}

// Every star, whatever the seat sees.
void fill_stars(float* out, const Game& game) {
  const std::size_t n = std::min(game.stars.size(), kObsStarRows);
  for (std::size_t k = 0; k < n; ++k) {
    const Star& s = game.stars[k];
    float* row = out + k * kObsRowCols;
    row[0] = s.pos.x / kObsWorld;
    row[1] = s.pos.y / kObsWorld;
    row[2] = obs_hp_fraction(s.hp, s.max_hp);
    const auto tier = static_cast<std::size_t>(s.tier);
    // Guards the table lookup below; a tier added without a matching kTierValue entry fails here.
    check_invariant(tier < kTierValue.size(), "star tier out of range");
    row[3] = kTierValue[tier];
    // Marks the row as occupied, since the padding rows keep 0 in this column.
    row[4] = 1.0f;
  }
}

// The visible dropped items in list order, up to the row count.
void fill_dropped_items(float* out, const Game& game, const FogView& fog) {
  std::size_t k = 0;
  for (const DroppedItem& item : game.dropped_items) {
    if (k == kObsItemRows) break;
    // A hidden item does not advance k, so visible items are packed from row 0 and an item's row
    // can change as others come into or go out of view.
    if (!obs_position_visible(fog, item.pos.x, item.pos.y)) continue;
    float* row = out + k * kObsRowCols;
    row[0] = item.pos.x / kObsWorld;
    row[1] = item.pos.y / kObsWorld;
    row[2] = static_cast<float>(static_cast<std::uint8_t>(item.effect.kind)) / 15.0f;
    row[3] = static_cast<float>(static_cast<std::uint8_t>(item.rarity)) / 3.0f;
    // An item whose kind and rarity are both 0 has zeros in the two columns before this one; the
    // flag tells its row from padding.
    row[4] = 1.0f;
    ++k;
  }
}

// Moves the buffer out, so each one can be wrapped only once and must be completely filled by
// then. The product of the shape has to equal the buffer's element count.
Ref array(ArrayBuffer& buffer, std::initializer_list<Py_ssize_t> shape) {
  return float32_array(std::move(buffer), std::span<const Py_ssize_t>(shape.begin(), shape.size()));
}

Ref observation_dict(const Game& game, const ObsSeat& in) {
  // The seat indexes the game's per-seat fog, hematite and buff data below, so it is checked
  // before the first of these reads.
  check_invariant(in.seat < kMaxPlayers, "observed seat out of range");
  const std::size_t m = in.slots->rows.size();
  const FogView fog{game.fow_grids[in.seat], game.map.cell_size, game.map.grid_width,
                    game.map.grid_height};

  ObsBuffers buf(m);
  fill_own_units(buf.own_units.data(), game, in);
  fill_own_buildings(buf.own_buildings.data(), game, in.seat);
  const std::size_t unit_overflow = fill_enemy_units(buf.enemy_units.data(), game, in.seat, m, fog);
  const std::size_t building_overflow =
      fill_enemy_buildings(buf.enemy_buildings.data(), game, in.seat, fog);
  fill_globals(buf.globals.data(), game, in, unit_overflow, building_overflow);
  fill_resource_nodes(buf.resource_nodes.data(), game, in.seat);
  fill_stars(buf.stars.data(), game);
  fill_dropped_items(buf.dropped_items.data(), game, fog);

  const auto rows = static_cast<Py_ssize_t>(m);
  constexpr auto kUnitCols = static_cast<Py_ssize_t>(kObsUnitCols);
  constexpr auto kBuildingCols = static_cast<Py_ssize_t>(kObsBuildingCols);
  constexpr auto kBuildingRows = static_cast<Py_ssize_t>(kObsBuildingRows);
  constexpr auto kBanks = static_cast<Py_ssize_t>(kObsBanks);
  constexpr auto kRowCols = static_cast<Py_ssize_t>(kObsRowCols);
  // Built on the first call, when an interpreter is certain to be running, and reused by every
  // later observation.
  static const DictKeys<kObsKeyCount> kKeys(kObsKeyNames);
  KeyedDict obs(kKeys);
  // Every ObsKey has to be set exactly once: a repeated key fails in set, and one left out fails
  // in take.
  obs.set(kOwnUnits, array(buf.own_units, {rows, kUnitCols}))
      .set(kOwnBuildings, array(buf.own_buildings, {kBuildingRows, kBuildingCols}))
      .set(kEnemyUnits, array(buf.enemy_units, {kBanks, rows, kUnitCols}))
      .set(kEnemyBuildings, array(buf.enemy_buildings, {kBanks, kBuildingRows, kBuildingCols}))
      .set(kGlobals, array(buf.globals, {static_cast<Py_ssize_t>(kObsGlobals)}))
      .set(kResourceNodes,
           array(buf.resource_nodes, {static_cast<Py_ssize_t>(kObsNodeRows), kRowCols}))
      .set(kStars, array(buf.stars, {static_cast<Py_ssize_t>(kObsStarRows), kRowCols}))
      .set(kDroppedItems,
           array(buf.dropped_items, {static_cast<Py_ssize_t>(kObsItemRows), kRowCols}));
  return obs.take();
}

}  // namespace

Ref build_obs(const EnvState& env, std::size_t seat) {
  if (!env.game) raise_fault("game not started");
  // These per-seat vectors are indexed separately below, so the seat is checked against the size
  // of each.
  check_invariant(seat < env.slot_tables.size() && seat < env.bankrolls.size() &&
                      seat < env.won_last.size() && seat < env.lost_last.size(),
                  "observed seat out of range");
  ObsSeat in;
  in.seat = seat;
  // Points into env without copying, which is enough because the observation is complete before
  // this function returns.
  in.slots = &env.slot_tables[seat];
  in.bankroll = env.bankrolls[seat];
  in.won_last = env.won_last[seat];
  in.lost_last = env.lost_last[seat];
  in.num_games = env.num_games;
  in.games_done = env.games_done;
  in.num_players = env.num_players;
  return observation_dict(*env.game, in);
}

Ref get_obs(PyObject* self, PyObject* args, PyObject* kwargs) {
  constexpr Signature kSig{"KestavorEnv.get_obs", 1, {"player_idx"}};
  Args a = Args::match(kSig, args, kwargs);
  Shared<KestavorEnv> env(self);
  const auto seat = a.get<std::size_t>(0);
  // Runs before the range check, so its error takes precedence over the one for player_idx.
  require_game(*env);
  // Reports a bad index from the caller as a ValueError; the seat checks further down are for
  // internal invariants.
  if (seat >= env->num_players) {
    raise(PyExc_ValueError, "player_idx " + std::to_string(seat) + " out of range (num_players=" +
                                std::to_string(env->num_players) + ")");
  }
  return build_obs(*env, seat);
}

// CPython takes the first line, up to the "--" and blank line, as the text signature that
// inspect.signature reads; help shows only what follows, which is why the call form is repeated
// there.
const char* const kGetObsDoc =
    "get_obs($self, player_idx)\n--\n\n"
    "get_obs(player_idx) -> obs dict\n"
    "\n"
    "The same observation dict that reset() and step() return, for any seat. This is\n"
    "the free-for-all self-play observation path: one process observes every seat on\n"
    "every tick through get_obs(s), while reset() and step() keep returning the fixed\n"
    "(obs0, obs1) pair.";

}  // namespace kestavor::py
