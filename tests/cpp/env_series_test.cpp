// The KestavorEnv record: construction from arguments, the games of a series, settlement into
// rewards and bankrolls, and the fog and terrain queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "env_state.h"
#include "fault.h"

namespace kestavor {
namespace {

// With the default of three games, settling one leaves the series open. Tests that need a complete
// series pass another count.
EnvArgs flat_args(std::size_t num_games = 3) {
  EnvArgs a;
  a.num_games = num_games;
  a.flat_terrain = true;
  return a;
}

// Removes every building of seat s and records its elimination tick.
void eliminate(Game& g, Seat s, Tick at) {
  // Only the list and the tick change. The game's outcome stays as it was, so callers set it
  // themselves before settling.
  std::erase_if(g.buildings, [s](const Building& b) { return b.owner == s; });
  // Settlement ranks losers by this tick: the later a seat fell, the better its rank.
  g.eliminated_at[s] = at;
}

// --- Construction ---------------------------------------------------------------------------

TEST(EnvArgs, ScenarioChecks) {
  // Each step below changes one setting of the same arguments, so the expected error flips between
  // the two win conditions as starting_units goes from its default to 3.
  EnvArgs a = flat_args();
  EXPECT_FALSE(env_args_error(a).has_value());
  a.win_condition = "units";
  EXPECT_EQ(env_args_error(a),
            "win_condition='units' requires starting_units > 0: no player owns a unit at tick 0, "
            "so the game would be an instant draw");
  a.starting_units = 3;
  EXPECT_FALSE(env_args_error(a).has_value());
  a.win_condition = "Units";  // letter case matters: the buildings condition
  EXPECT_EQ(env_args_error(a),
            "starting_units > 0 clears all buildings, so win_condition='buildings' ends at tick "
            "~1 with nobody owning a building; pair starting_units with win_condition='units'");
}

// Out-of-range values are pulled to the nearest bound instead of being refused: players to 2
// through 8, units to 16 through 4096.
TEST(EnvArgs, ClampsAndStoresSettings) {
  EnvArgs a = flat_args();
  a.num_players = 1;
  a.max_units = 0;
  a.symmetric_map = true;
  a.star_count = 0;
  EnvState e = new_env(a);
  EXPECT_EQ(e.num_players, 2u);
  EXPECT_EQ(e.max_units, 16u);
  EXPECT_TRUE(e.terrain_cfg.symmetric_two_player);  // the given 1 is below 3
  // A count of 0 is stored as a one-entry list whose second member is 0, which keeps it distinct
  // from an unset count.
  ASSERT_TRUE(e.terrain_cfg.star_count_config.has_value());
  EXPECT_EQ(e.terrain_cfg.star_count_config->size(), 1u);
  EXPECT_EQ(e.terrain_cfg.star_count_config->front().second, 0u);
  // Bankrolls and slot tables are sized by the clamped player count, not by the 1 that was given.
  EXPECT_EQ(e.bankrolls, (std::vector<std::int32_t>{1000, 1000}));
  ASSERT_EQ(e.slot_tables.size(), 2u);
  EXPECT_EQ(e.slot_tables[0].rows.size(), 16u);
  EXPECT_FALSE(e.game.has_value());

  // symmetric_map is still true here, so the flag is dropped because of the player count alone.
  a.num_players = 9;
  a.max_units = 10000;
  e = new_env(a);
  EXPECT_EQ(e.num_players, 8u);
  EXPECT_EQ(e.max_units, 4096u);
  EXPECT_FALSE(e.terrain_cfg.symmetric_two_player);

  // Three is the smallest count that turns symmetry off.
  a.num_players = 3;
  EXPECT_FALSE(new_env(a).terrain_cfg.symmetric_two_player);
}

// --- Starting games -------------------------------------------------------------------------

TEST(EnvSeries, StarCountZeroGivesNoStarsUnlikeTheDefaultSet) {
  EnvArgs a = flat_args();
  a.star_count = 0;
  EnvState e = new_env(a);
  reset_series(e, 6);
  EXPECT_TRUE(e.game->stars.empty());
  // An unset count selects the default set. The seed stays 6, so the star setting is the only
  // difference between the two games.
  a.star_count.reset();
  e = new_env(a);
  reset_series(e, 6);
  EXPECT_FALSE(e.game->stars.empty());
}

TEST(EnvSeries, HandicapGoesToTheTwoSeatAiSeatOnly) {
  EnvArgs a = flat_args();
  a.builtin_ai = true;
  // A base income above 4 shows that the handicap replaces the value and does not add to it: seat
  // 1 drops from 7 to 4, while its hematite rises from 200 to 300.
  a.base_income = 7;
  EnvState e = new_env(a);
  reset_series(e, 5);
  const Game& g = *e.game;
  EXPECT_EQ(g.hematite[0], 200);
  EXPECT_EQ(g.hematite[1], 300);
  EXPECT_EQ(g.economy[0].base_income, 7);
  EXPECT_EQ(g.economy[1].base_income, 4);
  EXPECT_FALSE(e.ai_states[0].has_value());
  EXPECT_TRUE(e.ai_states[1].has_value());

  // ai_seats without builtin_ai: AI-driven, but no handicap.
  a.builtin_ai = false;
  a.ai_seats = std::vector<std::size_t>{1};
  e = new_env(a);
  reset_series(e, 5);
  EXPECT_EQ(e.game->hematite[1], 200);
  EXPECT_EQ(e.game->economy[1].base_income, 7);
  EXPECT_TRUE(e.ai_states[1].has_value());

  // ai_seats = [0] with builtin_ai: seat 0 takes the handicap.
  a.builtin_ai = true;
  a.ai_seats = std::vector<std::size_t>{0};
  e = new_env(a);
  reset_series(e, 5);
  EXPECT_EQ(e.game->hematite[0], 300);
  EXPECT_EQ(e.game->hematite[1], 200);
  EXPECT_FALSE(e.ai_states[1].has_value());

  // No handicap with more than two seats or with the handicap switched off.
  a.ai_seats.reset();
  a.num_players = 3;
  e = new_env(a);
  reset_series(e, 5);
  EXPECT_EQ(e.game->hematite[1], 200);
  EXPECT_EQ(e.game->economy[2].base_income, 7);
  // With three seats and no ai_seats given, seat 2 is AI-driven, yet it keeps the normal income of
  // 7.
  EXPECT_TRUE(e.ai_states[2].has_value());
  a.num_players = 2;
  a.builtin_ai_handicap = false;
  e = new_env(a);
  reset_series(e, 5);
  EXPECT_EQ(e.game->hematite[1], 200);
}

TEST(EnvSeries, NewGameHasFogSlotsAndSeedAndRecordsWhenSwitchedOn) {
  EnvArgs a = flat_args();
  // This condition needs starting units, otherwise the arguments would be rejected by
  // env_args_error.
  a.win_condition = "units";
  a.starting_units = 3;
  EnvState e = new_env(a);
  // Read when a game starts, so it has to be set before reset_series.
  e.recording = true;
  reset_series(e, 41);
  const Game& g = *e.game;
  EXPECT_EQ(e.current_seed, 41u);
  EXPECT_TRUE(g.recorded_frames.has_value());
  // Both fog grids must have one entry per map cell before any tick has run.
  const std::size_t cells = g.map.grid_width * g.map.grid_height;
  EXPECT_EQ(g.fow_grids[0].size(), cells);
  EXPECT_EQ(g.fow_grids[1].size(), cells);
  // Starting units take rows 0, 1, 2 in unit-list order.
  std::vector<EntityId> seat1;
  for (const Unit& u : g.units)
    if (u.owner == 1) seat1.push_back(u.id);
  ASSERT_EQ(seat1.size(), 3u);
  EXPECT_EQ(std::vector<EntityId>(e.slot_tables[1].rows.begin(), e.slot_tables[1].rows.begin() + 3),
            seat1);
  // Entity id 0 marks a free row; seat 1 owns three units, so row 3 is the first free one.
  EXPECT_EQ(e.slot_tables[1].rows[3], 0u);
}

// --- Settlement -----------------------------------------------------------------------------

TEST(EnvSettle, InProgressChangesNothing) {
  EnvState e = new_env(flat_args());
  reset_series(e, 1);
  const StepOutcome o = settle_step_outcome(e);
  EXPECT_FALSE(o.done);
  EXPECT_EQ(o.result, "in_progress");
  // Rank -1 stands for a game that is not yet decided.
  EXPECT_EQ(o.ranks, (std::vector<std::int32_t>{-1, -1}));
  EXPECT_EQ(o.rewards, (std::vector<float>{0.0f, 0.0f}));
  EXPECT_EQ(e.games_done, 0u);
}

TEST(EnvSettle, WinPaysByRankAndStartsTheNextGame) {
  EnvArgs a = flat_args();
  a.num_players = 4;
  EnvState e = new_env(a);
  reset_series(e, 7);
  Game& g = *e.game;
  // The order of elimination gives the ranks from the bottom up: seat 3 falls first and is fourth,
  // seat 1 is third, seat 2 is second, and the winner is first.
  eliminate(g, 3, 10);
  eliminate(g, 1, 20);
  eliminate(g, 2, 30);
  g.tick = 31;
  g.outcome = GameOutcome::winner(0);
  const StepOutcome o = settle_step_outcome(e);
  EXPECT_EQ(o.result, "p0_wins");
  EXPECT_EQ(o.ranks, (std::vector<std::int32_t>{1, 3, 2, 4}));
  // Rewards fall evenly from 100 to -100 over the ranks. With four seats, rank 2 gets (3 - 2) / 3
  // * 100, about 33.33, and rank 3 the negative of it.
  const float third = (3.0f - 2.0f) / 3.0f * 100.0f;
  EXPECT_EQ(o.rewards, (std::vector<float>{100.0f, -third, third, -100.0f}));
  // Bankrolls are whole numbers, so the 33.33 moves them by 33: 1000 becomes 1033 or 967.
  EXPECT_EQ(e.bankrolls, (std::vector<std::int32_t>{1100, 967, 1033, 900}));
  EXPECT_EQ(e.won_last, (std::vector<bool>{true, false, false, false}));
  // Everyone but the winner counts as having lost, even seat 2 with its positive reward.
  EXPECT_EQ(e.lost_last, (std::vector<bool>{false, true, true, true}));
  EXPECT_FALSE(o.done);
  EXPECT_EQ(e.games_done, 1u);
  // The next game of the series is already running.
  EXPECT_EQ(e.current_seed, 8u);
  EXPECT_EQ(e.game->tick, 0u);
  EXPECT_TRUE(e.game->outcome.is_in_progress());
}

TEST(EnvSettle, DrawPaysNothingButStillRanks) {
  EnvState e = new_env(flat_args());
  reset_series(e, 2);
  // Set by hand so that the draw has something to clear in both lists.
  e.won_last = {true, false};
  e.lost_last = {false, true};
  // Seat 0 lasted until tick 50 and seat 1 until 40, so seat 0 ranks first although nobody won.
  eliminate(*e.game, 0, 50);
  eliminate(*e.game, 1, 40);
  e.game->outcome = GameOutcome::draw();
  const StepOutcome o = settle_step_outcome(e);
  EXPECT_EQ(o.result, "draw");
  EXPECT_EQ(o.ranks, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(o.rewards, (std::vector<float>{0.0f, 0.0f}));
  EXPECT_EQ(e.bankrolls, (std::vector<std::int32_t>{1000, 1000}));
  EXPECT_EQ(e.won_last, (std::vector<bool>{false, false}));
  EXPECT_EQ(e.lost_last, (std::vector<bool>{false, false}));
}

TEST(EnvSettle, CompleteSeriesIsPaidOnceAndStaysFrozen) {
  EnvState e = new_env(flat_args(0));  // 0 games: the first settled game completes it
  reset_series(e, 3);
  eliminate(*e.game, 1, 5);
  e.game->outcome = GameOutcome::winner(0);
  const Tick frozen_at = e.game->tick;
  StepOutcome o = settle_step_outcome(e);
  EXPECT_TRUE(o.done);
  EXPECT_EQ(e.bankrolls, (std::vector<std::int32_t>{1100, 900}));
  EXPECT_EQ(e.games_done, 1u);

  // Once the series is complete, a tick neither advances the game nor pays again. It repeats the
  // result and ranks with zero rewards, so callers that add up rewards do not count the last game
  // twice.
  o = run_env_tick(e, {});
  EXPECT_TRUE(o.done);
  EXPECT_EQ(o.result, "p0_wins");
  EXPECT_EQ(o.ranks, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(o.rewards, (std::vector<float>{0.0f, 0.0f}));
  EXPECT_EQ(e.bankrolls, (std::vector<std::int32_t>{1100, 900}));
  EXPECT_EQ(e.games_done, 1u);
  EXPECT_EQ(e.game->tick, frozen_at);
}

// An odd seat count has a middle rank that earns nothing: seat 2 fell one tick after seat 0 and is
// second, which gives (2 - 2) / 2 * 100 = 0.
TEST(EnvSettle, ThreeSeatRewards) {
  EnvArgs a = flat_args();
  a.num_players = 3;
  EnvState e = new_env(a);
  reset_series(e, 9);
  eliminate(*e.game, 0, 3);
  eliminate(*e.game, 2, 4);
  e.game->outcome = GameOutcome::winner(1);
  const StepOutcome o = settle_step_outcome(e);
  EXPECT_EQ(o.rewards, (std::vector<float>{-100.0f, 100.0f, 0.0f}));
  EXPECT_EQ(o.result, "p1_wins");
}

// new_env creates no game, so settling before reset_series throws instead of returning an outcome.
TEST(EnvSettle, WithoutAGameIsAFault) {
  EnvState e = new_env(flat_args());
  EXPECT_THROW(settle_step_outcome(e), InternalFault);
}

// --- Queries --------------------------------------------------------------------------------

TEST(EnvQueries, FowCopiesComputedGridsAndFillsOthersWithOnes) {
  EnvState e = new_env(flat_args());
  reset_series(e, 4);
  const Game& g = *e.game;
  const std::size_t cells = g.map.grid_width * g.map.grid_height;
  EXPECT_EQ(fow_cells(g, 0), g.fow_grids[0]);
  // Some cells must be 0, otherwise the copied grid could not be told from the all-ones fill
  // checked next.
  EXPECT_NE(std::count(g.fow_grids[0].begin(), g.fow_grids[0].end(), 0), 0);
  // Seat 5 does not play in this two-seat game but is a possible seat number, so it gets the fill
  // and no fault.
  EXPECT_EQ(fow_cells(g, 5), std::vector<std::uint8_t>(cells, 1));
  EXPECT_THROW(fow_cells(g, 8), InternalFault);
  // 256 would become 0 if cut to eight bits, so this fails if the number is narrowed before its
  // range is checked.
  EXPECT_THROW(fow_cells(g, 256), InternalFault);
}

// Cells are 20 units wide and stored row by row, so (45, 25) is column 2, row 1, index 5: a
// mountain.
TEST(EnvQueries, TerrainNamesTruncateTowardZero) {
  Map m;
  m.grid_width = 3;
  m.grid_height = 2;
  m.terrain = {Terrain::Hill,   Terrain::Mountain, Terrain::Slope,
               Terrain::Ground, Terrain::Hill,     Terrain::Mountain};
  EXPECT_STREQ(terrain_name_at(m, 5.0f, 5.0f), "hill");
  EXPECT_STREQ(terrain_name_at(m, -5.0f, 5.0f), "hill");  // column 0
  // -25 / 20 truncates to column -1, outside the map, where the answer is ground. Row 0 holds no
  // ground cell, so the name cannot come from a neighbouring cell.
  EXPECT_STREQ(terrain_name_at(m, -25.0f, 5.0f), "ground");
  EXPECT_STREQ(terrain_name_at(m, 25.0f, 0.0f), "mountain");
  EXPECT_STREQ(terrain_name_at(m, 59.9f, 0.0f), "slope");
  EXPECT_STREQ(terrain_name_at(m, 60.0f, 0.0f), "ground");  // one past the last column
  EXPECT_STREQ(terrain_name_at(m, 45.0f, 25.0f), "mountain");
  // Converting NaN to an integer is undefined in C++, so the query needs a defined answer for it:
  // column 0 is expected.
  EXPECT_STREQ(terrain_name_at(m, std::numeric_limits<float>::quiet_NaN(), 0.0f), "hill");
}

}  // namespace
}  // namespace kestavor
