// A hand-built game for testing single phases of the built-in AI: a flat 2500 x 2500 map with
// seat 0's base at (300, 300) and seat 1's at (2200, 2200), no buildings, units, stars or nodes
// until a test adds them. `start()` builds the call's view for seat 0 the way a decision does
// (own and enemy lists in list order, visibility, clear flags, the unit bucket grid); every
// enemy is visible unless the test hides it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "game.h"
#include "map.h"
#include "simple_ai.h"
#include "simple_ai_internal.h"

namespace kestavor {
namespace ai_test {

inline constexpr Vec2 kBase{300.0f, 300.0f};
inline constexpr Vec2 kEnemyBase{2200.0f, 2200.0f};

// One unit order of a command list, flattened for comparison.
struct Order {
  // The values index the name table in PrintTo, so a new kind needs an entry there at the same
  // position.
  enum Kind : std::uint8_t { Move, AttackMoveTo, AttackStar };
  Kind kind = Move;
  EntityId unit = 0;
  Vec2 target;
  EntityId target_id = 0;
  // Targets compare as exact floats, so an expected point must equal the computed one bit for bit.
  friend bool operator==(const Order&, const Order&) = default;
};

inline void PrintTo(const Order& o, std::ostream* os) {
  static const char* const kNames[] = {"Move", "AttackMove", "AttackUnit"};
  *os << kNames[o.kind] << "(" << o.unit << " -> (" << o.target.x << ", " << o.target.y << ") #"
      << o.target_id << ")";
}

inline Order move(EntityId unit, Vec2 p) { return {Order::Move, unit, p, 0}; }
inline Order attack_move(EntityId unit, Vec2 p) { return {Order::AttackMoveTo, unit, p, 0}; }
inline Order attack_star(EntityId unit, EntityId star) {
  return {Order::AttackStar, unit, Vec2{}, star};
}

// Keeps the order of the commands and skips other kinds, such as ToggleSpawn, so the result can be
// shorter than the input. A variant holds one alternative at a time, so one command yields at most
// one Order.
inline std::vector<Order> orders_of(const std::vector<PlayerCommand>& cmds) {
  std::vector<Order> out;
  for (const PlayerCommand& c : cmds) {
    if (const auto* m = std::get_if<MoveUnit>(&c.command))
      out.push_back(move(m->unit_id, m->target));
    if (const auto* a = std::get_if<AttackMove>(&c.command))
      out.push_back(attack_move(a->unit_id, a->target));
    if (const auto* s = std::get_if<AttackUnit>(&c.command))
      out.push_back(attack_star(s->unit_id, s->target_id));
  }
  return out;
}

class AiPhaseTest : public ::testing::Test {
 protected:
  // 125 cells of 20 per side give the world size of 2500; change them together. Ids count up from
  // 100, so a test can use a number such as 9999 for a unit that does not exist.
  AiPhaseTest() {
    Map m;
    m.grid_width = 125;
    m.grid_height = 125;
    m.cell_size = 20.0f;
    m.world_width = 2500.0f;
    m.world_height = 2500.0f;
    m.num_players = 2;
    m.terrain.assign(m.grid_width * m.grid_height, Terrain::Ground);
    m.building_grid.assign(m.grid_width * m.grid_height, 0);
    m.spawn_positions = {kBase, kEnemyBase};
    game_.map = std::move(m);
    game_.num_players = 2;
    game_.tick = 400;
    game_.next_id = 100;
  }

  // The reference points into the unit list, whose elements may move when another unit is added.
  // Copy the id or finish with the reference before the next add; unit() finds the unit again by
  // id.
  Unit& add_unit(Seat owner, UnitType type, Vec2 pos) {
    Unit u;
    u.id = game_.next_id++;
    u.owner = owner;
    u.unit_type = type;
    u.hp = unit_base_hp(type);
    u.pos = pos;
    u.prev_pos = pos;
    game_.units.push_back(u);
    return game_.units.back();
  }
  // n units at pos; returns their ids.
  std::vector<EntityId> add_units(Seat owner, UnitType type, Vec2 pos, std::size_t n) {
    std::vector<EntityId> ids;
    for (std::size_t i = 0; i < n; ++i) ids.push_back(add_unit(owner, type, pos).id);
    return ids;
  }
  Building& add_building(Seat owner, BuildingKind kind, Vec2 pos) {
    Building b;
    b.id = game_.next_id++;
    b.owner = owner;
    b.kind = kind;
    b.hp = building_max_hp(kind);
    b.pos = pos;
    game_.buildings.push_back(b);
    return game_.buildings.back();
  }
  void add_node(Vec2 pos, float richness, std::optional<Seat> controlled_by) {
    ResourceNode n;
    n.x = pos.x;
    n.y = pos.y;
    n.richness = richness;
    n.controlled_by = controlled_by;
    game_.map.resource_nodes.push_back(n);
  }
  Star& add_star(StarTier tier, Vec2 pos) {
    game_.stars.push_back(make_star(pos, tier, game_.next_id++));
    return game_.stars.back();
  }
  void add_item(Vec2 pos) {
    DroppedItem it;
    it.id = game_.next_id++;
    it.pos = pos;
    game_.dropped_items.push_back(it);
  }
  Unit& unit(EntityId id) {
    for (Unit& u : game_.units) {
      if (u.id == id) return u;
    }
    // ADD_FAILURE records the failure without leaving the function, so a unit must still be
    // returned; this needs a list that is not empty.
    ADD_FAILURE() << "no unit " << id;
    return game_.units.front();
  }
  // Takes effect at the next start() and lasts for the rest of the test. Units and buildings draw
  // their ids from the same counter, so one set serves both.
  void hide(EntityId id) { hidden_.insert(id); }

