// The unit and building rows of the NumPy observations on values that play does not reach:
// production progress past 120 ticks, upgrade levels above 5, hit points above the base.
#include "obs_rows.h"

#include <gtest/gtest.h>

#include <array>

namespace kestavor {
namespace {

TEST(ObsRows, OwnBuildingProgressIsCappedAndUpgradesAreNot) {
  struct Case {
    std::uint32_t progress;
    float column5;
  };
  // Progress is divided by 120 and capped at 1, so 60 gives 0.5 and 119 stays just below 1. The
  // largest 32-bit value would expose a cap that wraps before it compares.
  const Case cases[] = {{0, 0.0f},   {60, 0.5f},  {119, 119.0f / 120.0f},
                        {120, 1.0f}, {200, 1.0f}, {4294967295u, 1.0f}};
  for (const Case& c : cases) {
    BotBuilding b;
    b.x = 1250.0f;
    b.y = 2500.0f;
    b.kind = 4;
    b.hp = 800;
    b.max_hp = 800;
    b.spawn_toggle = true;
    b.spawn_progress = c.progress;
    // Upgrade levels are divided by 5 with no upper limit: 7 becomes 1.4 in column 7 and 10
    // becomes 2.0 in column 11.
    b.upgrades = {7, 0, 5, 1, 10, 4294967295u};
    std::array<float, kObsBuildingCols> row{};
    write_own_building_row(row.data(), b);
    EXPECT_EQ(row[5], c.column5) << c.progress;
    // Positions are scaled by 2500 and kind by 4. Equality is exact, so the quotients here must
    // round as the writer's do.
    const std::array<float, kObsBuildingCols> expected = {
        0.5f, 1.0f, 1.0f, 1.0f, 1.0f, c.column5,           1.0f,
        1.4f, 0.0f, 1.0f, 0.2f, 2.0f, 4294967295.0f / 5.0f};
    EXPECT_EQ(row, expected) << c.progress;
  }
}

TEST(ObsRows, EnemyBuildingRowLeavesIntentColumnsAlone) {
  BotBuilding b;
  b.kind = 1;
  b.hp = 0;
  b.max_hp = 0;  // max(max_hp, 1) keeps the division finite
  b.spawn_toggle = true;
  b.spawn_progress = 200;
  // Toggle, progress and upgrades are all nonzero, so a leak into columns 4, 5 or 7 to 12 would
  // break the expected zeros.
  b.upgrades = {7, 7, 7, 7, 7, 7};
  std::array<float, kObsBuildingCols> row{};
  write_building_row(row.data(), b);
  const std::array<float, kObsBuildingCols> expected = {0.0f, 0.0f, 0.25f, 0.0f, 0.0f, 0.0f, 1.0f,
                                                        0.0f, 0.0f, 0.0f,  0.0f, 0.0f, 0.0f};
  EXPECT_EQ(row, expected);
}

TEST(ObsRows, UnitRowsHitPointsAreNotClamped) {
  BotUnit u;
  u.x = 100.0f;
  u.y = 2499.0f;
  u.unit_type = 2;
  u.hp = 130;  // raised above the base by an item
  u.max_hp = 100;
  u.has_target = true;
  u.attack_moving = true;
  std::array<float, kObsUnitCols> own{};
  write_own_unit_row(own.data(), u);
  // Unit type 2 is scaled by 3.
  const float third = 2.0f / 3.0f;
  const std::array<float, kObsUnitCols> expected_own = {
      100.0f / 2500.0f, 2499.0f / 2500.0f, third, 1.3f, 1.0f, 1.0f, 1.0f};
  EXPECT_EQ(own, expected_own);
  // The same unit goes through the enemy writer: columns 4 and 5, set by its target and
  // attack-move flags, must stay 0, while 130 of 100 hit points still reads 1.3.
  std::array<float, kObsUnitCols> enemy{};
  write_unit_row(enemy.data(), u);
  const std::array<float, kObsUnitCols> expected_enemy = {
      100.0f / 2500.0f, 2499.0f / 2500.0f, third, 1.3f, 0.0f, 0.0f, 1.0f};
  EXPECT_EQ(enemy, expected_enemy);
}

}  // namespace
}  // namespace kestavor
