#include "simple_ai.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fault.h"
#include "game.h"
#include "map.h"
#include "simple_ai_internal.h"

namespace kestavor {
namespace {

// A two-seat game on a flat generated map; seat 0's buildings are ids 0..7 (Squarracks 0,
// Circhery 1, Triables 2, Hematite 3, towers 4..7).
class SimpleAiTest : public ::testing::Test {
 protected:
  SimpleAiTest()
      : game_(Game::from_map(
            generate_map(5, 2, standard_terrain_config(true, false), kWorldWidth, kWorldHeight),
            5)) {}

  Vec2 base(Seat s) const { return spawn_position(game_.map, s); }

  // Appends a unit of `owner` at `pos` with full hit points.
  Unit& add_unit(Seat owner, UnitType type, Vec2 pos) {
    Unit u;
    u.id = game_.next_id++;
    u.owner = owner;
    u.unit_type = type;
    u.hp = unit_base_hp(type);
    u.pos = pos;
    u.prev_pos = pos;
    game_.units.push_back(u);
    return game_.units.back();
  }
  void add_units(Seat owner, UnitType type, Vec2 pos, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) add_unit(owner, type, pos);
  }

  Building& building(EntityId id) {
    for (Building& b : game_.buildings) {
      if (b.id == id) return b;
    }
    ADD_FAILURE() << "no building " << id;
    return game_.buildings.front();
  }

  std::vector<PlayerCommand> decide(Seat seat = 0) { return simple_ai_decide(game_, seat, ai_); }

  Game game_;
  AiState ai_;
};

// The ToggleSpawn orders of a list as (building id, on).
std::vector<std::pair<EntityId, bool>> toggles(const std::vector<PlayerCommand>& cmds) {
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
    EXPECT_TRUE(game_.fow_grids[0].empty()) << "tick " << t;
    EXPECT_FALSE(ai_.primary.has_value());
  }
  game_.tick = 0;
  EXPECT_FALSE(decide().empty());  // the opening switches Triables on
  EXPECT_EQ(game_.fow_grids[0].size(), game_.map.grid_width * game_.map.grid_height);
}

TEST_F(SimpleAiTest, NonActingTickIgnoresEvenAnInvalidSeat) {
  game_.tick = 2;
  EXPECT_TRUE(simple_ai_decide(game_, 9, ai_).empty());
  game_.tick = 4;
  EXPECT_THROW(simple_ai_decide(game_, 9, ai_), InternalFault);
}

TEST_F(SimpleAiTest, RecomputesOwnFogAndReadsVisibleEnemiesFromIt) {
  // A stale all-visible grid (as when the game runs without fog) is replaced by the seat's own
  // view; only seat 0's grids change.
  game_.reveal_all_fow(0);
  const Vec2 far{game_.map.world_width - base(0).x, game_.map.world_height - base(0).y};
  add_units(1, UnitType::Triangle, base(1), 3);
  add_units(1, UnitType::Square, base(0), 1);
  game_.tick = 200;
  decide();
  const AiView& v = ai_.scratch.view;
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
  std::vector<std::uint8_t> grid = {1, 0, 0, 0, 0, 1};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(ai_cell_is_set(grid, map, {-500.0f, -3.0f}));  // clamped to (0, 0)
  EXPECT_TRUE(ai_cell_is_set(grid, map, {nan, nan}));        // NaN gives cell (0, 0)
  EXPECT_TRUE(ai_cell_is_set(grid, map, {1.0e9f, 1.0e9f}));  // clamped to (2, 1)
  EXPECT_FALSE(ai_cell_is_set(grid, map, {25.0f, 5.0f}));
  grid.resize(4);
  EXPECT_THROW(ai_cell_is_set(grid, map, {45.0f, 25.0f}), InternalFault);
  map.grid_height = 0;
  EXPECT_THROW(ai_cell_is_set(grid, map, {0.0f, 0.0f}), InternalFault);
}

// ---------------------------------------------------------------------------------------------
// Spawn toggles and the opening

struct OpeningCase {
  Tick tick;
  std::int32_t hematite;
  std::vector<std::pair<EntityId, bool>> expected;
};

class OpeningToggleTest : public SimpleAiTest, public ::testing::WithParamInterface<OpeningCase> {};

TEST_P(OpeningToggleTest, SwitchesTheOpeningProducers) {
  const OpeningCase& c = GetParam();
  game_.tick = c.tick;
  game_.hematite[0] = c.hematite;
  building(0).spawn_toggle = true;  // Squarracks spawning, not wanted by the opening
  EXPECT_EQ(toggles(decide()), c.expected);
  EXPECT_FALSE(ai_.primary.has_value());
}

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
  add_units(0, UnitType::Square, base(0), 300);
  add_units(1, UnitType::Square, base(1), 2000);  // under-army does not override the cap
  game_.tick = 400;
  EXPECT_EQ(toggles(decide()),
            (std::vector<std::pair<EntityId, bool>>{{0, false}, {1, false}, {2, false}}));
  game_.hematite[0] = 2500;  // the rich cap is 400
  EXPECT_EQ(toggles(decide()), (std::vector<std::pair<EntityId, bool>>{}));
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

}  // namespace
}  // namespace kestavor
