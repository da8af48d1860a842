// Cost of group orders against a full unit list: the work must grow with the number of ids
// plus the number of units, never with their product, however many ids name nothing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "game.h"

namespace kestavor {
namespace {

Game game_with_units(std::size_t per_seat) {
  Game g;
  g.num_players = 2;
  g.map.grid_width = 125;
  g.map.grid_height = 125;
  g.map.world_width = 2500.0f;
  g.map.world_height = 2500.0f;
  g.map.terrain.assign(125 * 125, Terrain::Ground);
  g.map.building_grid.assign(125 * 125, 0);
  for (std::size_t i = 0; i < 2 * per_seat; ++i) {
    Unit u;
    u.id = static_cast<EntityId>(100 + i);
    u.owner = static_cast<Seat>(i % 2);
    u.hp = 100;
    u.pos = {static_cast<float>(i % 100) * 20.0f + 10.0f, 10.0f};
    g.units.push_back(u);
  }
  for (std::size_t i = 0; i < g.units.size(); ++i) g.unit_index[g.units[i].id] = i;
  return g;
}

// One AttackMoveGroup naming every unit of seat 0 once plus range(0) ids that name nothing.
void BM_GroupOrderWithBogusIds(benchmark::State& state) {
  Game g = game_with_units(512);
  const std::size_t bogus = static_cast<std::size_t>(state.range(0));
  AttackMoveGroup group;
  for (const Unit& u : g.units) {
    if (u.owner == 0) group.unit_ids.push_back(u.id);
  }
  for (std::size_t i = 0; i < bogus; ++i)
    group.unit_ids.push_back(1000000 + static_cast<EntityId>(i));
  group.target = {1200.0f, 1200.0f};
  const std::vector<PlayerCommand> list = {{0, group}};
  for (auto _ : state) {
    g.apply_commands(list, 24);
    benchmark::DoNotOptimize(g.units.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(group.unit_ids.size()));
}
BENCHMARK(BM_GroupOrderWithBogusIds)->Arg(0)->Arg(1 << 10)->Arg(1 << 16);

}  // namespace
}  // namespace kestavor
