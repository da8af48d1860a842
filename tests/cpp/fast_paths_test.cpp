// The fast paths of the tick against the plain ones they replace: the snapshot searches of a
// unit grid against the grid scans, the dense separation table against the sorted entries, and
// flow fields taken back from the retired ones against new searches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "entity.h"
#include "game.h"
#include "map.h"
#include "pathfinding.h"
#include "rng.h"
#include "tick_units.h"

namespace kestavor {
namespace {

Unit unit(EntityId id, Seat owner, Vec2 pos) {
  Unit u;
  u.id = id;
  u.owner = owner;
  u.pos = pos;
  u.prev_pos = pos;
  u.hp = 100;
  return u;
}

// The attack-move fold the snapshot search replaces: nearest enemy, first in query order.
std::optional<std::pair<Vec2, float>> plain_nearest_position(const SpatialGrid& grid,
                                                             const std::vector<Unit>& units, Vec2 p,
                                                             Seat own, float r, float r2) {
  std::optional<std::pair<Vec2, float>> best;
  for (std::size_t j : grid.query(p.x, p.y, r)) {
    const Unit& v = units[j];
    if (v.owner == own) continue;
    const float d = dist_sq(p, v.pos);
    if (d <= r2 && (!best || d < best->second)) best = std::make_pair(v.pos, d);
  }
  return best;
}

// Random layouts built to provoke every tie and bound: armies clumped on a lattice (many equal
// distances), duplicate positions, units moved after the rebuild (some far), strays outside the
// world and a few NaN positions; up to four seats.
TEST(UnitGridSnapshot, SearchesMatchTheGridScans) {
  SeededRng rng(2024);
  const float radii[][2] = {{100.0f, 10000.0f}, {120.0f, 14400.0f}, {200.0f, 40000.0f},
                            {13.0f, 169.0f},    {105.0f, 11025.0f}, {0.0f, 0.0f}};
  UnitGridSnapshot snap;
  for (int round = 0; round < 60; ++round) {
    const float world = 400.0f + static_cast<float>(rng.below(2000));
    SpatialGrid grid = SpatialGrid::create(world, world, 0.05f);
    const std::uint32_t seats = 2 + rng.below(3);
    std::vector<Unit> units;
    const std::uint32_t n = 1 + rng.below(400);
    const float cx = rng.range_f32(0.0f, world);
    const float cy = rng.range_f32(0.0f, world);
    for (std::uint32_t i = 0; i < n; ++i) {
      Vec2 p;
      switch (rng.below(6)) {
        case 0:  // lattice points: exact ties
          p = {cx + 10.0f * static_cast<float>(rng.below(21)) - 100.0f,
               cy + 10.0f * static_cast<float>(rng.below(21)) - 100.0f};
          break;
        case 1:  // on top of an earlier unit
          p = units.empty() ? Vec2{cx, cy}
                            : units[rng.below(static_cast<std::uint32_t>(units.size()))].pos;
          break;
        case 2:  // a stray, maybe outside the world
          p = {rng.range_f32(-300.0f, world + 300.0f), rng.range_f32(-300.0f, world + 300.0f)};
          break;
        default:
          p = {cx + rng.range_f32(-150.0f, 150.0f), cy + rng.range_f32(-150.0f, 150.0f)};
      }
      if (rng.below(50) == 0) p.x = std::numeric_limits<float>::quiet_NaN();
      units.push_back(unit(i + 1, static_cast<Seat>(rng.below(seats)), p));
    }
    grid.rebuild_units(units);
    // Movement after the rebuild: most units stay, some step, a few jump far.
    for (Unit& u : units) {
      const std::uint32_t k = rng.below(10);
      if (k == 0) u.pos = {rng.range_f32(0.0f, world), rng.range_f32(0.0f, world)};
      if (k == 1) u.pos = {u.pos.x + rng.range_f32(-25.0f, 25.0f), u.pos.y};
    }
    snap.refresh(grid, units);
    ASSERT_TRUE(snap.valid);
    for (std::size_t i = 0; i < units.size(); ++i) {
      const Unit& u = units[i];
      for (const auto& rr : radii) {
        const float r = rr[0];
        const float r2 = rr[1];
        ASSERT_EQ(nearest_enemy_unit(snap, grid, units, u, r, r2),
                  nearest_enemy_unit(grid, units, u, r, r2))
            << "round " << round << " unit " << i << " r " << r;
        ASSERT_EQ(any_enemy_unit_within(snap, grid, u, r, r2),
                  any_enemy_unit_within(grid, units, u, r, r2))
            << "round " << round << " unit " << i << " r " << r;
        const auto hit = nearest_enemy_entry(snap, grid, u.pos, u.owner, r, r2);
        const auto want = plain_nearest_position(grid, units, u.pos, u.owner, r, r2);
        ASSERT_EQ(hit.has_value(), want.has_value()) << "round " << round << " unit " << i;
        if (hit) {
          ASSERT_EQ(snap.pos[hit->first], want->first) << "round " << round << " unit " << i;
          ASSERT_EQ(hit->second, want->second);
        }
      }
    }
  }
}

TEST(UnitGridSnapshot, GridBeyondTheListIsNotUsable) {
  SpatialGrid grid = SpatialGrid::create(200.0f, 200.0f, 0.05f);
  std::vector<Unit> units = {unit(1, 0, {10.0f, 10.0f}), unit(2, 1, {15.0f, 10.0f})};
  grid.rebuild_units(units);
  UnitGridSnapshot snap;
  snap.refresh(grid, units);
  EXPECT_TRUE(snap.valid);
  units.pop_back();
  snap.refresh(grid, units);
  EXPECT_FALSE(snap.valid);
  // Units appended after the rebuild are simply not in the grid, as for the scans.
  units.push_back(unit(2, 1, {15.0f, 10.0f}));
  units.push_back(unit(3, 1, {11.0f, 10.0f}));
  snap.refresh(grid, units);
  ASSERT_TRUE(snap.valid);
  EXPECT_EQ(nearest_enemy_unit(snap, grid, units, units[0], 100.0f, 10000.0f),
            (std::make_pair(EntityId{2}, 25.0f)));
}

// A game on an open map with two seats and no buildings or stars.
Game open_game(std::size_t cols, std::size_t rows) {
  Map m;
  m.grid_width = cols;
  m.grid_height = rows;
  m.terrain.assign(cols * rows, Terrain::Ground);
  m.building_grid.assign(cols * rows, 0);
  m.num_players = 2;
  m.world_width = static_cast<float>(cols) * kCellSize;
  m.world_height = static_cast<float>(rows) * kCellSize;
  m.spawn_positions = {{100.0f, 100.0f}, {m.world_width - 100.0f, m.world_height - 100.0f}};
  Game g = Game::from_map(std::move(m), 7);
  g.buildings.clear();
  g.stars.clear();
  rebuild_building_grid(g.map, g.buildings);
  g.flow_fields.clear();
  g.buildings_dirty = false;
  return g;
}

// Separation through the dense key table gives what the sorted entries give: one far unit
// (which touches nobody) widens the key range past the table, and the others come out the same.
TEST(Separation, DenseTableMatchesSortedEntries) {
  SeededRng rng(5);
  for (int round = 0; round < 20; ++round) {
    Game dense = open_game(30, 30);
    for (EntityId id = 1; id <= 300; ++id) {
      Unit u = unit(id, static_cast<Seat>(rng.below(2)),
                    {300.0f + rng.range_f32(-60.0f, 60.0f), 300.0f + rng.range_f32(-60.0f, 60.0f)});
      u.unit_type = static_cast<UnitType>(rng.below(3));
      u.spacing = rng.below(4) == 0 ? Spacing::Tactical : Spacing::Normal;
      u.swing_ticks = rng.below(3);
      if (rng.below(5) == 0) u.target_id = 1;
      if (rng.below(10) == 0 && id > 1) u.pos = dense.units.back().pos;  // coincident pair
      dense.units.push_back(u);
    }
    Game sorted = dense;
    sorted.units.push_back(unit(999, 0, {3.0e9f, 3.0e9f}));
    separate_and_push(dense);
    separate_and_push(sorted);
    for (std::size_t i = 0; i < dense.units.size(); ++i) {
      ASSERT_EQ(dense.pushes[i], sorted.pushes[i]) << "round " << round << " unit " << i;
      ASSERT_EQ(dense.units[i].pos, sorted.units[i].pos) << "round " << round << " unit " << i;
    }
  }
}

// Goals spread over the map overflow the cache; the pruned fields come back when their cells
// are wanted again, identical to new searches, and none survives a change of the footprints.
TEST(RetiredFlowFields, TakenBackFieldsEqualNewSearches) {
  Game g = open_game(40, 40);
  g.map.terrain[g.map.index(20, 20)] = Terrain::Mountain;
  FlowFieldScratch fresh;
  const auto goal_wave = [&](std::int32_t base, std::int32_t count) {
    // Every unit walks to its own cell: `count` distinct goals, built six a tick.
    g.units.clear();
    for (std::int32_t k = 0; k < count; ++k) {
      const std::int32_t c = (base + k) % 40;
      const std::int32_t r = ((base + k) / 40) % 40;
      Unit u = unit(static_cast<EntityId>(k + 1), 0, {1.0f, 1.0f});
      u.dest = g.map.cell_center(c, r);
      g.units.push_back(u);
    }
    g.attack_move_goals.assign(g.units.size(), std::nullopt);
    for (int t = 0; t < 60; ++t) update_flow_goals(g);
  };
  goal_wave(0, 320);
  goal_wave(400, 100);  // prunes the first wave's fields into the retired ones
  ASSERT_EQ(g.retired_flow_fields.fields.size(), kRetiredFlowFieldLimit);
  const std::uint64_t searches = g.flow_scratch.generation;
  goal_wave(0, 190);  // wants some of them again; the cache stays within its limit
  const std::size_t taken = kRetiredFlowFieldLimit - g.retired_flow_fields.fields.size();
  EXPECT_GT(taken, 0u);
  EXPECT_EQ(g.flow_scratch.generation - searches + taken, 190u);
  for (auto& [cell, field] : g.flow_fields) {
    const FlowField want = compute_flow_field(cell.col, cell.row, g.map, 0, true, fresh);
    complete_flow_field(field);  // nothing moved along them, so their searches had only begun
    ASSERT_EQ(field.dirs, want.dirs) << cell.col << "," << cell.row;
    EXPECT_EQ(field.goal_col, cell.col);
    EXPECT_EQ(field.goal_row, cell.row);
  }

  // New footprints: the tick empties the cache, and nothing retired is taken back.
  g.map.building_grid[g.map.index(5, 5)] = 1;
  g.flow_fields.clear();
  goal_wave(400, 100);
  EXPECT_TRUE(g.retired_flow_fields.fields.empty());
  for (auto& [cell, field] : g.flow_fields) {
    const FlowField want = compute_flow_field(cell.col, cell.row, g.map, 0, true, fresh);
    complete_flow_field(field);
    ASSERT_EQ(field.dirs, want.dirs) << cell.col << "," << cell.row;
  }
}

}  // namespace
}  // namespace kestavor
