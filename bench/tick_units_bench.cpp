// Cost of the unit phases of one tick on a generated standard map: armies of two seats, a
// quarter attack-moving toward the middle, a quarter on plain moves, the rest idle (and so
// searching for targets every second tick).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "entity.h"
#include "game.h"
#include "map.h"
#include "rng.h"
#include "tick_units.h"

namespace kestavor {
namespace {

Game army_game(std::size_t units) {
  Game g = Game::from_map(
      generate_map(11, 2, standard_terrain_config(false, false), kWorldWidth, kWorldHeight), 11);
  rebuild_building_grid(g.map, g.buildings);
  g.building_spatial_grid.rebuild(g.buildings);
  g.buildings_dirty = false;
  SeededRng rng(5);
  for (std::size_t i = 0; i < units; ++i) {
    const auto owner = static_cast<Seat>(i % 2);
    const Vec2 base = g.map.spawn_positions[owner];
    const float dx = rng.range_f32(-300.0f, 300.0f);
    const float dy = rng.range_f32(-300.0f, 300.0f);
    Unit u;
    u.id = g.next_id++;
    u.owner = owner;
    u.unit_type = static_cast<UnitType>(i % 3);
    u.pos = nearest_walkable_point(g.map, base.x + dx, base.y + dy);
    u.prev_pos = u.pos;
    u.hp = unit_base_hp(u.unit_type);
    if (i % 4 == 0) {
      u.dest = Vec2{1250.0f, 1250.0f};
      u.attack_moving = true;
    } else if (i % 4 == 1) {
      const float tx = rng.range_f32(200.0f, 2300.0f);
      const float ty = rng.range_f32(200.0f, 2300.0f);
      u.dest = nearest_walkable_point(g.map, tx, ty);
    }
    g.units.push_back(u);
  }
  return g;
}

void BM_UnitPhases(benchmark::State& state) {
  Game g = army_game(static_cast<std::size_t>(state.range(0)));
  // Warm the cache and the scratch lists.
  for (int t = 0; t < 10; ++t) {
    g.unit_grid.rebuild_units(g.units);
    run_unit_phases(g);
    g.tick += 1;
  }
  for (auto _ : state) {
    g.unit_grid.rebuild_units(g.units);
    run_unit_phases(g);
    g.tick += 1;
    benchmark::DoNotOptimize(g.units.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UnitPhases)->Arg(200)->Arg(1000)->Arg(3000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestavor
