// Action rows and command dictionaries turned into commands.
#include "actions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "game.h"

namespace kestavor {
namespace {

// Feeds hand-written rows and field sets to the converters and compares the resulting commands
// with literals, without building a Game. Unit rows go through a builder: add takes one row per
// unit and finish hands over the list, so order and grouping can be checked only after finish.
// Building rows append straight to the caller's vector, and a dictionary gives one command per
// call. Unit row targets are fractions of the 2500 by 2500 world, dictionary targets are already
// world units, and both end up clamped to the world.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// --- Unit rows --------------------------------------------------------------------------------

struct TargetCase {
  // Fractions of the world size; expected is in world units.
  float tx, ty;
  Vec2 expected;
};

class UnitRowTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(UnitRowTarget, ClampsAndScales) {
  const TargetCase& c = GetParam();
  // Exact equality works because 0.25, 0.5 and 1 times 2500 have exact float results. A NaN that
  // leaked through would also fail here, since it equals nothing.
  EXPECT_EQ(unit_row_target(c.tx, c.ty), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnitRowTarget,
                         ::testing::Values(TargetCase{0.5f, 0.5f, {1250.0f, 1250.0f}},
                                           TargetCase{-3.0f, 7.0f, {0.0f, 2500.0f}},
                                           TargetCase{0.25f, 1.0f, {625.0f, 2500.0f}},
                                           TargetCase{-kInf, kInf, {0.0f, 2500.0f}},
                                           // A NaN never reaches the simulation.
                                           TargetCase{kNaN, 0.5f, {0.0f, 1250.0f}}));

TEST(UnitRowCommands, EachActionTypeMakesItsCommand) {
  UnitRowCommands b(3);
  // Row order is action type, x, y, target id.
  b.add(10, {1, 0.5f, 0.5f, 0});     // move
  b.add(11, {3, 0.0f, 0.0f, 0});     // halt
  b.add(12, {4, 0.0f, 0.0f, 1234});  // attack 1234
  b.add(13, {4, 0.0f, 0.0f, 0});     // no target: nothing
  // EntityId is unsigned, so a -1 let through would turn into target 4294967295.
  b.add(14, {4, 0.0f, 0.0f, -1});    // nothing
  b.add(15, {0, 0.5f, 0.5f, 0});     // skip
  b.add(16, {5, 0.5f, 0.5f, 0});     // unknown: skip
  b.add(17, {-1, 0.5f, 0.5f, 0});    // unknown: skip
  const std::vector<PlayerCommand> out = b.finish();
  // Eight rows leave three commands, in row order; the assert stops the test before the indexing
  // below could run past the end.
  ASSERT_EQ(out.size(), 3u);
  for (const PlayerCommand& c : out) EXPECT_EQ(c.player, 3);
  const auto* move = std::get_if<MoveUnit>(&out[0].command);
  ASSERT_NE(move, nullptr);
  EXPECT_EQ(move->unit_id, 10u);
  EXPECT_EQ(move->target, (Vec2{1250.0f, 1250.0f}));
  ASSERT_TRUE(std::holds_alternative<HaltUnit>(out[1].command));
  EXPECT_EQ(std::get<HaltUnit>(out[1].command).unit_id, 11u);
  const auto* attack = std::get_if<AttackUnit>(&out[2].command);
  ASSERT_NE(attack, nullptr);
  EXPECT_EQ(attack->unit_id, 12u);
  EXPECT_EQ(attack->target_id, 1234u);
}

// Rows 1, 4 and 5 share one point and row 2 has its own, so two groups result. The move was added
// third yet comes out first, and the groups follow in the order their points first appeared.
TEST(UnitRowCommands, AttackMovesGroupByExactPointAfterAllRowCommands) {
  UnitRowCommands b(0);
  b.add(1, {2, 0.5f, 0.5f, 0});
  b.add(2, {2, 0.25f, 0.5f, 0});
  b.add(3, {1, 0.1f, 0.1f, 0});
  b.add(4, {2, 0.5f, 0.5f, 0});
  b.add(5, {2, 0.5f, 0.5f, 0});
  const std::vector<PlayerCommand> out = b.finish();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<MoveUnit>(out[0].command));
  const auto& g1 = std::get<AttackMoveGroup>(out[1].command);
  const auto& g2 = std::get<AttackMoveGroup>(out[2].command);
  EXPECT_EQ(g1.unit_ids, (std::vector<EntityId>{1, 4, 5}));
  EXPECT_EQ(g1.target, (Vec2{1250.0f, 1250.0f}));
  EXPECT_EQ(g2.unit_ids, (std::vector<EntityId>{2}));
  EXPECT_EQ(g2.target, (Vec2{625.0f, 1250.0f}));
  // A single attack-move row is still a group, never an AttackMove; finish empties the builder.
  b.add(9, {2, 0.0f, 0.0f, 0});
  const std::vector<PlayerCommand> again = b.finish();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(std::get<AttackMoveGroup>(again[0].command).unit_ids, (std::vector<EntityId>{9}));
  // Nothing was added since the last finish, so a leftover group would show up here.
  EXPECT_TRUE(b.finish().empty());
}

// --- Building rows ----------------------------------------------------------------------------

TEST(BuildingRows, ToggleThenUpgrade) {
  std::vector<PlayerCommand> out;
  // The row is {toggle, upgrade}. Toggle 1 switches spawning on, -1 off, and 0 leaves it alone.
  // Upgrade is the UpgradeType value plus one, with 0 for none: 2 gives WeaponDamage, whose value
  // is 1.
  append_building_row_commands(7, {1, 2}, 1, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].player, 1);
  EXPECT_TRUE(std::get<ToggleSpawn>(out[0].command).on);
  EXPECT_EQ(std::get<ToggleSpawn>(out[0].command).building_id, 7u);
  EXPECT_EQ(std::get<Upgrade>(out[1].command).upgrade, UpgradeType::WeaponDamage);

