// A two-seat game of built-in AI against built-in AI, stepped as the Python classes step it:
// both seats' decisions, the tick, both seats' fog. The benchmark's time is one such step; the
// counters split it into the AI decisions, the tick and the fog updates (microseconds per step),
// and count the heap allocations of a step, in all and by the same three parts (allocations per
// step, averaged over whole games from their first tick).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "alloc_counter.h"
#include "game.h"
#include "map.h"
#include "simple_ai.h"

namespace kestavor {
namespace {

struct AiMatch {
  Game game;
  std::vector<AiState> ai;
};

AiMatch new_match(std::uint64_t seed) {
  AiMatch m{Game::create(seed, 2, standard_terrain_config(false, true), ScenarioConfig{},
                         kWorldWidth, kWorldHeight),
            {}};
  for (std::size_t s = 0; s < m.game.num_players; ++s) m.game.update_fow(s);
  m.ai.resize(m.game.num_players);
  return m;
}

void BM_AiGame(benchmark::State& state) {
  std::uint64_t seed = 1;
  AiMatch m = new_match(seed);
  using Clock = std::chrono::steady_clock;
  double ai_ns = 0.0, tick_ns = 0.0, fog_ns = 0.0;
  std::uint64_t ai_allocs = 0, tick_allocs = 0, fog_allocs = 0;
  std::vector<PlayerCommand> list;
  for (auto _ : state) {
    Game& g = m.game;
    if (!g.outcome.is_in_progress() || g.tick >= 20000) {
      state.PauseTiming();
      m = new_match(++seed);
      state.ResumeTiming();
    }
    const std::uint64_t a0 = allocation_count();
    const auto t0 = Clock::now();
    list.clear();
    for (std::size_t s = 0; s < m.game.num_players; ++s) {
      const std::vector<PlayerCommand> c = simple_ai_decide(m.game, static_cast<Seat>(s), m.ai[s]);
      list.insert(list.end(), c.begin(), c.end());
    }
    m.game.queue_ai_commands(list);
    const auto t1 = Clock::now();
    const std::uint64_t a1 = allocation_count();
    m.game.run_tick();
    const auto t2 = Clock::now();
    const std::uint64_t a2 = allocation_count();
    for (std::size_t s = 0; s < m.game.num_players; ++s) m.game.update_fow(s);
    const auto t3 = Clock::now();
    const std::uint64_t a3 = allocation_count();
    ai_allocs += a1 - a0;
    tick_allocs += a2 - a1;
    fog_allocs += a3 - a2;
    ai_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    tick_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
    fog_ns += std::chrono::duration<double, std::nano>(t3 - t2).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["ai_us"] = ai_ns / n / 1000.0;
  state.counters["tick_us"] = tick_ns / n / 1000.0;
  state.counters["fog_us"] = fog_ns / n / 1000.0;
  const auto per_step = [n](std::uint64_t count) { return static_cast<double>(count) / n; };
  state.counters["allocs"] = per_step(ai_allocs + tick_allocs + fog_allocs);
  state.counters["ai_allocs"] = per_step(ai_allocs);
  state.counters["tick_allocs"] = per_step(tick_allocs);
  state.counters["fog_allocs"] = per_step(fog_allocs);
  state.counters["ticks_per_s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AiGame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestavor
