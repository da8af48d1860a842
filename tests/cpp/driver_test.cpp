// The shared one-tick driver and its per-seat records: slot tables, the AI seat rule, AI
// states and turns, finishing ranks.
#include "driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <variant>
#include <vector>

#include "fault.h"
#include "game.h"
#include "map.h"
#include "rng.h"

namespace kestavor {
namespace {

Unit unit_of(Seat owner, EntityId id) {
  Unit u;
  u.id = id;
  u.owner = owner;
  u.hp = 100;
  return u;
}

// --- Slot tables ------------------------------------------------------------------------------

TEST(SlotTable, FullTableLeavesLatestUnitsOutAndFreedRowGoesToEarliestUnslotted) {
  std::vector<Unit> units;
  for (EntityId id = 100; id < 120; ++id) units.push_back(unit_of(0, id));
  units.push_back(unit_of(1, 500));  // another seat's unit never takes a row
  SlotTable t = SlotTable::empty(16);
  refresh_slot_table(t, units, 0);
  for (std::size_t r = 0; r < 16; ++r) EXPECT_EQ(t.rows[r], 100 + r);

  // The unit in row 3 dies: row 3 goes to the 17th unit (id 116), the others stay.
  std::erase_if(units, [](const Unit& u) { return u.id == 103; });
  refresh_slot_table(t, units, 0);
  EXPECT_EQ(t.rows[3], 116u);
  EXPECT_EQ(t.rows[2], 102u);
  EXPECT_EQ(t.rows[15], 115u);
}

TEST(SlotTable, UnitsKeepTheirRowsAndNewUnitsTakeTheLowestFreeRow) {
  std::vector<Unit> units = {unit_of(2, 10), unit_of(2, 11), unit_of(2, 12), unit_of(2, 13)};
  SlotTable t = SlotTable::empty(6);
  refresh_slot_table(t, units, 2);
  ASSERT_EQ(t.rows, (std::vector<EntityId>{10, 11, 12, 13, 0, 0}));

  // 10 and 12 die, 20 and 21 spawn: 20 takes row 0, 21 row 2; 11 and 13 stay put.
  units = {unit_of(2, 11), unit_of(2, 13), unit_of(2, 20), unit_of(2, 21), unit_of(2, 22)};
  refresh_slot_table(t, units, 2);
  EXPECT_EQ(t.rows, (std::vector<EntityId>{20, 11, 21, 13, 22, 0}));

  // Every unit gone: the table empties.
  refresh_slot_table(t, {}, 2);
  EXPECT_EQ(t.rows, std::vector<EntityId>(6, 0));
}

// The refresh rule in its plainest form (a scan of the rows per unit), to hold the refresh to.
std::vector<EntityId> refreshed_by_rule(std::vector<EntityId> rows, const std::vector<Unit>& units,
                                        Seat seat) {
  const auto owns = [&](EntityId id) {
    return std::any_of(units.begin(), units.end(),
                       [&](const Unit& u) { return u.owner == seat && u.id == id; });
  };
  for (EntityId& row : rows)
    if (row != 0 && !owns(row)) row = 0;
  for (const Unit& u : units) {
    if (u.owner != seat || std::find(rows.begin(), rows.end(), u.id) != rows.end()) continue;
    const auto free_row = std::find(rows.begin(), rows.end(), EntityId{0});
    if (free_row != rows.end()) *free_row = u.id;
  }
  return rows;
}

// How the units and rows are disturbed between refreshes, besides deaths and spawns.
enum class Churn : std::uint8_t {
  SpawnOrder,           // the game's case: ids ascend along the unit list
  UnitsOutOfIdOrder,    // now and then two units trade places in the list
  RowsWrittenDirectly,  // now and then a row is cleared or given another seat's id
};

class SlotTableChurn : public ::testing::TestWithParam<Churn> {};

// Two seats over 400 rounds of random deaths and spawns, the tables filling past their 24
// rows and emptying again: after every refresh each seat's rows are what the rule gives from
// the rows before.
TEST_P(SlotTableChurn, EveryRefreshGivesTheRulesAssignment) {
  SeededRng rng(11);
  std::vector<Unit> units;
  EntityId next_id = 40;
  std::vector<SlotTable> tables = {SlotTable::empty(24), SlotTable::empty(24)};
  for (int round = 0; round < 400; ++round) {
    // Deaths thin out more in the second half, so the tables empty again.
    const std::uint32_t death_pct = round < 200 ? 5 : 40;
    std::erase_if(units, [&](const Unit&) { return rng.below(100) < death_pct; });
    const std::uint32_t spawns = rng.below(round < 200 ? 9 : 3);
    for (std::uint32_t i = 0; i < spawns; ++i)
      units.push_back(unit_of(static_cast<Seat>(rng.below(2)), next_id++));
    if (GetParam() == Churn::UnitsOutOfIdOrder && units.size() >= 2 && rng.below(4) == 0)
      std::swap(units[rng.below(static_cast<std::uint32_t>(units.size()))], units.back());
    if (GetParam() == Churn::RowsWrittenDirectly && rng.below(4) == 0) {
      SlotTable& t = tables[rng.below(2)];
      t.rows[rng.below(24)] = rng.below(2) == 0 ? 0 : tables[0].rows[rng.below(24)];
    }
    for (Seat seat = 0; seat < 2; ++seat) {
      const std::vector<EntityId> want = refreshed_by_rule(tables[seat].rows, units, seat);
      refresh_slot_table(tables[seat], units, seat);
      ASSERT_EQ(tables[seat].rows, want) << "round " << round << ", seat " << int{seat};
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SlotTableChurn,
                         ::testing::Values(Churn::SpawnOrder, Churn::UnitsOutOfIdOrder,
                                           Churn::RowsWrittenDirectly),
                         [](const auto& info) {
                           switch (info.param) {
                             case Churn::SpawnOrder:
                               return std::string("SpawnOrder");
                             case Churn::UnitsOutOfIdOrder:
                               return std::string("UnitsOutOfIdOrder");
                             case Churn::RowsWrittenDirectly:
                               return std::string("RowsWrittenDirectly");
                           }
                           return std::string("Unknown");
                         });

// --- Seat rule and AI states -----------------------------------------------------------------

struct SeatRuleCase {
  const char* name;
  std::optional<std::vector<std::size_t>> ai_seats;
  bool builtin_ai;
  std::size_t seats;
  std::vector<std::size_t> expected;
};

class SeatRule : public ::testing::TestWithParam<SeatRuleCase> {};

TEST_P(SeatRule, PicksTheDrivenSeats) {
  const SeatRuleCase& c = GetParam();
  EXPECT_EQ(ai_seat_list(c.ai_seats, c.builtin_ai, c.seats), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SeatRule,
    ::testing::Values(
        SeatRuleCase{"FourSeatsDefault", std::nullopt, false, 4, {1, 2, 3}},
        SeatRuleCase{"TwoSeatsNoAi", std::nullopt, false, 2, {}},
        SeatRuleCase{"TwoSeatsBuiltinAi", std::nullopt, true, 2, {1}},
        SeatRuleCase{"EmptyList", std::vector<std::size_t>{}, true, 4, {}},
        SeatRuleCase{"DuplicatesAndOutOfRange", std::vector<std::size_t>{0, 0, 9}, false, 2, {0}},
        SeatRuleCase{"ListIsSortedAndSeatZeroAllowed",
                     std::vector<std::size_t>{3, 0, 2},
                     false,
                     8,
                     {0, 2, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NewAiStates, OneEntryPerSeatAndFreshStatesForListedSeatsOnly) {
  const std::vector<std::optional<AiState>> s = new_ai_states(2, {1, 5});
  ASSERT_EQ(s.size(), 2u);
  EXPECT_FALSE(s[0].has_value());
  ASSERT_TRUE(s[1].has_value());
  EXPECT_FALSE(s[1]->primary.has_value());
  EXPECT_FALSE(s[1]->attack_group.has_value());
  EXPECT_EQ(s[1]->next_eval_tick, 0u);
}

// --- The driver on a real game ----------------------------------------------------------------

class DriverTest : public ::testing::Test {
 protected:
  DriverTest()
      : game_(Game::create(3, 2, standard_terrain_config(true, false), ScenarioConfig{},
                           kWorldWidth, kWorldHeight)),
        tables_{SlotTable::empty(16), SlotTable::empty(16)} {}

  Game game_;
  std::vector<SlotTable> tables_;
};

TEST_F(DriverTest, SkippedSeatGetsNoCommandsOnAnActingTick) {
  std::vector<std::optional<AiState>> states = new_ai_states(2, {0, 1});
  ASSERT_EQ(game_.tick % 4, 0u);
  std::vector<PlayerCommand> both;
  drive_ai_seats(game_, states, 2, {}, both);
  ASSERT_FALSE(both.empty());
  bool saw_seat1 = false;
  for (const PlayerCommand& c : both) saw_seat1 = saw_seat1 || c.player == 1;
  EXPECT_TRUE(saw_seat1);
  // Seat 0's commands come first.
  EXPECT_EQ(both.front().player, 0);

  std::vector<PlayerCommand> skipped;
  drive_ai_seats(game_, states, 2, {1}, skipped);
  ASSERT_FALSE(skipped.empty());
  for (const PlayerCommand& c : skipped) EXPECT_EQ(c.player, 0);
}

TEST_F(DriverTest, TooFewStatesOrTablesIsAFault) {
  std::vector<std::optional<AiState>> one(1);
  std::vector<PlayerCommand> out;
  EXPECT_THROW(drive_ai_seats(game_, one, 2, {}, out), InternalFault);
  std::vector<SlotTable> short_tables(1, SlotTable::empty(4));
  EXPECT_THROW(advance_tick(game_, short_tables, 2, false, {}, {}), InternalFault);
}

TEST_F(DriverTest, QueuesExternalBeforeAiAndUpdatesFogAndTables) {
  game_.start_recording();
  std::vector<PlayerCommand> ext = {{0, ToggleSpawn{0, true}}};
  std::vector<PlayerCommand> ai = {{1, ToggleSpawn{8, true}}};
  advance_tick(game_, tables_, 2, false, std::move(ext), std::move(ai));
  EXPECT_EQ(game_.tick, 1u);
  const std::vector<Frame> frames = game_.take_frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].commands[0].player, 0);
  EXPECT_EQ(frames[1].commands[0].player, 1);
  const std::size_t cells = game_.map.grid_width * game_.map.grid_height;
  EXPECT_EQ(game_.fow_grids[0].size(), cells);
  EXPECT_EQ(game_.fow_grids[1].size(), cells);
  EXPECT_TRUE(game_.fow_grids[2].empty());
  EXPECT_TRUE(game_.buildings[0].spawn_toggle);
  EXPECT_TRUE(game_.buildings[8].spawn_toggle);

  // Run until seat 0 has produced units: they appear in its table in spawn order.
  for (int i = 0; i < 2000 && game_.units.empty(); ++i)
    advance_tick(game_, tables_, 2, false, {}, {});
  ASSERT_FALSE(game_.units.empty());
  EXPECT_EQ(tables_[game_.units[0].owner].rows[0], game_.units[0].id);
}

TEST_F(DriverTest, NoFowRevealsEverythingAlsoOnAFinishedGame) {
  game_.outcome = GameOutcome::draw();
  game_.units.push_back(unit_of(1, 900));
  advance_tick(game_, tables_, 2, true, {}, {});
  EXPECT_EQ(game_.tick, 0u);  // a finished game does not advance
  for (std::size_t s = 0; s < 2; ++s) {
    ASSERT_FALSE(game_.fow_grids[s].empty());
    EXPECT_EQ(std::count(game_.fow_grids[s].begin(), game_.fow_grids[s].end(), 1),
              static_cast<std::ptrdiff_t>(game_.fow_grids[s].size()));
  }
  EXPECT_EQ(tables_[1].rows[0], 900u);
}

TEST_F(DriverTest, FinishedGameQueuesNothingHoweverOftenItIsStepped) {
  game_.start_recording();
  game_.outcome = GameOutcome::winner(0);
  for (int i = 0; i < 50; ++i) {
    std::vector<PlayerCommand> ext = {{0, HaltUnit{1}}};
    std::vector<PlayerCommand> ai = {{1, HaltUnit{2}}};
    advance_tick(game_, tables_, 2, false, std::move(ext), std::move(ai));
  }
  EXPECT_TRUE(game_.commands.empty());
  EXPECT_TRUE(game_.ai_commands.empty());
  EXPECT_TRUE(game_.take_frames().empty());
}

// --- Finishing ranks --------------------------------------------------------------------------

// Seat s is dead when it owns no producer; eliminated_at as given.
Game ranked_game(std::size_t seats) {
  return Game::create(1, seats, standard_terrain_config(true, false), ScenarioConfig{}, kWorldWidth,
                      kWorldHeight);
}

void kill_seat(Game& g, Seat s, std::optional<Tick> at) {
  std::erase_if(g.buildings, [s](const Building& b) { return b.owner == s; });
  g.eliminated_at[s] = at;
}

TEST(FinishingRanks, AliveSeatsShareFirstAndLaterEliminationRanksBetter) {
  Game g = ranked_game(3);
  EXPECT_EQ(compute_finishing_ranks({}, g, 3), (std::vector<std::uint8_t>{1, 1, 1}));
  kill_seat(g, 2, 100);
  kill_seat(g, 1, 300);
  EXPECT_EQ(compute_finishing_ranks({}, g, 3), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(FinishingRanks, TiesShareARankAndTheNextRankSkips) {
  Game g = ranked_game(4);
  kill_seat(g, 1, 50);
  kill_seat(g, 2, 50);
  kill_seat(g, 3, 10);
  EXPECT_EQ(compute_finishing_ranks({}, g, 4), (std::vector<std::uint8_t>{1, 2, 2, 4}));
}

TEST(FinishingRanks, FoldedSeatsRankByEliminationAndNeverEliminatedLast) {
  Game g = ranked_game(4);
  kill_seat(g, 3, 20);
  // Seat 1 folded but still alive and never eliminated: last, below seat 3.
  // Seat 2 folded and eliminated at tick 40: above seat 3.
  g.eliminated_at[2] = 40;
  EXPECT_EQ(compute_finishing_ranks({1, 2}, g, 4), (std::vector<std::uint8_t>{1, 4, 2, 3}));
  // A dead seat with no recorded tick also ranks last.
  kill_seat(g, 0, std::nullopt);
  EXPECT_EQ(compute_finishing_ranks({}, g, 4)[0], 4);
}

}  // namespace
}  // namespace kestavor
