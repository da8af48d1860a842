/*
 * Converts single game entities into Python snapshot objects and a byte grid into packed bits.
 * Units, buildings and stars first go through a row function such as own_unit_row or
 * enemy_unit_row, and the snapshot is filled from that row; nodes and items are read directly. No
 * converter tests fog, so the caller must decide what a seat may see and whether the own or the
 * enemy form applies.
 */
#include "env_state.h"

#include <vector>

#include "convert.h"
#include "fault.h"
#include "game.h"
#include "snapshots.h"

namespace kestavor::py {

namespace {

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
  Ref out = check(PyList_New(0));
  for (const Entity& e : list) {
    if (!keep(e)) continue;
    Ref item = convert(e);
    check_status(PyList_Append(out.get(), item.get()));
  }
  return out;
}

}  // namespace

Ref own_unit_to_py(const Unit& u) {
  UnitSnapshot s = unit_snapshot(own_unit_row(u));
  // Cooldown and stance come from the Unit itself after the row copy. The enemy path sets neither,
  // so there they keep the snapshot's defaults.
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
  const BotStar row = star_row(s);
  return create(
      StarSnapshot{row.id, row.x, row.y, row.hp, row.max_hp, row.tier, s.aggressor.has_value()});
}

Ref resource_node_to_py(const ResourceNode& n, std::size_t seat, const std::vector<Unit>& units) {
  ResourceNodeSnapshot s;
  s.x = n.x;
  s.y = n.y;
  s.richness = n.richness;
  // A neutral node skips this block and keeps the snapshot's default control and owner.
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
  std::vector<std::uint8_t> bytes((grid.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < grid.size(); ++i) {
    // The lowest bit comes first: cell 10 sets bit 2 of byte 1. Any nonzero cell counts as set,
    // and 10 cells take (10 + 7) / 8 = 2 bytes.
    if (grid[i] != 0) bytes[i / 8] = static_cast<std::uint8_t>(bytes[i / 8] | (1u << (i % 8)));
  }
  return to_py(bytes);
}

}  // namespace kestavor::py
