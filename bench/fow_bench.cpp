// update_fow of one seat on a generated 125 x 125 map: the seat's eight buildings around its
// spawn point plus N units, either in four armies or spread over the whole map. Reports the
// time per call and per visible cell of the result. BM_UpdateFow moves every unit by one ulp
// between calls, as the driver's update after a tick sees it (units moved, buildings standing);
// BM_UpdateFowUnchanged repeats the update on unchanged inputs, as the built-in AI's own update
// right after the driver's sees it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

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

void report(benchmark::State& state, const Game& game) {
  std::size_t visible = 0;
  for (const std::uint8_t v : game.fow_grids[0]) visible += v;
  state.counters["visible_cells"] = static_cast<double>(visible);
  state.counters["sources"] = static_cast<double>(game.vision_buckets.size() + 8);
  state.counters["per_cell"] = benchmark::Counter(
      static_cast<double>(visible),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_UpdateFow(benchmark::State& state) {
  Game game = fog_game(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  std::vector<Unit> moved = game.units;
  for (Unit& u : moved) u.pos.x = std::nextafter(u.pos.x, 0.0f);
  game.update_fow(0);
  for (auto _ : state) {
    std::swap(game.units, moved);
    game.update_fow(0);
    benchmark::DoNotOptimize(game.fow_grids[0].data());
    benchmark::ClobberMemory();
  }
  report(state, game);
}

void BM_UpdateFowUnchanged(benchmark::State& state) {
  Game game = fog_game(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  game.update_fow(0);
  for (auto _ : state) {
    game.update_fow(0);
    benchmark::DoNotOptimize(game.fow_grids[0].data());
    benchmark::ClobberMemory();
  }
  report(state, game);
}

BENCHMARK(BM_UpdateFow)
    ->ArgNames({"units", "spread"})
    ->Args({20, 0})
    ->Args({100, 0})
    ->Args({400, 0})
    ->Args({20, 1})
    ->Args({100, 1})
    ->Args({400, 1});
BENCHMARK(BM_UpdateFowUnchanged)->ArgNames({"units", "spread"})->Args({100, 0})->Args({400, 1});

}  // namespace
}  // namespace kestavor
