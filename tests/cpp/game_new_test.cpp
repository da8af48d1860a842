/*
 * Checks Game::create, which generates a map from a seed and sets up a match on it. The tests go
 * through make_game, which fixes the terrain values and world size so that seed, seat count and
 * scenario are what vary. They look at ids, seat clamping, scenario effects and repeatability
 * without running a tick.
 */
#include <gtest/gtest.h>

#include "game.h"

namespace kestavor {
namespace {

// The generation values the Python classes use.
TerrainConfig python_terrain() {
  TerrainConfig t;
  t.hill_scatter = 44;
  t.hill_passes = 6;
  t.hill_born_frac = 0.55f;
  t.hill_survive_frac = 0.45f;
  t.hill_min_blob = 10;
  t.mountain_scatter = 44;
  t.mountain_passes = 4;
  t.mountain_born_frac = 0.55f;
  t.mountain_survive_frac = 0.45f;
  t.mountain_min_blob = 15;
  t.kernel_radius = 2;
  t.hill_coverage_pct = 28;
  t.mountain_coverage_pct = 11;
  return t;
}

Game make_game(std::uint64_t seed, std::size_t seats, const ScenarioConfig& scenario = {}) {
  return Game::create(seed, seats, python_terrain(), scenario, kWorldWidth, kWorldHeight);
}

TEST(GameCreate, IdsFollowTheGeneratedMap) {
  const Game g = make_game(11, 2);
  EXPECT_EQ(g.num_players, 2u);
  ASSERT_EQ(g.buildings.size(), 16u);
  EXPECT_EQ(g.buildings[0].id, 0u);
  EXPECT_EQ(g.buildings[15].id, 15u);
  ASSERT_EQ(g.stars.size(), g.map.star_spawns.size());
  for (std::size_t i = 0; i < g.stars.size(); ++i) {
    // Two seats use up 2 * 8 = 16 building ids, so the stars continue from 16 in map order.
    EXPECT_EQ(g.stars[i].id, 16 + i);
    EXPECT_EQ(g.stars[i].tier, g.map.star_spawns[i].tier);
  }
  EXPECT_EQ(g.next_id, 16 + g.stars.size());
  EXPECT_EQ(g.hematite[0], 200);
  // Seat 2 is outside a two-seat match and gets no starting hematite.
  EXPECT_EQ(g.hematite[2], 0);
}

TEST(GameCreate, ClampsTheSeatCount) {
  EXPECT_EQ(make_game(3, 1).num_players, 2u);
  EXPECT_EQ(make_game(3, 12).num_players, 8u);
  // Twelve seats clamp to 8, and 8 bases of 8 buildings make 64.
  EXPECT_EQ(make_game(3, 12).buildings.size(), 64u);
}

TEST(GameCreate, AppliesTheScenario) {
  ScenarioConfig sc;
  sc.win_condition = WinCondition::EliminateAllUnits;
  sc.starting_resources = 0;
  sc.starting_units_per_player = 3;
  const Game g = make_game(5, 3, sc);
  EXPECT_EQ(g.win_condition, WinCondition::EliminateAllUnits);
  EXPECT_TRUE(g.buildings.empty());
  EXPECT_EQ(g.units.size(), 9u);
  // The 3 * 8 = 24 building ids stay used up although the skirmish removed the buildings, so unit
  // ids start after those and the stars.
  EXPECT_EQ(g.units[0].id, 24 + g.stars.size());
  for (std::size_t s = 0; s < kMaxPlayers; ++s) EXPECT_EQ(g.hematite[s], 0);
}

TEST(GameCreate, SameSeedSameGame) {
  const Game a = make_game(99, 4);
  const Game b = make_game(99, 4);
  ASSERT_EQ(a.buildings.size(), b.buildings.size());
  for (std::size_t i = 0; i < a.buildings.size(); ++i) {
    EXPECT_EQ(a.buildings[i].pos, b.buildings[i].pos);
  }
  ASSERT_EQ(a.stars.size(), b.stars.size());
  for (std::size_t i = 0; i < a.stars.size(); ++i) EXPECT_EQ(a.stars[i].pos, b.stars[i].pos);
}

}  // namespace
}  // namespace kestavor