  out.clear();
  append_building_row_commands(7, {-1, 0}, 1, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(std::get<ToggleSpawn>(out[0].command).on);

  out.clear();
  // Six upgrade types make 1 to 6 the valid range, so 7 and -1 both fall outside it and add
  // nothing.
  append_building_row_commands(7, {0, 7}, 1, out);
  append_building_row_commands(7, {0, -1}, 1, out);
  EXPECT_TRUE(out.empty());
  append_building_row_commands(7, {0, 6}, 1, out);
  EXPECT_EQ(std::get<Upgrade>(out[0].command).upgrade, UpgradeType::HealingAura);
}

TEST(BuildingRows, OwnedBuildingIdsFollowListOrderUpToTheLimit) {
  std::vector<Building> bs;
  for (EntityId id = 0; id < 12; ++id) {
    Building b;
    b.id = id;
    // Even ids go to seat 0 and odd ids to seat 1, six buildings each.
    b.owner = id % 2 == 0 ? 0 : 1;
    bs.push_back(b);
  }
  // The limit of 8 exceeds the six owned, so all six return; the limit of 3 below keeps the first
  // three in list order.
  EXPECT_EQ(owned_building_ids(bs, 1, 8), (std::vector<EntityId>{1, 3, 5, 7, 9, 11}));
  EXPECT_EQ(owned_building_ids(bs, 0, 3), (std::vector<EntityId>{0, 2, 4}));
  EXPECT_TRUE(owned_building_ids(bs, 5, 8).empty());
}

// --- Command dictionaries ---------------------------------------------------------------------

TEST(CommandDicts, NamesMatchExactly) {
  EXPECT_EQ(command_dict_type("move"), CommandDictType::Move);
  EXPECT_EQ(command_dict_type("attack_move"), CommandDictType::AttackMove);
  EXPECT_EQ(command_dict_type("toggle_spawn"), CommandDictType::ToggleSpawn);
  EXPECT_FALSE(command_dict_type("Move").has_value());
  EXPECT_FALSE(command_dict_type("patrol").has_value());
  EXPECT_EQ(upgrade_from_name("SpawnRate"), UpgradeType::SpawnRate);
  EXPECT_EQ(upgrade_from_name("HealingAura"), UpgradeType::HealingAura);
  EXPECT_FALSE(upgrade_from_name("armor").has_value());
  EXPECT_FALSE(upgrade_from_name("").has_value());
}

TEST(CommandDicts, FieldsBecomeTheCommandWithClampedTargets) {
  // One field set is reused throughout and only added to, so each conversion must pick out the
  // fields of its own type and ignore the rest.
  CommandDictFields f;
  f.unit_id = 4;
  f.x = -10.0f;
  f.y = 99999.0f;
  const PlayerCommand move = command_from_dict(CommandDictType::Move, f, 1);
  EXPECT_EQ(move.player, 1);
  EXPECT_EQ(std::get<MoveUnit>(move.command).target, (Vec2{0.0f, 2500.0f}));

  // The repeated 9 must survive: ids are passed on in the given order, neither sorted nor
  // deduplicated.
  f.unit_ids = {9, 3, 9};
  // An in-range coordinate passes through unscaled and unrounded, while the NaN becomes 0.
  f.x = 100.5f;
  f.y = kNaN;
  const PlayerCommand group = command_from_dict(CommandDictType::AttackMove, f, 0);
  EXPECT_EQ(std::get<AttackMoveGroup>(group.command).unit_ids, (std::vector<EntityId>{9, 3, 9}));
  EXPECT_EQ(std::get<AttackMoveGroup>(group.command).target, (Vec2{100.5f, 0.0f}));

  f.target_id = 77;
  EXPECT_EQ(
      std::get<AttackUnit>(command_from_dict(CommandDictType::AttackUnit, f, 0).command).target_id,
      77u);
  f.building_id = 3;
  f.on = true;
  const PlayerCommand toggle = command_from_dict(CommandDictType::ToggleSpawn, f, 0);
  EXPECT_EQ(std::get<ToggleSpawn>(toggle.command).building_id, 3u);
  EXPECT_TRUE(std::get<ToggleSpawn>(toggle.command).on);
  f.upgrade = UpgradeType::Armor;
  EXPECT_EQ(std::get<Upgrade>(command_from_dict(CommandDictType::Upgrade, f, 0).command).upgrade,
            UpgradeType::Armor);
  // Unit id 4 was set at the top and is still in place after the other conversions.
  EXPECT_EQ(std::get<HaltUnit>(command_from_dict(CommandDictType::Halt, f, 0).command).unit_id, 4u);
}

}  // namespace
}  // namespace kestavor
