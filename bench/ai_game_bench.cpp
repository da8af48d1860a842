// A two-seat game of built-in AI against built-in AI, stepped as the Python classes step it:
// both seats' decisions, the tick, both seats' fog. The benchmark's time is one such step; the
// counters split it into the AI decisions, the tick and the fog updates (microseconds per step).
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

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
  std::vector<PlayerCommand> list;
  for (auto _ : state) {
    Game& g = m.game;
    if (!g.outcome.is_in_progress() || g.tick >= 20000) {
      state.PauseTiming();
      m = new_match(++seed);
      state.ResumeTiming();
    }
    const auto t0 = Clock::now();
    list.clear();
    for (std::size_t s = 0; s < m.game.num_players; ++s) {
      const std::vector<PlayerCommand> c = simple_ai_decide(m.game, static_cast<Seat>(s), m.ai[s]);
      list.insert(list.end(), c.begin(), c.end());
    }
    m.game.queue_ai_commands(list);
    const auto t1 = Clock::now();
    m.game.run_tick();
    const auto t2 = Clock::now();
    for (std::size_t s = 0; s < m.game.num_players; ++s) m.game.update_fow(s);
    const auto t3 = Clock::now();
    ai_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    tick_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
    fog_ns += std::chrono::duration<double, std::nano>(t3 - t2).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["ai_us"] = ai_ns / n / 1000.0;
  state.counters["tick_us"] = tick_ns / n / 1000.0;
  state.counters["fog_us"] = fog_ns / n / 1000.0;
  state.counters["ticks_per_s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AiGame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestavor
