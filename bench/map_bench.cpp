// Map generation for the standard 2500 x 2500 world, as run at every game start.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "map.h"

namespace {

void BM_GenerateMap(benchmark::State& state) {
  const auto seats = static_cast<std::size_t>(state.range(0));
  const bool symmetric = state.range(1) != 0;
  const kestavor::TerrainConfig config = kestavor::standard_terrain_config(false, symmetric);
  std::uint64_t seed = 0;
  for (auto _ : state) {
    // The seed rises with each iteration, so the time averages over many maps instead of timing
    // one layout; each argument set starts again at seed 0. The map is local to the loop body, so
    // its destruction is timed too.
    kestavor::Map map = kestavor::generate_map(seed++, seats, config, kestavor::kWorldWidth,
                                               kestavor::kWorldHeight);
    benchmark::DoNotOptimize(map.terrain.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GenerateMap)
    ->ArgNames({"seats", "symmetric"})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Args({8, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