  // Builds the view of a call for seat 0 and the context the phases share.
  AiContext& start() {
    // The view is refilled on each call, while the groups, the scout and the waypoint in ai_ carry
    // over. A test can therefore call start() again to play the next decision.
    AiView& v = ai_.scratch.view;
    const Game& g = game_;
    v.seat = 0;
    v.base = spawn_position(g.map, 0);
    v.world_centre = {g.map.world_width * 0.5f, g.map.world_height * 0.5f};
    v.resources = g.hematite[0];
    v.own_buildings.clear();
    v.enemy_buildings.clear();
    v.visible_enemy_buildings.clear();
    for (std::size_t i = 0; i < g.buildings.size(); ++i) {
      if (g.buildings[i].owner == 0) {
        v.own_buildings.push_back(i);
        continue;
      }
      v.enemy_buildings.push_back(i);
      if (!hidden_.contains(g.buildings[i].id)) v.visible_enemy_buildings.push_back(i);
    }
    v.own_units.clear();
    v.enemy_units.clear();
    v.visible_enemy_units.clear();
    v.unit_class.assign(g.units.size(), 0);
    v.own_index_of.assign(g.units.size(), ~std::uint32_t{0});
    for (std::size_t i = 0; i < g.units.size(); ++i) {
      if (g.units[i].owner == 0) {
        v.own_index_of[i] = static_cast<std::uint32_t>(v.own_units.size());
        v.own_units.push_back(i);
        v.unit_class[i] = kAiOwnUnit;
        continue;
      }
      v.enemy_units.push_back(i);
      v.unit_class[i] = kAiEnemyUnit;
      if (!hidden_.contains(g.units[i].id)) {
        v.visible_enemy_units.push_back(i);
        v.unit_class[i] |= kAiVisibleEnemy;
      }
    }
    // One flag per own unit, indexed by its position in own_units and not by id: with two enemies
    // listed first, the first own unit still has index 0.
    v.assigned.assign(v.own_units.size(), 0);
    // The grid reflects the positions of this moment, so units moved or removed afterwards need
    // another start().
    ai_grid_rebuild(ai_.scratch.grid, g.units, g.map.world_width, g.map.world_height);
    out_.clear();
    ctx_.reset();
    // The context starts afresh: what an earlier phase would have left in it, such as
    // attack_target or defenders, must be set by hand when a later phase runs alone.
    ctx_.emplace(AiContext{game_, 0, ai_, v, ai_.scratch.grid, out_, primary_, Vec2{}, 0});
    return *ctx_;
  }

  std::vector<Order> orders() const { return orders_of(out_); }

  // Whether the unit with this id is flagged in the current call.
  bool assigned(EntityId id) const {
    const AiView& v = ai_.scratch.view;
    for (std::size_t k = 0; k < v.own_units.size(); ++k) {
      if (game_.units[v.own_units[k]].id == id) return v.assigned[k] != 0;
    }
    ADD_FAILURE() << "no own unit " << id;
    return false;
  }
  std::size_t assigned_count() const {
    std::size_t n = 0;
    for (const std::uint8_t a : ai_.scratch.view.assigned) n += a != 0 ? 1 : 0;
    return n;
  }

  Game game_;
  AiState ai_;
  // Reaches the phases through start(). simple_ai_decide is not given it, so a test of a whole
  // call sets ai_.primary.
  BuildingKind primary_ = BuildingKind::Squarracks;
  std::vector<PlayerCommand> out_;
  std::optional<AiContext> ctx_;
  std::set<EntityId> hidden_;
};

}  // namespace ai_test
}  // namespace kestavor
