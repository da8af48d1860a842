// One AI-against-AI game played in segments on request, for paired timing of two builds:
//   kestavor_game_segments SEED SEATS
// Plays the demo's game (standard terrain, the built-in AI on every seat, every seat's fog after
// each tick). Each line read from stdin is a tick count N: it plays up to N more ticks (fewer
// when the game ends) and prints "<ticks played> <seconds>"; 0 ticks once the game is over.
// bench/game_pair.py drives two builds of it in turns. It spells out the demo's tick loop
// instead of calling into the demo or a new library function, so that this one file also
// builds against earlier versions of the library, the usual base of a paired run.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "game.h"
#include "simple_ai.h"

int main(int argc, char** argv) {
  using namespace kestavor;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s seed seats\n", argv[0]);
    return 2;
  }
  try {
    const std::uint64_t seed = std::strtoull(argv[1], nullptr, 0);
    const auto seats = static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 0));
    Game g = Game::create(seed, seats, standard_terrain_config(false, false), ScenarioConfig{},
                          kWorldWidth, kWorldHeight);
    for (std::size_t s = 0; s < g.num_players; ++s) g.update_fow(s);
    std::vector<AiState> ai(g.num_players);
    std::printf("ready\n");
    std::fflush(stdout);
    unsigned long long n = 0;
    while (std::scanf("%llu", &n) == 1) {
      const auto t0 = std::chrono::steady_clock::now();
      unsigned long long played = 0;
      for (; played < n && g.outcome.is_in_progress(); ++played) {
        std::vector<PlayerCommand> list;
        for (std::size_t s = 0; s < g.num_players; ++s) {
          const std::vector<PlayerCommand> c = simple_ai_decide(g, static_cast<Seat>(s), ai[s]);
          list.insert(list.end(), c.begin(), c.end());
        }
        g.queue_ai_commands(list);
        g.run_tick();
        for (std::size_t s = 0; s < g.num_players; ++s) g.update_fow(s);
      }
      const std::chrono::duration<double> secs = std::chrono::steady_clock::now() - t0;
      std::printf("%llu %.9f\n", played, secs.count());
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "game failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
