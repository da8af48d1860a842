// Cost of whole ticks: a two-seat standard game with every producer spawning and attack-move
// waves, and skirmishes of N Squares per seat attack-moving into each other. Each variant runs
// with and without every seat's fog update after the tick (what one step costs). Reported per
// tick (the benchmark's time) and per unit-tick (the "unit_tick" counter, inverted rate).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "../tests/cpp/scripted_game.h"
#include "game.h"
#include "map.h"

namespace kestavor {
namespace {

Game standard_game() {
  Game g = Game::create(7, 2, standard_terrain_config(false, false), ScenarioConfig{}, kWorldWidth,
                        kWorldHeight);
  for (std::size_t s = 0; s < g.num_players; ++s) g.economy[s].base_income = 8;
  return g;
}

Game skirmish(std::uint32_t per_seat) {
  ScenarioConfig sc;
  sc.win_condition = WinCondition::Never;
  sc.starting_units_per_player = per_seat;
  Game g = Game::create(7, 2, standard_terrain_config(false, false), sc, kWorldWidth, kWorldHeight);
  g.queue_commands(attack_wave(g));
  return g;
}

void step(Game& g, bool fog) {
  g.run_tick();
  if (fog)
    for (std::size_t s = 0; s < g.num_players; ++s) g.update_fow(s);
}

// The standard game from tick 0 to 6000, restarted as often as the benchmark needs.
void BM_StandardGame(benchmark::State& state) {
  const bool fog = state.range(0) != 0;
  Game g = standard_game();
  double unit_ticks = 0.0;
  for (auto _ : state) {
    if (g.tick >= 6000 || !g.outcome.is_in_progress()) {
      state.PauseTiming();
      g = standard_game();
      state.ResumeTiming();
    }
    queue_standard_script(g);
    step(g, fog);
    unit_ticks += static_cast<double>(g.units.size());
  }
  state.counters["unit_tick"] =
      benchmark::Counter(unit_ticks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["units"] =
      benchmark::Counter(unit_ticks / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_StandardGame)->Arg(0)->Arg(1)->ArgName("fog")->Unit(benchmark::kMicrosecond);

// The first 900 ticks of a skirmish: the armies close in and fight.
void BM_Skirmish(benchmark::State& state) {
  const auto per_seat = static_cast<std::uint32_t>(state.range(0));
  const bool fog = state.range(1) != 0;
  Game g = skirmish(per_seat);
  double unit_ticks = 0.0;
  for (auto _ : state) {
    if (g.tick >= 900) {
      state.PauseTiming();
      g = skirmish(per_seat);
      state.ResumeTiming();
    }
    step(g, fog);
    unit_ticks += static_cast<double>(g.units.size());
  }
  state.counters["unit_tick"] =
      benchmark::Counter(unit_ticks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["units"] =
      benchmark::Counter(unit_ticks / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Skirmish)
    ->ArgsProduct({{50, 200, 500}, {0, 1}})
    ->ArgNames({"per_seat", "fog"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestavor
