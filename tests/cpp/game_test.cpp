#include "game.h"

#include <gtest/gtest.h>

#include <variant>

namespace kestavor {
namespace {

TEST(GameRecords, CommandVariantsAreNumberedInOrder) {
  EXPECT_EQ(std::variant_size_v<Command>, kCommandVariantCount);
  EXPECT_EQ(Command(MoveUnit{}).index(), 0u);
  EXPECT_EQ(Command(ToggleSpawn{}).index(), 4u);
  EXPECT_EQ(Command(AttackMoveGroup{}).index(), 7u);
  EXPECT_EQ(Command(EliminatePlayer{}).index(), 12u);
}

TEST(GameRecords, UnitOrdersExcludeBuildingAndSeatCommands) {
  EXPECT_TRUE(is_unit_order(MoveUnit{}));
  EXPECT_TRUE(is_unit_order(HaltGroup{}));
  EXPECT_TRUE(is_unit_order(SetSpacing{}));
  EXPECT_FALSE(is_unit_order(ToggleSpawn{}));
  EXPECT_FALSE(is_unit_order(Upgrade{}));
  EXPECT_FALSE(is_unit_order(EliminatePlayer{}));
}

TEST(GameRecords, FreshBuffsAreNeutral) {
  const PlayerBuffs b;
  for (std::size_t t = 0; t < kUnitTypeCount; ++t) {
    EXPECT_EQ(b.damage_mult[t], 1.0f);
    EXPECT_EQ(b.speed_mult[t], 1.0f);
    EXPECT_EQ(b.spawn_rate_mult[t], 1.0f);
    EXPECT_EQ(b.hp_mult[t], 1.0f);
    EXPECT_EQ(b.armor[t], 0);
    EXPECT_FALSE(b.cleave[t]);
  }
  EXPECT_EQ(b.circle_range_mult, 1.0f);
  EXPECT_EQ(b.circle_fire_speed_mult, 1.0f);
  EXPECT_EQ(b.resource_rate_mult, 1.0f);
  EXPECT_EQ(b.vision_mult, 1.0f);
  EXPECT_EQ(b.extra_projectiles, 0u);
  EXPECT_EQ(b.health_regen, 0);
  EXPECT_EQ(b.pending_hematite, 0);
  EXPECT_TRUE(b.collected_items.empty());
}

TEST(GameRecords, OutcomeEquality) {
  EXPECT_EQ(GameOutcome{}, GameOutcome::in_progress());
  EXPECT_EQ(GameOutcome::winner(3), GameOutcome::winner(3));
  EXPECT_FALSE(GameOutcome::winner(3) == GameOutcome::winner(2));
  EXPECT_FALSE(GameOutcome::draw() == GameOutcome::in_progress());
}

}  // namespace
}  // namespace kestavor
