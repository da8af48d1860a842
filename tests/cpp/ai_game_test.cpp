// Built-in AI against built-in AI from the first tick, driven as the Python classes drive a
// game: the AI lists queued, the tick, then every seat's fog.
#include <gtest/gtest.h>

#include <vector>

#include "game.h"
#include "map.h"
#include "simple_ai.h"

namespace kestavor {
namespace {

// Plays whole games between built-in AIs and compares their recorded checksums, so a run that
// depends on anything but its inputs shows up as a mismatch. In each tick every seat decides
// first, the joined list is queued, the tick runs, and fog is refreshed for the next decisions. A
// game stops at its outcome or at the tick bound.
struct AiRun {
  std::vector<ChecksumEntry> checksums;
  GameOutcome outcome;
  Tick ticks = 0;
};

AiRun play(std::uint64_t seed, std::size_t seats, Tick bound) {
  Game g = Game::create(seed, seats, standard_terrain_config(false, seats <= 2), ScenarioConfig{},
                        kWorldWidth, kWorldHeight);
  for (std::size_t s = 0; s < g.num_players; ++s) g.update_fow(s);
  g.start_recording();
  // One state per seat, kept for the whole game and handed back at each decision.
  std::vector<AiState> ai(g.num_players);
  while (g.outcome.is_in_progress() && g.tick < bound) {
    std::vector<PlayerCommand> list;
    for (std::size_t s = 0; s < g.num_players; ++s) {
      std::vector<PlayerCommand> c = simple_ai_decide(g, static_cast<Seat>(s), ai[s]);
      list.insert(list.end(), c.begin(), c.end());
    }
    g.queue_ai_commands(list);
    g.run_tick();
    for (std::size_t s = 0; s < g.num_players; ++s) g.update_fow(s);
  }
  return {g.take_checksums(), g.outcome, g.tick};
}

struct AiCase {
  std::uint64_t seed;
  std::size_t seats;
  Tick bound;
};

class AiGames : public ::testing::TestWithParam<AiCase> {};

TEST_P(AiGames, ReplayIdenticallyAndKeepPlaying) {
  const AiCase c = GetParam();
  const AiRun a = play(c.seed, c.seats, c.bound);
  const AiRun b = play(c.seed, c.seats, c.bound);
  EXPECT_EQ(a.checksums, b.checksums);
  EXPECT_EQ(a.outcome, b.outcome);
  EXPECT_EQ(a.ticks, b.ticks);
  // One checksum per 24 ticks: a full 6000 ticks give 250, and a game ending at tick 100 gives 4.
  EXPECT_EQ(a.checksums.size(), a.ticks / 24);
}

INSTANTIATE_TEST_SUITE_P(Seeds, AiGames,
                         ::testing::Values(AiCase{1, 2, 6000}, AiCase{2, 2, 6000},
                                           AiCase{3, 4, 3000}));

TEST(AiGames, DifferentSeedsPlayDifferentGames) {
  EXPECT_NE(play(1, 2, 600).checksums, play(4, 2, 600).checksums);
}

}  // namespace
}  // namespace kestavor
