// Flow-field search, unit stepping and the other per-tick searches on a generated standard map
// (two seats, the standard terrain settings, 2500 x 2500 world: 125 x 125 cells), without
// building footprints.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "map.h"
#include "pathfinding.h"
#include "rng.h"

namespace kestavor {
namespace {

constexpr std::size_t kGrid = 125;

Map standard_map() {
  return generate_map(1, 2, standard_terrain_config(/*flat_terrain=*/false, /*symmetric=*/false),
                      kWorldWidth, kWorldHeight);
}

std::vector<CellCoord> walkable_goals(const Map& map, std::uint64_t seed, std::size_t n) {
  std::vector<CellCoord> goals;
  SeededRng rng(seed);
  while (goals.size() < n) {
    const auto col = static_cast<std::int32_t>(rng.below(kGrid));
    const auto row = static_cast<std::int32_t>(rng.below(kGrid));
    if (is_walkable(map, col, row)) goals.push_back({col, row});
  }
  return goals;
}

void BM_ComputeFlowField(benchmark::State& state) {
  const Map map = standard_map();
  const std::vector<CellCoord> goals = walkable_goals(map, 1, 64);
  FlowFieldScratch scratch = FlowFieldScratch::create(kGrid, kGrid);
  std::size_t i = 0;
  for (auto _ : state) {
    const CellCoord g = goals[i++ % goals.size()];
    FlowField field = compute_flow_field(g.col, g.row, map, 0, true, scratch);
    benchmark::DoNotOptimize(field.dirs.data());
  }
  state.SetItemsProcessed(state.iterations());
  std::size_t mountains = 0;
  for (const Terrain t : map.terrain) mountains += t == Terrain::Mountain ? 1 : 0;
  state.counters["mountain_cells"] = static_cast<double>(mountains);
  state.counters["reached_cells"] = static_cast<double>(scratch.queue.size());
}
BENCHMARK(BM_ComputeFlowField);

// A resumable field for the same goals, looked up by a group of up to 32 units standing within
// 3 cells of a point 25 cells from the goal: the search stops at the farthest of them.
void BM_ResumableFlowFieldForAGroup(benchmark::State& state) {
  const Map map = standard_map();
  const std::vector<CellCoord> goals = walkable_goals(map, 1, 64);
  std::vector<std::vector<CellCoord>> groups;
  for (const CellCoord g : goals) {
    const std::int32_t cc = g.col < 62 ? g.col + 25 : g.col - 25;
    std::vector<CellCoord>& group = groups.emplace_back();
    for (std::int32_t dr = -3; dr <= 3; ++dr)
      for (std::int32_t dc = -3; dc <= 3; ++dc)
        if (group.size() < 32 && is_walkable(map, cc + dc, g.row + dr))
          group.push_back({cc + dc, g.row + dr});
  }
  FlowFieldScratch scratch = FlowFieldScratch::create(kGrid, kGrid);
  std::size_t i = 0;
  for (auto _ : state) {
    const std::size_t k = i++ % goals.size();
    FlowField field = start_flow_field(goals[k].col, goals[k].row, map, 0, true, scratch);
    for (const CellCoord c : groups[k]) resolve_flow_field_cell(field, c.col, c.row);
    benchmark::DoNotOptimize(field.dirs.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResumableFlowFieldForAGroup);

// 1024 units spread over the map walk toward one goal at 3 units a tick; a unit that arrives
// starts over from its first position. Each iteration is one step_toward call.
void BM_StepToward(benchmark::State& state) {
  const Map map = standard_map();
  const CellCoord goal_cell = walkable_goals(map, 2, 1)[0];
  const Vec2 goal = map.cell_center(goal_cell.col, goal_cell.row);
  FlowFieldScratch scratch = FlowFieldScratch::create(kGrid, kGrid);
  const FlowField field = compute_flow_field(goal_cell.col, goal_cell.row, map, 0, true, scratch);
  std::vector<Vec2> starts;
  for (const CellCoord c : walkable_goals(map, 3, 4096)) {
    if (field.dirs[map.index(c.col, c.row)] == kNoDirection) continue;
    starts.push_back({(static_cast<float>(c.col) + 0.3f) * map.cell_size,
                      (static_cast<float>(c.row) + 0.6f) * map.cell_size});
    if (starts.size() == 1024) break;
  }
  std::vector<Vec2> units = starts;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::size_t u = i++ % units.size();
    Vec2 next = step_toward(map, field, units[u], goal, 3.0f);
    if (next == goal) next = starts[u];
    units[u] = next;
    benchmark::DoNotOptimize(units[u]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StepToward);

// Searches from mountain cells, the case the tick meets for goals and stuck units.
void BM_NearestWalkableCellFromMountain(benchmark::State& state) {
  const Map map = standard_map();
  std::vector<CellCoord> blocked;
  for (std::int32_t r = 0; r < static_cast<std::int32_t>(kGrid); ++r)
    for (std::int32_t c = 0; c < static_cast<std::int32_t>(kGrid); ++c)
      if (map.terrain_at(c, r) == Terrain::Mountain) blocked.push_back({c, r});
  std::size_t i = 0;
  for (auto _ : state) {
    const CellCoord c = blocked[i++ % blocked.size()];
    benchmark::DoNotOptimize(nearest_walkable_cell(c.col, c.row, map));
  }
}
BENCHMARK(BM_NearestWalkableCellFromMountain);

void BM_SteerAwayFromMountains(benchmark::State& state) {
  const Map map = standard_map();
  const MountainDistanceField distance = build_mountain_distance_field(map, 0);
  SeededRng rng(4);
  std::vector<Vec2> points;
  for (int k = 0; k < 1024; ++k) {
    const float x = rng.range_f32(0.0f, 2500.0f);
    const float y = rng.range_f32(0.0f, 2500.0f);
    points.push_back({x, y});
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        steer_away_from_mountains(map, &distance, points[i++ % points.size()], 0.5f));
  }
}
BENCHMARK(BM_SteerAwayFromMountains);

}  // namespace
}  // namespace kestavor
