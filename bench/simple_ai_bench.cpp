// Cost of one acting call of the built-in AI (own fog update, the call's view and bucket grid,
// every phase) on a generated standard map, by units per seat.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "game.h"
#include "map.h"
#include "rng.h"
#include "simple_ai.h"

namespace kestavor {
namespace {

Game game_with_armies(std::size_t per_seat) {
  Game g = Game::from_map(
      generate_map(21, 2, standard_terrain_config(false, false), kWorldWidth, kWorldHeight), 21);
  SeededRng rng(99);
  for (std::size_t i = 0; i < 2 * per_seat; ++i) {
    const auto owner = static_cast<Seat>(i % 2);
    const Vec2 home = spawn_position(g.map, owner);
    const float dx = rng.range_f32(-600.0f, 600.0f);
    const float dy = rng.range_f32(-600.0f, 600.0f);
    const std::uint32_t type = rng.below(3);
    Unit u;
    u.id = g.next_id++;
    u.owner = owner;
    u.unit_type = static_cast<UnitType>(type);
    u.hp = unit_base_hp(u.unit_type);
    u.pos = {home.x + dx, home.y + dy};
    u.prev_pos = u.pos;
    g.units.push_back(u);
  }
  g.tick = 400;
  g.hematite[0] = 900;
  return g;
}

void BM_AiDecide(benchmark::State& state) {
  Game g = game_with_armies(static_cast<std::size_t>(state.range(0)));
  AiState ai;
  for (auto _ : state) {
    std::vector<PlayerCommand> cmds = simple_ai_decide(g, 0, ai);
    benchmark::DoNotOptimize(cmds.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(g.units.size()));
}
BENCHMARK(BM_AiDecide)->Arg(50)->Arg(200)->Arg(400);

// The fog update alone, which every acting call starts with: the rest of BM_AiDecide is the
// AI's own work.
void BM_AiOwnFogOnly(benchmark::State& state) {
  Game g = game_with_armies(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    g.update_fow(0);
    benchmark::DoNotOptimize(g.fow_grids[0].data());
  }
}
BENCHMARK(BM_AiOwnFogOnly)->Arg(50)->Arg(200)->Arg(400);

}  // namespace
}  // namespace kestavor
