/*
 * These tests drive the AI's decision function on hand-built game states and compare the commands
 * it returns, and the state it leaves behind, with exact expected values. Most share a fixture
 * that owns one game and one AI state: a test sets the tick, hematite, units and upgrade levels,
 * calls decide(), then filters the returned list by order type or reads the view in the AI's
 * scratch data. That view is filled by a deciding call, so it has to be read after one. Decisions
 * are only returned, not applied, so a building keeps its toggle and levels until the test changes
 * them. The last test instead plays 1200 ticks with both seats under AI control.
 */
#include "simple_ai.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "fault.h"
#include "game.h"
#include "map.h"
#include "rng.h"
#include "simple_ai_internal.h"

namespace kestavor {
namespace {

// A two-seat game on a flat generated map; seat 0's buildings are ids 0..7 (Squarracks 0,
// Circhery 1, Triables 2, Hematite 3, towers 4..7).
class SimpleAiTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so game_ and ai_ start fresh every time. A test
  // that loops over cases inside one body has to clear units, and where needed ai_, itself.
  SimpleAiTest()
      : game_(Game::from_map(
            generate_map(5, 2, standard_terrain_config(true, false), kWorldWidth, kWorldHeight),
            5)) {}

  Vec2 base(Seat s) const { return spawn_position(game_.map, s); }

  // Appends a unit of `owner` at `pos` with full hit points.
  Unit& add_unit(Seat owner, UnitType type, Vec2 pos) {
    Unit u;
    // Taking ids from next_id keeps them unique even after a test clears the unit list and adds
    // new units.
    u.id = game_.next_id++;
    u.owner = owner;
    u.unit_type = type;
    // Buffs are not applied here, so a hit point buff set on the seat makes a freshly added unit
    // count as hurt.
    u.hp = unit_base_hp(type);
    u.pos = pos;
    u.prev_pos = pos;
    game_.units.push_back(u);
    // The reference points into the vector, and a later push_back can invalidate it. Callers use
    // it at once, as in add_unit(...).hp = 59.
    return game_.units.back();
  }
  // All n units are stacked on the same point, so they are seen or unseen together.
  void add_units(Seat owner, UnitType type, Vec2 pos, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) add_unit(owner, type, pos);
  }

  Building& building(EntityId id) {
    for (Building& b : game_.buildings) {
      if (b.id == id) return b;
    }
    // ADD_FAILURE marks the test as failed but does not stop it, so a valid reference still has to
    // be returned. The search goes by id and not by index, because some tests erase buildings and
    // shift the indices.
    ADD_FAILURE() << "no building " << id;
    return game_.buildings.front();
  }

  // The same ai_ is passed on every call, so the held strategy and its next evaluation tick carry
  // over from one decide() to the next.
  std::vector<PlayerCommand> decide(Seat seat = 0) { return simple_ai_decide(game_, seat, ai_); }

  Game game_;
  AiState ai_;
};

// The ToggleSpawn orders of a list as (building id, on).
std::vector<std::pair<EntityId, bool>> toggles(const std::vector<PlayerCommand>& cmds) {
  // List order is kept, so comparing the result with an expected vector also checks the order in
  // which the orders are issued.
  std::vector<std::pair<EntityId, bool>> out;
  for (const PlayerCommand& c : cmds) {
    if (const auto* t = std::get_if<ToggleSpawn>(&c.command))
      out.emplace_back(t->building_id, t->on);
  }
  return out;
}

