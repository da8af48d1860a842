/*
 * Builds what one seat is told about the current game, as a Python dict of plain values, packed
 * grids and lists of snapshot objects. get_state takes the shared guard on the env, requires a
 * game, works out the ranks if that game is over and passes everything to state_dict. There each
 * entity is filtered by owner and fog before a converter turns it into an object, so the
 * converters themselves do no such test. map_info takes the same guard and describes just the map.
 * The game is only read.
 */
#include "get_state.h"

#include <vector>

#include "args.h"
#include "classes.h"
#include "convert.h"
#include "driver.h"
#include "fault.h"
#include "game.h"
#include "kestavor_env.h"
#include "local_game.h"
#include "map_info.h"
#include "snapshots.h"

namespace kestavor::py {

namespace {

// Serves both own and enemy units and copies whatever the row holds, so withholding a field from
// opponents is a matter for enemy_unit_row, not for this function.
UnitSnapshot unit_snapshot(const BotUnit& row) {
  UnitSnapshot s;
  s.id = row.id;
  s.x = row.x;
  s.y = row.y;
  s.unit_type = row.unit_type;
  s.hp = row.hp;
  s.max_hp = row.max_hp;
  s.has_target = row.has_target;
  s.attack_moving = row.attack_moving;
  s.owner = row.owner;
  s.facing = row.facing;
  s.target_id = row.target_id;
  s.dest_x = row.dest_x;
  s.dest_y = row.dest_y;
  return s;
}

// is_own is given by the caller, since the copy is the same for both sides.
BuildingSnapshot building_snapshot(const BotBuilding& row, bool is_own) {
  BuildingSnapshot s;
  s.id = row.id;
  s.x = row.x;
  s.y = row.y;
  s.kind = row.kind;
  s.hp = row.hp;
  s.max_hp = row.max_hp;
  s.spawn_toggle = row.spawn_toggle;
  s.spawn_progress = row.spawn_progress;
  s.upgrades = row.upgrades;
  s.is_own = is_own;
  s.owner = row.owner;
  return s;
}

// A new list of one object per entry of `list` that `keep` accepts, in list order.
template <class Entity, class Keep, class Convert>
Ref filtered_list(const std::vector<Entity>& list, Keep keep, Convert convert) {
  // Starts empty because the number of accepted entries is not known until the filter has run.
  Ref out = check(PyList_New(0));
  for (const Entity& e : list) {
    // Tested before the conversion, so a rejected entity never becomes a Python object.
    if (!keep(e)) continue;
    Ref item = convert(e);
    // PyList_Append takes its own reference, so item can drop its one at the end of the pass.
    check_status(PyList_Append(out.get(), item.get()));
  }
  return out;
}

}  // namespace

Ref own_unit_to_py(const Unit& u) {
  UnitSnapshot s = unit_snapshot(own_unit_row(u));
  s.attack_cooldown = u.attack_cooldown;
  s.stance = static_cast<std::uint8_t>(u.stance);
  return create(std::move(s));
}

Ref enemy_unit_to_py(const Unit& u) { return create(unit_snapshot(enemy_unit_row(u))); }

Ref own_building_to_py(const Building& b) {
  return create(building_snapshot(own_building_row(b), true));
}

Ref enemy_building_to_py(const Building& b) {
  return create(building_snapshot(enemy_building_row(b), false));
}

Ref star_to_py(const Star& s) {
  // The snapshot says whether the star has an aggressor, but not which one.
  const BotStar row = star_row(s);
  return create(
      StarSnapshot{row.id, row.x, row.y, row.hp, row.max_hp, row.tier, s.aggressor.has_value()});
}

Ref resource_node_to_py(const ResourceNode& n, std::size_t seat, const std::vector<Unit>& units) {
  ResourceNodeSnapshot s;
  s.x = n.x;
  s.y = n.y;
  s.richness = n.richness;
  // A node held by seat 3 gives control 1 to seat 3 and -1 to seat 0, with owner 3 for both. A
  // neutral node keeps the snapshot's defaults.
  if (n.controlled_by.has_value()) {
    s.control = *n.controlled_by == seat ? 1 : -1;
    s.owner_player_id = static_cast<std::int8_t>(*n.controlled_by);
  }
  s.contested = node_contested(n.x, n.y, units);
  return create(std::move(s));
}

Ref item_to_py(const DroppedItem& item) {
  return create(DroppedItemSnapshot{item.id, item.pos.x, item.pos.y, item.effect.description()});
}

Ref pack_bits(std::span<const std::uint8_t> grid) {
  // Rounded up to whole bytes, with unused high bits of the last byte left 0; an empty grid gives
  // no bytes.
  std::vector<std::uint8_t> bytes((grid.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < grid.size(); ++i) {
    // Cell 10 goes to byte 1, bit 2, which adds 4 to that byte. The cast is needed because the OR
    // is computed in a wider type.
    if (grid[i] != 0) bytes[i / 8] = static_cast<std::uint8_t>(bytes[i / 8] | (1u << (i % 8)));
  }
  return to_py(bytes);
}

Ref state_dict(const Game& game, std::size_t seat, std::span<const std::uint8_t> finishing_ranks) {
  // Must come first, because seat indexes the fog grids, explored grids, hematite and buffs below.
  // get_state passes player_idx on as it received it.
  check_invariant(seat < kMaxPlayers, "observer seat out of range");
  const FogView fog{game.fow_grids[seat], game.map.cell_size, game.map.grid_width,
                    game.map.grid_height};
  // One test shared by enemy units, enemy buildings, stars and items, so they all agree on what
  // the seat sees.
  const auto visible = [&fog](Vec2 p) { return obs_position_visible(fog, p.x, p.y); };

  // The seven lists, in this order, each in the stored order of its Game list.
  Ref my_units = filtered_list(
      game.units, [seat](const Unit& u) { return u.owner == seat; }, own_unit_to_py);
  // Own units and buildings are picked by owner alone, without a fog test.
  Ref my_buildings = filtered_list(
      game.buildings, [seat](const Building& b) { return b.owner == seat; }, own_building_to_py);
  Ref enemy_units = filtered_list(
      game.units, [&](const Unit& u) { return u.owner != seat && visible(u.pos); },
      enemy_unit_to_py);
  Ref enemy_buildings = filtered_list(
      game.buildings, [&](const Building& b) { return b.owner != seat && visible(b.pos); },
      enemy_building_to_py);
  Ref visible_stars = filtered_list(
      game.stars, [&](const Star& s) { return visible(s.pos); }, star_to_py);
  const std::vector<ResourceNode>& nodes = game.map.resource_nodes;
  // Nodes are not filtered, so entry i is always node i of the map, whatever the seat sees.
  Ref resource_nodes = make_list(
      nodes.size(), [&](std::size_t i) { return resource_node_to_py(nodes[i], seat, game.units); });
  Ref visible_items = filtered_list(
      game.dropped_items, [&](const DroppedItem& d) { return visible(d.pos); }, item_to_py);

  const bool over = !game.outcome.is_in_progress();
  // Widened to a signed type so that -1 can mean no placement. With ranks {2, 1}, seat 1 gets 1;
  // with the empty ranks of a running game each seat gets -1.
  const std::int32_t placement =
      seat < finishing_ranks.size() ? static_cast<std::int32_t>(finishing_ranks[seat]) : -1;
  const std::vector<std::uint8_t> ranks(finishing_ranks.begin(), finishing_ranks.end());

  Dict state;
  state.set("tick", game.tick)
      .set("player_slot", seat)
      .set("resources", game.hematite[seat])
      .set("game_over", over)
      .set("winner_slot", outcome_winner_slot(game.outcome))
      .set("finishing_ranks", ranks)
      .set("my_placement", placement)
      .set("fow_grid", pack_bits(game.fow_grids[seat]))
      .set("explored_grid", pack_bits(game.explored_grids[seat]))
      .set("my_units", my_units)
      .set("my_buildings", my_buildings)
      .set("enemy_units", enemy_units)
      .set("enemy_buildings", enemy_buildings)
      .set("visible_stars", visible_stars)
      .set("resource_nodes", resource_nodes)
      .set("visible_items", visible_items)
      .set("items_collected", game.buffs[seat].collected_items.size())
      .set("world_width", kWorldWidth)
      .set("world_height", kWorldHeight);
  return state.take();
}

Ref get_state(PyObject* self, PyObject* args, PyObject* kwargs) {
  constexpr Signature kSig{"KestavorEnv.get_state", 0, {"player_idx"}};
  Args a = Args::match(kSig, args, kwargs);
  // Held until the return, because game is a reference into the env and state_dict reads it
  // throughout.
  Shared<KestavorEnv> env(self);
  const auto seat = a.get_or<std::size_t>(0, 0);
  const Game& game = require_game(*env);
  std::vector<std::uint8_t> ranks;
  // Ranks are computed only for a game that is over; the empty vector is how state_dict learns
  // that there are none yet.
  if (!game.outcome.is_in_progress()) ranks = compute_finishing_ranks({}, game, env->num_players);
  return state_dict(game, seat, ranks);
}

Ref map_info(PyObject* self) {
  Shared<KestavorEnv> env(self);
  // The dict is complete before the guard is released at the end of the function.
  return map_info_dict(require_game(*env).map);
}

const char* const kGetStateDoc =
    "get_state($self, player_idx=0)\n--\n\n"
    "get_state(player_idx=0) -> dict\n"
    "\n"
    "Returns a rich, FOW-filtered snapshot of the game for one player.\n"
    "Use this with step_direct() to build bots without numpy overhead.\n"
    "\n"
    "Keys:\n"
    "  tick             int\n"
    "  player_slot      int\n"
    "  resources        int\n"
    "  game_over        bool\n"
    "  winner_slot      int (-1 = none)\n"
    "  my_units         list[PyUnit]\n"
    "  my_buildings     list[PyBuilding]\n"
    "  enemy_units      list[PyUnit]      (FOW-filtered)\n"
    "  enemy_buildings  list[PyBuilding]  (FOW-filtered)\n"
    "  visible_stars    list[PyStar]      (FOW-filtered)\n"
    "  resource_nodes   list[PyResourceNode]\n"
    "  visible_items    list[PyDroppedItem] (FOW-filtered)\n"
    "  items_collected  int\n"
    "  world_width      float\n"
    "  world_height     float";

// The terrain index as an example: with a grid_width of 125, cell (3, 2) is at 2 * 125 + 3 = 253.
const char* const kMapInfoDoc =
    "map_info($self)\n--\n\n"
    "map_info() -> dict\n"
    "\n"
    "Static map description. Fetch it once after reset(): terrain does not change\n"
    "during a match.\n"
    "\n"
    "Keys:\n"
    "  world_width, world_height, cell_size  float\n"
    "  grid_width, grid_height               int\n"
    "  terrain          list[int], grid_width * grid_height Terrain codes, row-major\n"
    "                   (0 ground, 1 hill, 2 mountain, 3 slope; cell (gx, gy) at\n"
    "                   gy * grid_width + gx)\n"
    "  spawn_positions  list[(x, y)], one per seat\n"
    "  resource_nodes   list[{x, y, richness}]";

}  // namespace kestavor::py
