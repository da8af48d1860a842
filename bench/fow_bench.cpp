// update_fow of one seat on a generated 125 x 125 map: the seat's eight buildings around its
// spawn point plus N units, either in four armies or spread over the whole map. Reports the
// time per call and per visible cell of the result.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

#include "game.h"
#include "map.h"
#include "rng.h"

namespace kestavor {
namespace {

constexpr std::uint64_t kMapSeed = 20240611;

Game fog_game(std::size_t unit_count, bool spread) {
  Game game;
  game.map =
      generate_map(kMapSeed, 2, standard_terrain_config(false, false), kWorldWidth, kWorldHeight);
  const Vec2 base = game.map.spawn_positions[0];
  const float offsets[8][2] = {{0, 0},     {60, 0},    {0, 60},    {60, 60},
                               {-55, -55}, {115, -55}, {-55, 115}, {115, 115}};
  for (std::size_t k = 0; k < 8; ++k) {
    Building b;
    b.owner = 0;
    b.kind = k < 4 ? static_cast<BuildingKind>(k) : BuildingKind::ArrowTower;
    b.pos = {base.x + offsets[k][0], base.y + offsets[k][1]};
    game.buildings.push_back(b);
  }
  SeededRng rng(unit_count * 7 + (spread ? 1 : 0));
  Vec2 armies[4];
  for (Vec2& a : armies) {
    const float ax = rng.range_f32(200.0f, 2300.0f);
    const float ay = rng.range_f32(200.0f, 2300.0f);
    a = {ax, ay};
  }
  for (std::size_t i = 0; i < unit_count; ++i) {
    Unit u;
    u.owner = i % 5 == 4 ? 1 : 0;  // a fifth belong to the enemy and are skipped
    u.unit_type = static_cast<UnitType>(rng.below(3));
    if (spread) {
      const float x = rng.range_f32(0.0f, kWorldWidth);
      const float y = rng.range_f32(0.0f, kWorldHeight);
      u.pos = {x, y};
    } else {
      const Vec2 a = armies[i % 4];
      const float dx = rng.range_f32(-150.0f, 150.0f);
      const float dy = rng.range_f32(-150.0f, 150.0f);
      u.pos = {a.x + dx, a.y + dy};
    }
    game.units.push_back(u);
  }
  return game;
}

void BM_UpdateFow(benchmark::State& state) {
  const auto unit_count = static_cast<std::size_t>(state.range(0));
  const bool spread = state.range(1) != 0;
  Game game = fog_game(unit_count, spread);
  game.update_fow(0);
  std::size_t visible = 0;
  for (const std::uint8_t v : game.fow_grids[0]) visible += v;
  for (auto _ : state) {
    game.update_fow(0);
    benchmark::DoNotOptimize(game.fow_grids[0].data());
    benchmark::ClobberMemory();
  }
  state.counters["visible_cells"] = static_cast<double>(visible);
  state.counters["sources"] = static_cast<double>(game.vision_buckets.size() + 8);
  state.counters["per_cell"] = benchmark::Counter(
      static_cast<double>(visible),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_UpdateFow)
    ->ArgNames({"units", "spread"})
    ->Args({20, 0})
    ->Args({100, 0})
    ->Args({400, 0})
    ->Args({20, 1})
    ->Args({100, 1})
    ->Args({400, 1});

}  // namespace
}  // namespace kestavor