// The Upgrade orders of a list as (building id, type).
std::vector<std::pair<EntityId, UpgradeType>> upgrades(const std::vector<PlayerCommand>& cmds) {
  std::vector<std::pair<EntityId, UpgradeType>> out;
  for (const PlayerCommand& c : cmds) {
    if (const auto* u = std::get_if<Upgrade>(&c.command))
      out.emplace_back(u->building_id, u->upgrade);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Cadence and fog

TEST_F(SimpleAiTest, ActsOnlyOnTicksDivisibleByFour) {
  for (const Tick t : {1u, 2u, 3u, 5u, 143u}) {
    game_.tick = t;
    EXPECT_TRUE(decide().empty()) << "tick " << t;
    // The grid is still empty because the call returns before it computes fog, not just before it
    // issues orders.
    EXPECT_TRUE(game_.fow_grids[0].empty()) << "tick " << t;
    EXPECT_FALSE(ai_.primary.has_value());
  }
  game_.tick = 0;
  EXPECT_FALSE(decide().empty());  // the opening switches Triables on
  EXPECT_EQ(game_.fow_grids[0].size(), game_.map.grid_width * game_.map.grid_height);
}

TEST_F(SimpleAiTest, FinishedGameIsDecidedAgainOnEveryCall) {
  game_.outcome = GameOutcome::winner(1);
  // Tick 400 is divisible by four and past the opening, so a primary is chosen. No enemy is
  // visible, which gives Squarracks.
  game_.tick = 400;
  const std::vector<PlayerCommand> first = decide();
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(ai_.primary, BuildingKind::Squarracks);
  // The tick stays where it is; the next call decides again from the same state.
  const std::vector<PlayerCommand> second = decide();
  // The first call's orders were never run, so building 0 is still off and gets the same toggle
  // again.
  EXPECT_EQ(toggles(second), toggles(first));
  EXPECT_EQ(toggles(second), (std::vector<std::pair<EntityId, bool>>{{0, true}}));
}

TEST_F(SimpleAiTest, NonActingTickIgnoresEvenAnInvalidSeat) {
  // The game has two seats, so 9 is out of range. The tick test comes before the seat check: tick
  // 2 returns an empty list and tick 4 throws.
  game_.tick = 2;
  EXPECT_TRUE(simple_ai_decide(game_, 9, ai_).empty());
  game_.tick = 4;
  EXPECT_THROW(simple_ai_decide(game_, 9, ai_), InternalFault);
}

TEST_F(SimpleAiTest, RecomputesOwnFogAndReadsVisibleEnemiesFromIt) {
  // A stale all-visible grid (as when the game runs without fog) is replaced by the seat's own
  // view; only seat 0's grids change.
  game_.reveal_all_fow(0);
  // This is seat 0's base mirrored through the centre of the world, too far away for anything of
  // seat 0's to see.
  const Vec2 far{game_.map.world_width - base(0).x, game_.map.world_height - base(0).y};
  add_units(1, UnitType::Triangle, base(1), 3);
  add_units(1, UnitType::Square, base(0), 1);
  game_.tick = 200;
  decide();
  const AiView& v = ai_.scratch.view;
  // These two size checks are ASSERTs because the next line indexes element 0. All four enemies
  // are listed, but only the Square standing at seat 0's base is visible.
  ASSERT_EQ(v.enemy_units.size(), 4u);
  ASSERT_EQ(v.visible_enemy_units.size(), 1u);
  EXPECT_EQ(game_.units[v.visible_enemy_units[0]].unit_type, UnitType::Square);
  EXPECT_FALSE(ai_cell_is_set(game_.fow_grids[0], game_.map, far));
  EXPECT_TRUE(game_.fow_grids[1].empty());
  // One visible Square: Circhery counters it.
  EXPECT_EQ(ai_.primary, BuildingKind::Circhery);
}

TEST(SimpleAiCellTest, ClampsOffGridPointsAndRejectsShortGrids) {
  Map map;
  map.grid_width = 3;
  map.grid_height = 2;
  map.cell_size = 20.0f;
  // Cells are stored row by row, so cell (column, row) is at index row * 3 + column. The two set
  // cells are (0, 0) at index 0 and (2, 1) at index 5.
  std::vector<std::uint8_t> grid = {1, 0, 0, 0, 0, 1};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(ai_cell_is_set(grid, map, {-500.0f, -3.0f}));  // clamped to (0, 0)
  EXPECT_TRUE(ai_cell_is_set(grid, map, {nan, nan}));        // NaN gives cell (0, 0)
  EXPECT_TRUE(ai_cell_is_set(grid, map, {1.0e9f, 1.0e9f}));  // clamped to (2, 1)
  // With a cell size of 20, x = 25 falls in column 1 and y = 5 in row 0. That is index 1, which is
  // not set.
  EXPECT_FALSE(ai_cell_is_set(grid, map, {25.0f, 5.0f}));
  grid.resize(4);
  // The point (45, 25) lies in cell (2, 1), index 5, but the grid now has four entries. A grid too
  // short for its map is a fault and does not read as unseen.
  EXPECT_THROW(ai_cell_is_set(grid, map, {45.0f, 25.0f}), InternalFault);
  map.grid_height = 0;
  // With zero rows there is no cell to clamp to, so even the origin throws.
  EXPECT_THROW(ai_cell_is_set(grid, map, {0.0f, 0.0f}), InternalFault);
}

// ---------------------------------------------------------------------------------------------
// Spawn toggles and the opening

struct OpeningCase {
  Tick tick;
  std::int32_t hematite;
  // Holds only the changes, in ascending building id. A producer already in the wanted state does
  // not appear.
  std::vector<std::pair<EntityId, bool>> expected;
};

class OpeningToggleTest : public SimpleAiTest, public ::testing::WithParamInterface<OpeningCase> {};

TEST_P(OpeningToggleTest, SwitchesTheOpeningProducers) {
  const OpeningCase& c = GetParam();
  game_.tick = c.tick;
  game_.hematite[0] = c.hematite;
  building(0).spawn_toggle = true;  // Squarracks spawning, not wanted by the opening
  EXPECT_EQ(toggles(decide()), c.expected);
  // The opening does not choose a strategy, so the primary must still be unset after the call.
  EXPECT_FALSE(ai_.primary.has_value());
}

// Circhery joins Triables only when both tick and hematite are high enough: 450 at tick 100 and
// 399 at tick 120 are refused, while 450 at tick 120 is accepted. With 2500 all three producers
// are wanted, so Squarracks, which is already on, gets no order.
INSTANTIATE_TEST_SUITE_P(Ticks, OpeningToggleTest,
                         ::testing::Values(OpeningCase{0, 200, {{0, false}, {2, true}}},
                                           OpeningCase{100, 450, {{0, false}, {2, true}}},
                                           OpeningCase{120, 399, {{0, false}, {2, true}}},
                                           OpeningCase{
                                               120, 450, {{0, false}, {1, true}, {2, true}}},
                                           OpeningCase{140, 2500, {{1, true}, {2, true}}}));

TEST_F(SimpleAiTest, BuildingAlreadyInWantedStateGetsNoToggle) {
  game_.tick = 100;
  building(2).spawn_toggle = true;
  const auto cmds = decide();
  EXPECT_TRUE(toggles(cmds).empty());
  for (const PlayerCommand& c : cmds) EXPECT_EQ(c.player, 0);
}

TEST_F(SimpleAiTest, UnitCapSwitchesEveryProducerOff) {
  for (EntityId id : {0u, 1u, 2u}) building(id).spawn_toggle = true;
  // 300 own units reach the cap of a seat that is not rich.
  add_units(0, UnitType::Square, base(0), 300);
  add_units(1, UnitType::Square, base(1), 2000);  // under-army does not override the cap
  game_.tick = 400;
  EXPECT_EQ(toggles(decide()),
            (std::vector<std::pair<EntityId, bool>>{{0, false}, {1, false}, {2, false}}));
  game_.hematite[0] = 2500;  // the rich cap is 400
  // 300 units are below the rich cap of 400, and a rich seat wants all three producers. They are
  // still on from the setup, so there is nothing to order.
  EXPECT_EQ(toggles(decide()), (std::vector<std::pair<EntityId, bool>>{}));
  // At the rich cap every producer goes off although a rich seat would run all three.
  add_units(0, UnitType::Square, base(0), 100);
  game_.hematite[0] = 3000;
  EXPECT_EQ(toggles(decide()),
            (std::vector<std::pair<EntityId, bool>>{{0, false}, {1, false}, {2, false}}));
}

TEST_F(SimpleAiTest, UnderArmyOrRichSwitchesAllProducersOn) {
  add_units(0, UnitType::Square, base(0), 10);
  add_units(1, UnitType::Square, base(1), 14);  // 10 < 0.75 * 14 = 10.5
  game_.tick = 400;
  game_.hematite[0] = 3000;
  const auto cmds = decide();
  EXPECT_EQ(toggles(cmds),
            (std::vector<std::pair<EntityId, bool>>{{0, true}, {1, true}, {2, true}}));
  EXPECT_TRUE(upgrades(cmds).empty());  // no upgrades while behind, even when rich
}

TEST_F(SimpleAiTest, UnderArmyAgainstTheAverageOpponent) {
  // The test is own < 0.75 * enemy, and it is strict. 14 enemies give 10.5, so 10 is under and 11
  // is not. 4 enemies give exactly 3, so 3 is not under, and 0 against 0 is not under either.
  struct Case {
    std::size_t own;
    std::size_t enemy;
    bool under;
  };
  // At tick 400 with R = 1000 the counter (nothing seen) is Squarracks with Triables; only the
  // under-army test adds Circhery.
  for (const Case c : {Case{10, 14, true}, Case{11, 14, false}, Case{0, 1, true}, Case{0, 0, false},
                       Case{3, 4, false}}) {
    game_.units.clear();
    // Without a new state, the strategy chosen for the previous case would still be held.
    ai_ = AiState{};
    add_units(0, UnitType::Square, base(0), c.own);
    add_units(1, UnitType::Square, base(1), c.enemy);
    game_.tick = 400;
    game_.hematite[0] = 1000;
    const auto t = toggles(decide());
    const bool circhery_on =
        std::find(t.begin(), t.end(), std::make_pair(EntityId{1}, true)) != t.end();
    EXPECT_EQ(circhery_on, c.under) << c.own << " vs " << c.enemy;
  }
}

// ---------------------------------------------------------------------------------------------
// Strategy

struct CounterCase {
  // Numbers of Squares, Circles and Triangles seen.
  std::int32_t sq, ci, tr;
  BuildingKind expected;
};

TEST(SimpleAiCounterTest, CountersTheStrictlyMostNumerousType) {
  // A type has to beat both others. In {4, 9, 8} the 9 Circles lead alone and give Triables, while
  // {5, 5, 2} is a tie. Squarracks is the answer to Triangles and also the fallback for ties and
  // for nothing seen, so those rows look alike.
  const CounterCase cases[] = {
      {0, 0, 0, BuildingKind::Squarracks}, {0, 0, 1, BuildingKind::Squarracks},
      {1, 0, 0, BuildingKind::Circhery},   {0, 1, 0, BuildingKind::Triables},
      {5, 2, 5, BuildingKind::Squarracks}, {5, 5, 2, BuildingKind::Squarracks},
      {2, 5, 5, BuildingKind::Squarracks}, {4, 9, 8, BuildingKind::Triables},
      {9, 8, 4, BuildingKind::Circhery},   {3, 3, 3, BuildingKind::Squarracks},
      {0, 7, 0, BuildingKind::Triables},   {1, 2, 3, BuildingKind::Squarracks},
  };
  for (const CounterCase& c : cases) {
    EXPECT_EQ(ai_counter_kind(c.sq, c.ci, c.tr), c.expected) << c.sq << " " << c.ci << " " << c.tr;
  }
  // The secondaries form a cycle: Squarracks to Triables, Triables to Circhery, Circhery back to
  // Squarracks.
  EXPECT_EQ(ai_secondary_kind(BuildingKind::Squarracks), BuildingKind::Triables);
  EXPECT_EQ(ai_secondary_kind(BuildingKind::Circhery), BuildingKind::Squarracks);
  EXPECT_EQ(ai_secondary_kind(BuildingKind::Triables), BuildingKind::Circhery);
}

TEST_F(SimpleAiTest, StrategyIsHeldUntilReevaluation) {
  game_.tick = 144;
  decide();
  EXPECT_EQ(ai_.primary, BuildingKind::Squarracks);
  // A new choice is held for 120 ticks: 144 + 120 = 264.
  EXPECT_EQ(ai_.next_eval_tick, 264u);
  // Visible Squares near the base are not counted while the choice is held.
  add_units(1, UnitType::Square, base(0), 3);
  game_.tick = 260;
  decide();
  EXPECT_EQ(ai_.primary, BuildingKind::Squarracks);
  EXPECT_EQ(ai_.next_eval_tick, 264u);
  game_.tick = 264;
  decide();
  EXPECT_EQ(ai_.primary, BuildingKind::Circhery);
  EXPECT_EQ(ai_.next_eval_tick, 384u);
  // The same choice writes nothing, so it is counted again on every acting tick.
  game_.tick = 400;
  decide();
  EXPECT_EQ(ai_.next_eval_tick, 384u);
  game_.units.clear();
  // Tick 384 has passed without a new hold, so clearing the units takes effect on the very next
  // acting tick. The choice changes to Squarracks and is held until 404 + 120 = 524.
  game_.tick = 404;
  decide();
  EXPECT_EQ(ai_.primary, BuildingKind::Squarracks);
  EXPECT_EQ(ai_.next_eval_tick, 524u);
}

TEST_F(SimpleAiTest, CounterUsesOnlyVisibleEnemies) {
  // If these 20 Circles were counted, they would outnumber the Triangles and the primary would be
  // Triables.
  add_units(1, UnitType::Circle, base(1), 20);   // far away, unseen
  add_units(1, UnitType::Triangle, base(0), 2);  // at the base, seen
  // 30 own units against 22 enemies is above 0.75 * 22 = 16.5. This keeps the under-army rule from
  // switching all producers on and hiding the choice.
  add_units(0, UnitType::Square, base(0), 30);
  game_.tick = 148;
  game_.hematite[0] = 300;          // below 400: the primary only
  building(2).spawn_toggle = true;  // the opening's Triables
  EXPECT_EQ(toggles(decide()), (std::vector<std::pair<EntityId, bool>>{
                                   {0, true},
                                   {2, false},
                               }));
  EXPECT_EQ(ai_.primary, BuildingKind::Squarracks);
}

// ---------------------------------------------------------------------------------------------
// Upgrades

using Levels = std::vector<std::pair<EntityId, std::pair<UpgradeType, std::uint32_t>>>;

struct BuildOrderCase {
  const char* name;
  std::int32_t hematite;
  // Levels set before the decision, as (building id, (type, level)). Upgrades not listed keep
  // their starting level.
  Levels levels;
  bool remove_circhery;
  std::vector<std::pair<EntityId, UpgradeType>> expected;
};

class BuildOrderTest : public SimpleAiTest, public ::testing::WithParamInterface<BuildOrderCase> {};

// In the opening the primary is Triables (id 2), the secondary Circhery (id 1); Hematite is 3.
TEST_P(BuildOrderTest, BuysTheFirstApplicableRow) {
  const BuildOrderCase& c = GetParam();
  // Tick 100 is in the opening, which fixes the primary and secondary whatever units are visible.
  game_.tick = 100;
  game_.hematite[0] = c.hematite;
  for (const auto& [id, lv] : c.levels)
    building(id).upgrades[static_cast<std::size_t>(lv.first)] = lv.second;
  if (c.remove_circhery) {
    std::erase_if(game_.buildings, [](const Building& b) { return b.id == 1; });
  }
  EXPECT_EQ(upgrades(decide()), c.expected);
}

constexpr UpgradeType kMR = UpgradeType::MiningRate;
constexpr UpgradeType kWD = UpgradeType::WeaponDamage;
constexpr UpgradeType kAR = UpgradeType::Armor;
constexpr UpgradeType kMS = UpgradeType::MoveSpeed;
constexpr UpgradeType kSR = UpgradeType::SpawnRate;

// Below 2500 at most one row is bought. A row that is finished, has no building or costs too much
// is passed over for a later one. From 2500 on, the cases expect four orders per call: mining
// first, then the producers by id, each in the order spawn rate, weapon, armor, move speed. An
// upgrade at level 30 is not bought in any case, which the bulk cases use to push the choice on to
// later buildings.
INSTANTIATE_TEST_SUITE_P(
    Rows, BuildOrderTest,
    ::testing::Values(
        BuildOrderCase{"Poor", 699, {}, false, {}},
        BuildOrderCase{"FirstMining", 700, {}, false, {{3, kMR}}},
        BuildOrderCase{"SecondRowNeedsItsPrice", 799, {{3, {kMR, 1}}}, false, {}},
        BuildOrderCase{"PrimaryWeapon", 800, {{3, {kMR, 1}}}, false, {{2, kWD}}},
        BuildOrderCase{"PrimaryArmor", 800, {{3, {kMR, 4}}, {2, {kWD, 3}}}, false, {{2, kAR}}},
        BuildOrderCase{"SecondaryWeapon",
                       800,
                       {{3, {kMR, 4}}, {2, {kWD, 3}}, {2, {kAR, 2}}},
                       false,
                       {{1, kWD}}},
        BuildOrderCase{"MissingSecondarySkipsItsRows",
                       1000,
                       {{3, {kMR, 4}}, {2, {kWD, 3}}, {2, {kAR, 2}}},
                       true,
                       {{2, kMS}}},
        BuildOrderCase{"LaterRowWhenEarlierTooDear",
                       1099,
                       {{3, {kMR, 4}}, {2, {kWD, 3}}, {2, {kAR, 2}}, {1, {kWD, 1}}},
                       false,
                       {{2, kMS}}},
        BuildOrderCase{"AllRowsDone",
                       2499,
                       {{3, {kMR, 6}}, {2, {kWD, 5}}, {2, {kAR, 3}}, {2, {kMS, 3}}, {1, {kWD, 3}}},
                       false,
                       {}},
        BuildOrderCase{"RichBuysInBulk", 2600, {}, false, {{3, kMR}, {0, kSR}, {0, kWD}, {0, kAR}}},
        BuildOrderCase{"BulkSkipsWhatItCannotPay",
                       2600,
                       {{0, {kSR, 10}}, {0, {kWD, 5}}},
                       false,
                       {{3, kMR}, {0, kSR}, {0, kAR}, {0, kMS}}},
        BuildOrderCase{"BulkWithoutMining",
                       2500,
                       {{3, {kMR, 30}}},
                       false,
                       {{0, kSR}, {0, kWD}, {0, kAR}, {0, kMS}}},
        BuildOrderCase{
            "BulkCircheryHasNoMoveSpeed",
            2500,
            {{3, {kMR, 30}}, {0, {kSR, 30}}, {0, {kWD, 30}}, {0, {kAR, 30}}, {0, {kMS, 30}}},
            false,
            {{1, kSR}, {1, kWD}, {1, kAR}, {2, kSR}}},
        BuildOrderCase{
            "BulkComparesWithWhatIsLeft",
            2500,
            {{3, {kMR, 19}}, {0, {kSR, 14}}, {0, {kWD, 9}}, {0, {kAR, 30}}, {0, {kMS, 30}}},
            false,
            {{3, kMR}, {1, kSR}, {1, kWD}, {2, kSR}}}),
    [](const ::testing::TestParamInfo<BuildOrderCase>& info) {
      // GoogleTest adds this to the test name, so each case name must be unique and use only
      // letters, digits or underscores.
      return std::string(info.param.name);
    });

TEST_F(SimpleAiTest, CircheryPrimaryRepeatsMoveSpeedItCannotBuy) {
  ai_.primary = BuildingKind::Circhery;
  // The far-off evaluation tick holds the primary set by hand. Otherwise this call would count
  // visible enemies, find none and choose Squarracks.
  ai_.next_eval_tick = 100000;
  game_.tick = 400;
  game_.hematite[0] = 900;
  // These levels satisfy the rows ahead of the primary's move speed: mining, Circhery weapon and
  // armor, then the weapon of Squarracks, which is Circhery's secondary.
  building(3).upgrades[static_cast<std::size_t>(kMR)] = 5;
  building(1).upgrades[static_cast<std::size_t>(kWD)] = 4;
  building(1).upgrades[static_cast<std::size_t>(kAR)] = 2;
  building(0).upgrades[static_cast<std::size_t>(kWD)] = 1;
  const std::vector<std::pair<EntityId, UpgradeType>> expected = {{1, kMS}};
  EXPECT_EQ(upgrades(decide()), expected);
  game_.tick = 404;
  EXPECT_EQ(upgrades(decide()), expected);
}

TEST_F(SimpleAiTest, HealingAuraWhenElevenUnitsAreHurt) {
  struct Case {
    std::size_t hurt;
    std::int32_t hematite;
    std::uint32_t aura_level;
    std::vector<std::pair<EntityId, UpgradeType>> expected;
  };
  // The aura needs more than ten hurt units, at least 500 hematite and an aura level of 0. Each of
  // the three {} cases misses just one of these. In the last case the aura and the mining row,
  // which needs 700, are both ordered from the same 800.
  const Case cases[] = {
      {11, 500, 0, {{3, UpgradeType::HealingAura}}},
      {10, 500, 0, {}},
      {11, 499, 0, {}},
      {11, 500, 1, {}},
      // R is not lowered by the aura: the build order still sees 800.
      {11, 800, 0, {{3, UpgradeType::HealingAura}, {3, kMR}}},
  };
  for (const Case& c : cases) {
    game_.units.clear();
    // These must not be counted as hurt: the case with 10 hurt has 15 units in all and still
    // expects no aura.
    add_units(0, UnitType::Triangle, base(0), 5);  // full hit points
    for (std::size_t i = 0; i < c.hurt; ++i) add_unit(0, UnitType::Circle, base(0)).hp = 59;
    game_.hematite[0] = c.hematite;
    building(3).upgrades[static_cast<std::size_t>(UpgradeType::HealingAura)] = c.aura_level;
    game_.tick = 100;
    EXPECT_EQ(upgrades(decide()), c.expected) << c.hurt << " hurt, R " << c.hematite;
  }
}

TEST_F(SimpleAiTest, HurtIsMeasuredAgainstBuffedHitPoints) {
  game_.buffs[0].hp_mult[static_cast<std::size_t>(UnitType::Square)] = 1.5f;
  // No unit has been damaged here. The buff alone raises the full value and puts all 11 below it.
  add_units(0, UnitType::Square, base(0), 11);  // 100 < trunc(150)
  game_.hematite[0] = 500;
  game_.tick = 100;
  EXPECT_EQ(upgrades(decide()),
            (std::vector<std::pair<EntityId, UpgradeType>>{{3, UpgradeType::HealingAura}}));
}

TEST_F(SimpleAiTest, HealingAuraStillBoughtWhenUnderArmy) {
  // 11 units against 40 is under 0.75 * 40 = 30, which stops the other upgrades even with 3000
  // hematite. The aura is decided apart from that rule.
  for (std::size_t i = 0; i < 11; ++i) add_unit(0, UnitType::Square, base(0)).hp = 50;
  add_units(1, UnitType::Square, base(1), 40);
  game_.hematite[0] = 3000;
  game_.tick = 100;
  EXPECT_EQ(upgrades(decide()),
            (std::vector<std::pair<EntityId, UpgradeType>>{{3, UpgradeType::HealingAura}}));
}

// ---------------------------------------------------------------------------------------------
// The shared view

TEST(SimpleAiViewTest, RunawayLeaderNarrowsTheEnemyBuildings) {
  Game game = Game::from_map(
      generate_map(8, 3, standard_terrain_config(true, false), kWorldWidth, kWorldHeight), 8);
  AiState ai;
  // Each call decides again, which rebuilds the view from the current game, and returns the owners
  // in list order. The changes made between calls therefore show up at once.
  const auto enemy_owners = [&]() {
    simple_ai_decide(game, 0, ai);
    std::vector<Seat> owners;
    for (const std::size_t b : ai.scratch.view.enemy_buildings)
      owners.push_back(game.buildings[b].owner);
    return owners;
  };
  const std::vector<Seat> both = {1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2};
  EXPECT_EQ(enemy_owners(), both);
  game.runaway_leader = 2;
  EXPECT_EQ(enemy_owners(), std::vector<Seat>(8, 2));  // towers and Hematite included
  game.runaway_leader = 0;                             // this seat itself: no narrowing
  EXPECT_EQ(enemy_owners(), both);
  // A leader without a military building no longer narrows the list.
  game.runaway_leader = 2;
  std::erase_if(game.buildings,
                [](const Building& b) { return b.owner == 2 && is_producer(b.kind); });
  // Seat 2 loses its three producers, leaving five buildings: Hematite and four towers. Seat 1's
  // eight are listed again because the narrowing has ended.
  const std::vector<Seat> rest = {1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2};
  EXPECT_EQ(enemy_owners(), rest);
  EXPECT_FLOAT_EQ(ai.scratch.view.opponents, 2.0f);
}

TEST_F(SimpleAiTest, ViewListsFollowListOrder) {
  add_unit(1, UnitType::Circle, base(0));
  add_unit(0, UnitType::Square, base(0));
  add_unit(1, UnitType::Square, base(1));
  add_unit(0, UnitType::Triangle, base(0));
  game_.hematite[0] = 321;
  game_.tick = 8;
  decide();
  const AiView& v = ai_.scratch.view;
  // The view stores indices into game_.units, not ids. The units were added as enemy, own, enemy,
  // own, so own units are 1 and 3.
  EXPECT_EQ(v.own_units, (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(v.enemy_units, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(v.visible_enemy_units, (std::vector<std::size_t>{0}));
  // Maps a unit's index in the game to its place in own_units: unit 3 is the second own unit,
  // hence 1.
  EXPECT_EQ(v.own_index_of[3], 1u);
  EXPECT_EQ(v.assigned.size(), 2u);  // one flag per own unit; the phases set them
  EXPECT_EQ(v.own_buildings.size(), 8u);
  EXPECT_EQ(v.resources, 321);
  EXPECT_EQ(v.base, base(0));
  EXPECT_EQ(v.world_centre, (Vec2{1250.0f, 1250.0f}));
}

// The bucket-grid queries must agree with plain scans of the unit list, including units off the
// world and on the rims of the query circle.
TEST_F(SimpleAiTest, BucketQueriesMatchPlainScans) {
  // A fixed seed gives the same units and queries on every run, so a mismatch can be reproduced.
  SeededRng rng(77);
  for (int i = 0; i < 400; ++i) {
    const float x = rng.range_f32(-100.0f, 2600.0f);
    const float y = rng.range_f32(-100.0f, 2600.0f);
    const Seat owner = static_cast<Seat>(rng.below(2));
    add_unit(owner, static_cast<UnitType>(rng.below(3)), Vec2{x, y});
  }
  // Exact duplicates and points exactly on a circle of radius 120 around (1000, 1000).
  add_unit(1, UnitType::Square, {1000.0f, 1120.0f});
  add_unit(1, UnitType::Square, {1000.0f, 1120.0f});
  add_unit(1, UnitType::Square, {880.0f, 1000.0f});
  game_.reveal_all_fow(0);
  game_.tick = 0;
  // This call fills the view and bucket grid that ctx refers to below. It has to come after the
  // last add_unit, since later units would be missing from the grid.
  decide();
  std::vector<PlayerCommand> out;
  AiContext ctx{game_,  0, ai_, ai_.scratch.view, ai_.scratch.grid, out, BuildingKind::Triables,
                Vec2{}, 0};
  const auto enemy = [&](std::size_t i) { return ai_is_enemy(ctx, i); };
  // The first circle has units exactly on its rim, the second is centred off the world, and the
  // third lies beyond every unit, so it must find nothing.
  std::vector<std::pair<Vec2, float>> queries = {
      {{1000.0f, 1000.0f}, 120.0f}, {{-50.0f, 2550.0f}, 150.0f}, {{5000.0f, 5000.0f}, 35.0f}};
  for (int q = 0; q < 300; ++q) {
    const float x = rng.range_f32(-200.0f, 2700.0f);
    const float y = rng.range_f32(-200.0f, 2700.0f);
    const float r = rng.range_f32(0.0f, 420.0f);
    queries.push_back({{x, y}, r});
  }
  for (const auto& [p, r] : queries) {
    std::int32_t count = 0;
    std::optional<std::size_t> nearest;
    float best = 0.0f;
    for (std::size_t i = 0; i < game_.units.size(); ++i) {
      if (game_.units[i].owner == 0) continue;
      const float d = dist_sq(game_.units[i].pos, p);
      // The rim belongs to the circle: the unit at (880, 1000) has a squared distance of 14400,
      // equal to 120 * 120, and counts.
      if (!(d <= r * r)) continue;
      ++count;
      // The strict comparison keeps the lowest index when distances are equal. The bucket query
      // must break ties the same way, whatever order it visits the buckets in, or the two
      // duplicate units would expose it.
      if (!nearest || d < best) {
        nearest = i;
        best = d;
      }
    }
    EXPECT_EQ(ai_count_within(ctx, p, r, enemy), count) << p.x << "," << p.y << " r " << r;
    EXPECT_EQ(ai_any_within(ctx, p, r, enemy), count > 0);
    EXPECT_EQ(ai_nearest_within(ctx, p, r, enemy), nearest);
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(ai_count_within(ctx, {nan, 10.0f}, 50.0f, enemy), 0);
  EXPECT_EQ(ai_count_within(ctx, {10.0f, 10.0f}, nan, enemy), 0);
  // Infinite points find nothing, as a scan would, and the search box stays in the grid.
  const float inf = std::numeric_limits<float>::infinity();
  for (const Vec2 p : {Vec2{inf, 10.0f}, Vec2{-inf, 10.0f}, Vec2{10.0f, inf}, Vec2{10.0f, -inf}}) {
    // c1 and r1 are the last column and row to be searched, so they must stay below cols and rows
    // even for an infinite point.
    const AiGridRect rc = ai_grid_rect(ai_.scratch.grid, p, 50.0f);
    EXPECT_LT(rc.c1, ai_.scratch.grid.cols);
    EXPECT_LT(rc.r1, ai_.scratch.grid.rows);
    EXPECT_EQ(ai_count_within(ctx, p, 50.0f, enemy), 0);
    EXPECT_FALSE(ai_nearest_within(ctx, p, 50.0f, enemy).has_value());
  }
}

// Turns a command list into text so that two lists can be compared and printed on failure. Each
// line starts with the player and the index of the command type. Coordinates go through
// std::to_string, so targets are compared to six decimals.
std::string describe(const std::vector<PlayerCommand>& cmds) {
  std::string s;
  for (const PlayerCommand& c : cmds) {
    s += std::to_string(c.player) + ":" + std::to_string(c.command.index()) + ";";
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, ToggleSpawn>) {
            s += std::to_string(v.building_id) + (v.on ? "+" : "-");
          } else if constexpr (std::is_same_v<T, Upgrade>) {
            s += std::to_string(v.building_id) + "u" + std::to_string(static_cast<int>(v.upgrade));
          } else if constexpr (std::is_same_v<T, MoveUnit> || std::is_same_v<T, AttackMove>) {
            s += std::to_string(v.unit_id) + "@" + std::to_string(v.target.x) + "," +
                 std::to_string(v.target.y);
          } else if constexpr (std::is_same_v<T, AttackUnit>) {
            s += std::to_string(v.unit_id) + ">" + std::to_string(v.target_id);
          } else {
            s += "?";
          }
        },
        c.command);
    s += "\n";
  }
  return s;
}

TEST(SimpleAiPlayTest, SameStateGivesSameCommandsAndOnlyTheFiveKinds) {
  Game game = Game::create(3, 2, standard_terrain_config(false, false), ScenarioConfig{},
                           kWorldWidth, kWorldHeight);
  std::array<AiState, 2> ai;
  for (Tick t = 0; t < 1200; ++t) {
    std::vector<PlayerCommand> cmds;
    for (Seat s = 0; s < 2; ++s) {
      if (t % 200 == 0) {
        // Deciding changes both the game's fog and the AI state, so both are copied before either
        // call. Running the second call on the same objects would not start from the same state.
        Game copy = game;
        AiState copy_state = ai[s];
        const std::string a = describe(simple_ai_decide(copy, s, copy_state));
        const std::string b = describe(simple_ai_decide(game, s, ai[s]));
        EXPECT_EQ(a, b) << "tick " << t;
        EXPECT_EQ(copy.fow_grids[s], game.fow_grids[s]);
        // Orders from these ticks are only compared. They are not added to cmds, so neither seat
        // queues any on a multiple of 200.
        continue;
      }
      const auto mine = simple_ai_decide(game, s, ai[s]);
      for (const PlayerCommand& c : mine) {
        EXPECT_EQ(c.player, s);
        const std::size_t k = c.command.index();
        // These are the positions of the five allowed kinds in the command variant, so reordering
        // its alternatives means changing this test too.
        EXPECT_TRUE(k <= 2 || k == 4 || k == 5) << "command kind " << k;
      }
      // Both seats decide before the tick runs, so seat 1 does not see the effects of seat 0's
      // orders from the same tick.
      cmds.insert(cmds.end(), mine.begin(), mine.end());
    }
    game.queue_ai_commands(cmds);
    game.run_tick();
    game.update_fow(0);
    game.update_fow(1);
  }
  EXPECT_FALSE(game.units.empty());
}

}  // namespace
}  // namespace kestavor
